#pragma once

#include "native/monitor_ring.h"
#include "platform/audio_device_types.h"
#include "platform/audio_io.h"
#include "platform/core_audio_failure.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace quorvel {

// What a start opens: one stereo pair of an input device, played through the
// system output.
struct MonitoringConfiguration {
    std::uint32_t inputDeviceID = 0;
    AudioChannelPair channelPair;
    double inputSampleRate = 0.0;
    std::uint32_t inputBufferFrameSize = 0;
    std::uint32_t outputDeviceID = 0;
    double outputSampleRate = 0.0;
    std::uint32_t outputBufferFrameSize = 0;

    bool operator==(const MonitoringConfiguration&) const = default;
};

struct EngineDiagnostics {
    double inputSampleRate = 0.0;
    double outputSampleRate = 0.0;
    std::uint64_t bufferedFrames = 0;
    std::uint64_t targetBufferedFrames = 0;
    double rateCorrectionPPM = 0.0;
    std::uint64_t underruns = 0;
    std::uint64_t overruns = 0;

    bool operator==(const EngineDiagnostics&) const = default;
};

struct RealtimeSnapshot {
    float leftPeak = 0.0f;
    float rightPeak = 0.0f;
    bool leftClipped = false;
    bool rightClipped = false;
    EngineDiagnostics diagnostics;
    std::optional<CoreAudioFailure> runtimeFailure;
};

struct CaptureCallbackContext;
struct RingReadCallbackContext;
struct PlaybackCallbackContext;

// Opens and closes one monitoring route: input unit → drift ring → variable-rate
// converter → output unit. Main thread only.
class MonitoringEngine final {
public:
    explicit MonitoringEngine(audio::AudioSystem& system = audio::defaultAudioSystem());
    ~MonitoringEngine();
    MonitoringEngine(const MonitoringEngine&) = delete;
    MonitoringEngine& operator=(const MonitoringEngine&) = delete;

    // Throws CoreAudioFailure; on failure nothing stays open.
    void start(const MonitoringConfiguration& configuration, bool muted);
    void stop();
    std::optional<RealtimeSnapshot> snapshot();

    bool isRunning() const { return isRunning_; }
    monitor_ring* ring() const { return ring_; }

    // The route's live controls; each does nothing while no route is open.
    enum class ClipLatch { left, right, both };
    void setMuted(bool muted);
    void clearClipLatch(ClipLatch which);
    const std::optional<MonitoringConfiguration>& configuration() const { return configuration_; }

    struct RouteSizing {
        std::uint32_t targetFrames = 0;
        std::uint32_t requestFrames = 0;
        std::uint64_t capacityFrames = 0;  // the power of two the ring will hold
    };
    // Target fill and ring request of a route; throws like start's sizing steps.
    static RouteSizing sizeRoute(const MonitoringConfiguration& configuration);
    // Maximum frames per slice asked of a unit whose device buffer is `frames`.
    static std::uint32_t sliceFrames(std::uint32_t frames) { return frames > 8192 ? frames : 8192; }
    // The unsmoothed playback rate that steers the fill towards the target.
    static double steeringRate(std::uint64_t buffered, std::uint64_t target);

private:
    static void validateSampleRate(const char* side, double rate);
    template <typename Unit>
    void makeAudioUnit(audio::UnitKind kind, std::unique_ptr<Unit>& unit);
    void configureInput(const MonitoringConfiguration& c);
    void configureVarispeed(const MonitoringConfiguration& c);
    void configureOutput(const MonitoringConfiguration& c);

    audio::AudioSystem& system_;
    std::unique_ptr<audio::AudioInputUnit> inputUnit_;
    std::unique_ptr<audio::AudioRateConverter> varispeedUnit_;
    std::unique_ptr<audio::AudioOutputUnit> outputUnit_;
    monitor_ring* ring_ = nullptr;
    std::unique_ptr<CaptureCallbackContext> captureContext_;
    std::unique_ptr<RingReadCallbackContext> ringReadContext_;
    std::unique_ptr<PlaybackCallbackContext> playbackContext_;
    std::optional<MonitoringConfiguration> configuration_;
    bool isRunning_ = false;
};

} // namespace quorvel
