/*
 * Moves stereo frames from one thread to another through two float planes and two frame counters.
 * The producer checks the consumer's counter, copies into free slots and then publishes its own
 * counter; the consumer mirrors those steps. Each side's acquire load pairs with the other side's
 * release store, so samples are visible before the count that covers them.
 */
#include "native/review_ring.h"

#include "native/ring_planes.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace quorvel {

namespace {

using ring_planes::copy_in;
using ring_planes::copy_out;
using ring_planes::kCacheLine;

constexpr std::uint64_t kMaximumCapacity = std::uint64_t(1) << 31;

} // namespace

// Both indices count frames since creation and are reduced to a slot only on use, so equal indices
// mean empty and a difference of capacity means full, with no slot given up.
struct review_ring {
    float* left = nullptr;
    float* right = nullptr;
    std::uint64_t capacity = 0;
    std::uint64_t mask = 0;

    // Each index on its own cache line so the two threads don't share one.
    alignas(kCacheLine) std::atomic<std::uint64_t> write_index {0};
    alignas(kCacheLine) std::atomic<std::uint64_t> read_index {0};
};

static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

review_ring* review_ring_create(std::uint32_t requested_capacity)
{
    if (requested_capacity == 0 || requested_capacity > kMaximumCapacity)
        return nullptr;
    // A request of 1000 doubles from 1 up to 1024; the power of two is what lets mask replace a
    // modulo.
    std::uint64_t capacity = 1;
    while (capacity < requested_capacity)
        capacity <<= 1;
    auto* ring = new (std::nothrow) review_ring;
    if (!ring)
        return nullptr;
    ring->left = static_cast<float*>(std::calloc(capacity, sizeof(float)));
    ring->right = static_cast<float*>(std::calloc(capacity, sizeof(float)));
    // review_ring_free copes with a half-built ring, as the planes start null and free ignores
    // null.
    if (!ring->left || !ring->right) {
        review_ring_free(ring);
        return nullptr;
    }
    ring->capacity = capacity;
    ring->mask = capacity - 1;
    return ring;
}

void review_ring_free(review_ring* ring)
{
    if (!ring)
        return;
    std::free(ring->left);
    std::free(ring->right);
    delete ring;
}

std::uint64_t review_ring_capacity(const review_ring* ring)
{
    return ring->capacity;
}

std::uint64_t review_ring_writable(const review_ring* ring)
{
    const std::uint64_t write = ring->write_index.load(std::memory_order_relaxed);
    const std::uint64_t read = ring->read_index.load(std::memory_order_acquire);
    return ring->capacity - (write - read);
}

std::uint64_t review_ring_write(review_ring* ring, const float* left, const float* right, std::uint64_t frames)
{
    const std::uint64_t write = ring->write_index.load(std::memory_order_relaxed);
    const std::uint64_t read = ring->read_index.load(std::memory_order_acquire);
    const std::uint64_t n = std::min(frames, ring->capacity - (write - read));
    if (n == 0)
        return 0;
    // With capacity 8, write 13 and read 7, six slots are in use, so n is at most 2 and copying
    // starts at slot 13 & 7 = 5.
    const std::uint64_t slot = write & ring->mask;
    copy_in(ring->left, ring->capacity, slot, left, n);
    copy_in(ring->right, ring->capacity, slot, right, n);
    // Stored after both copies: an earlier store would let the consumer read slots still being
    // filled.
    ring->write_index.store(write + n, std::memory_order_release);
    return n;
}

std::uint64_t review_ring_readable(const review_ring* ring)
{
    const std::uint64_t read = ring->read_index.load(std::memory_order_relaxed);
    return ring->write_index.load(std::memory_order_acquire) - read;
}

std::uint64_t review_ring_read(review_ring* ring, float* left, float* right, std::uint64_t frames)
{
    const std::uint64_t read = ring->read_index.load(std::memory_order_relaxed);
    const std::uint64_t write = ring->write_index.load(std::memory_order_acquire);
    const std::uint64_t n = std::min(frames, write - read);
    if (n == 0)
        return 0;
    const std::uint64_t slot = read & ring->mask;
    copy_out(left, ring->left, ring->capacity, slot, n);
    if (right)
        copy_out(right, ring->right, ring->capacity, slot, n);
    // Handing the slots back before the copies finish would let the producer overwrite them
    // mid-read. Both planes share this index, so with a null right the right-hand samples are
    // dropped.
    ring->read_index.store(read + n, std::memory_order_release);
    return n;
}

} // namespace quorvel
