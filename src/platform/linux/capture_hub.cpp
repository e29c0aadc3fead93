/*
 * Shares one open ALSA capture PCM among several subscribers. Acquiring looks up a registry keyed
 * by PCM name and configuration, and opens and configures the device only when no live hub is
 * found. The first subscription starts a thread that reads interleaved blocks into one buffer and
 * calls each subscriber, which pulls the channels it wants from that buffer during the call.
 * Removing the last subscriber joins the thread. Subscriber slots are atomics, and a delivery
 * counter tells the unsubscribing side when an old pointer is out of use.
 */
#include "platform/linux/capture_hub.h"

#include "platform/core_audio_failure.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

namespace quorvel::audio::alsa {

namespace {

// The open hubs, by PCM name and configuration. Main thread only.
std::map<std::pair<std::string, snd_config_t*>, std::weak_ptr<CaptureHub>>& registry()
{
    static std::map<std::pair<std::string, snd_config_t*>, std::weak_ptr<CaptureHub>> hubs;
    return hubs;
}

constexpr std::uint32_t kMaxHubChannels = 64;

} // namespace

std::int32_t leftJustifiedSample(const unsigned char* p, snd_pcm_format_t format)
{
    switch (format) {
    case SND_PCM_FORMAT_S32_LE: {
        std::int32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    case SND_PCM_FORMAT_S24_LE: {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        // The shift drops whatever the unused top byte holds and brings the sign bit to bit 31:
        // 0x00FFFFFF becomes 0xFFFFFF00, which is -256.
        return std::int32_t(v << 8);
    }
    case SND_PCM_FORMAT_S24_3LE:
        return std::int32_t((std::uint32_t(p[0]) << 8) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 24));
    case SND_PCM_FORMAT_S16_LE: {
        std::int16_t v;
        std::memcpy(&v, p, 2);
        // Going through unsigned types avoids shifting a negative value: -1 becomes 0xFFFF0000,
        // which is -65536.
        return std::int32_t(std::uint32_t(std::uint16_t(v)) << 16);
    }
    default:
        return 0;
    }
}

std::vector<OpenCaptureHub> CaptureHub::openHubs()
{
    std::vector<OpenCaptureHub> hubs;
    // Locking keeps each hub alive while it is read and skips entries whose hub is gone.
    for (const auto& [key, weak] : registry())
        if (const auto hub = weak.lock())
            hubs.push_back({hub->name_, hub->subscriberCount_});
    return hubs;
}

Status CaptureHub::acquire(const std::string& pcmName, const ConfigHandle& config, double rate,
    std::uint32_t channelsNeeded, std::uint32_t periodFrames, const std::shared_ptr<FaultPlan>& faults,
    std::shared_ptr<CaptureHub>& hub)
{
    const auto key = std::make_pair(pcmName, config.get());
    // A later caller shares the hub as it was first opened: its own period and fault plan are
    // ignored, and the channel count cannot grow.
    if (auto open = registry()[key].lock()) {
        if (open->rate_ != rate)
            return kUnsupportedFormatStatus;
        if (channelsNeeded > open->channels_)
            return kParamErr;
        hub = std::move(open);
        return kNoErr;
    }
    // ALSA takes the rate as an unsigned integer, so a fraction such as 44100.5 is refused here
    // instead of being truncated.
    if (!std::isfinite(rate) || rate < 1.0 || rate != std::floor(rate) || rate > 4e6)
        return kUnsupportedFormatStatus;

    // From here on an early return destroys this hub, which closes the PCM and removes the empty
    // registry entry made by the lookup above.
    std::shared_ptr<CaptureHub> h(new CaptureHub());
    h->name_ = pcmName;
    h->config_ = config;
    h->faults_ = faults;
    if (int err = openPcm(&h->pcm_, pcmName, SND_PCM_STREAM_CAPTURE, config); err < 0) {
        h->pcm_ = nullptr;
        return err;
    }
    snd_pcm_t* pcm = h->pcm_;
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    if (int err = snd_pcm_hw_params_any(pcm, hw); err < 0)
        return err;
    if (snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0)
        return kUnsupportedFormatStatus;
    if (!chooseCaptureFormat(pcm, hw, h->native_))
        return kUnsupportedFormatStatus;
    // Open every channel (up to a limit) so that any pair can subscribe later.
    unsigned int maxChannels = 0;
    if (snd_pcm_hw_params_get_channels_max(hw, &maxChannels) < 0)
        return kParamErr;
    unsigned int channels = std::min<unsigned int>(maxChannels, kMaxHubChannels);
    if (channels < channelsNeeded)
        return kParamErr;
    // The device may settle on another count than the one asked for, so the result is checked
    // against the need again.
    if (snd_pcm_hw_params_set_channels_near(pcm, hw, &channels) < 0 || channels < channelsNeeded)
        return kParamErr;
    h->channels_ = channels;
    // The device's own clock and rate: no resampling inside alsa-lib.
    snd_pcm_hw_params_set_rate_resample(pcm, hw, 0);
    if (snd_pcm_hw_params_set_rate(pcm, hw, unsigned(rate), 0) < 0)
        return kUnsupportedFormatStatus;
    h->rate_ = rate;
    snd_pcm_uframes_t period = std::max<std::uint32_t>(periodFrames, 16);
    snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr);
    snd_pcm_uframes_t buffer = period * 4;
    snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer);
    if (int err = snd_pcm_hw_params(pcm, hw); err < 0)
        return err;
    // The period set above was only a wish; the buffer and each read are sized by what the device
    // granted.
    snd_pcm_hw_params_get_period_size(hw, &period, nullptr);
    h->periodFrames_ = std::uint32_t(period);

    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    snd_pcm_sw_params_current(pcm, sw);
    snd_pcm_sw_params_set_avail_min(pcm, sw, period);
    // With a threshold of one frame the first read starts the stream, so there is no explicit
    // start call.
    snd_pcm_sw_params_set_start_threshold(pcm, sw, 1);
    if (int err = snd_pcm_sw_params(pcm, sw); err < 0)
        return err;
    try {
        // For example, 512 frames of 2 channels at 4 bytes each take 4096 bytes.
        h->block_.assign(std::size_t(period) * channels * h->native_.bytes, 0);
    } catch (const std::bad_alloc&) {
        return kMemFullErr;
    }
    // Registered only once fully configured, and weakly, so the registry never keeps a device
    // open.
    registry()[key] = h;
    hub = std::move(h);
    return kNoErr;
}

