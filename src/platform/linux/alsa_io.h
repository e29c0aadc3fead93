#pragma once

#include "platform/audio_io.h"
#include "platform/linux/alsa_common.h"

#include <functional>
#include <memory>
#include <string>

namespace quorvel::audio::alsa {

struct AlsaOptions {
    // The capture PCM of an input device id (by default the card's "hw:<id>").
    std::function<std::string(DeviceId)> capturePcm;
    // The playback PCM of an output device id (by default the system's "default").
    std::function<std::string(DeviceId)> playbackPcm;
    // A private alsa-lib configuration; empty uses the system one.
    std::string configuration;
    // Playback period asked of the output device, in frames at 48 kHz.
    std::uint32_t periodFrames48k = 512;
};

// Input units read an ALSA capture PCM through its CaptureHub; output units
// write to a playback PCM on a thread of their own; the converter is
// libsamplerate.
class AlsaAudioSystem final : public AudioSystem {
public:
    explicit AlsaAudioSystem(AlsaOptions options = {});
    ~AlsaAudioSystem() override;

    // Status of parsing the private configuration (0 when none was given).
    Status configurationStatus() const { return configStatus_; }
    // Replaces the next capture or playback transfer's result with `error` (a
    // negative errno), as if ALSA had returned it.
    void injectCaptureError(int error);
    void injectPlaybackError(int error);

    bool hasComponent(UnitKind kind) const override;
    Status makeInputUnit(std::unique_ptr<AudioInputUnit>& unit) override;
    Status makeConverter(std::unique_ptr<AudioRateConverter>& unit) override;
    Status makeOutputUnit(std::unique_ptr<AudioOutputUnit>& unit) override;

private:
    AlsaOptions options_;
    ConfigHandle config_;
    Status configStatus_ = kNoErr;
    std::shared_ptr<FaultPlan> faults_;
};

} // namespace quorvel::audio::alsa
