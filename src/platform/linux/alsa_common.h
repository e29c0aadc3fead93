#pragma once

#include "platform/audio_io.h"

#include <alsa/asoundlib.h>

#include <QLoggingCategory>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace quorvel::audio::alsa {

// alsa-lib's own error messages ("cannot find card …" while probing) go to the program's log in
// this category, at debug level (QT_LOGGING_RULES="quorvel.alsa.debug=true" shows them), instead
// of the terminal. Installed once, by the first ALSA catalog or I/O system.
Q_DECLARE_LOGGING_CATEGORY(alsaLog)
void routeAlsaErrorsToLog();

// A parsed private alsa-lib configuration (tests use one with a null device);
// empty means the system configuration.
using ConfigHandle = std::shared_ptr<snd_config_t>;
ConfigHandle parseConfiguration(const std::string& text, Status& status);

// Opens a PCM with the private configuration when there is one.
int openPcm(snd_pcm_t** pcm, const std::string& name, snd_pcm_stream_t stream, const ConfigHandle& config);

// One-shot errors that replace the next transfer's result, as if ALSA had
// returned them (for tests of the recovery paths).
struct FaultPlan {
    std::atomic<int> captureError{0};
    std::atomic<int> playbackError{0};
    static int take(std::atomic<int>& slot) { return slot.exchange(0); }
};

// Starts `body` on a new thread that asks for SCHED_FIFO; when the system
// refuses, the thread keeps its normal priority.
std::thread startRealtimeThread(std::function<void()> body);

// A sample format of the device's native PCM, with its width in bits.
struct NativeFormat {
    snd_pcm_format_t format = SND_PCM_FORMAT_UNKNOWN;
    std::uint32_t bits = 0;
    std::uint32_t bytes = 0;  // per sample in the interleaved buffer
};

// Picks the first of S32_LE, S24_LE, S24_3LE, S16_LE, FLOAT_LE the device accepts.
bool chooseCaptureFormat(snd_pcm_t* pcm, snd_pcm_hw_params_t* hw, NativeFormat& chosen);

} // namespace quorvel::audio::alsa