CaptureHub::~CaptureHub()
{
    // The thread reads from the PCM, so it must have ended before the handle is closed.
    stopThread();
    if (pcm_)
        snd_pcm_close(pcm_);
    auto& hubs = registry();
    if (auto it = hubs.find({name_, config_.get()}); it != hubs.end() && it->second.expired())
        hubs.erase(it);
}

Status CaptureHub::subscribe(CaptureSubscriber* subscriber)
{
    for (auto& slot : subscribers_)
        if (slot.load() == subscriber)
            return kNoErr;
    auto free = std::find_if(subscribers_.begin(), subscribers_.end(), [](auto& s) { return s.load() == nullptr; });
    if (free == subscribers_.end())
        return kMemFullErr;
    if (subscriberCount_ == 0) {
        // Stopping drops the stream, which must be prepared before it can be read again. On
        // failure no slot has been taken yet.
        if (int err = snd_pcm_prepare(pcm_); err < 0)
            return err;
    }
    free->store(subscriber);
    if (++subscriberCount_ == 1) {
        stopping_.store(false);
        thread_ = startRealtimeThread([this] { run(); });
    }
    return kNoErr;
}

void CaptureHub::unsubscribe(CaptureSubscriber* subscriber)
{
    auto it = std::find_if(subscribers_.begin(), subscribers_.end(), [&](auto& s) { return s.load() == subscriber; });
    if (it == subscribers_.end())
        return;
    it->store(nullptr);
    // Wait out a delivery that may still hold the old pointer.
    const std::uint64_t seen = deliveries_.load();
    // An odd count means a delivery is under way; any change means it has ended, and later ones
    // see the emptied slot. Calling this from within a subscriber callback would wait for itself
    // forever.
    if (seen % 2 == 1)
        while (deliveries_.load() == seen && thread_.joinable())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (--subscriberCount_ == 0)
        stopThread();
}

