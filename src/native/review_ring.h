#pragma once

// Stereo float frames from the review player's reader thread (producer) to the output
// device's I/O thread (consumer). Single producer, single consumer; no locks; nothing
// allocates after create.

#include <cstdint>

namespace quorvel {

struct review_ring;

// Capacity becomes the smallest power of two >= requested_capacity. 0, more than 2^31
// frames, or a failed allocation give nullptr.
review_ring* review_ring_create(std::uint32_t requested_capacity);
// Accepts nullptr. Only after both sides have stopped.
void review_ring_free(review_ring* ring);
std::uint64_t review_ring_capacity(const review_ring* ring);

// Producer: room left. Never less than the truth, as the consumer only frees room.
std::uint64_t review_ring_writable(const review_ring* ring);
// Producer: stores as many of the frames as fit, in order; returns how many.
std::uint64_t review_ring_write(review_ring* ring, const float* left, const float* right, std::uint64_t frames);

// Consumer: frames buffered. Never more than the truth, as the producer only adds.
std::uint64_t review_ring_readable(const review_ring* ring);
// Consumer: moves up to `frames` frames out (the left plane only when `right` is null) and
// leaves the rest of the buffers alone; returns how many.
std::uint64_t review_ring_read(review_ring* ring, float* left, float* right, std::uint64_t frames);

} // namespace quorvel
