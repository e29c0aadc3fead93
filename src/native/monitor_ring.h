#pragma once

// Elastic stereo float buffer between the input device's I/O thread (producer)
// and the output device's I/O thread (consumer) of a live monitoring route.
// Single producer, single consumer; no locks; nothing allocates after create.

#include <cstdint>

namespace quorvel {

struct monitor_ring;

struct monitor_ring_peaks {
    float left_peak = 0.0f;
    float right_peak = 0.0f;
    bool left_clipped = false;
    bool right_clipped = false;
};

// Main thread, before either callback runs. Capacity becomes the smallest power of
// two >= max(requested, 1024); a target fill not below the capacity becomes half of it.
// Returns nullptr when memory cannot be allocated.
monitor_ring* monitor_ring_create(std::uint32_t requested_capacity, std::uint32_t target_fill);
// Accepts nullptr. Only after both callbacks have stopped.
void monitor_ring_free(monitor_ring* ring);
// Empties the ring and clears peaks, clips, counters and status; keeps muted and target.
// Only while neither callback runs.
void monitor_ring_reset(monitor_ring* ring);

// Producer. Returns frame_count when the block was stored, 0 when it was refused
// (overflow). Peaks and clip latches count every offered block, stored or not.
std::uint32_t monitor_ring_write(monitor_ring* ring, const float* left, const float* right,
    std::uint32_t frame_count);

// Consumer. Returns frame_count when frames were delivered, 0 when silence was written
// instead (priming, underrun or resynchronisation after an overflow).
std::uint32_t monitor_ring_read(monitor_ring* ring, float* left, float* right, std::uint32_t frame_count);

// Consumer (output callback): ramps the gain towards the muted target with an 8 ms
// one-pole smoother and scales both buffers in place.
void monitor_ring_apply_gain(monitor_ring* ring, float* left, float* right, std::uint32_t frame_count,
    double sample_rate);

// Main thread.
void monitor_ring_set_muted(monitor_ring* ring, bool muted);
// Takes (resets) both peaks; reports the clip latches without clearing them.
monitor_ring_peaks monitor_ring_take_peaks(monitor_ring* ring);
void monitor_ring_clear_clips(monitor_ring* ring);
void monitor_ring_clear_left_clip(monitor_ring* ring);
void monitor_ring_clear_right_clip(monitor_ring* ring);

// Consumer or main thread.
std::uint64_t monitor_ring_buffered_frames(const monitor_ring* ring);
std::uint64_t monitor_ring_target_frames(const monitor_ring* ring);

// Main thread.
std::uint64_t monitor_ring_underruns(const monitor_ring* ring);
std::uint64_t monitor_ring_overruns(const monitor_ring* ring);

// Any callback: keeps the first non-zero status since the last take.
void monitor_ring_report_status(monitor_ring* ring, std::int32_t status);
// Main thread: returns the kept status and resets it to 0.
std::int32_t monitor_ring_take_status(monitor_ring* ring);

} // namespace quorvel
