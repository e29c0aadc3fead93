#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel {

// The CD side's single failure type: a complete user-facing sentence.
class OpticalProbeError : public std::runtime_error {
public:
    explicit OpticalProbeError(std::string message)
        : std::runtime_error(message), message_(std::move(message)) {}
    const std::string& message() const noexcept { return message_; }

private:
    std::string message_;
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
    bool operator==(const OpticalTrack&) const = default;
};

// A parsed full TOC: the drive's reply bytes and the tracks read from them.
struct OpticalDisc {
    std::vector<std::uint8_t> rawTOC;
    std::vector<OpticalTrack> tracks;

    bool operator==(const OpticalDisc&) const = default;
};

} // namespace quorvel
