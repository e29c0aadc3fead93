/*
 * Passes stereo float audio from one writing thread to one reading thread without locks; neither
 * side waits for the other. The writer meters each block, then stores it whole or drops it and
 * raises a resync flag. The reader acts on that flag, holds back until the target fill is reached,
 * and returns either a full block or silence. The gain step then runs on the reader's output to
 * smooth mutes and restarts. Meters, counters and the status are atomics that another thread can
 * poll, but reset and free need both sides stopped.
 */
#include "native/monitor_ring.h"

#include "native/ring_planes.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace quorvel {

namespace {

using ring_planes::copy_in;
using ring_planes::copy_out;
using ring_planes::kCacheLine;
using ring_planes::raise_peak;

constexpr std::uint64_t kMinimumCapacity = 1024;
constexpr float kClipThreshold = 0.9999f;
// 1 - exp(-1 / (0.008 * 48000)): used when the device reports no usable rate.
constexpr float kFallbackCoefficient = 0.0026007787661767034f;

} // namespace

// The indexes count frames since the last reset and are masked only to find a slot. Equal indexes
// mean empty and a difference of capacity means full, so no slot is kept spare. Outside reset,
// only the write function stores write_index and only the read function stores read_index.
struct monitor_ring {
    float* left = nullptr;
    float* right = nullptr;
    std::uint64_t capacity = 0;
    std::uint64_t mask = 0;
    std::uint64_t target = 0;

    // Each index on its own cache line so the two threads don't share one.
    alignas(kCacheLine) std::atomic<std::uint64_t> write_index { 0 };
    std::atomic<std::uint64_t> overruns { 0 };

    alignas(kCacheLine) std::atomic<std::uint64_t> read_index { 0 };
    std::atomic<std::uint64_t> underruns { 0 };
    // primed and gain are plain fields because only reading and applying gain use them while audio
    // runs, so those two calls must stay on one thread.
    bool primed = false;
    float gain = 0.0f;

    // Raised by the writer and taken by the reader, so an overrun never makes the writer move the
    // read index.
    alignas(kCacheLine) std::atomic<std::uint8_t> resync_pending { 0 };
    std::atomic<std::uint8_t> muted { 0 };
    std::atomic<std::uint8_t> left_clip { 0 };
    std::atomic<std::uint8_t> right_clip { 0 };
    std::atomic<float> left_peak { 0.0f };
    std::atomic<float> right_peak { 0.0f };
    std::atomic<std::int32_t> status { 0 };
};

// An atomic that is not lock-free may take a hidden lock, which could stall an audio thread.
static_assert(std::atomic<float>::is_always_lock_free);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<std::uint8_t>::is_always_lock_free);

monitor_ring* monitor_ring_create(std::uint32_t requested_capacity, std::uint32_t target_fill)
{
    // Doubling from 1024 keeps the capacity a power of two, as the mask requires: 3000 becomes
    // 4096. The 64-bit type lets the largest request reach 2^32, where 32 bits would wrap to 0 and
    // loop forever.
    std::uint64_t capacity = kMinimumCapacity;
    while (capacity < requested_capacity)
        capacity <<= 1;

    auto* ring = new (std::nothrow) monitor_ring;
    if (!ring)
        return nullptr;
    ring->left = static_cast<float*>(std::calloc(capacity, sizeof(float)));
    ring->right = static_cast<float*>(std::calloc(capacity, sizeof(float)));
    // Either buffer may be null here; the free function accepts a half-built ring.
    if (!ring->left || !ring->right) {
        monitor_ring_free(ring);
        return nullptr;
    }
    ring->capacity = capacity;
    ring->mask = capacity - 1;
    // A target must be below the capacity. With 4096 slots, a request for 4096 or more becomes
    // 2048.
    ring->target = target_fill < capacity ? target_fill : capacity / 2;
    return ring;
}

void monitor_ring_free(monitor_ring* ring)
{
    if (!ring)
        return;
    std::free(ring->left);
    std::free(ring->right);
    delete ring;
}

// The plain fields and relaxed stores order nothing between threads, so call this only while no
// one reads or writes. The mute setting and target survive, and old samples stay in memory but are
// out of reach once both indexes are 0.
void monitor_ring_reset(monitor_ring* ring)
{
    ring->write_index.store(0, std::memory_order_relaxed);
    ring->read_index.store(0, std::memory_order_relaxed);
    ring->primed = false;
    ring->resync_pending.store(0, std::memory_order_relaxed);
    ring->gain = 0.0f;
    ring->left_peak.store(0.0f, std::memory_order_relaxed);
    ring->right_peak.store(0.0f, std::memory_order_relaxed);
    ring->left_clip.store(0, std::memory_order_relaxed);
    ring->right_clip.store(0, std::memory_order_relaxed);
    ring->underruns.store(0, std::memory_order_relaxed);
    ring->overruns.store(0, std::memory_order_relaxed);
    ring->status.store(0, std::memory_order_relaxed);
}

