/*
 * Captures and plays two-channel audio through ALSA, with an input unit fed by a capture hub and
 * an output unit that owns its PCM and a realtime thread. A unit takes its device, format and
 * callback first, then initialize opens the PCM and start sets the callbacks going. On input the
 * hub announces a block and the callback pulls samples with render. On output the thread asks the
 * callback for one period, converts it to the device's sample format and writes it. A device
 * failure reaches either callback as a status. Units refer to the system's options, so the system
 * must outlive them.
 */
#include "platform/linux/alsa_io.h"

#include "platform/audio_io_converter.h"
#include "platform/core_audio_failure.h"
#include "platform/linux/capture_hub.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

namespace quorvel::audio {

// Built on the first call and kept until the program exits, which also keeps its options valid for
// the units made from it.
AudioSystem& defaultAudioSystem()
{
    static alsa::AlsaAudioSystem system;
    return system;
}

} // namespace quorvel::audio

namespace quorvel::audio::alsa {

namespace {

// Scales a frame count given for 48 kHz so that a block lasts about as long at another rate: 512
// frames become 470 at 44100 and 1024 at 96000. The result is never below 16.
std::uint32_t framesForRate(std::uint32_t frames48k, double rate)
{
    return std::max<std::uint32_t>(16, std::uint32_t(std::lround(double(frames48k) * rate / 48000.0)));
}

// Set-up steps with the same rules for input and output units.
Status selectPcm(std::string name, std::string& into)
{
    // An empty name is refused and the earlier choice stays. A new name takes effect when the unit
    // next opens its device.
    if (name.empty())
        return kParamErr;
    into = std::move(name);
    return kNoErr;
}

Status setMaximumFrames(bool isOpen, std::uint32_t frames, std::uint32_t& into)
{
    // The period is chosen when the device opens.
    if (frames == 0 || isOpen)
        return kParamErr;
    into = frames;
    return kNoErr;
}

// Refused while running because the audio side reads the callback and its context as two plain
// fields without a lock.
template <typename Callback>
Status setCallback(bool running, Callback callback, void* context, Callback& callbackInto, void*& contextInto)
{
    if (running)
        return kParamErr;
    callbackInto = callback;
    contextInto = context;
    return kNoErr;
}

// Turns only a failed allocation into a status; other exceptions pass through. On failure the
// caller's pointer keeps what it held.
template <typename Unit, typename Interface, typename... Args>
Status makeUnit(std::unique_ptr<Interface>& unit, Args&&... args)
{
    try {
        unit = std::make_unique<Unit>(std::forward<Args>(args)...);
    } catch (const std::bad_alloc&) {
        return kMemFullErr;
    }
    return kNoErr;
}

// Reads two chosen channels from a CaptureHub that other units may share. A non-null hub_ means
// initialized; running_ means subscribed to it.
class AlsaInputUnit final : public AudioInputUnit, private CaptureSubscriber {
public:
    AlsaInputUnit(const AlsaOptions& options, ConfigHandle config, std::shared_ptr<FaultPlan> faults)
        : options_(options), config_(std::move(config)), faults_(std::move(faults)) {}
    ~AlsaInputUnit() override { uninitialize(); }

