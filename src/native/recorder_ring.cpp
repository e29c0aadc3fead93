/*
 * Moves stereo blocks from one thread to another through two arrays and a pair of frame counters.
 * Writing copies samples in and then advances the write counter; reading copies them out and then
 * advances the read counter, so each side changes only its own counter. Both counters keep growing
 * and are reduced modulo the capacity only to find a slot, which keeps full (difference equals
 * capacity) distinct from empty (difference zero). A non-zero status or the finished flag stops
 * further writes but not reads.
 */
#include "native/recorder_ring.h"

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
using ring_planes::raise_peak;

// 2^-31: full scale of a 32-bit sample maps to 1.0.
constexpr float kSampleScale = 1.0f / 2147483648.0f;


// Largest |s| * 2^-31 over the block. Conversion to float is monotonic and symmetric, so
// converting the largest integer magnitude once equals converting every sample.
float block_peak(const std::int32_t* samples, std::uint32_t n)
{
    // Unsigned, because 2^31 does not fit a signed 32-bit integer. A block whose largest magnitude
    // is 2^30 gives 0.5, and an empty block gives 0.
    std::uint32_t largest = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const auto u = static_cast<std::uint32_t>(samples[i]);
        const std::uint32_t magnitude = samples[i] < 0 ? 0u - u : u; // -2^31 gives 2^31
        largest = std::max(largest, magnitude);
    }
    return static_cast<float>(largest) * kSampleScale;
}

} // namespace

struct recorder_ring {
    std::int32_t* left = nullptr;
    std::int32_t* right = nullptr;
    std::uint64_t capacity = 0;

    // Separate cache lines keep the producer's counter updates from slowing the consumer's, and
    // the reverse.
    alignas(kCacheLine) std::atomic<std::uint64_t> write_position { 0 };
    alignas(kCacheLine) std::atomic<std::uint64_t> read_position { 0 };
    std::atomic<std::uint64_t> written_frames { 0 };

    alignas(kCacheLine) std::atomic<float> left_peak { 0.0f };
    std::atomic<float> right_peak { 0.0f };
    std::atomic<std::int32_t> status { 0 };
    std::atomic<std::uint8_t> finished { 0 };
};

// A non-lock-free atomic could make the real-time callback wait on a hidden lock.
static_assert(std::atomic<float>::is_always_lock_free);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

recorder_ring* recorder_ring_create(std::uint32_t capacity)
{
    if (capacity == 0)
        return nullptr;
    auto* ring = new (std::nothrow) recorder_ring;
    if (!ring)
        return nullptr;
    ring->left = static_cast<std::int32_t*>(std::calloc(capacity, sizeof(std::int32_t)));
    ring->right = static_cast<std::int32_t*>(std::calloc(capacity, sizeof(std::int32_t)));
    // One array may exist without the other; freeing copes because both pointers start as nullptr.
    if (!ring->left || !ring->right) {
        recorder_ring_free(ring);
        return nullptr;
    }
    ring->capacity = capacity;
    return ring;
}

void recorder_ring_free(recorder_ring* ring)
{
    if (!ring)
        return;
    std::free(ring->left);
    std::free(ring->right);
    delete ring;
}

bool recorder_ring_write(recorder_ring* ring, const std::int32_t* left, const std::int32_t* right,
    std::uint32_t frame_count)
{
    if (ring->status.load(std::memory_order_relaxed) != 0 || ring->finished.load(std::memory_order_relaxed) != 0)
        return false;

    const std::uint64_t write = ring->write_position.load(std::memory_order_relaxed);
    // Acquire pairs with the reader's release: slots counted as free have already been copied out.
    const std::uint64_t read = ring->read_position.load(std::memory_order_acquire);
    const std::uint64_t free_frames = ring->capacity - (write - read);
    // With capacity 1000, write 2900 and read 2100, 200 frames are free, so a block of 256 is
    // refused whole and leaves peaks and counters untouched.
    if (free_frames < frame_count) {
        recorder_ring_report_status(ring, kRecorderRingOverflowStatus);
        return false;
    }
    if (frame_count == 0)
        return true;

    raise_peak(ring->left_peak, block_peak(left, frame_count));
    raise_peak(ring->right_peak, block_peak(right, frame_count));

    const std::uint64_t slot = write % ring->capacity;
    copy_in(ring->left, ring->capacity, slot, left, frame_count);
    copy_in(ring->right, ring->capacity, slot, right, frame_count);
    // Published only after both channels are copied, or the reader could take unfinished samples.
    ring->write_position.store(write + frame_count, std::memory_order_release);
    return true;
}

std::uint32_t recorder_ring_read(recorder_ring* ring, std::int32_t* left, std::int32_t* right,
    std::uint32_t max_frames)
{
    const std::uint64_t read = ring->read_position.load(std::memory_order_relaxed);
    const std::uint64_t write = ring->write_position.load(std::memory_order_acquire);
    // The minimum is taken in 64 bits and cannot exceed max_frames, so narrowing loses nothing.
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(write - read, max_frames));
    if (n == 0)
        return 0;
    const std::uint64_t slot = read % ring->capacity;
    copy_out(left, ring->left, ring->capacity, slot, n);
    copy_out(right, ring->right, ring->capacity, slot, n);
    ring->read_position.store(read + n, std::memory_order_release);
    return n;
}

std::int32_t recorder_ring_report_status(recorder_ring* ring, std::int32_t status)
{
    std::int32_t expected = 0;
    // A failed exchange loads the current status into expected; a successful one leaves it 0.
    // After -1 is stored, reporting 5 returns -1 and changes nothing.
    ring->status.compare_exchange_strong(expected, status, std::memory_order_relaxed);
    return expected;
}

std::int32_t recorder_ring_status(const recorder_ring* ring)
{
    return ring->status.load(std::memory_order_relaxed);
}

bool recorder_ring_finish(recorder_ring* ring)
{
    // Release: whoever sees the flag also sees every frame stored before the stop.
    return ring->finished.exchange(1, std::memory_order_acq_rel) != 0;
}

// Check this before the read meant to be the last: an empty read followed by a true flag could
// miss a block stored in between.
bool recorder_ring_is_finished(const recorder_ring* ring)
{
    return ring->finished.load(std::memory_order_acquire) != 0;
}

void recorder_ring_add_written_frames(recorder_ring* ring, std::uint32_t frames)
{
    ring->written_frames.fetch_add(frames, std::memory_order_relaxed);
}

std::uint64_t recorder_ring_written_frames(const recorder_ring* ring)
{
    return ring->written_frames.load(std::memory_order_relaxed);
}

float recorder_ring_take_peak(recorder_ring* ring, int channel)
{
    switch (channel) {
    case 0:
        // Reading and zeroing in one atomic step keeps a peak raised meanwhile from being lost.
        return ring->left_peak.exchange(0.0f, std::memory_order_relaxed);
    case 1:
        return ring->right_peak.exchange(0.0f, std::memory_order_relaxed);
    default:
        return 0.0f;
    }
}

} // namespace quorvel
