/*
 * Simulates audio hardware: input units generate test signals, converters wrap a real rate
 * converter, and output units pull blocks and record them. The units share one State, which holds
 * the devices, faults, counters, journal and recording. Set-up, start and render calls first count
 * themselves and may return a planted fault. A started unit gets one tick per block, either from
 * the simulated clock inside advance() or from a thread of its own. An input tick fills buffers
 * and calls back so that the client can fetch them with render(); an output tick asks the client
 * for a block.
 */
#include "platform/virtual/virtual_audio_io.h"

#include "platform/audio_io_converter.h"
#include "platform/core_audio_failure.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <complex>
#include <numbers>
#include <optional>
#include <thread>

namespace quorvel::audio {

// Gives a sine whose phase depends on the absolute frame, so the way a run is cut into blocks does
// not matter. Each channel is a quarter turn ahead of the one before, repeating after four. With a
// period of 4 and amplitude 1, channel 0 starts 0, 1, 0, -1 and channel 1 starts 1, 0, -1, 0.
VirtualSignal quadratureSignal(double periodFrames, float amplitude)
{
    return [periodFrames, amplitude](std::uint32_t channel, std::uint64_t first, float* out, std::uint32_t n) {
        // A rotating phasor, re-anchored exactly at each block start.
        const double twoPi = 2.0 * std::numbers::pi;
        // The position is reduced to one period before it is scaled, which keeps the phase precise
        // at large frame numbers.
        const double phase0 = twoPi * std::fmod(double(first), periodFrames) / periodFrames
            + double(channel % 4) * std::numbers::pi / 2.0;
        std::complex<double> z = std::polar(1.0, phase0);
        const std::complex<double> step = std::polar(1.0, twoPi / periodFrames);
        for (std::uint32_t i = 0; i < n; ++i) {
            out[i] = float(amplitude * z.imag());
            // One complex multiplication replaces a sine per sample. Its rounding error builds up
            // only until the next block computes the phase afresh.
            z *= step;
        }
    };
}

// The value depends on the arguments alone, so a test can work out the expected sample for any
// position without keeping the signal. The channel goes into the upper 32 bits and the seed into
// the lower ones, so the two do not overlap. Unsigned arithmetic makes the overflow in the
// multiplications well defined.
std::int32_t integerTestSample(std::uint32_t seed, std::uint32_t channel, std::uint64_t frame)
{
    // splitmix64 over (seed, channel, frame).
    std::uint64_t z = frame * 0x9E3779B97F4A7C15ull + (std::uint64_t(channel) << 32) + seed;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return std::int32_t(std::uint32_t(z));
}

VirtualIntegerSignal integerTestSignal(std::uint32_t seed)
{
    // Samples are numbered from the start of the signal, not of the block, so every block size
    // yields the same sequence.
    return [seed](std::uint32_t channel, std::uint64_t first, std::int32_t* out, std::uint32_t n) {
        for (std::uint32_t i = 0; i < n; ++i)
            out[i] = integerTestSample(seed, channel, first + i);
    };
}

// Clears the low bits that a device of this depth would not deliver. For 24 bits the shift is 8
// and the mask 0xFFFFFF00, so 0x12345678 becomes 0x12345600. Negative values move away from zero:
// -1 becomes -256.
std::int32_t truncateToDepth(std::int32_t sample, std::uint32_t bitDepth)
{
    // Depth 0 means no integer depth, and it would also make the shift below 32 wide, which is
    // undefined for a 32-bit value.
    if (bitDepth == 0 || bitDepth >= 32)
        return sample;
    const std::uint32_t mask = ~((std::uint32_t(1) << (32 - bitDepth)) - 1);
    return std::int32_t(std::uint32_t(sample) & mask);
}

namespace {
// Sizes the arrays indexed by step, so OutputDevice has to stay the last enumerator.
constexpr std::size_t kStepCount = std::size_t(VirtualStep::OutputDevice) + 1;
}

// Held by shared_ptr in the system and in each unit, so it lasts as long as any of them. Counters
// that unit threads touch are atomic, and the mutex covers the journal and the recording. The
// other fields have no lock and are meant to be set while no unit thread is running.
struct VirtualAudioSystem::State {
    Clocking clocking = Clocking::Simulated;
    SimClock clock;
    std::vector<VirtualInputDevice> inputs;
    std::vector<VirtualOutputDevice> outputs;
    VirtualAudioSystem::InputResolver inputResolver;
    VirtualAudioSystem::OutputResolver outputResolver;
    std::array<std::optional<VirtualFault>, kStepCount> faults;
    std::array<std::atomic<std::uint64_t>, kStepCount> calls{};
    std::optional<double> reportedInputRate;
    std::atomic<std::uint32_t> inputBlocksToDrop{0};
    std::uint32_t qualityCap = AudioRateConverter::kMaxQuality;
    std::atomic<std::uint32_t> lastQuality{0};
    std::function<void(const float*, const float*, std::uint32_t)> tap;

