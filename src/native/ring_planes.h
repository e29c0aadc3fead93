#pragma once

// What the rings share: copies between a caller's buffer and one plane of a ring, wrapping from
// the plane's end to its start (`slot` is below `capacity` and `n` at most `capacity`), and the
// peak every block raises.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace quorvel::ring_planes {

// Indices the two sides write sit on lines of their own.
inline constexpr std::size_t kCacheLine = 64;

// Raises a stored peak to a block peak; peaks are never negative.
inline void raise_peak(std::atomic<float>& stored, float block)
{
    float current = stored.load(std::memory_order_relaxed);
    while (current < block && !stored.compare_exchange_weak(current, block, std::memory_order_relaxed)) {
    }
}

template <typename Sample>
void copy_in(Sample* plane, std::uint64_t capacity, std::uint64_t slot, const Sample* source, std::uint64_t n)
{
    const std::uint64_t first = std::min(n, capacity - slot);
    std::copy_n(source, first, plane + slot);
    std::copy_n(source + first, n - first, plane);
}

template <typename Sample>
void copy_out(Sample* destination, const Sample* plane, std::uint64_t capacity, std::uint64_t slot, std::uint64_t n)
{
    const std::uint64_t first = std::min(n, capacity - slot);
    std::copy_n(plane + slot, first, destination);
    std::copy_n(plane, n - first, destination + first);
}

} // namespace quorvel::ring_planes
