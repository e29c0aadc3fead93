// Producer and consumer on two threads, a third thread acting as the main-thread poll.
// Each run is bounded to a fraction of a second (longer only if a thread is starved);
// run under ThreadSanitizer these also prove the rings' memory ordering.

#include "native/monitor_ring.h"
#include "native/recorder_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace quorvel;

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kRunTime = std::chrono::milliseconds(300);
constexpr auto kHardLimit = std::chrono::seconds(5);
constexpr std::uint64_t kMinimumDelivered = 50000;

// Frame numbers are split over the two float planes so that both stay exact.
float lowPart(std::uint64_t n) { return static_cast<float>(n & 0xFFFF); }
float highPart(std::uint64_t n) { return static_cast<float>(n >> 16); }
std::uint64_t frameNumber(float low, float high)
{
    return (static_cast<std::uint64_t>(high) << 16) | static_cast<std::uint64_t>(low);
}

// Keeps a run going until it is long enough and has moved enough frames, or a hard limit.
bool keepRunning(Clock::time_point start, const std::atomic<std::uint64_t>& delivered)
{
    const auto elapsed = Clock::now() - start;
    if (elapsed >= kHardLimit)
        return false;
    return elapsed < kRunTime || delivered.load(std::memory_order_relaxed) < kMinimumDelivered;
}

} // namespace