void CaptureHub::stopThread()
{
    if (thread_.joinable()) {
        stopping_.store(true);
        thread_.join();
        // Dropped after the join, so that no read is in progress on the handle.
        snd_pcm_drop(pcm_);
    }
}

void CaptureHub::run()
{
    const auto deliver = [this](auto&& call) {
        deliveries_.fetch_add(1);
        for (auto& slot : subscribers_)
            if (CaptureSubscriber* s = slot.load())
                call(s);
        deliveries_.fetch_add(1);
    };
    while (!stopping_.load(std::memory_order_relaxed)) {
        // An injected error takes the place of the read's result and follows the same recovery
        // path.
        const int injected = faults_ ? FaultPlan::take(faults_->captureError) : 0;
        snd_pcm_sframes_t n = injected != 0 ? injected : snd_pcm_readi(pcm_, block_.data(), periodFrames_);
        if (n == -EAGAIN) {
            // The wait is limited to 50 ms so that the stop flag is looked at regularly.
            snd_pcm_wait(pcm_, 50);
            continue;
        }
        if (n < 0) {
            // Overruns and suspends recover; anything else (device gone) ends the stream.
            if (int err = snd_pcm_recover(pcm_, int(n), 1); err < 0) {
                deliver([err](CaptureSubscriber* s) { s->failed(err); });
                return;
            }
            continue;
        }
        if (n == 0)
            continue;
        // A read may return less than a period; extraction is limited to this count.
        blockFrames_ = std::uint32_t(n);
        deliver([this](CaptureSubscriber* s) { s->captured(*this, blockFrames_); });
    }
}

void CaptureHub::extract(std::uint32_t channel, SampleFormat format, void* out, std::uint32_t frames) const
{
    // When fewer frames are present than asked for, the rest of the output is left untouched.
    frames = std::min(frames, blockFrames_);
    const std::size_t stride = std::size_t(channels_) * native_.bytes;
    // The channel must be below the hub's channel count, as it is not checked. In 16-bit stereo,
    // channel 1 starts at byte 2 and advances 4 bytes per frame.
    const unsigned char* p = block_.data() + std::size_t(channel) * native_.bytes;
    if (native_.format == SND_PCM_FORMAT_FLOAT_LE) {
        // Scaling to Int32 is done in double and clamped, because 1.0 would give 2147483648, one
        // more than fits.
        for (std::uint32_t i = 0; i < frames; ++i, p += stride) {
            float v;
            std::memcpy(&v, p, 4);
            if (format == SampleFormat::Float32)
                static_cast<float*>(out)[i] = v;
            else
                static_cast<std::int32_t*>(out)[i]
                    = std::int32_t(std::clamp(double(v) * 2147483648.0, -2147483648.0, 2147483647.0));
        }
        return;
    }
    for (std::uint32_t i = 0; i < frames; ++i, p += stride) {
        const std::int32_t v = leftJustifiedSample(p, native_.format);
        // Dividing by 2^31 maps the lowest integer to -1.0; a 16-bit sample of 16384 arrives as
        // 1073741824 and gives 0.5.
        if (format == SampleFormat::Float32)
            static_cast<float*>(out)[i] = float(double(v) * (1.0 / 2147483648.0));
        else
            static_cast<std::int32_t*>(out)[i] = v;
    }
}

} // namespace quorvel::audio::alsa
