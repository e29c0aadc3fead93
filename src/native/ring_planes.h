#pragma once

// Copies between a caller's buffer and one plane of a ring, wrapping from the plane's end to its
// start. `slot` is below `capacity` and `n` at most `capacity`.

#include <algorithm>
#include <cstdint>

namespace quorvel::ring_planes {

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
