#pragma once

// Carries one take's stereo 32-bit integer audio from the recorder's real-time input
// callback (producer) to the master writer's thread (consumer). Also the meeting point
// of the take's status word, finished flag, written-frame count and meter peaks.
// Single producer, single consumer; no locks; nothing allocates after create.

#include <cstdint>

namespace quorvel {

struct recorder_ring;

// Status written by recorder_ring_write when a block does not fit.
inline constexpr std::int32_t kRecorderRingOverflowStatus = -1;

// Any capacity of 1 frame or more; 0, or a failed allocation, gives nullptr.
recorder_ring* recorder_ring_create(std::uint32_t capacity);
// Accepts nullptr.
void recorder_ring_free(recorder_ring* ring);

// Producer. Accepts the whole block or nothing. Refuses every block once the status is
// non-zero or the take is finished; a block that does not fit sets the status to -1.
bool recorder_ring_write(recorder_ring* ring, const std::int32_t* left, const std::int32_t* right,
    std::uint32_t frame_count);

// Consumer. Copies up to max_frames of what is buffered; returns the frames copied.
// Ignores status and finished, so accepted frames can always be drained.
std::uint32_t recorder_ring_read(recorder_ring* ring, std::int32_t* left, std::int32_t* right,
    std::uint32_t max_frames);

// Any thread. Keeps the first non-zero status; returns the status found before the call.
std::int32_t recorder_ring_report_status(recorder_ring* ring, std::int32_t status);
std::int32_t recorder_ring_status(const recorder_ring* ring);

// Stop path: no more input will come. Returns the previous value of the flag.
bool recorder_ring_finish(recorder_ring* ring);
// Writer thread. Once true, every frame the producer stored is visible to the next read.
bool recorder_ring_is_finished(const recorder_ring* ring);

// Writer thread, after each successful file write.
void recorder_ring_add_written_frames(recorder_ring* ring, std::uint32_t frames);
std::uint64_t recorder_ring_written_frames(const recorder_ring* ring);

// Main thread poll. channel 0 is left, 1 is right; returns the peak (0...1) and resets it.
// Any other channel returns 0 and changes nothing.
float recorder_ring_take_peak(recorder_ring* ring, int channel);

} // namespace quorvel
