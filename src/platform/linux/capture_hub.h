#pragma once

#include "platform/linux/alsa_common.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::audio::alsa {

class CaptureHub;

// One sample of an interleaved block in an integer capture format (S16_LE, S24_LE,
// S24_3LE, S32_LE) as a left-justified Int32: the native bits on top, the rest 0.
// S24_LE carries its 24 bits in the low three bytes of four. Other formats give 0.
std::int32_t leftJustifiedSample(const unsigned char* sample, snd_pcm_format_t format);

// An open hub as seen from outside: its PCM and how many units it feeds.
struct OpenCaptureHub {
    std::string pcmName;
    std::size_t subscribers = 0;
};

// A listener of a capture device. Both calls run on the hub's real-time thread.
class CaptureSubscriber {
public:
    virtual ~CaptureSubscriber() = default;
    // A block of `frames` frames is ready; pull it with CaptureHub::extract.
    virtual void captured(const CaptureHub& hub, std::uint32_t frames) = 0;
    // The device failed for good (recovery failed, device gone).
    virtual void failed(Status status) = 0;
};

// ALSA hw devices are exclusive, so each capture PCM is opened once and its
// blocks are handed to every subscriber (the monitor's input unit, the
// recorder) in the format each asks for.
class CaptureHub {
public:
    static constexpr std::size_t kMaxSubscribers = 4;

    // The hub of `pcmName`, opening it at `rate` when nobody holds it yet. A
    // hub already open at another rate answers the unsupported-format status.
    // Every hub open in this process (main thread only; for diagnostics and tests).
    static std::vector<OpenCaptureHub> openHubs();

    static Status acquire(const std::string& pcmName, const ConfigHandle& config, double rate,
        std::uint32_t channelsNeeded, std::uint32_t periodFrames, const std::shared_ptr<FaultPlan>& faults,
        std::shared_ptr<CaptureHub>& hub);

    ~CaptureHub();
    CaptureHub(const CaptureHub&) = delete;
    CaptureHub& operator=(const CaptureHub&) = delete;

    // Main thread. The reading thread runs while at least one subscriber is attached.
    Status subscribe(CaptureSubscriber* subscriber);
    // Returns once the thread can no longer call the subscriber.
    void unsubscribe(CaptureSubscriber* subscriber);

    double rate() const { return rate_; }
    std::uint32_t channels() const { return channels_; }
    std::uint32_t periodFrames() const { return periodFrames_; }
    NativeFormat nativeFormat() const { return native_; }
    const std::string& pcmName() const { return name_; }

    // Inside CaptureSubscriber::captured: converts `frames` frames of one
    // device channel of the current block into `out` (Float32 full scale, or
    // Int32 with the native bits left-justified).
    void extract(std::uint32_t channel, SampleFormat format, void* out, std::uint32_t frames) const;

private:
    CaptureHub() = default;
    void run();
    void stopThread();

    std::string name_;
    ConfigHandle config_;
    snd_pcm_t* pcm_ = nullptr;
    double rate_ = 0.0;
    std::uint32_t channels_ = 0;
    std::uint32_t periodFrames_ = 0;
    NativeFormat native_;
    std::vector<unsigned char> block_;
    std::uint32_t blockFrames_ = 0;
    std::shared_ptr<FaultPlan> faults_;

    std::array<std::atomic<CaptureSubscriber*>, kMaxSubscribers> subscribers_{};
    std::size_t subscriberCount_ = 0;
    // Odd while the thread is handing a block to subscribers.
    std::atomic<std::uint64_t> deliveries_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace quorvel::audio::alsa
