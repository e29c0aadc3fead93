/*
 * Turns device records and their numbers into text, and hashes the records. Sample rates are
 * printed through formatFixed, so they look the same in every locale. Each hash folds its fields
 * one after another into a running seed, and a nested record goes through its own std::hash
 * specialisation, so the order of the fields is part of the result.
 */
#include "platform/audio_device_types.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <functional>

namespace quorvel {

std::string AudioDeviceFormat::label() const
{
    return std::to_string(bitDepth) + (isFloatingPoint ? "-bit float" : "-bit");
}

std::string AudioChannelPair::id() const
{
    return std::to_string(leftChannel) + "-" + std::to_string(rightChannel);
}

std::string formatFixed(int decimals, double value)
{
    if (!std::isfinite(value))
        return "\u2014";
    // to_chars is locale-independent: always a point, never grouping, same rounding as %.nf.
    // Beyond 100 decimals a double has no digits left to show; the cap bounds the buffer
    // (309 integer digits, sign, point and 100 decimals fit).
    const int precision = std::clamp(decimals, 0, 100);
    // The longest text is 309 + 1 + 1 + 100 = 411 characters, which leaves room to spare.
    std::array<char, 512> buffer {};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
        std::chars_format::fixed, precision);
    if (result.ec != std::errc())
        return "\u2014";
    return std::string(buffer.data(), result.ptr);
}

std::optional<std::string> formatSampleRate(const std::optional<AudioDeviceFormat>& format, double rate)
{
    // Written as !(rate > 0) so that NaN, which fails any ordering comparison, is turned away
    // along with zero and negative rates; the second test catches infinity.
    if (!(rate > 0) || !std::isfinite(rate))
        return std::nullopt;
    // 44100 becomes "44.1", while 11025 shows as "11.0" because one decimal is kept.
    std::string text = formatFixed(1, rate / 1000.0);
    if (format)
        return text + " kHz / " + format->label();
    return text + " kHz";
}

std::string channelPairLabel(std::int64_t left, std::int64_t right)
{
    // Stored indices are zero-based but people count inputs from 1, hence the + 1 on both.
    return "Inputs " + std::to_string(left + 1) + " / " + std::to_string(right + 1);
}

} // namespace quorvel

namespace {

void combine(std::size_t& seed, std::size_t value)
{
    // The shifted copies of seed make the result depend on order; a plain XOR would give the
    // channel pairs 0-1 and 1-0 the same contribution.
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <class T>
void combineValue(std::size_t& seed, const T& value)
{
    combine(seed, std::hash<T> {}(value));
}

void combineFormat(std::size_t& seed, const std::optional<quorvel::AudioDeviceFormat>& format)
{
    // An absent format contributes a fixed value. Hashing has_value() as well feeds in a different
    // second value when a present format's own hash happens to equal that one.
    combine(seed, format ? std::hash<quorvel::AudioDeviceFormat> {}(*format) : 0x5bd1e995u);
    combineValue(seed, format.has_value());
}

template <class... T>
void combineValues(std::size_t& seed, const T&... values)
{
    (combineValue(seed, values), ...);
}

// Numerically equal doubles (0.0 and -0.0) must hash alike.
std::size_t hashDouble(double v)
{
    return std::hash<double> {}(v == 0 ? 0.0 : v);
}

// The fields input and output devices share, with the input's own ones hashed after the name.
template <class Device, class OwnFields>
std::size_t hashDevice(const Device& d, OwnFields ownFields)
{
    std::size_t seed = 0;
    combineValues(seed, d.id, d.uid, d.name);
    ownFields(seed);
    combine(seed, hashDouble(d.nominalSampleRate));
    combineFormat(seed, d.physicalFormat);
    combineValues(seed, d.bufferFrameSize, d.isAlive);
    return seed;
}

} // namespace

std::size_t std::hash<quorvel::AudioDeviceFormat>::operator()(const quorvel::AudioDeviceFormat& f) const noexcept
{
    std::size_t seed = 0;
    combineValues(seed, f.bitDepth, f.isFloatingPoint);
    return seed;
}

std::size_t std::hash<quorvel::AudioChannelPair>::operator()(const quorvel::AudioChannelPair& p) const noexcept
{
    std::size_t seed = 0;
    combineValues(seed, p.leftChannel, p.rightChannel, p.leftName, p.rightName);
    return seed;
}

std::size_t std::hash<quorvel::AudioInputDevice>::operator()(const quorvel::AudioInputDevice& d) const noexcept
{
    return hashDevice(d, [&d](std::size_t& seed) {
        // Each count goes in before its elements, which marks where one list ends and the next
        // begins and lets an empty list leave a trace too.
        combineValue(seed, d.channelNames.size());
        for (const auto& n : d.channelNames)
            combineValue(seed, n);
        combineValue(seed, d.channelPairs.size());
        for (const auto& p : d.channelPairs)
            combineValue(seed, p);
    });
}

std::size_t std::hash<quorvel::AudioOutputDevice>::operator()(const quorvel::AudioOutputDevice& d) const noexcept
{
    // Output devices have no fields beyond the shared ones, so the hook adds nothing.
    return hashDevice(d, [](std::size_t&) {});
}
