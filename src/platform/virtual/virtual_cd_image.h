#pragma once

// A disc image of the kind libcdio reads: a CUE sheet naming one BIN of raw 2352-byte sectors
// (audio as 16-bit little-endian stereo), loaded as the disc of a virtual drive.
//
//   FILE "disc.bin" BINARY
//     TRACK 01 AUDIO
//       INDEX 01 00:00:00
//     TRACK 02 AUDIO
//       INDEX 00 03:10:20      (optional; the track starts at INDEX 01)
//       INDEX 01 03:12:20
//
// Tracks may also be MODE1/2352 or MODE2/2352 (data, read as the drive would read them as
// audio). REM, CATALOG, TITLE, PERFORMER, SONGWRITER, ISRC and FLAGS lines are ignored.

#include "platform/user_facing_error.h"
#include "platform/virtual/virtual_cd_drive.h"

#include <string>

namespace quorvel {

class VirtualCDImageError : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
};

inline constexpr std::size_t kMaxCueSheetBytes = 1 << 20;

// Reads the CUE sheet and checks its BIN; the audio is read from the BIN as the drive reads it.
// Throws VirtualCDImageError with a sentence naming the file: unreadable (missing, a folder, a
// FIFO or other non-file), a sheet it cannot follow, a missing or short BIN, no audio track.
VirtualDiscImage loadCueImage(const std::string& cuePath);

// A single-session full TOC (READ TOC format 0010b) for tracks numbered from 1 that start at
// the given sectors, data tracks marked, ending at `leadOut`.
std::vector<std::uint8_t> singleSessionTOC(const std::vector<std::int64_t>& trackStarts,
                                           const std::vector<bool>& isData, std::int64_t leadOut);

} // namespace quorvel