    mutable std::mutex mutex;  // journal and recording
    std::vector<std::string> journal;
    VirtualRecording recording;
    std::atomic<int> liveUnits{0};
    std::atomic<int> runningUnits{0};
    std::atomic<std::uint64_t> inputFrames{0};

    // The status the step fails with on this call, if any.
    std::optional<Status> fault(VirtualStep step)
    {
        const auto i = std::size_t(step);
        // Counted even when no fault is set; setFault() resets the count, so call numbers start at
        // 0 from there.
        const std::uint64_t call = calls[i].fetch_add(1, std::memory_order_relaxed);
        const auto& f = faults[i];
        // With fromCall 2, calls 0 and 1 succeed and call 2 fails; later calls fail too, unless
        // the fault is meant for once.
        if (!f || call < f->fromCall || (f->once && call != f->fromCall))
            return std::nullopt;
        return f->status;
    }
    // Turns "no fault" into kNoErr, so a planted status of kNoErr looks like success here. Callers
    // that must tell the two apart use fault() itself.
    Status check(VirtualStep step)
    {
        auto s = fault(step);
        return s ? *s : kNoErr;
    }
    void log(std::string entry)
    {
        std::lock_guard lock(mutex);
        journal.push_back(std::move(entry));
    }
    // The pointer leads into the vector and is good only until a device is added or removed;
    // findInput() hands out a copy instead.
    const VirtualInputDevice* input(DeviceId id) const
    {
        for (const auto& d : inputs)
            if (d.id == id)
                return &d;
        return nullptr;
    }
    const VirtualOutputDevice* output(DeviceId id) const
    {
        for (const auto& d : outputs)
            if (d.id == id)
                return &d;
        return nullptr;
    }
    // Devices added here win over the resolver, which is asked only for unknown ids. The caller
    // gets a copy, so a unit keeps its device after it is removed from the list.
    std::optional<VirtualInputDevice> findInput(DeviceId id) const
    {
        if (const auto* d = input(id))
            return *d;
        return inputResolver ? inputResolver(id) : std::nullopt;
    }
    std::optional<VirtualOutputDevice> findOutput(DeviceId id) const
    {
        if (const auto* d = output(id))
            return *d;
        return outputResolver ? outputResolver(id) : std::nullopt;
    }
};

namespace {

using State = VirtualAudioSystem::State;

// Runs a device's blocks: on the simulated clock, or on a thread of its own
// paced by the steady clock.
class BlockDriver {
public:
    explicit BlockDriver(State& state) : state_(state) {}
    ~BlockDriver() { stop(); }

