#pragma once

// The audio hardware abstraction the device catalog reads: objects with ids,
// typed property reads and property listeners delivered on a serial queue.
// Linux implementation: linux/alsa_hardware.h; in-memory one: virtual/virtual_audio_hardware.h.

#include "platform/core_audio_failure.h"
#include "platform/serial_queue.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quorvel {

using AudioObjectID = std::uint32_t;

inline constexpr AudioObjectID kAudioObjectUnknown = 0;
inline constexpr AudioObjectID kAudioSystemObject = 1;

// Status codes of registrations (reads report failure as an absent value).
inline constexpr std::int32_t kAudioHardwareNoError = 0;
inline constexpr std::int32_t kAudioHardwareBadObjectError = fourCharCode("!obj");
inline constexpr std::int32_t kAudioHardwareUnknownPropertyError = fourCharCode("who?");
inline constexpr std::int32_t kAudioHardwareIllegalOperationError = fourCharCode("nope");

// Property selectors, valued as the four-character codes the device model is written against.
enum class AudioSelector : std::uint32_t {
    devices = static_cast<std::uint32_t>(fourCharCode("dev#")),
    defaultOutputDevice = static_cast<std::uint32_t>(fourCharCode("dOut")),
    streamConfiguration = static_cast<std::uint32_t>(fourCharCode("slay")),
    deviceUID = static_cast<std::uint32_t>(fourCharCode("uid ")),
    name = static_cast<std::uint32_t>(fourCharCode("lnam")),
    elementName = static_cast<std::uint32_t>(fourCharCode("lchn")),
    preferredChannelsForStereo = static_cast<std::uint32_t>(fourCharCode("dch2")),
    nominalSampleRate = static_cast<std::uint32_t>(fourCharCode("nsrt")),
    streams = static_cast<std::uint32_t>(fourCharCode("stm#")),
    physicalFormat = static_cast<std::uint32_t>(fourCharCode("pft ")),
    bufferFrameSize = static_cast<std::uint32_t>(fourCharCode("fsiz")),
    usesVariableBufferFrameSizes = static_cast<std::uint32_t>(fourCharCode("vfsz")),
    deviceIsAlive = static_cast<std::uint32_t>(fourCharCode("livn")),
    deviceHasChanged = static_cast<std::uint32_t>(fourCharCode("diff")),
    ioStoppedAbnormally = static_cast<std::uint32_t>(fourCharCode("stpd")),
};

enum class AudioScope { global, input, output };

struct AudioPropertyAddress {
    AudioSelector selector = AudioSelector::devices;
    AudioScope scope = AudioScope::global;
    std::uint32_t element = 0; // 0 is the main element; channel names use 1…n

    bool operator==(const AudioPropertyAddress&) const = default;
};

inline constexpr std::uint32_t kAudioFormatLinearPCM = static_cast<std::uint32_t>(fourCharCode("lpcm"));
inline constexpr std::uint32_t kAudioFormatFlagIsFloat = 1u << 0;
inline constexpr std::uint32_t kAudioFormatFlagIsSignedInteger = 1u << 2;

// The fields of a stream's physical format that callers use.
struct AudioStreamFormat {
    double sampleRate = 0;
    std::uint32_t formatID = kAudioFormatLinearPCM;
    std::uint32_t formatFlags = 0;
    std::uint32_t channelsPerFrame = 0;
    std::uint32_t bitsPerChannel = 0;

    bool operator==(const AudioStreamFormat&) const = default;
};

// Listener blocks run on a serial queue. Its owner must not destroy it from work running on it.
using AudioListenerQueue = SerialQueue;

// A listener block: its identity (the pointer) is what removal matches.
using AudioListenerBlock = std::shared_ptr<const std::function<void()>>;

inline AudioListenerBlock makeListenerBlock(std::function<void()> body)
{
    return std::make_shared<const std::function<void()>>(std::move(body));
}

// Looks up a device's working sample rate (by UID) in the settings; absent when none is set.
using WorkingRateLookup = std::function<std::optional<double>(const std::string& deviceUID)>;

inline constexpr double kDefaultWorkingSampleRate = 48000.0;

// The registrations an implementation keeps, and their delivery onto each block's queue.
// Thread-safe: implementations fire from their own monitor threads.
class AudioListenerRegistry {
public:
    void add(AudioObjectID object, const AudioPropertyAddress& address,
        const std::shared_ptr<AudioListenerQueue>& queue, const AudioListenerBlock& block);
    // True when exactly this registration was found and removed.
    bool remove(AudioObjectID object, const AudioPropertyAddress& address,
        const std::shared_ptr<AudioListenerQueue>& queue, const AudioListenerBlock& block);
    // Queues every block registered on the object whose selector is one of the given ones
    // (any selector when the list is empty); scope and element are ignored, as a change
    // notification covers the property in every scope.
    void fire(AudioObjectID object, const std::vector<AudioSelector>& selectors = {}) const;
    std::size_t count() const;
    std::size_t count(AudioObjectID object) const;

private:
    struct Entry {
        AudioObjectID object;
        AudioPropertyAddress address;
        std::shared_ptr<AudioListenerQueue> queue;
        AudioListenerBlock block;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

// The hardware abstraction. Reads are synchronous on the caller's thread and give
// an absent value when the object or property does not exist or cannot be read.
// Listeners run their block on the queue they were registered with.
class AudioHardware {
public:
    virtual ~AudioHardware() = default;

    virtual bool hasProperty(AudioObjectID object, const AudioPropertyAddress& address) const = 0;

    // 'dev#' on the system object, 'stm#' on a device.
    virtual std::optional<std::vector<AudioObjectID>> readObjectList(AudioObjectID object,
        const AudioPropertyAddress& address) const = 0;
    // 'dOut' on the system object.
    virtual std::optional<AudioObjectID> readObject(AudioObjectID object, const AudioPropertyAddress& address) const = 0;
    // 'slay': the channel count of each buffer of the scope, in order.
    virtual std::optional<std::vector<std::uint32_t>> readChannelsPerBuffer(AudioObjectID object,
        const AudioPropertyAddress& address) const = 0;
    // 'uid ', 'lnam', 'lchn'.
    virtual std::optional<std::string> readText(AudioObjectID object, const AudioPropertyAddress& address) const = 0;
    // 'dch2': two one-based channel numbers.
    virtual std::optional<std::pair<std::uint32_t, std::uint32_t>> readChannelNumberPair(AudioObjectID object,
        const AudioPropertyAddress& address) const = 0;
    // 'nsrt'.
    virtual std::optional<double> readFloat64(AudioObjectID object, const AudioPropertyAddress& address) const = 0;
    // 'fsiz', 'vfsz', 'livn'.
    virtual std::optional<std::uint32_t> readUInt32(AudioObjectID object, const AudioPropertyAddress& address) const = 0;
    // 'pft ' on a stream.
    virtual std::optional<AudioStreamFormat> readStreamFormat(AudioObjectID object,
        const AudioPropertyAddress& address) const = 0;

    // Registration returns kAudioHardwareNoError or a failure status; the block is kept
    // until removed with the same object, address, queue and block.
    virtual std::int32_t addPropertyListener(AudioObjectID object, const AudioPropertyAddress& address,
        const std::shared_ptr<AudioListenerQueue>& queue, const AudioListenerBlock& block) = 0;
    virtual std::int32_t removePropertyListener(AudioObjectID object, const AudioPropertyAddress& address,
        const std::shared_ptr<AudioListenerQueue>& queue, const AudioListenerBlock& block) = 0;
};

} // namespace quorvel
