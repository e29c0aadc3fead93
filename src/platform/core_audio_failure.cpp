#include "platform/core_audio_failure.h"

#include "platform/audio_io.h"
#include "platform/fs_io.h"

#include <QLoggingCategory>

#include <cerrno>

namespace quorvel {

namespace {

Q_LOGGING_CATEGORY(audioFailureLog, "quorvel.audio.failure", QtInfoMsg)

// The audio layer's own statuses, in the words the system has for the same failures.
std::string namedStatusText(std::int32_t status)
{
    switch (status) {
    case audio::kParamErr:
        return systemErrorText(EINVAL);
    case audio::kMemFullErr:
        return systemErrorText(ENOMEM);
    case audio::kComponentNotFound:
        return systemErrorText(ENODEV);
    case audio::kUninitialized:
        return "the audio unit was not initialized";
    case audio::kInvalidProperty:
        return "the audio unit has no such property";
    default:
        return {};
    }
}

} // namespace

std::string CoreAudioFailure::statusText(std::int32_t status)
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
    if (printable)
        return "'" + code + "', " + std::to_string(status);
    if (std::string named = namedStatusText(status); !named.empty())
        return named;
    // Everything else below the audio layer passes errno values on, negated.
    if (status < 0 && status > -4096)
        return systemErrorText(-status);
    return "status " + std::to_string(status);
}

std::string CoreAudioFailure::describe(const std::string& operation, std::int32_t status, const std::string& reason)
{
    // The number stays in the log for diagnosis, whatever the sentence says (debug level: a
    // failing stream is described at every meter poll).
    qCDebug(audioFailureLog, "%s failed (status %d)", operation.c_str(), int(status));
    return operation + " failed (" + (reason.empty() ? statusText(status) : reason) + ").";
}

} // namespace quorvel