    void start(double rate, std::uint32_t block, std::function<void()> tick)
    {
        if (state_.clocking == VirtualAudioSystem::Clocking::Simulated) {
            clockId_ = state_.clock.add(rate, block, std::move(tick));
            return;
        }
        // Cleared again because the same driver may be started after a stop.
        stopping_.store(false);
        thread_ = std::thread([this, rate, block, tick = std::move(tick)] {
            const auto begin = std::chrono::steady_clock::now();
            for (std::uint64_t k = 1; !stopping_.load(); ++k) {
                // Each deadline is reckoned from the beginning, not from the previous block, so a
                // late wake-up does not add up. With 480 frames at 48000, block 3 is due 30 ms
                // after the start however long the earlier ticks took.
                std::this_thread::sleep_until(begin
                    + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(double(block) * double(k) / rate)));
                // A stop may have arrived during the sleep, and the block is then no longer
                // wanted.
                if (stopping_.load())
                    break;
                tick();
            }
        });
    }
    // After this returns, a thread-driven tick is neither running nor coming. The join can take as
    // long as the current sleep and tick, and a thread cannot join itself, so the threaded form
    // must be stopped from outside its tick.
    void stop()
    {
        // Clock ids start at 1, so 0 stands for "not on the clock".
        if (clockId_) {
            state_.clock.remove(clockId_);
            clockId_ = 0;
        }
        if (thread_.joinable()) {
            stopping_.store(true);
            thread_.join();
        }
    }

private:
    State& state_;
    int clockId_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
};

// The life both unit directions share: counted while alive, journalled as "<kind>.<step>",
// paced by the device's clock while running. Units stop it in their own destructor, before
// the buffers their tick uses are gone.
class UnitRun {
public:
    // The driver takes a reference into the state, so state_ must stay declared before driver_:
    // members are initialised in that order and destroyed in reverse.
    UnitRun(std::shared_ptr<State> state, std::string kind)
        : state_(std::move(state)), kind_(std::move(kind)), driver_(*state_)
    {
        ++state_->liveUnits;
    }
    ~UnitRun()
    {
        stop();
        --state_->liveUnits;
    }

    void initialized()
    {
        initialized_ = true;
        state_->log(kind_ + ".initialize");
    }
    // Starts the ticks after three checks, in this order: planted fault, missing initialisation,
    // already running. A second start succeeds without a second driver. The device is read without
    // a test because units call initialized() only once they have one.
    template <typename Device>
    Status start(VirtualStep step, const std::optional<Device>& device, std::function<void()> tick)
    {
        if (Status s = state_->check(step))
            return s;
        if (!initialized_)
            return kUninitialized;
        if (running_)
            return kNoErr;
        running_ = true;
        // Counted and journalled before the driver starts, since in threaded mode the first tick
        // may come at once.
        ++state_->runningUnits;
        state_->log(kind_ + ".start");
        // The deviation is in parts per million: 48000 with a ppm of 100 runs at 48004.8 frames
        // per second, while the format still says 48000.
        const double rate = device->nominalRate * (1.0 + device->ppm * 1e-6);
        driver_.start(rate, device->blockFrames, std::move(tick));
        return kNoErr;
    }
    Status stop()
    {
        if (!running_)
            return kNoErr;
        // The driver goes first, so in threaded mode the last tick is over before the stop is
        // counted and journalled.
        driver_.stop();
        running_ = false;
        --state_->runningUnits;
        state_->log(kind_ + ".stop");
        return kNoErr;
    }
    Status uninitialize()
    {
        // Stops the ticks before the unit counts as uninitialised; a later start() is then refused
        // until initialize() has succeeded again. Repeated calls write no further journal entry.
        stop();
        if (initialized_)
            state_->log(kind_ + ".uninitialize");
        initialized_ = false;
        return kNoErr;
    }

private:
    std::shared_ptr<State> state_;
    std::string kind_;
    BlockDriver driver_;
    bool initialized_ = false, running_ = false;
};

// Set-up steps with the same rules in both directions.
Status setVirtualMaximumFrames(State& state, VirtualStep step, std::uint32_t frames, std::uint32_t& into)
{
    if (Status s = state.check(step))
        return s;
    // A rejected value leaves the previous maximum in place.
    if (frames == 0)
        return kParamErr;
    into = frames;
    return kNoErr;
}

// Stores the function and its context together. A null callback is accepted: the input tick then
// delivers to nobody, and the output tick plays what is in its buffers.
template <typename Callback>
Status setVirtualCallback(State& state, VirtualStep step, Callback callback, void* context, Callback& callbackInto,
    void*& contextInto)
{
    if (Status s = state.check(step))
        return s;
    callbackInto = callback;
    contextInto = context;
    return kNoErr;
}

// The lookup is passed as a function so that it runs only after the fault check; a faulted call
// does not reach the device list or the resolver. On failure the unit keeps the device it had.
template <typename Device, typename Find>
Status selectDevice(State& state, VirtualStep step, Find find, std::optional<Device>& into)
{
    if (Status s = state.check(step))
        return s;
    auto d = find();
    if (!d)
        return kParamErr;
    into = std::move(d);
    return kNoErr;
}

// Needs a device, a channel map and a format before initialize(), then start(). Each tick writes
// one block to the buffers and invokes the callback, which copies it out with render(); outside
// the callback there is no block to fetch.
class VirtualInputUnit final : public AudioInputUnit {
public:
    explicit VirtualInputUnit(std::shared_ptr<State> s) : state_(std::move(s)), run_(state_, "input") {}
    // Needed because run_ is declared before the buffers: left to its own destructor, it would
    // stop the ticks only after the buffers were destroyed.
    ~VirtualInputUnit() override { run_.stop(); }

