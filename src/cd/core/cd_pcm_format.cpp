/*
 * Converts between raw CD audio bytes and signed samples held in 32-bit integers. Reading accepts
 * either byte order, while writing produces little-endian bytes and refuses samples that do not
 * fit 16 bits. pcmData is packPCM with a fresh buffer, and narrow16 applies the same limits sample
 * by sample.
 */
#include "cd/core/cd_pcm_format.h"

#include "platform/optical_types.h"

#include <stdexcept>

namespace quorvel::CDPCMFormat {

std::vector<std::int32_t> samples(std::span<const std::uint8_t> bytes, bool swap)
{
    if (bytes.size() % kBytesPerFrame != 0)
        throw OpticalProbeError("CD PCM must contain complete stereo frames.");
    std::vector<std::int32_t> result;
    result.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        const std::uint16_t word = swap ? std::uint16_t(bytes[i + 1] | (bytes[i] << 8))
                                        : std::uint16_t(bytes[i] | (bytes[i + 1] << 8));
        // The cast to a signed word extends the sign: 0xFFFF becomes -1, not 65535.
        result.push_back(std::int16_t(word));
    }
    return result;
}

void narrow16(std::span<const std::int32_t> samples, std::span<std::int16_t> destination)
{
    if (destination.size() < samples.size())
        throw std::length_error("narrow16: destination shorter than the samples");
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (samples[i] < -32768 || samples[i] > 32767)
            throw OpticalProbeError("PCM sample is outside the 16-bit range.");
        destination[i] = std::int16_t(samples[i]);
    }
}

void packPCM(std::span<const std::int32_t> samples, std::vector<std::uint8_t>& bytes)
{
    bytes.resize(samples.size() * 2);
    std::uint8_t* out = bytes.data();
    // The range test is folded into one flag rather than a branch per sample, so the loop
    // vectorises; a bad block is refused as a whole once the loop is done.
    std::uint32_t outside = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const std::int32_t sample = samples[i];
        // Adding 32768 moves the valid range to 0…65535, so the shift leaves 0. A sample of 32768
        // leaves 1, and -32769 wraps to the largest 32-bit value and leaves 65535.
        outside |= (std::uint32_t(sample) + 32768u) >> 16;
        out[2 * i] = std::uint8_t(sample);
        out[2 * i + 1] = std::uint8_t(sample >> 8);
    }
    if (outside != 0)
        throw OpticalProbeError("PCM sample is outside the 16-bit range.");
}

std::vector<std::uint8_t> pcmData(std::span<const std::int32_t> samples)
{
    std::vector<std::uint8_t> bytes;
    packPCM(samples, bytes);
    return bytes;
}

} // namespace quorvel::CDPCMFormat
