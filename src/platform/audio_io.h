#pragma once

// The narrow real-time audio I/O layer: an input unit that captures one stereo
// pair of a device, a variable-rate converter that pulls its input through a
// callback, and an output unit that asks a callback to fill each block.
// Everything that can fail returns a Status (0 = success); callers turn a
// non-zero status into a CoreAudioFailure naming their own step.
//
// Set-up calls (set…, initialize, start, stop, uninitialize) come from one
// control thread. Callbacks run on the units' own real-time threads and must
// not allocate, lock or block. A unit must not outlive the AudioSystem that
// made it. Several input units may listen to the same device at once (each
// with its own channel pair and sample format).

#include <chrono>
#include <cstdint>
#include <memory>

namespace quorvel::audio {

using Status = std::int32_t;

inline constexpr Status kNoErr = 0;
inline constexpr Status kParamErr = -50;     // bad argument or buffer
inline constexpr Status kMemFullErr = -108;  // allocation failed
inline constexpr Status kComponentNotFound = -4;
inline constexpr Status kUninitialized = -10867;  // used before initialize()
inline constexpr Status kInvalidProperty = -10879;
// ALSA failures are passed on as negative errno values (e.g. -19 for a device that is gone).

using DeviceId = std::uint32_t;

// Sample formats a unit can deliver or accept. Samples are always planar:
// one buffer per channel.
enum class SampleFormat : std::uint8_t {
    Float32,  // linear full scale −1 … 1
    Int32,    // left-justified integer: the device's native bits in the high bits
};

struct StreamFormat {
    double sampleRate = 0.0;
    std::uint32_t channels = 2;
    SampleFormat sample = SampleFormat::Float32;

    bool operator==(const StreamFormat&) const = default;
    std::uint32_t bytesPerSample() const { return 4; }
};

// Float32 non-interleaved stereo at the given rate: the format of every
// connection of the monitoring chain.
inline StreamFormat stereoFloat(double rate) { return StreamFormat{rate, 2, SampleFormat::Float32}; }

struct AudioBuffer {
    void* data = nullptr;
    std::uint32_t byteSize = 0;
};

// Planar buffers, one per channel.
struct AudioBufferList {
    static constexpr std::uint32_t kMaxBuffers = 2;
    std::uint32_t count = 0;
    AudioBuffer buffers[kMaxBuffers];
};

// Passed through a render chain, in both directions.
struct RenderFlags {
    // Set by a producer whose block is pure silence.
    bool outputIsSilence = false;
    // Set by an output unit when its device failed since the previous block
    // (xrun recovery failed, device gone); the callback reports it as its own.
    Status deviceStatus = kNoErr;
};

// A captured block of `frames` frames is ready: the callback pulls it with
// AudioInputUnit::render. Runs on the input's real-time thread.
using InputCallback = Status (*)(void* context, std::uint32_t frames);
// Fill `io` with `frames` frames. Runs on the consumer's real-time thread.
using RenderCallback = Status (*)(void* context, RenderFlags& flags, std::uint32_t frames, AudioBufferList& io);

class AudioInputUnit {
public:
    virtual ~AudioInputUnit() = default;
    virtual Status setDevice(DeviceId device) = 0;
    // Zero-based device channels delivered as buffer 0 and buffer 1.
    virtual Status setChannelMap(std::int64_t left, std::int64_t right) = 0;
    virtual Status setMaximumFramesPerSlice(std::uint32_t frames) = 0;
    virtual Status maximumFramesPerSlice(std::uint32_t& frames) const = 0;
    virtual Status setStreamFormat(const StreamFormat& format) = 0;
    // The client format the unit actually delivers: the one it accepted and, once initialised,
    // at the rate the device was opened with. kUninitialized when no format was set.
    virtual Status streamFormat(StreamFormat& format) const = 0;
    virtual Status setInputCallback(InputCallback callback, void* context) = 0;
    virtual Status initialize() = 0;
    virtual Status start() = 0;
    virtual Status stop() = 0;
    virtual Status uninitialize() = 0;
    // Only from inside the input callback: copies the block just announced
    // (at most its frame count) into `into`, converted to the stream format.
    virtual Status render(std::uint32_t frames, AudioBufferList& into) = 0;
};

class AudioRateConverter {
public:
    static constexpr std::uint32_t kMaxQuality = 127;
    virtual ~AudioRateConverter() = default;
    virtual Status setMaximumFramesPerSlice(std::uint32_t frames) = 0;
    virtual Status setRenderQuality(std::uint32_t quality) = 0;  // 0 … 127
    virtual Status setInputFormat(const StreamFormat& format) = 0;
    virtual Status setOutputFormat(const StreamFormat& format) = 0;
    // Pulls the converter's input.
    virtual Status setInputCallback(RenderCallback callback, void* context) = 0;
    // The playback rate p: input is consumed p times faster than nominal.
    // Real-time safe; may be called from a render callback while audio runs.
    virtual Status setPlaybackRate(float rate) = 0;
    virtual Status playbackRate(float& rate) const = 0;
    virtual Status initialize() = 0;
    virtual Status uninitialize() = 0;
    // Real-time: produce `frames` output frames into `io`.
    virtual Status render(RenderFlags& flags, std::uint32_t frames, AudioBufferList& io) = 0;
};

class AudioOutputUnit {
public:
    virtual ~AudioOutputUnit() = default;
    virtual Status setDevice(DeviceId device) = 0;
    virtual Status setMaximumFramesPerSlice(std::uint32_t frames) = 0;
    virtual Status setStreamFormat(const StreamFormat& format) = 0;
    virtual Status setRenderCallback(RenderCallback callback, void* context) = 0;
    virtual Status initialize() = 0;
    virtual Status start() = 0;
    virtual Status stop() = 0;
    virtual Status uninitialize() = 0;
};

enum class UnitKind : std::uint8_t { Input, Converter, Output };

// Makes units. One system per platform; a virtual one for tests.
class AudioSystem {
public:
    virtual ~AudioSystem() = default;
    virtual bool hasComponent(UnitKind kind) const = 0;
    virtual Status makeInputUnit(std::unique_ptr<AudioInputUnit>& unit) = 0;
    virtual Status makeConverter(std::unique_ptr<AudioRateConverter>& unit) = 0;
    virtual Status makeOutputUnit(std::unique_ptr<AudioOutputUnit>& unit) = 0;
    // Blocks the caller while audio keeps running (a simulated system
    // advances its clock instead).
    virtual void sleepFor(std::chrono::nanoseconds duration);
};

// The process's audio system: ALSA on Linux.
AudioSystem& defaultAudioSystem();

} // namespace quorvel::audio
