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

// A failed audio step: the step's name and the status the audio layer returned.
struct CoreAudioFailure : UserFacingError {
    std::string operation;
    std::int32_t status = 0;

    CoreAudioFailure(std::string op, std::int32_t st)
        : UserFacingError(describe(op, st)), operation(std::move(op)), status(st) {}

    std::string errorDescription() const { return what(); }

    bool operator==(const CoreAudioFailure& o) const { return operation == o.operation && status == o.status; }

    // "<operation> failed ('abcd', 1633837924)." or "... failed (OSStatus, -50)."
    static std::string describe(const std::string& operation, std::int32_t status)
    {
        const auto u = static_cast<std::uint32_t>(status);
        std::string code;
        bool printable = true;
        for (int shift = 24; shift >= 0; shift -= 8) {
            const auto b = static_cast<unsigned char>((u >> shift) & 0xFF);
            if (b < 0x20 || b > 0x7E)
                printable = false;
            code.push_back(static_cast<char>(b));
        }
        code = printable ? "'" + code + "'" : std::string("OSStatus");
        return operation + " failed (" + code + ", " + std::to_string(status) + ").";
    }
};

} // namespace quorvel
