#pragma once

#include "platform/user_facing_error.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace quorvel {

// Four-character status codes are the big-endian integer of their four ASCII bytes.
constexpr std::int32_t fourCharCode(const char (&c)[5])
{
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(static_cast<unsigned char>(c[0])) << 24)
        | (static_cast<std::uint32_t>(static_cast<unsigned char>(c[1])) << 16)
        | (static_cast<std::uint32_t>(static_cast<unsigned char>(c[2])) << 8)
        | static_cast<std::uint32_t>(static_cast<unsigned char>(c[3])));
}

// The unsupported-format status, used wherever a rate or format is refused.
inline constexpr std::int32_t kUnsupportedFormatStatus = fourCharCode("!dat");

// A failed audio step: the step's name and the status the audio layer returned (negative errno
// values on Linux, four-character codes of our own). The sentence gives the status in the
// system's words, or the reason the caller knows (a file and the system's text); the number
// itself goes to the log.
struct CoreAudioFailure : UserFacingError {
    std::string operation;
    std::int32_t status = 0;

    CoreAudioFailure(std::string op, std::int32_t st, const std::string& reason = {})
        : UserFacingError(describe(op, st, reason)), operation(std::move(op)), status(st) {}

    std::string errorDescription() const { return what(); }

    bool operator==(const CoreAudioFailure& o) const { return operation == o.operation && status == o.status; }

    // "<operation> failed (<reason or status text>)."
    static std::string describe(const std::string& operation, std::int32_t status, const std::string& reason = {});
    // "'abcd', 1633837924" for a four-character code; the system's text for an errno value
    // ("No such device") or for the audio layer's named statuses; else "status <n>".
    static std::string statusText(std::int32_t status);
};

} // namespace quorvel
