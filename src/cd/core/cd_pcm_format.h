#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quorvel {

// Raw CD audio is interleaved 16-bit stereo: 4 bytes a frame, 588 frames a sector.
namespace CDPCMFormat {

inline constexpr int kBytesPerFrame = 4;
inline constexpr int kFramesPerSector = 588;

// One signed sample per 16-bit word, little-endian unless `swap`; throws
// "CD PCM must contain complete stereo frames." for a partial frame.
std::vector<std::int32_t> samples(std::span<const std::uint8_t> bytes, bool swap);

// 2 bytes per sample, little-endian; throws "PCM sample is outside the 16-bit range.".
std::vector<std::uint8_t> pcmData(std::span<const std::int32_t> samples);

// pcmData into `bytes` (resized to 2 bytes a sample, its storage reused from call to call) in one
// pass; after a throw the contents of `bytes` mean nothing.
void packPCM(std::span<const std::int32_t> samples, std::vector<std::uint8_t>& bytes);

// Narrows into `destination` (at least as long as `samples`), stopping at the first bad sample.
void narrow16(std::span<const std::int32_t> samples, std::span<std::int16_t> destination);

} // namespace CDPCMFormat

// Frames a sector as a 64-bit count, for frame arithmetic over a whole disc.
inline constexpr std::int64_t kCDFramesPerSector = CDPCMFormat::kFramesPerSector;

} // namespace quorvel