    Status setDevice(DeviceId id) override
    {
        return selectDevice(*state_, VirtualStep::InputSetDevice, [&] { return state_->findInput(id); }, device_);
    }
    Status setChannelMap(std::int64_t left, std::int64_t right) override
    {
        if (Status s = state_->check(VirtualStep::InputSetChannelMap))
            return s;
        // Channels are zero-based, so a two-channel device accepts 0 and 1. The upper limit can be
        // checked only when a device is set; initialize() checks it again for a map that was set
        // first.
        if (left < 0 || right < 0 || (device_ && (left >= device_->channels || right >= device_->channels)))
            return kParamErr;
        left_ = std::uint32_t(left);
        right_ = std::uint32_t(right);
        hasMap_ = true;
        return kNoErr;
    }
    Status setMaximumFramesPerSlice(std::uint32_t frames) override
    {
        return setVirtualMaximumFrames(*state_, VirtualStep::InputSetMaximumFrames, frames, maximumFrames_);
    }
    Status maximumFramesPerSlice(std::uint32_t& frames) const override
    {
        if (Status s = state_->check(VirtualStep::InputGetMaximumFrames))
            return s;
        frames = maximumFrames_;
        return kNoErr;
    }
    Status setStreamFormat(const StreamFormat& format) override
    {
        if (Status s = state_->check(VirtualStep::InputSetFormat))
            return s;
        // The unit does not convert rates, so the format must match the device's nominal rate
        // exactly; before a device is chosen only the channel count is checked.
        if (format.channels != 2 || (device_ && format.sampleRate != device_->nominalRate))
            return kUnsupportedFormatStatus;
        format_ = format;
        return kNoErr;
    }
    Status streamFormat(StreamFormat& format) const override
    {
        if (Status s = state_->check(VirtualStep::InputGetFormat))
            return s;
        if (!format_)
            return kUninitialized;
        format = *format_;
        // Changes only what is reported, letting a test pretend that the rate differs from the one
        // set; format_ stays as it is.
        if (state_->reportedInputRate)
            format.sampleRate = *state_->reportedInputRate;
        return kNoErr;
    }
    Status setInputCallback(InputCallback callback, void* context) override
    {
        return setVirtualCallback(*state_, VirtualStep::InputSetCallback, callback, context, callback_, context_);
    }
    Status initialize() override
    {
        if (Status s = state_->check(VirtualStep::InputInitialize))
            return s;
        // The channels are compared again because the device may have been set or changed after
        // the map.
        if (!device_ || !hasMap_ || !format_ || left_ >= device_->channels || right_ >= device_->channels)
            return kParamErr;
        left_buffer_.assign(device_->blockFrames, 0.0f);
        right_buffer_.assign(device_->blockFrames, 0.0f);
        // A non-zero depth marks a device with integer samples; tick() and render() use the
        // integer buffers for it and the float buffers otherwise.
        if (device_->bitDepth != 0) {
            left_integers_.assign(device_->blockFrames, 0);
            right_integers_.assign(device_->blockFrames, 0);
        }
        // Reached only after the checks and allocations, so start() cannot run with buffers that
        // were never sized.
        run_.initialized();
        return kNoErr;
    }
    Status start() override { return run_.start(VirtualStep::InputStart, device_, [this] { tick(); }); }
    Status stop() override { return run_.stop(); }
    Status uninitialize() override { return run_.uninitialize(); }
    Status render(std::uint32_t frames, AudioBufferList& into) override
    {
        if (Status s = state_->check(VirtualStep::InputRender))
            return s;
        // blockFrames_ is the current block's size during the callback and 0 otherwise, so asking
        // for more than was produced, or at the wrong time, is refused.
        if (frames > blockFrames_ || into.count < 2)
            return kParamErr;
        const float* src[2] = {left_buffer_.data(), right_buffer_.data()};
        const std::int32_t* integers[2] = {left_integers_.data(), right_integers_.data()};
        for (int c = 0; c < 2; ++c) {
            auto& b = into.buffers[c];
            // Both sample formats take 4 bytes, so one size check serves them.
            if (!b.data || b.byteSize < frames * 4)
                return kParamErr;
            if (device_->bitDepth != 0) {
                // Integer device to integer format is a plain copy, so samples stay bit-exact.
                if (format_->sample == SampleFormat::Int32) {
                    std::copy(integers[c], integers[c] + frames, static_cast<std::int32_t*>(b.data));
                } else {
                    auto* out = static_cast<float*>(b.data);
                    // Divides by 2 to the power of 31, so -2147483648 becomes -1.0 and 1073741824
                    // becomes 0.5.
                    for (std::uint32_t i = 0; i < frames; ++i)
                        out[i] = float(double(integers[c][i]) * (1.0 / 2147483648.0));
                }
            } else if (format_->sample == SampleFormat::Float32) {
                std::copy(src[c], src[c] + frames, static_cast<float*>(b.data));
            } else {
                auto* out = static_cast<std::int32_t*>(b.data);
                // Full scale 1.0 gives 2147483648, one more than the type holds, and is limited to
                // 2147483647; converting an out-of-range value would be undefined.
                for (std::uint32_t i = 0; i < frames; ++i)
                    out[i] = std::int32_t(std::clamp(double(src[c][i]) * 2147483648.0, -2147483648.0, 2147483647.0));
            }
            // Reports the bytes written. A caller that reuses the list for a larger request must
            // set the size again.
            b.byteSize = frames * 4;
        }
        return kNoErr;
    }

private:
    void tick()
    {
        const std::uint32_t n = device_->blockFrames;
        std::uint32_t dropping = state_->inputBlocksToDrop.load();
        // Takes one block off the shared count without going below zero, even when several input
        // units compete. A failed exchange reloads the count; after a successful one, dropping
        // keeps the old, non-zero value. With a count of 2, two ticks are skipped and the third
        // delivers.
        while (dropping > 0 && !state_->inputBlocksToDrop.compare_exchange_weak(dropping, dropping - 1)) {
        }
        if (dropping > 0) {
            // Lost on the way: the device's clock and signal run on, nothing is delivered.
            position_ += n;
            return;
        }
        if (device_->bitDepth != 0) {
            device_->integerSignal(left_, position_, left_integers_.data(), n);
            device_->integerSignal(right_, position_, right_integers_.data(), n);
            // Cut after generation, so the signal itself need not know the device's depth.
            for (std::uint32_t i = 0; i < n; ++i) {
                left_integers_[i] = truncateToDepth(left_integers_[i], device_->bitDepth);
                right_integers_[i] = truncateToDepth(right_integers_[i], device_->bitDepth);
            }
        } else {
            device_->signal(left_, position_, left_buffer_.data(), n);
            device_->signal(right_, position_, right_buffer_.data(), n);
        }
        position_ += n;
        // Counts frames handed on, so dropped blocks are missing from the total although position_
        // includes them.
        state_->inputFrames.fetch_add(n);
        // Opens the block to render() for the length of the callback; it is closed again right
        // after.
        blockFrames_ = n;
        if (callback_)
            callback_(context_, n);
        blockFrames_ = 0;
    }