std::uint32_t monitor_ring_write(monitor_ring* ring, const float* left, const float* right,
    std::uint32_t frame_count)
{
    if (frame_count == 0)
        return 0;

    // A NaN never wins the comparison, so it never becomes the block peak.
    float left_block = 0.0f;
    float right_block = 0.0f;
    for (std::uint32_t i = 0; i < frame_count; ++i) {
        const float l = std::fabs(left[i]);
        const float r = std::fabs(right[i]);
        if (l > left_block)
            left_block = l;
        if (r > right_block)
            right_block = r;
    }
    // Metering comes before the space check, so a block that is dropped still shows on the meters.
    raise_peak(ring->left_peak, left_block);
    raise_peak(ring->right_peak, right_block);
    if (left_block >= kClipThreshold)
        ring->left_clip.store(1, std::memory_order_relaxed);
    if (right_block >= kClipThreshold)
        ring->right_clip.store(1, std::memory_order_relaxed);

    const std::uint64_t write = ring->write_index.load(std::memory_order_relaxed);
    // Acquire pairs with the reader's release, so the reader has finished copying out of a slot
    // before it is overwritten here.
    const std::uint64_t read = ring->read_index.load(std::memory_order_acquire);
    const std::uint64_t free_frames = ring->capacity - (write - read);
    // All or nothing. With a capacity of 1024, write at 1500 and read at 600, 900 slots are used
    // and 124 free, so a block of 256 is dropped. The counter rises by one per dropped block, not
    // per frame.
    if (free_frames < frame_count) {
        ring->overruns.fetch_add(1, std::memory_order_relaxed);
        ring->resync_pending.store(1, std::memory_order_relaxed);
        return 0;
    }

    const std::uint64_t slot = write & ring->mask;
    copy_in(ring->left, ring->capacity, slot, left, frame_count);
    copy_in(ring->right, ring->capacity, slot, right, frame_count);
    // Stored after both copies, with release, so a reader that sees the new index also sees the
    // samples.
    ring->write_index.store(write + frame_count, std::memory_order_release);
    return frame_count;
}

// Returns frame_count or 0, never a part. On 0 both output buffers have been filled with silence,
// so they can be played either way.
std::uint32_t monitor_ring_read(monitor_ring* ring, float* left, float* right, std::uint32_t frame_count)
{
    const auto silence = [&] {
        std::fill_n(left, frame_count, 0.0f);
        std::fill_n(right, frame_count, 0.0f);
        return std::uint32_t { 0 };
    };

    const std::uint64_t read = ring->read_index.load(std::memory_order_relaxed);
    // Taking and clearing in one step means several overruns between two reads cause a single
    // resync, while a later one raises the flag again.
    if (ring->resync_pending.exchange(0, std::memory_order_relaxed) != 0) {
        // Keep the newest frames, as many as the target. Never step back: a target close
        // to the capacity could otherwise replay frames that were already delivered.
        const std::uint64_t write = ring->write_index.load(std::memory_order_acquire);
        // The test keeps the unsigned subtraction from wrapping early on. With a target of 1024,
        // write at 5000 and read at 3000, reading resumes at 3976 and 976 old frames are skipped.
        const std::uint64_t keep_from = write > ring->target ? write - ring->target : 0;
        ring->read_index.store(std::max(read, keep_from), std::memory_order_release);
        ring->primed = false;
        ring->gain = 0.0f;
        return silence();
    }

    const std::uint64_t write = ring->write_index.load(std::memory_order_acquire);
    const std::uint64_t available = write - read;

    if (!ring->primed) {
        // Taking the larger of the two stops a request bigger than the target from starting and
        // underrunning at once. Silence during this wait is not counted as an underrun.
        if (available < std::max<std::uint64_t>(ring->target, frame_count))
            return silence();
        // Fade in from silence instead of starting with a click.
        ring->gain = 0.0f;
        ring->primed = true;
    }

    if (available < frame_count) {
        // The few frames left are thrown away and the ring fills again. With a target of 512, 100
        // buffered and 256 requested, those 100 are dropped and sound returns once 512 have
        // gathered.
        ring->read_index.store(write, std::memory_order_release);
        ring->primed = false;
        ring->underruns.fetch_add(1, std::memory_order_relaxed);
        return silence();
    }

    // Tested this late so that an empty request still takes a pending resync.
    if (frame_count == 0)
        return 0;
    const std::uint64_t slot = read & ring->mask;
    copy_out(left, ring->left, ring->capacity, slot, frame_count);
    copy_out(right, ring->right, ring->capacity, slot, frame_count);
    // Release hands the slots back to the writer, so it must follow both copies.
    ring->read_index.store(read + frame_count, std::memory_order_release);
    return frame_count;
}