    Status setDevice(DeviceId device) override
    {
        return selectPcm(options_.capturePcm ? options_.capturePcm(device) : "hw:" + std::to_string(device), pcmName_);
    }
    Status setChannelMap(std::int64_t left, std::int64_t right) override
    {
        // Channels are zero-based, so 1023 is the highest accepted. Left and right may name the
        // same channel.
        if (left < 0 || right < 0 || left >= 1024 || right >= 1024)
            return kParamErr;
        left_ = std::uint32_t(left);
        right_ = std::uint32_t(right);
        return kNoErr;
    }
    Status setMaximumFramesPerSlice(std::uint32_t frames) override
    {
        return setMaximumFrames(hub_ != nullptr, frames, maximumFrames_);
    }
    Status maximumFramesPerSlice(std::uint32_t& frames) const override
    {
        frames = maximumFrames_;
        return kNoErr;
    }
    Status setStreamFormat(const StreamFormat& format) override
    {
        if (format.channels != 2 || !std::isfinite(format.sampleRate) || format.sampleRate <= 0.0)
            return kUnsupportedFormatStatus;
        format_ = format;
        return kNoErr;
    }
    Status streamFormat(StreamFormat& format) const override
    {
        if (!format_)
            return kUninitialized;
        format = *format_;
        // A hub shared with another unit runs at its own rate, whatever was asked.
        if (hub_)
            format.sampleRate = hub_->rate();
        return kNoErr;
    }
    Status setInputCallback(InputCallback callback, void* context) override
    {
        return setCallback(running_, callback, context, callback_, context_);
    }
    Status initialize() override
    {
        if (hub_)
            return kNoErr;
        if (pcmName_.empty() || !format_)
            return kParamErr;
        // The caller's maximum wins over the scaled period, since a block must fit in one render
        // call.
        const std::uint32_t period = std::min(maximumFrames_, framesForRate(options_.periodFrames48k, format_->sampleRate));
        std::shared_ptr<CaptureHub> hub;
        // The hub is asked for enough channels to reach the higher index: left 0 and right 3 need
        // 4.
        if (Status s = CaptureHub::acquire(
                pcmName_, config_, format_->sampleRate, std::max(left_, right_) + 1, period, faults_, hub))
            return s;
        // The hub may run with a longer period than requested. Returning here drops the local
        // reference and leaves the unit uninitialized.
        if (hub->periodFrames() > maximumFrames_)
            return kParamErr;
        hub_ = std::move(hub);
        // Clears a failure left by an earlier hub. As initialize returns early while a hub is
        // held, recovering from a failure takes uninitialize first.
        failure_.store(kNoErr);
        return kNoErr;
    }
    Status start() override
    {
        if (!hub_)
            return kUninitialized;
        if (running_)
            return kNoErr;
        if (Status s = hub_->subscribe(this))
            return s;
        running_ = true;
        return kNoErr;
    }
    Status stop() override
    {
        if (running_ && hub_)
            hub_->unsubscribe(this);
        running_ = false;
        return kNoErr;
    }
    Status uninitialize() override
    {
        // Unsubscribing needs the hub, so this comes before the reference is released.
        stop();
        hub_.reset();
        return kNoErr;
    }
    // Meant to be called from inside the input callback, where blockFrames_ holds the current
    // block's size. In a 480-frame block, asking for 480 works and 512 is refused; outside a
    // callback any non-zero count is refused. If the second buffer is unsuitable, the first has
    // already been filled.
    Status render(std::uint32_t frames, AudioBufferList& into) override
    {
        // Checked before the frame count, so that a callback announcing a failure with 0 frames
        // gets the device's status and not kParamErr.
        if (Status s = failure_.load(std::memory_order_relaxed))
            return s;
        if (!hub_ || frames > blockFrames_ || into.count < 2)
            return kParamErr;
        const std::uint32_t channels[2] = {left_, right_};
        for (int c = 0; c < 2; ++c) {
            AudioBuffer& b = into.buffers[c];
            // Each sample takes four bytes, so 480 frames need at least 1920 bytes per buffer.
            if (!b.data || b.byteSize < frames * 4)
                return kParamErr;
            hub_->extract(channels[c], format_->sample, b.data, frames);
            b.byteSize = frames * 4;
        }
        return kNoErr;
    }

private:
    void captured(const CaptureHub&, std::uint32_t frames) override
    {
        blockFrames_ = frames;
        if (callback_)
            callback_(context_, frames);
        // Closes the window in which render may read the hub's block.
        blockFrames_ = 0;
    }
    void failed(Status status) override
    {
        // The callback learns of it through render's status.
        failure_.store(status, std::memory_order_relaxed);
        if (callback_)
            callback_(context_, 0);
    }