    std::shared_ptr<State> state_;
    UnitRun run_;
    std::optional<VirtualInputDevice> device_;
    std::uint32_t left_ = 0, right_ = 1;
    bool hasMap_ = false;
    std::uint32_t maximumFrames_ = 4096;
    std::optional<StreamFormat> format_;
    InputCallback callback_ = nullptr;
    void* context_ = nullptr;
    std::vector<float> left_buffer_, right_buffer_;
    std::vector<std::int32_t> left_integers_, right_integers_;
    // Not reset by a stop or a new initialisation, so the signal continues where it left off.
    std::uint64_t position_ = 0;
    std::uint32_t blockFrames_ = 0;
};

// Passes calls on to a real SampleRateConverter after the fault check, so a faulted call does not
// change the inner converter. It has no clock of its own and works when its render() is called.
class VirtualConverter final : public AudioRateConverter {
public:
    explicit VirtualConverter(std::shared_ptr<State> s) : state_(std::move(s)) { ++state_->liveUnits; }
    ~VirtualConverter() override { --state_->liveUnits; }

    Status setMaximumFramesPerSlice(std::uint32_t frames) override
    {
        if (Status s = state_->check(VirtualStep::ConverterSetMaximumFrames))
            return s;
        return inner_.setMaximumFramesPerSlice(frames);
    }
    Status setRenderQuality(std::uint32_t quality) override
    {
        if (Status s = state_->check(VirtualStep::ConverterSetQuality))
            return s;
        // Keeps the quality asked for, before the cap. A request of 100 under a cap of 60 is
        // remembered as 100 while the inner converter gets 60.
        state_->lastQuality = quality;
        return inner_.setRenderQuality(std::min(quality, state_->qualityCap));
    }
    Status setInputFormat(const StreamFormat& format) override
    {
        if (Status s = state_->check(VirtualStep::ConverterSetInputFormat))
            return s;
        return inner_.setInputFormat(format);
    }
    Status setOutputFormat(const StreamFormat& format) override
    {
        if (Status s = state_->check(VirtualStep::ConverterSetOutputFormat))
            return s;
        return inner_.setOutputFormat(format);
    }
    Status setInputCallback(RenderCallback callback, void* context) override
    {
        if (Status s = state_->check(VirtualStep::ConverterSetCallback))
            return s;
        return inner_.setInputCallback(callback, context);
    }
    Status setPlaybackRate(float rate) override
    {
        if (Status s = state_->check(VirtualStep::ConverterSetRate))
            return s;
        return inner_.setPlaybackRate(rate);
    }
    // Has no step of its own, so it is neither counted nor able to fail by a planted fault.
    Status playbackRate(float& rate) const override { return inner_.playbackRate(rate); }
    Status initialize() override
    {
        if (Status s = state_->check(VirtualStep::ConverterInitialize))
            return s;
        Status s = inner_.initialize();
        // Journalled only when the inner converter accepted its settings; its failure status is
        // passed on unchanged.
        if (s == kNoErr) {
            initialized_ = true;
            state_->log("converter.initialize");
        }
        return s;
    }
    Status uninitialize() override
    {
        // The inner call is made in either case, but the journal gets an entry only after a
        // successful initialize().
        if (initialized_)
            state_->log("converter.uninitialize");
        initialized_ = false;
        return inner_.uninitialize();
    }
    Status render(RenderFlags& flags, std::uint32_t frames, AudioBufferList& io) override
    {
        if (Status s = state_->check(VirtualStep::ConverterRender))
            return s;
        return inner_.render(flags, frames, io);
    }

private:
    std::shared_ptr<State> state_;
    SampleRateConverter inner_;
    bool initialized_ = false;
};

// Needs a device and a format before initialize(). Each tick then asks the callback for one block,
// offers it to the tap and appends it to the shared recording.
class VirtualOutputUnit final : public AudioOutputUnit {
public:
    explicit VirtualOutputUnit(std::shared_ptr<State> s) : state_(std::move(s)), run_(state_, "output") {}
    // Stops the ticks while the buffers still exist, for the same member order as in the input
    // unit.
    ~VirtualOutputUnit() override { run_.stop(); }

