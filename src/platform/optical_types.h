#pragma once

#include "platform/fs_io.h"
#include "platform/user_facing_error.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel {

// The CD side's single failure type: a complete user-facing sentence.
class OpticalProbeError : public UserFacingError {
public:
    using UserFacingError::UserFacingError;

    // "<operation>: <system text> (errno N)." plus, for EPERM/EACCES, why the denial
    // cannot be pinned on one cause.
    static std::string posixMessage(const std::string& operation, std::int32_t code)
    {
        std::string text = operation + ": " + systemErrorText(code) + " (errno " + std::to_string(code) + ").";
        if (code == EACCES || code == EPERM)
            text += " Access was denied; this alone does not distinguish a sandbox (Flatpak or Snap), "
                    "Unix permissions (such as the cdrom group), or another system policy.";
        return text;
    }
};

// One track of a parsed full TOC. `control` keeps the low four bits of the
// descriptor's ADR/CONTROL byte: bit 0 pre-emphasis, bit 2 data, bit 3 four-channel.
struct OpticalTrack {
    int number = 0;
    int session = 0;
    std::uint8_t control = 0;
    std::int64_t startSector = 0;
    std::int64_t endSector = 0; // exclusive

    bool isData() const { return (control & 0x04) != 0; }
    // Stereo audio that sector reads accept: neither data nor four-channel.
    bool isSupportedAudio() const { return (control & 0x0C) == 0; }
    bool operator==(const OpticalTrack&) const = default;
};

// A parsed full TOC: the drive's reply bytes and the tracks read from them.
struct OpticalDisc {
    std::vector<std::uint8_t> rawTOC;
    std::vector<OpticalTrack> tracks;

    bool operator==(const OpticalDisc&) const = default;

    // Strict full-TOC parser (READ TOC format 0010b reply); throws OpticalProbeError.
    static OpticalDisc parse(const std::uint8_t* bytes, std::size_t count);
    static OpticalDisc parse(const std::vector<std::uint8_t>& bytes) { return parse(bytes.data(), bytes.size()); }
    static std::int64_t sectorFromMSF(std::uint8_t minutes, std::uint8_t seconds, std::uint8_t frames);
};

// One whole inserted disc. On Linux `id` is the kernel's disk sequence number (new
// for every insertion), `bsdName` the block device name ("sr0") and `registryTOC`
// the full TOC read once when this insertion was first seen.
struct OpticalMedia {
    std::uint64_t id = 0;
    std::string name;
    std::string bsdName;
    std::optional<std::vector<std::uint8_t>> registryTOC;

    bool operator==(const OpticalMedia&) const = default;
};

struct OpticalDiscovery {
    std::vector<std::string> driveNames; // sorted, duplicates kept
    std::vector<OpticalMedia> media;     // sorted by bsdName

    bool operator==(const OpticalDiscovery&) const = default;
};

} // namespace quorvel