    const AlsaOptions& options_;
    ConfigHandle config_;
    std::shared_ptr<FaultPlan> faults_;
    std::string pcmName_;
    std::uint32_t left_ = 0, right_ = 1;
    std::uint32_t maximumFrames_ = 4096;
    std::optional<StreamFormat> format_;
    InputCallback callback_ = nullptr;
    void* context_ = nullptr;
    std::shared_ptr<CaptureHub> hub_;
    bool running_ = false;
    std::uint32_t blockFrames_ = 0;
    // Set by failed and kept until the next successful initialize. Relaxed order suffices because
    // no other data is published through it.
    std::atomic<Status> failure_{kNoErr};
};

// Plays from its own thread, which run drives. A non-null pcm_ means opened and fully configured;
// running_ means the thread still has to be joined, even if it has already ended after a device
// failure.
class AlsaOutputUnit final : public AudioOutputUnit {
public:
    AlsaOutputUnit(const AlsaOptions& options, ConfigHandle config, std::shared_ptr<FaultPlan> faults)
        : options_(options), config_(std::move(config)), faults_(std::move(faults)) {}
    ~AlsaOutputUnit() override { uninitialize(); }

    Status setDevice(DeviceId device) override
    {
        return selectPcm(options_.playbackPcm ? options_.playbackPcm(device) : std::string("default"), pcmName_);
    }
    Status setMaximumFramesPerSlice(std::uint32_t frames) override
    {
        return setMaximumFrames(pcm_ != nullptr, frames, maximumFrames_);
    }
    Status setStreamFormat(const StreamFormat& format) override
    {
        // The rate must be a whole number because ALSA takes it as an integer: 44100.5 would
        // otherwise be cut to 44100.
        if (format.channels != 2 || format.sample != SampleFormat::Float32 || !std::isfinite(format.sampleRate)
            || format.sampleRate < 1.0 || format.sampleRate != std::floor(format.sampleRate))
            return kUnsupportedFormatStatus;
        format_ = format;
        return kNoErr;
    }
    Status setRenderCallback(RenderCallback callback, void* context) override
    {
        return setCallback(running_, callback, context, callback_, context_);
    }
    Status initialize() override
    {
        if (pcm_)
            return kNoErr;
        if (pcmName_.empty() || !format_)
            return kParamErr;
        if (int err = openPcm(&pcm_, pcmName_, SND_PCM_STREAM_PLAYBACK, config_); err < 0) {
            pcm_ = nullptr;
            return err;
        }
        // Closing on failure keeps a half-configured PCM from passing as initialized, and lets the
        // caller try again.
        if (Status s = configure(); s != kNoErr) {
            snd_pcm_close(pcm_);
            pcm_ = nullptr;
            return s;
        }
        return kNoErr;
    }
    Status start() override
    {
        if (!pcm_)
            return kUninitialized;
        if (running_)
            return kNoErr;
        // stop leaves the PCM dropped, and it must be prepared again before it accepts frames.
        if (int err = snd_pcm_prepare(pcm_); err < 0)
            return err;
        // Must come before the thread starts, or run would see the old request and return at once.
        stopping_.store(false);
        running_ = true;
        thread_ = startRealtimeThread([this] { run(); });
        return kNoErr;
    }
    Status stop() override
    {
        if (!running_)
            return kNoErr;
        stopping_.store(true);
        // Joining first ensures that no write is under way when the PCM is dropped, which discards
        // the frames still queued. The render callback must not call stop, as the thread would be
        // joining itself.
        thread_.join();
        snd_pcm_drop(pcm_);
        running_ = false;
        return kNoErr;
    }
    Status uninitialize() override
    {
        stop();
        if (pcm_) {
            snd_pcm_close(pcm_);
            pcm_ = nullptr;
        }
        return kNoErr;
    }

private:
    Status configure()
    {
        snd_pcm_hw_params_t* hw = nullptr;
        snd_pcm_hw_params_alloca(&hw);
        if (int err = snd_pcm_hw_params_any(pcm_, hw); err < 0)
            return err;
        if (snd_pcm_hw_params_set_access(pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0)
            return kUnsupportedFormatStatus;
        // In order of preference; float comes first because the render buffers are float and need
        // no scaling. The last number is the bytes per sample, which sets the interleaved layout.
        static const NativeFormat formats[] = {
            {SND_PCM_FORMAT_FLOAT_LE, 32, 4}, {SND_PCM_FORMAT_S32_LE, 32, 4}, {SND_PCM_FORMAT_S16_LE, 16, 2}};
        bool found = false;
        for (const auto& f : formats)
            if (snd_pcm_hw_params_set_format(pcm_, hw, f.format) == 0) {
                native_ = f;
                found = true;
                break;
            }
        // Direction 0 demands exactly this rate, so a device that cannot give it is reported as
        // unsupported and does not play at a nearby one.
        if (!found || snd_pcm_hw_params_set_channels(pcm_, hw, 2) < 0
            || snd_pcm_hw_params_set_rate(pcm_, hw, unsigned(format_->sampleRate), 0) < 0)
            return kUnsupportedFormatStatus;
        snd_pcm_uframes_t period = std::min(maximumFrames_, framesForRate(options_.periodFrames48k, format_->sampleRate));
        snd_pcm_hw_params_set_period_size_near(pcm_, hw, &period, nullptr);
        // Room for three periods, for example 1536 frames for a period of 512. Both sizes are only
        // wishes; the values granted are read back below.
        snd_pcm_uframes_t buffer = period * 3;
        snd_pcm_hw_params_set_buffer_size_near(pcm_, hw, &buffer);
        if (int err = snd_pcm_hw_params(pcm_, hw); err < 0)
            return err;
        snd_pcm_hw_params_get_period_size(hw, &period, nullptr);
        snd_pcm_hw_params_get_buffer_size(hw, &buffer);
        // The device may have settled on a longer period than the callback was promised.
        if (period == 0 || period > maximumFrames_)
            return kParamErr;
        period_ = std::uint32_t(period);
        snd_pcm_sw_params_t* sw = nullptr;
        snd_pcm_sw_params_alloca(&sw);
        snd_pcm_sw_params_current(pcm_, sw);
        snd_pcm_sw_params_set_avail_min(pcm_, sw, period);
        // Playback starts once two periods are queued: 1024 frames for a period of 512. The cap
        // matters because a threshold beyond the buffer size could not be reached by filling it.
        snd_pcm_sw_params_set_start_threshold(pcm_, sw, std::min<snd_pcm_uframes_t>(buffer, period * 2));
        if (int err = snd_pcm_sw_params(pcm_, sw); err < 0)
            return err;
        // Allocated here so that the realtime thread only reuses them. With a period of 512 and
        // 16-bit samples the interleaved block takes 2048 bytes.
        try {
            left_.assign(period_, 0.0f);
            right_.assign(period_, 0.0f);
            interleaved_.assign(std::size_t(period_) * 2 * native_.bytes, 0);
        } catch (const std::bad_alloc&) {
            return kMemFullErr;
        }
        return kNoErr;
    }

    // Interleaves left and right into native samples. The count must not exceed period_, the size
    // of all three buffers.
    void convert(std::uint32_t n)
    {
        unsigned char* out = interleaved_.data();
        for (std::uint32_t i = 0; i < n; ++i) {
            for (const float v : {left_[i], right_[i]}) {
                if (native_.format == SND_PCM_FORMAT_FLOAT_LE) {
                    std::memcpy(out, &v, 4);
                } else {
                    // Clamping first keeps loud samples from overflowing the integer: 1.5 becomes
                    // 32767 in 16 bits, and -1.0 becomes -32767. The arithmetic is in double
                    // because float cannot hold 2147483647 exactly.
                    const double scaled = std::clamp(double(v), -1.0, 1.0)
                        * (native_.format == SND_PCM_FORMAT_S16_LE ? 32767.0 : 2147483647.0);
                    if (native_.format == SND_PCM_FORMAT_S16_LE) {
                        const auto s = std::int16_t(std::lrint(scaled));
                        std::memcpy(out, &s, 2);
                    } else {
                        const auto s = std::int32_t(std::llrint(scaled));
                        std::memcpy(out, &s, 4);
                    }
                }
                out += native_.bytes;
            }
        }
    }

    // Writes the block; returns a negative errno when the device failed for good.
    int write(std::uint32_t n)
    {
        std::uint32_t done = 0;
        while (done < n && !stopping_.load(std::memory_order_relaxed)) {
            // An injected error takes the place of the write's result, so it goes through the same
            // recovery as a real one.
            const int injected = faults_ ? FaultPlan::take(faults_->playbackError) : 0;
            snd_pcm_sframes_t w = injected != 0
                ? injected
                : snd_pcm_writei(pcm_, interleaved_.data() + std::size_t(done) * 2 * native_.bytes, n - done);
            if (w == -EAGAIN) {
                // The device has no room yet. The 50 ms limit lets the loop notice a stop request.
                snd_pcm_wait(pcm_, 50);
                continue;
            }
            if (w < 0) {
                // Recovers from an underrun, a suspend or an interrupted call, after which the
                // remaining frames are tried again. Other errors come back unchanged and end
                // playback.
                if (int err = snd_pcm_recover(pcm_, int(w), 1); err < 0)
                    return err;
                continue;
            }
            // A write may take only part of the block. After 200 of 512 frames, the next one
            // starts 800 bytes in for 16-bit stereo and offers 312.
            done += std::uint32_t(w);
        }
        return 0;
    }

    // After a failed write the loop makes one more pass to give the callback the device's status,
    // then ends without writing. The unit still counts as running until stop joins the thread.
    void run()
    {
        Status deviceStatus = kNoErr;
        while (!stopping_.load(std::memory_order_relaxed)) {
            RenderFlags flags;
            flags.deviceStatus = deviceStatus;
            AudioBufferList list;
            list.count = 2;
            // Filled in afresh for each pass, so changes the callback makes to the list do not
            // carry over.
            list.buffers[0] = {left_.data(), period_ * 4};
            list.buffers[1] = {right_.data(), period_ * 4};
            const Status status = callback_ ? callback_(context_, flags, period_, list) : kNoErr;
            if (deviceStatus != kNoErr)
                return;  // the failure was handed over; the device is no use any more
            // The buffers may still hold the previous period, so they are cleared to play silence
            // and keep the device fed.
            if (status != kNoErr || flags.outputIsSilence || !callback_) {
                std::fill(left_.begin(), left_.end(), 0.0f);
                std::fill(right_.begin(), right_.end(), 0.0f);
            }
            convert(period_);
            if (int err = write(period_); err < 0)
                deviceStatus = err;
        }
    }

    const AlsaOptions& options_;
    ConfigHandle config_;
    std::shared_ptr<FaultPlan> faults_;
    std::string pcmName_;
    std::uint32_t maximumFrames_ = 4096;
    std::optional<StreamFormat> format_;
    RenderCallback callback_ = nullptr;
    void* context_ = nullptr;
    snd_pcm_t* pcm_ = nullptr;
    NativeFormat native_;
    std::uint32_t period_ = 0;
    std::vector<float> left_, right_;
    std::vector<unsigned char> interleaved_;
    std::atomic<bool> stopping_{false};
    bool running_ = false;
    std::thread thread_;
};

} // namespace

AlsaAudioSystem::AlsaAudioSystem(AlsaOptions options)
    : options_(std::move(options)), faults_(std::make_shared<FaultPlan>())
{
    // Comes before parsing so that ALSA's messages about a bad configuration reach the log too.
    // The constructor keeps the parse result in configStatus_, which hasComponent reports.
    routeAlsaErrorsToLog();
    config_ = parseConfiguration(options_.configuration, configStatus_);
}

AlsaAudioSystem::~AlsaAudioSystem() = default;

// The fault plan is shared by the units this system makes, so an injected error is not tied to one
// of them.
void AlsaAudioSystem::injectCaptureError(int error) { faults_->captureError.store(error); }
void AlsaAudioSystem::injectPlaybackError(int error) { faults_->playbackError.store(error); }

// The answer is the same for every kind of unit, as it depends only on whether the configuration
// parsed.
bool AlsaAudioSystem::hasComponent(UnitKind) const { return configStatus_ == kNoErr; }

Status AlsaAudioSystem::makeInputUnit(std::unique_ptr<AudioInputUnit>& unit)
{
    return makeUnit<AlsaInputUnit>(unit, options_, config_, faults_);
}

Status AlsaAudioSystem::makeConverter(std::unique_ptr<AudioRateConverter>& unit)
{
    return makeUnit<SampleRateConverter>(unit);
}

Status AlsaAudioSystem::makeOutputUnit(std::unique_ptr<AudioOutputUnit>& unit)
{
    return makeUnit<AlsaOutputUnit>(unit, options_, config_, faults_);
}

} // namespace quorvel::audio::alsa
