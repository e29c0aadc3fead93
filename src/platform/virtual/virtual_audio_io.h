#pragma once

// Virtual audio devices for tests: clocked devices whose sample clocks run at
// nominal rate × (1 + ppm ÷ 10⁶), driven by a simulated clock (deterministic,
// much faster than real time, on the caller's thread) or by real threads.
// Every set-up step and every callback can be told to fail.

#include "platform/audio_io.h"
#include "platform/virtual/sim_clock.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::audio {

// Fills `out` with frames [first, first + n) of one device channel.
using VirtualSignal = std::function<void(std::uint32_t channel, std::uint64_t first, float* out, std::uint32_t n)>;

// Channel c carries 0.5 × sin(2π·k ÷ period + c·π÷2): adjacent channels are in
// quadrature, so the phase of a pair identifies the frame it came from.
VirtualSignal quadratureSignal(double periodFrames = 4801.0, float amplitude = 0.5f);

// Fills `out` with frames [first, first + n) of one device channel of an integer
// device, as left-justified 32-bit samples.
using VirtualIntegerSignal
    = std::function<void(std::uint32_t channel, std::uint64_t first, std::int32_t* out, std::uint32_t n)>;

// A deterministic full-range pattern: every (channel, frame) gives its own value.
// Each sample is integerTestSample(seed, channel, frame).
VirtualIntegerSignal integerTestSignal(std::uint32_t seed = 1);
std::int32_t integerTestSample(std::uint32_t seed, std::uint32_t channel, std::uint64_t frame);

// The top `bitDepth` bits of a left-justified sample, as a device of that depth delivers it.
std::int32_t truncateToDepth(std::int32_t sample, std::uint32_t bitDepth);

struct VirtualInputDevice {
    DeviceId id = 1;
    double nominalRate = 48000.0;
    double ppm = 0.0;
    std::uint32_t channels = 2;
    std::uint32_t blockFrames = 512;
    VirtualSignal signal = quadratureSignal();
    // A native integer device of 16, 24 or 32 bits plays `integerSignal` cut to its depth:
    // Int32 delivery gives exactly those samples, Float32 delivery their value ÷ 2³¹.
    // 0 is a float device playing `signal`.
    std::uint32_t bitDepth = 0;
    VirtualIntegerSignal integerSignal = integerTestSignal();
};

struct VirtualOutputDevice {
    DeviceId id = 100;
    double nominalRate = 48000.0;
    double ppm = 0.0;
    std::uint32_t blockFrames = 512;
    // Frames kept in the recording (the earliest ones).
    std::size_t recordLimitFrames = 48000 * 60;
};

// Every step a virtual unit can fail.
enum class VirtualStep {
    FindInput, CreateInput, InputSetDevice, InputSetChannelMap, InputSetMaximumFrames, InputGetMaximumFrames,
    InputSetFormat, InputGetFormat, InputSetCallback, InputInitialize, InputStart,
    FindConverter, CreateConverter, ConverterSetMaximumFrames, ConverterSetQuality, ConverterSetInputFormat,
    ConverterSetOutputFormat, ConverterSetCallback, ConverterSetRate, ConverterInitialize,
    FindOutput, CreateOutput, OutputSetDevice, OutputSetMaximumFrames, OutputSetFormat, OutputSetCallback,
    OutputInitialize, OutputStart,
    // Real-time faults.
    InputRender,     // render() inside the input callback
    ConverterRender, // the converter's render
    OutputDevice,    // the output device fails (reported through RenderFlags::deviceStatus)
};

struct VirtualFault {
    Status status = kParamErr;
    std::uint64_t fromCall = 0;  // fail the call with this zero-based index and, unless `once`, every later one
    bool once = false;
};

struct VirtualRecording {
    std::vector<float> left, right;
    std::uint64_t blocks = 0;
    std::uint64_t frames = 0;
    std::uint64_t failedBlocks = 0;  // render callback returned non-zero
};

class VirtualAudioSystem final : public AudioSystem {
public:
    enum class Clocking { Simulated, RealTime };

    explicit VirtualAudioSystem(Clocking clocking = Clocking::Simulated);
    ~VirtualAudioSystem() override;

    void addInputDevice(VirtualInputDevice device);
    // Units already set to the device keep what they copied.
    void removeInputDevice(DeviceId id);
    void addOutputDevice(VirtualOutputDevice device);
    // Devices not added above are looked up here, by id, when a unit selects them.
    using InputResolver = std::function<std::optional<VirtualInputDevice>(DeviceId)>;
    using OutputResolver = std::function<std::optional<VirtualOutputDevice>(DeviceId)>;
    void setDeviceResolvers(InputResolver inputs, OutputResolver outputs);
    void setFault(VirtualStep step, VirtualFault fault);
    void clearFaults();
    // Input units read their client format back at this rate instead of the one they accepted
    // (as if the device had changed it); none, or clearFaults, restores the truth.
    void setReportedInputRate(std::optional<double> rate);
    // The next `blocks` input blocks are lost: the inputs' clocks and signals run on, but their
    // callbacks are not called (a dropout that leaves a step in whatever the input fills).
    void dropInputBlocks(std::uint32_t blocks);
    // Caps the converter's render quality (long simulations use a cheaper filter).
    void setConverterQualityCap(std::uint32_t quality);
    // Called on the output's thread with every block it received.
    void setOutputTap(std::function<void(const float* left, const float* right, std::uint32_t n)> tap);

    // Simulated clocking: runs every block due in the next `seconds`.
    void advance(double seconds);
    double now() const;

    // "input.start", "output.stop", "converter.initialize", … in call order.
    std::vector<std::string> journal() const;
    void clearJournal();
    int liveUnits() const;
    int runningUnits() const;
    VirtualRecording recording() const;
    std::uint64_t inputFramesProduced() const;
    std::uint32_t lastConverterQuality() const;

    bool hasComponent(UnitKind kind) const override;
    Status makeInputUnit(std::unique_ptr<AudioInputUnit>& unit) override;
    Status makeConverter(std::unique_ptr<AudioRateConverter>& unit) override;
    Status makeOutputUnit(std::unique_ptr<AudioOutputUnit>& unit) override;
    void sleepFor(std::chrono::nanoseconds duration) override;

    // Used by the units.
    struct State;
    std::shared_ptr<State> state() const { return state_; }

private:
    std::shared_ptr<State> state_;
};

} // namespace quorvel::audio