    Status setDevice(DeviceId id) override
    {
        return selectDevice(*state_, VirtualStep::OutputSetDevice, [&] { return state_->findOutput(id); }, device_);
    }
    Status setMaximumFramesPerSlice(std::uint32_t frames) override
    {
        return setVirtualMaximumFrames(*state_, VirtualStep::OutputSetMaximumFrames, frames, maximumFrames_);
    }
    Status setStreamFormat(const StreamFormat& format) override
    {
        if (Status s = state_->check(VirtualStep::OutputSetFormat))
            return s;
        if (format.channels != 2 || format.sample != SampleFormat::Float32
            || (device_ && format.sampleRate != device_->nominalRate))
            return kUnsupportedFormatStatus;
        format_ = format;
        return kNoErr;
    }
    Status setRenderCallback(RenderCallback callback, void* context) override
    {
        return setVirtualCallback(*state_, VirtualStep::OutputSetCallback, callback, context, callback_, context_);
    }
    Status initialize() override
    {
        if (Status s = state_->check(VirtualStep::OutputInitialize))
            return s;
        // The client prepares for slices of at most maximumFrames_, so a device with larger blocks
        // is refused here and not during playback.
        if (!device_ || !format_ || device_->blockFrames > maximumFrames_)
            return kParamErr;
        // Zero-filled, so a unit without a callback plays silence.
        left_.assign(device_->blockFrames, 0.0f);
        right_.assign(device_->blockFrames, 0.0f);
        run_.initialized();
        return kNoErr;
    }
    Status start() override { return run_.start(VirtualStep::OutputStart, device_, [this] { tick(); }); }
    Status stop() override { return run_.stop(); }
    Status uninitialize() override { return run_.uninitialize(); }

private:
    void tick()
    {
        const std::uint32_t n = device_->blockFrames;
        RenderFlags flags;
        // A device fault does not skip the block: the status travels in the flags and the callback
        // decides what to do with it.
        if (auto s = state_->fault(VirtualStep::OutputDevice))
            flags.deviceStatus = *s;
        AudioBufferList list;
        list.count = 2;
        list.buffers[0] = {left_.data(), n * 4};
        list.buffers[1] = {right_.data(), n * 4};
        Status status = callback_ ? callback_(context_, flags, n, list) : kNoErr;
        // The buffers may hold the previous block or a half-written one, so after a failure or a
        // silence flag they are cleared before anyone reads them.
        if (status != kNoErr || flags.outputIsSilence) {
            std::fill(left_.begin(), left_.end(), 0.0f);
            std::fill(right_.begin(), right_.end(), 0.0f);
        }
        // Called before the lock is taken, so the tap may itself read the journal or the
        // recording.
        if (state_->tap)
            state_->tap(left_.data(), right_.data(), n);
        std::lock_guard lock(state_->mutex);
        auto& r = state_->recording;
        ++r.blocks;
        r.frames += n;
        if (status != kNoErr)
            ++r.failedBlocks;
        // Keeps only what fits under the limit: with 900 of 1000 frames recorded, a block of 512
        // adds 100, and later ones add none while the frame count goes on. The inner minimum stops
        // the unsigned subtraction from wrapping when the recording, shared by the output units,
        // is already longer than this device's limit.
        const std::size_t keep = std::min<std::size_t>(n, device_->recordLimitFrames - std::min(device_->recordLimitFrames, r.left.size()));
        r.left.insert(r.left.end(), left_.begin(), left_.begin() + std::ptrdiff_t(keep));
        r.right.insert(r.right.end(), right_.begin(), right_.begin() + std::ptrdiff_t(keep));
    }

