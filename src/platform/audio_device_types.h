#pragma once

// The device records of the audio catalog and the small text functions that show them.

#include "platform/audio_hardware.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// The one linear-PCM physical format of a device scope.
struct AudioDeviceFormat {
    std::uint32_t bitDepth = 0;
    bool isFloatingPoint = false;

    // "24-bit", "32-bit float".
    std::string label() const;

    bool operator==(const AudioDeviceFormat&) const = default;
};

// A selectable stereo pair of input channels (zero-based indices).
struct AudioChannelPair {
    std::int64_t leftChannel = 0;
    std::int64_t rightChannel = 0;
    std::string leftName;
    std::string rightName;

    // "0-1": how the pair is persisted and matched.
    std::string id() const;

    bool operator==(const AudioChannelPair&) const = default;
};

struct AudioInputDevice {
    AudioObjectID id = kAudioObjectUnknown;
    std::string uid;
    std::string name;
    std::vector<std::string> channelNames;
    std::vector<AudioChannelPair> channelPairs;
    double nominalSampleRate = 0;
    std::optional<AudioDeviceFormat> physicalFormat;
    std::uint32_t bufferFrameSize = 0;
    bool isAlive = false;

    bool operator==(const AudioInputDevice&) const = default;
};

struct AudioOutputDevice {
    AudioObjectID id = kAudioObjectUnknown;
    std::string uid;
    std::string name;
    double nominalSampleRate = 0;
    std::optional<AudioDeviceFormat> physicalFormat;
    std::uint32_t bufferFrameSize = 0;
    bool isAlive = false;

    bool operator==(const AudioOutputDevice&) const = default;
};

// v with `decimals` digits after the point (below 1 counts as 0), always a point and
// no grouping; "—" for infinity or NaN.
std::string formatFixed(int decimals, double value);

// "48.0 kHz", "48.0 kHz / 24-bit"; absent unless the rate is finite and above 0.
std::optional<std::string> formatSampleRate(const std::optional<AudioDeviceFormat>& format, double rate);

// "Inputs 1 / 2" for the pair 0-1.
std::string channelPairLabel(std::int64_t left, std::int64_t right);

} // namespace quorvel

// Hashing covers every field, as equality does.
template <>
struct std::hash<quorvel::AudioDeviceFormat> {
    std::size_t operator()(const quorvel::AudioDeviceFormat& f) const noexcept;
};
template <>
struct std::hash<quorvel::AudioChannelPair> {
    std::size_t operator()(const quorvel::AudioChannelPair& p) const noexcept;
};
template <>
struct std::hash<quorvel::AudioInputDevice> {
    std::size_t operator()(const quorvel::AudioInputDevice& d) const noexcept;
};
template <>
struct std::hash<quorvel::AudioOutputDevice> {
    std::size_t operator()(const quorvel::AudioOutputDevice& d) const noexcept;
};