// Each sample closes a fixed share of the distance to the target gain, with a time constant of 8
// ms. At 48000 Hz that is 384 samples, after which a fade from silence stands at about 63 percent.
void monitor_ring_apply_gain(monitor_ring* ring, float* left, float* right, std::uint32_t frame_count,
    double sample_rate)
{
    const float target = ring->muted.load(std::memory_order_relaxed) != 0 ? 0.0f : 1.0f;
    // Written so that a NaN rate takes the fallback too.
    const float coefficient = sample_rate > 1.0
        ? static_cast<float>(1.0 - std::exp(-1.0 / (0.008 * sample_rate)))
        : kFallbackCoefficient;
    float gain = ring->gain;
    for (std::uint32_t i = 0; i < frame_count; ++i) {
        // Both channels get the same gain, so the stereo balance holds during a fade.
        gain = gain + (target - gain) * coefficient;
        left[i] *= gain;
        right[i] *= gain;
    }
    // Kept for the next block, so a fade continues across blocks without a step.
    ring->gain = gain;
}

void monitor_ring_set_muted(monitor_ring* ring, bool muted)
{
    ring->muted.store(muted ? 1 : 0, std::memory_order_relaxed);
}

// Reading a peak restarts it from zero, so with two pollers each would miss peaks the other took.
// The clip flags are only read and stay set until cleared.
monitor_ring_peaks monitor_ring_take_peaks(monitor_ring* ring)
{
    monitor_ring_peaks peaks;
    peaks.left_peak = ring->left_peak.exchange(0.0f, std::memory_order_relaxed);
    peaks.right_peak = ring->right_peak.exchange(0.0f, std::memory_order_relaxed);
    peaks.left_clipped = ring->left_clip.load(std::memory_order_relaxed) != 0;
    peaks.right_clipped = ring->right_clip.load(std::memory_order_relaxed) != 0;
    return peaks;
}

void monitor_ring_clear_clips(monitor_ring* ring)
{
    ring->left_clip.store(0, std::memory_order_relaxed);
    ring->right_clip.store(0, std::memory_order_relaxed);
}

void monitor_ring_clear_left_clip(monitor_ring* ring)
{
    ring->left_clip.store(0, std::memory_order_relaxed);
}

void monitor_ring_clear_right_clip(monitor_ring* ring)
{
    ring->right_clip.store(0, std::memory_order_relaxed);
}

std::uint64_t monitor_ring_buffered_frames(const monitor_ring* ring)
{
    // Read index first: the write index loaded afterwards is never behind it.
    const std::uint64_t read = ring->read_index.load(std::memory_order_acquire);
    const std::uint64_t write = ring->write_index.load(std::memory_order_acquire);
    // From the main thread the two loads are not one snapshot; never report more than fits.
    return std::min(write - read, ring->capacity);
}

std::uint64_t monitor_ring_target_frames(const monitor_ring* ring)
{
    // Set once at creation and never changed, so it needs no atomic.
    return ring->target;
}

std::uint64_t monitor_ring_underruns(const monitor_ring* ring)
{
    return ring->underruns.load(std::memory_order_relaxed);
}

std::uint64_t monitor_ring_overruns(const monitor_ring* ring)
{
    return ring->overruns.load(std::memory_order_relaxed);
}

void monitor_ring_report_status(monitor_ring* ring, std::int32_t status)
{
    if (status == 0)
        return;
    std::int32_t expected = 0;
    // Stores only over 0, so the first failure is kept until it is taken. If -50 is reported and
    // then -10, the next take returns -50 and the -10 is lost.
    ring->status.compare_exchange_strong(expected, status, std::memory_order_relaxed);
}

std::int32_t monitor_ring_take_status(monitor_ring* ring)
{
    // Swapping in 0 returns each stored status once and makes room for the next.
    return ring->status.exchange(0, std::memory_order_relaxed);
}

} // namespace quorvel