    std::shared_ptr<State> state_;
    UnitRun run_;
    std::optional<VirtualOutputDevice> device_;
    std::uint32_t maximumFrames_ = 4096;
    std::optional<StreamFormat> format_;
    RenderCallback callback_ = nullptr;
    void* context_ = nullptr;
    std::vector<float> left_, right_;
};

} // namespace

VirtualAudioSystem::VirtualAudioSystem(Clocking clocking) : state_(std::make_shared<State>())
{
    state_->clocking = clocking;
}

// Units hold their own share of the state, so they can outlive the system object.
VirtualAudioSystem::~VirtualAudioSystem() = default;

void VirtualAudioSystem::addInputDevice(VirtualInputDevice device) { state_->inputs.push_back(std::move(device)); }
// Units that already chose the device go on with their copy; only later lookups miss it, and a
// resolver may still answer for the id.
void VirtualAudioSystem::removeInputDevice(DeviceId id)
{
    auto& inputs = state_->inputs;
    inputs.erase(std::remove_if(inputs.begin(), inputs.end(), [id](const VirtualInputDevice& d) { return d.id == id; }),
        inputs.end());
}

void VirtualAudioSystem::addOutputDevice(VirtualOutputDevice device) { state_->outputs.push_back(std::move(device)); }

void VirtualAudioSystem::setDeviceResolvers(InputResolver inputs, OutputResolver outputs)
{
    state_->inputResolver = std::move(inputs);
    state_->outputResolver = std::move(outputs);
}

void VirtualAudioSystem::setFault(VirtualStep step, VirtualFault fault)
{
    state_->faults[std::size_t(step)] = fault;
    // Restarting the count makes fromCall relative to this moment, not to the calls made during
    // earlier set-up.
    state_->calls[std::size_t(step)] = 0;
}

