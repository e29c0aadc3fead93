/*
 * Shared helpers for code that talks to alsa-lib: routing its error messages to the log, loading a
 * private configuration, opening PCMs, starting a thread that asks for real-time scheduling and
 * settling on a capture format. A handle from parseConfiguration is meant to be passed to openPcm,
 * where an empty one selects the system configuration.
 */
#include "platform/linux/alsa_common.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include <pthread.h>
#include <sched.h>

namespace quorvel::audio::alsa {

Q_LOGGING_CATEGORY(alsaLog, "quorvel.alsa", QtInfoMsg)

namespace {

void logAlsaError(const char* file, int line, const char* function, int err, const char* format, ...)
{
    // Leaves before any formatting, as probing can raise many messages that nobody reads.
    if (!alsaLog().isDebugEnabled())
        return;
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    qCDebug(alsaLog).noquote() << QStringLiteral("%1:%2 (%3) %4%5")
                                      .arg(QString::fromUtf8(file ? file : "?"))
                                      .arg(line)
                                      .arg(QString::fromUtf8(function ? function : "?"))
                                      .arg(QString::fromUtf8(text))
                                      .arg(err ? QStringLiteral(": ") + QString::fromUtf8(snd_strerror(err))
                                               : QString());
}

} // namespace

void routeAlsaErrorsToLog()
{
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(&logAlsaError); });
}


// An empty handle has two meanings, told apart by status: kNoErr for empty text, a negative ALSA
// code for a failure. On success the handle owns the tree and deletes it with its last copy.
ConfigHandle parseConfiguration(const std::string& text, Status& status)
{
    status = kNoErr;
    if (text.empty())
        return {};
    snd_config_t* top = nullptr;
    if (int err = snd_config_top(&top); err < 0) {
        status = err;
        return {};
    }
    snd_input_t* input = nullptr;
    int err = snd_input_buffer_open(&input, text.data(), ssize_t(text.size()));
    if (err >= 0) {
        err = snd_config_load(top, input);
        snd_input_close(input);
    }
    if (err < 0) {
        snd_config_delete(top);
        status = err;
        return {};
    }
    return ConfigHandle(top, [](snd_config_t* c) { snd_config_delete(c); });
}

// Non-blocking mode makes a busy device fail at once instead of holding up the caller.
int openPcm(snd_pcm_t** pcm, const std::string& name, snd_pcm_stream_t stream, const ConfigHandle& config)
{
    if (config)
        return snd_pcm_open_lconf(pcm, name.c_str(), stream, SND_PCM_NONBLOCK, config.get());
    return snd_pcm_open(pcm, name.c_str(), stream, SND_PCM_NONBLOCK);
}

std::thread startRealtimeThread(std::function<void()> body)
{
    return std::thread([body = std::move(body)] {
        sched_param param{};
        const int low = sched_get_priority_min(SCHED_FIFO);
        const int high = sched_get_priority_max(SCHED_FIFO);
        // Two thirds up the range: with Linux's 1 to 99 this is 1 + 98 * 2 / 3 = 66.
        param.sched_priority = low + (high - low) * 2 / 3;
        // Refused without the rights to it: normal priority is fine.
        (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
        body();
    });
}

// Success narrows hw to the chosen format; when no candidate fits, chosen is left untouched.
bool chooseCaptureFormat(snd_pcm_t* pcm, snd_pcm_hw_params_t* hw, NativeFormat& chosen)
{
    // Width and storage differ for S24_LE, which keeps 24 bits in a 4-byte sample, while S24_3LE
    // packs them into 3.
    static const NativeFormat candidates[] = {
        {SND_PCM_FORMAT_S32_LE, 32, 4},
        {SND_PCM_FORMAT_S24_LE, 24, 4},
        {SND_PCM_FORMAT_S24_3LE, 24, 3},
        {SND_PCM_FORMAT_S16_LE, 16, 2},
        {SND_PCM_FORMAT_FLOAT_LE, 32, 4},
    };
    for (const auto& c : candidates) {
        if (snd_pcm_hw_params_test_format(pcm, hw, c.format) == 0 && snd_pcm_hw_params_set_format(pcm, hw, c.format) == 0) {
            chosen = c;
            return true;
        }
    }
    return false;
}

} // namespace quorvel::audio::alsa
