#pragma once

// FLAC for ripped CD tracks: the track encoder's CD format, and a full decode
// with MD5 checking that hands every block to a caller's sink. Plain
// functions; callers never see libFLAC.

#include "native/flac_track_encoder.h"

#include <cstddef>
#include <cstdint>

namespace quorvel {

// Receives `frames` interleaved left/right samples; false stops the decode.
using cd_flac_sample_sink = bool (*)(const std::int32_t* samples, std::uint32_t frames, void* context);

// A ripped track: 44.1 kHz / 16-bit stereo with at least one tag.
flac_track_format cd_flac_track_format(std::uint64_t frames);

// Decodes the whole file with MD5 checking. `framesOut` gets the frames the
// sink accepted; `text` a NUL-terminated explanation (empty on success).
bool cd_flac_verify_file(const char* path, cd_flac_sample_sink sink, void* context, std::uint64_t* framesOut,
                         char* text, std::size_t textSize);

} // namespace quorvel