// The producer numbers the frames it got accepted, so the accepted stream is 0, 1, 2, ...
// A delivered block must continue the previous one exactly, except after a silent read
// (underrun or resynchronisation), after which it may only jump forward.
TEST(RingStress, MonitorRingDeliversAcceptedFramesInOrder)
{
    monitor_ring* ring = monitor_ring_create(4096, 1024);
    ASSERT_NE(ring, nullptr);
    const std::uint64_t capacity = 4096;

    std::atomic<bool> producing { true };
    std::atomic<bool> consuming { true };
    std::atomic<std::uint64_t> delivered { 0 };
    std::uint64_t accepted = 0;

    std::thread producer([&] {
        std::minstd_rand random(1);
        std::vector<float> left(512), right(512);
        const auto begin = Clock::now();
        while (producing.load(std::memory_order_relaxed)) {
            const auto n = static_cast<std::uint32_t>(1 + random() % 512);
            // Alternate 20 ms phases: flooding (overflows, resynchronisation) and paced
            // near the target (steady delivery, occasional underruns).
            const bool paced = (Clock::now() - begin) / std::chrono::milliseconds(20) % 2 == 1;
            if (paced && monitor_ring_buffered_frames(ring) > 1024 + 512) {
                std::this_thread::yield();
                continue;
            }
            for (std::uint32_t i = 0; i < n; ++i) {
                left[i] = lowPart(accepted + i);
                right[i] = highPart(accepted + i);
            }
            accepted += monitor_ring_write(ring, left.data(), right.data(), n);
            if (random() % 64 == 0)
                monitor_ring_report_status(ring, -50);
            if (random() % 8 == 0)
                std::this_thread::yield();
        }
    });

    std::uint64_t failures = 0, silentReads = 0, deliveredReads = 0;
    std::thread consumer([&] {
        std::minstd_rand random(2);
        std::vector<float> left(512), right(512), scratchLeft(512), scratchRight(512);
        bool haveLast = false, gapAllowed = true;
        std::uint64_t last = 0;
        while (consuming.load(std::memory_order_relaxed)) {
            const auto n = static_cast<std::uint32_t>(1 + random() % 512);
            const auto got = monitor_ring_read(ring, left.data(), right.data(), n);
            scratchLeft.assign(left.begin(), left.begin() + n);
            scratchRight.assign(right.begin(), right.begin() + n);
            monitor_ring_apply_gain(ring, scratchLeft.data(), scratchRight.data(), n, 48000.0);
            if (monitor_ring_buffered_frames(ring) > capacity)
                ++failures;
            if (got == 0) {
                ++silentReads;
                gapAllowed = true;
                for (std::uint32_t i = 0; i < n; ++i)
                    if (left[i] != 0.0f || right[i] != 0.0f)
                        ++failures;
            } else {
                ++deliveredReads;
                if (got != n)
                    ++failures;
                for (std::uint32_t i = 0; i < got; ++i) {
                    const auto number = frameNumber(left[i], right[i]);
                    const bool ok = !haveLast || (gapAllowed && i == 0 ? number > last : number == last + 1);
                    if (!ok)
                        ++failures;
                    last = number;
                    haveLast = true;
                }
                gapAllowed = false;
                delivered.fetch_add(got, std::memory_order_relaxed);
            }
            if (random() % 8 == 0)
                std::this_thread::yield();
        }
    });

    // Main-thread side: mute toggles, meter and diagnostics polls.
    std::uint64_t pollFailures = 0;
    const auto start = Clock::now();
    bool muted = false;
    while (keepRunning(start, delivered)) {
        muted = !muted;
        monitor_ring_set_muted(ring, muted);
        const auto peaks = monitor_ring_take_peaks(ring);
        if (peaks.left_peak < 0.0f || peaks.right_peak < 0.0f)
            ++pollFailures;
        if (peaks.left_clipped)
            monitor_ring_clear_left_clip(ring);
        monitor_ring_clear_clips(ring);
        const auto status = monitor_ring_take_status(ring);
        if (status != 0 && status != -50)
            ++pollFailures;
        if (monitor_ring_buffered_frames(ring) > capacity)
            ++pollFailures;
        monitor_ring_underruns(ring);
        monitor_ring_overruns(ring);
        if (monitor_ring_target_frames(ring) != 1024)
            ++pollFailures;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    producing = false;
    producer.join();
    consuming = false;
    consumer.join();

    EXPECT_EQ(failures, 0u);
    EXPECT_EQ(pollFailures, 0u);
    EXPECT_GE(delivered.load(), 1u);
    EXPECT_LE(delivered.load(), accepted);
    RecordProperty("accepted", std::to_string(accepted));
    RecordProperty("delivered_reads", std::to_string(deliveredReads));
    RecordProperty("silent_reads", std::to_string(silentReads));
    monitor_ring_free(ring);
}

// With the producer held back by the writer's progress, every frame arrives exactly once
// in order; without, the first overflow ends the take and exactly the frames accepted
// before it are drained. Either way the writer ends on "finished, then empty".
TEST(RingStress, RecorderRingDeliversEveryAcceptedFrameOnce)
{
    for (const bool backpressure : { true, false }) {
        SCOPED_TRACE(backpressure ? "paced producer" : "unpaced producer");
        constexpr std::uint32_t capacity = 3001; // not a power of two
        recorder_ring* ring = recorder_ring_create(capacity);
        ASSERT_NE(ring, nullptr);

        std::atomic<bool> producing { true };
        // Relaxed on purpose: the test's own pacing must not order the ring's memory for it.
        std::atomic<std::uint64_t> consumed { 0 };
        std::uint64_t accepted = 0;
        bool refused = false;

        std::thread producer([&] {
            std::minstd_rand random(3);
            std::vector<std::int32_t> left(512), right(512);
            while (producing.load(std::memory_order_relaxed) && !refused) {
                const auto n = static_cast<std::uint32_t>(1 + random() % 512);
                if (backpressure && accepted + n - consumed.load(std::memory_order_relaxed) > capacity) {
                    std::this_thread::yield();
                    continue;
                }
                for (std::uint32_t i = 0; i < n; ++i) {
                    left[i] = static_cast<std::int32_t>(accepted + i);
                    right[i] = ~left[i];
                }
                if (recorder_ring_write(ring, left.data(), right.data(), n))
                    accepted += n;
                else
                    refused = true;
            }
        });

        std::uint64_t failures = 0;
        std::thread writer([&] {
            std::minstd_rand random(4);
            const std::uint32_t largest = backpressure ? 1024 : 64;
            std::vector<std::int32_t> left(largest), right(largest);
            std::uint64_t next = 0;
            for (;;) {
                const auto m = static_cast<std::uint32_t>(1 + random() % largest);
                const bool finished = recorder_ring_is_finished(ring);
                const auto n = recorder_ring_read(ring, left.data(), right.data(), m);
                if (n > m)
                    ++failures;
                for (std::uint32_t i = 0; i < n; ++i, ++next)
                    if (left[i] != static_cast<std::int32_t>(next) || right[i] != ~static_cast<std::int32_t>(next))
                        ++failures;
                if (n > 0) {
                    recorder_ring_add_written_frames(ring, n);
                    consumed.store(next, std::memory_order_relaxed);
                } else if (finished) {
                    break; // the flag was seen before the ring was found empty
                } else {
                    std::this_thread::yield();
                }
            }
        });

        std::uint64_t pollFailures = 0;
        std::uint64_t lastWritten = 0;
        std::atomic<std::uint64_t> progress { 0 };
        const auto start = Clock::now();
        while (keepRunning(start, progress)) {
            for (const int channel : { 0, 1 }) {
                const float peak = recorder_ring_take_peak(ring, channel);
                if (!(peak >= 0.0f && peak <= 1.0f))
                    ++pollFailures;
            }
            const auto written = recorder_ring_written_frames(ring);
            if (written < lastWritten)
                ++pollFailures;
            lastWritten = written;
            progress.store(written, std::memory_order_relaxed);
            const auto status = recorder_ring_status(ring);
            if (status != 0 && status != kRecorderRingOverflowStatus)
                ++pollFailures;
            if (status != 0 && !backpressure)
                break; // the take is over
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // Stop path: input stopped first, then the flag.
        producing = false;
        producer.join();
        EXPECT_FALSE(recorder_ring_finish(ring));
        writer.join();

        RecordProperty(backpressure ? "accepted_paced" : "accepted_unpaced", std::to_string(accepted));
        EXPECT_EQ(failures, 0u);
        EXPECT_EQ(pollFailures, 0u);
        EXPECT_GT(accepted, 0u);
        EXPECT_EQ(recorder_ring_written_frames(ring), accepted);
        if (backpressure) {
            EXPECT_FALSE(refused);
            EXPECT_EQ(recorder_ring_status(ring), 0);
        } else {
            EXPECT_EQ(recorder_ring_status(ring), refused ? kRecorderRingOverflowStatus : 0);
        }
        recorder_ring_free(ring);
    }
}
