#include "native/review_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <thread>
#include <vector>

using namespace quorvel;

namespace {

struct ReviewRingFree {
    void operator()(review_ring* r) const { review_ring_free(r); }
};
using ReviewRingPtr = std::unique_ptr<review_ring, ReviewRingFree>;

constexpr float kUntouched = -7.0f;

// Frame n carries n on the left and -n on the right, so a frame from the wrong plane shows.
struct Frames {
    std::vector<float> left, right;
    Frames(std::uint64_t first, std::uint64_t n) : left(n), right(n)
    {
        for (std::uint64_t i = 0; i < n; ++i) {
            left[i] = float(first + i);
            right[i] = -float(first + i);
        }
    }
};

std::uint64_t write(review_ring* ring, std::uint64_t first, std::uint64_t n)
{
    Frames f(first, n);
    return review_ring_write(ring, f.left.data(), f.right.data(), n);
}

// Reads `n` frames and checks they continue from `first`; returns the count read.
std::uint64_t readExpecting(review_ring* ring, std::uint64_t first, std::uint64_t n)
{
    std::vector<float> left(n + 1, kUntouched), right(n + 1, kUntouched);
    const std::uint64_t got = review_ring_read(ring, left.data(), right.data(), n);
    for (std::uint64_t i = 0; i < got; ++i) {
        EXPECT_EQ(left[i], float(first + i)) << i;
        EXPECT_EQ(right[i], -float(first + i)) << i;
    }
    for (std::uint64_t i = got; i <= n; ++i) {
        EXPECT_EQ(left[i], kUntouched) << "wrote past what it read at " << i;
        EXPECT_EQ(right[i], kUntouched) << "wrote past what it read at " << i;
    }
    return got;
}

} // namespace

TEST(ReviewRing, CapacityIsTheNextPowerOfTwoWithinBounds)
{
    struct Case {
        std::uint32_t requested;
        std::uint64_t capacity; // 0: refused
    };
    for (const Case c : {Case {0, 0}, Case {1, 1}, Case {2, 2}, Case {3, 4}, Case {1024, 1024}, Case {1025, 2048},
             Case {1u << 17, 1u << 17}, Case {(1u << 31) + 1, 0}, Case {0xFFFFFFFFu, 0}}) {
        ReviewRingPtr ring(review_ring_create(c.requested));
        if (c.capacity == 0) {
            EXPECT_EQ(ring, nullptr) << c.requested;
            continue;
        }
        ASSERT_NE(ring, nullptr) << c.requested;
        EXPECT_EQ(review_ring_capacity(ring.get()), c.capacity) << c.requested;
        EXPECT_EQ(review_ring_writable(ring.get()), c.capacity);
        EXPECT_EQ(review_ring_readable(ring.get()), 0u);
    }
    review_ring_free(nullptr);
}

// Writes and reads in the given steps on an 8-frame ring: stores only what fits, never overwrites
// unread frames, wraps around the end, and keeps the order.
TEST(ReviewRing, StoresWhatFitsAndReadsInOrderAcrossTheWrap)
{
    struct Step {
        bool isWrite;
        std::uint64_t frames;
        std::uint64_t expected; // frames moved
        std::uint64_t readableAfter;
    };
    const std::vector<Step> steps {
        {true, 0, 0, 0},   // nothing to store
        {false, 4, 0, 0},  // empty ring: nothing read, buffers untouched
        {true, 5, 5, 5},
        {false, 3, 3, 2},
        {true, 9, 6, 8},   // fills up past the end: only the room left
        {true, 1, 0, 8},   // full
        {false, 0, 0, 8},
        {false, 10, 8, 0}, // reads across the wrap, no more than there is
        {true, 8, 8, 8},
        {false, 8, 8, 0},
    };
    ReviewRingPtr ring(review_ring_create(8));
    ASSERT_NE(ring, nullptr);
    std::uint64_t written = 0, read = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        SCOPED_TRACE(i);
        if (s.isWrite) {
            EXPECT_EQ(write(ring.get(), written, s.frames), s.expected);
            written += s.expected;
        } else {
            EXPECT_EQ(readExpecting(ring.get(), read, s.frames), s.expected);
            read += s.expected;
        }
        EXPECT_EQ(review_ring_readable(ring.get()), s.readableAfter);
        EXPECT_EQ(review_ring_writable(ring.get()), 8 - s.readableAfter);
    }
}

TEST(ReviewRing, ALeftOnlyReadStillConsumesTheFrames)
{
    ReviewRingPtr ring(review_ring_create(4));
    ASSERT_EQ(write(ring.get(), 0, 3), 3u);
    std::vector<float> left(3, kUntouched);
    EXPECT_EQ(review_ring_read(ring.get(), left.data(), nullptr, 2), 2u);
    EXPECT_EQ(left, (std::vector<float> {0.0f, 1.0f, kUntouched}));
    EXPECT_EQ(readExpecting(ring.get(), 2, 4), 1u);
}

// The reader thread and the output thread at full speed with uneven blocks, wrapping the ring
// many times; under ThreadSanitizer this also checks the indices' memory ordering.
TEST(ReviewRing, TwoThreadsMoveEveryFrameInOrder)
{
    constexpr std::uint64_t kFrames = 2'000'000;
    ReviewRingPtr ring(review_ring_create(1024));
    ASSERT_NE(ring, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);

    std::atomic<bool> timedOut {false};
    std::thread producer([&] {
        std::minstd_rand random(3);
        std::uint64_t next = 0;
        std::vector<float> left(700), right(700);
        while (next < kFrames && !timedOut.load(std::memory_order_relaxed)) {
            const std::uint64_t n = std::min<std::uint64_t>(1 + random() % 700, kFrames - next);
            for (std::uint64_t i = 0; i < n; ++i) {
                left[i] = float(next + i);
                right[i] = -float(next + i);
            }
            const std::uint64_t room = review_ring_writable(ring.get());
            const std::uint64_t stored = review_ring_write(ring.get(), left.data(), right.data(), n);
            // The consumer only frees room, so at least what was seen must fit.
            if (stored < std::min(n, room))
                timedOut = true;
            next += stored;
            if (stored == 0)
                std::this_thread::yield();
        }
    });

    std::uint64_t expected = 0, failures = 0;
    std::minstd_rand random(4);
    std::vector<float> left(900), right(900);
    while (expected < kFrames && !timedOut.load(std::memory_order_relaxed)) {
        if (std::chrono::steady_clock::now() > deadline)
            timedOut = true;
        const std::uint64_t n = 1 + random() % 900;
        const std::uint64_t seen = review_ring_readable(ring.get());
        const std::uint64_t got = review_ring_read(ring.get(), left.data(), right.data(), n);
        if (got < std::min(n, seen) || got > review_ring_capacity(ring.get()))
            ++failures;
        for (std::uint64_t i = 0; i < got; ++i) {
            if (left[i] != float(expected + i) || right[i] != -float(expected + i))
                ++failures;
        }
        expected += got;
        if (got == 0)
            std::this_thread::yield();
    }
    producer.join();
    EXPECT_FALSE(timedOut.load());
    EXPECT_EQ(expected, kFrames);
    EXPECT_EQ(failures, 0u);
}