void VirtualAudioSystem::clearFaults()
{
    for (std::size_t i = 0; i < kStepCount; ++i) {
        state_->faults[i].reset();
        state_->calls[i] = 0;
    }
    // The reported rate counts as a fault and is cleared too; the quality cap and pending block
    // drops are left alone.
    state_->reportedInputRate.reset();
}

void VirtualAudioSystem::dropInputBlocks(std::uint32_t blocks)
{
    // Added to what is still pending, so two calls with 3 drop 6 blocks.
    state_->inputBlocksToDrop.fetch_add(blocks);
}

void VirtualAudioSystem::setReportedInputRate(std::optional<double> rate) { state_->reportedInputRate = rate; }

// Applied when a quality is set, so a converter already set up keeps its value.
void VirtualAudioSystem::setConverterQualityCap(std::uint32_t quality) { state_->qualityCap = quality; }

// The tap runs inside the output tick: on the caller of advance() in simulated mode, on the unit's
// thread otherwise.
void VirtualAudioSystem::setOutputTap(std::function<void(const float*, const float*, std::uint32_t)> tap)
{
    state_->tap = std::move(tap);
}

// In simulated mode the ticks due run on the calling thread, so their callbacks are finished when
// this returns.
void VirtualAudioSystem::advance(double seconds) { state_->clock.advance(seconds); }
double VirtualAudioSystem::now() const { return state_->clock.now(); }

std::vector<std::string> VirtualAudioSystem::journal() const
{
    std::lock_guard lock(state_->mutex);
    return state_->journal;
}

void VirtualAudioSystem::clearJournal()
{
    // Clears the journal alone; the recording under the same mutex stays.
    std::lock_guard lock(state_->mutex);
    state_->journal.clear();
}

int VirtualAudioSystem::liveUnits() const { return state_->liveUnits.load(); }
int VirtualAudioSystem::runningUnits() const { return state_->runningUnits.load(); }

VirtualRecording VirtualAudioSystem::recording() const
{
    // Copied under the lock, so the two channels and the counts belong to the same moment even
    // while a unit thread records.
    std::lock_guard lock(state_->mutex);
    return state_->recording;
}

std::uint64_t VirtualAudioSystem::inputFramesProduced() const { return state_->inputFrames.load(); }
std::uint32_t VirtualAudioSystem::lastConverterQuality() const { return state_->lastQuality.load(); }

bool VirtualAudioSystem::hasComponent(UnitKind kind) const
{
    const VirtualStep step = kind == UnitKind::Input ? VirtualStep::FindInput
        : kind == UnitKind::Converter                ? VirtualStep::FindConverter
                                                     : VirtualStep::FindOutput;
    // A planted fault means "not found" whatever its status, even 0. The question itself counts as
    // a call of the step.
    return !state_->fault(step).has_value();
}

// A create fault with status 0 stands for "succeeded without an instance".
Status VirtualAudioSystem::makeInputUnit(std::unique_ptr<AudioInputUnit>& unit)
{
    // On a fault the caller's pointer is left as it was.
    if (auto s = state_->fault(VirtualStep::CreateInput))
        return *s;
    unit = std::make_unique<VirtualInputUnit>(state_);
    return kNoErr;
}

Status VirtualAudioSystem::makeConverter(std::unique_ptr<AudioRateConverter>& unit)
{
    if (auto s = state_->fault(VirtualStep::CreateConverter))
        return *s;
    unit = std::make_unique<VirtualConverter>(state_);
    return kNoErr;
}

Status VirtualAudioSystem::makeOutputUnit(std::unique_ptr<AudioOutputUnit>& unit)
{
    if (auto s = state_->fault(VirtualStep::CreateOutput))
        return *s;
    unit = std::make_unique<VirtualOutputUnit>(state_);
    return kNoErr;
}

void VirtualAudioSystem::sleepFor(std::chrono::nanoseconds duration)
{
    // In simulated time a sleep moves the clock and so runs the blocks due meanwhile; really
    // waiting would let no simulated block happen.
    if (state_->clocking == Clocking::Simulated)
        advance(std::chrono::duration<double>(duration).count());
    else
        AudioSystem::sleepFor(duration);
}

} // namespace quorvel::audio
