/*
 * Tests the recorder ring through its public calls, on a single thread. Tests here build a ring
 * that frees itself, write blocks of numbered or hand-picked samples, then compare what is read
 * back, the status, the peaks or the counters. Numbered frames make lost, repeated or swapped
 * samples visible, and a garbage fill in the output shows which slots a read left alone. Status,
 * finish flag and peaks live in the ring and persist between calls, so table-driven tests create a
 * new ring for each case.
 */
#include "native/recorder_ring.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

using namespace quorvel;

namespace {

// Frees the ring even when a failed ASSERT leaves the test early; unique_ptr skips the deleter
// when creation gave null.
struct RecorderRingDeleter {
    void operator()(recorder_ring* r) const { recorder_ring_free(r); }
};
using RecorderRing = std::unique_ptr<recorder_ring, RecorderRingDeleter>;

RecorderRing makeRecorderRing(std::uint32_t capacity)
{
    RecorderRing ring(recorder_ring_create(capacity));
    // ASSERT macros need a function returning void, so this uses EXPECT and a failed creation
    // still returns a null pointer to the caller.
    EXPECT_NE(ring, nullptr);
    return ring;
}

// Fill value for output slots. It cannot be mistaken for test data: the frame numbers used here
// stay far below it, and their complements are negative.
constexpr std::int32_t kRecorderGarbage = 0x5A5A5A5A;
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// Frames numbered from `first`: left carries the number, right its bitwise complement.
struct RecorderBlock {
    std::vector<std::int32_t> left, right;
    // Adds in 64 bits and then narrows, so a block can start at a running stream position. With
    // first = 191800, the sample at i = 511 is 192311 on the left and -192312 on the right.
    RecorderBlock(std::uint64_t first, std::uint32_t n) : left(n), right(n)
    {
        for (std::uint32_t i = 0; i < n; ++i) {
            left[i] = static_cast<std::int32_t>(first + i);
            // A complement never equals its original, so swapped channels show even at frame 0,
            // which is 0 on the left and -1 on the right.
            right[i] = ~static_cast<std::int32_t>(first + i);
        }
    }
    // Makes a block from explicit samples for the peak tests. Both vectors must have the same
    // length, because size() looks at the left one only and write() passes that count for both.
    static RecorderBlock samples(std::vector<std::int32_t> l, std::vector<std::int32_t> r)
    {
        RecorderBlock b(0, 0);
        b.left = std::move(l);
        b.right = std::move(r);
        return b;
    }
    std::uint32_t size() const { return static_cast<std::uint32_t>(left.size()); }
    bool write(recorder_ring* ring) const { return recorder_ring_write(ring, left.data(), right.data(), size()); }
};

struct RecorderOutput {
    std::vector<std::int32_t> left, right;
    explicit RecorderOutput(std::uint32_t n) : left(n, kRecorderGarbage), right(n, kRecorderGarbage) {}
    // Asks for as many frames as the vectors hold and stores from index 0, so a second read on the
    // same object overwrites the first.
    std::uint32_t read(recorder_ring* ring)
    {
        return recorder_ring_read(ring, left.data(), right.data(), static_cast<std::uint32_t>(left.size()));
    }
    // Checks the first n slots against the numbering in RecorderBlock. n must not exceed the
    // vector length; n = 0 passes.
    bool numberedFrom(std::uint64_t first, std::uint32_t n) const
    {
        for (std::uint32_t i = 0; i < n; ++i)
            if (left[i] != static_cast<std::int32_t>(first + i) || right[i] != ~static_cast<std::int32_t>(first + i))
                return false;
        return true;
    }
    // Passes without looking at anything when `from` is at or past the end, so callers need a
    // spare slot for the check to mean something.
    bool untouchedFrom(std::uint32_t from) const
    {
        for (std::size_t i = from; i < left.size(); ++i)
            if (left[i] != kRecorderGarbage || right[i] != kRecorderGarbage)
                return false;
        return true;
    }
};

// Moves both positions to `position` through the public calls.
void advanceTo(recorder_ring* ring, std::uint64_t position, std::uint32_t chunk)
{
    // The chunk must be above zero, or the loop never advances, and no larger than the capacity,
    // or the write is refused.
    std::uint64_t done = 0;
    RecorderOutput sink(chunk);
    while (done < position) {
        // The last block is cut to land exactly on the target: 191800 in chunks of 8192 is 23 full
        // blocks and one of 3384.
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(chunk, position - done));
        ASSERT_TRUE(RecorderBlock(done, n).write(ring));
        // Emptying the ring after each block keeps the read position level with the write
        // position.
        ASSERT_EQ(sink.read(ring), n);
        done += n;
    }
}

} // namespace

TEST(RecorderRing, CapacityZeroGivesNoRingAndFreeAcceptsNone)
{
    EXPECT_EQ(recorder_ring_create(0), nullptr);
    recorder_ring_free(nullptr);
}

TEST(RecorderRing, BlocksThatDoNotFitAreRefusedWithOverflowStatus)
{
    struct Case {
        const char* name;
        std::uint32_t capacity;
        std::uint32_t buffered; // frames already in the ring
        std::uint32_t offered;
        bool accepted;
    };
    const Case cases[] = {
        { "exactly the free space", 192000, 191488, 512, true },
        { "one frame more than the free space", 192000, 191488, 513, false },
        { "larger than the capacity on an empty ring", 1000, 0, 1001, false },
        { "whole capacity on an empty ring", 1000, 0, 1000, true },
        { "single-frame ring", 1, 0, 1, true },
        { "single-frame ring, full", 1, 1, 1, false },
        { "zero frames to a full ring", 64, 64, 0, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ring = makeRecorderRing(c.capacity);
        if (c.buffered) {
            ASSERT_TRUE(RecorderBlock(0, c.buffered).write(ring.get()));
        }
        // Numbering the offered block from c.buffered makes it continue the first one, so a single
        // numberedFrom(0, ...) covers both.
        EXPECT_EQ(RecorderBlock(c.buffered, c.offered).write(ring.get()), c.accepted);
        EXPECT_EQ(recorder_ring_status(ring.get()), c.accepted ? 0 : kRecorderRingOverflowStatus);

        // Everything accepted reads back in order; a refused block left no trace.
        const std::uint32_t expected = c.buffered + (c.accepted ? c.offered : 0);
        // One slot more than the capacity leaves at least one garbage slot to check, even when the
        // ring was full.
        RecorderOutput out(c.capacity + 1);
        EXPECT_EQ(out.read(ring.get()), expected);
        EXPECT_TRUE(out.numberedFrom(0, expected));
        EXPECT_TRUE(out.untouchedFrom(expected));
    }
}

TEST(RecorderRing, AnyStatusOrFinishRefusesLaterBlocksButFramesStillDrain)
{
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*trouble)(recorder_ring*);
        std::int32_t status;
    };
    const Case cases[] = {
        { "overflow", [](recorder_ring* r) { RecorderBlock(0, 200).write(r); }, kRecorderRingOverflowStatus },
        { "format change", [](recorder_ring* r) { recorder_ring_report_status(r, -2); }, -2 },
        { "short file write", [](recorder_ring* r) { recorder_ring_report_status(r, 1885563711); }, 1885563711 },
        { "finished", [](recorder_ring* r) { recorder_ring_finish(r); }, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ring = makeRecorderRing(100);
        ASSERT_TRUE(RecorderBlock(0, 40).write(ring.get()));
        c.trouble(ring.get());
        EXPECT_EQ(recorder_ring_status(ring.get()), c.status);

        EXPECT_FALSE(RecorderBlock(40, 10).write(ring.get())); // would fit
        // A full but healthy ring accepts zero frames, so this refusal comes from the status or
        // finish flag and not from lack of space.
        EXPECT_FALSE(RecorderBlock(40, 0).write(ring.get()));
        RecorderOutput out(100);
        EXPECT_EQ(out.read(ring.get()), 40u);
        EXPECT_TRUE(out.numberedFrom(0, 40));
        EXPECT_FALSE(RecorderBlock(40, 10).write(ring.get())); // still refused once drained
        // The refused writes above must not replace the first cause: a finished ring still reports
        // 0, and a reported -2 stays -2.
        EXPECT_EQ(recorder_ring_status(ring.get()), c.status);
    }
}

TEST(RecorderRing, ZeroFrameWriteToHealthyRingIsAcceptedAndChangesNothing)
{
    auto ring = makeRecorderRing(16);
    // One full-scale sample sits behind both pointers. If the ring looked at it despite the zero
    // count, the peak would be 1.0.
    const std::int32_t loud = kMin;
    EXPECT_TRUE(recorder_ring_write(ring.get(), &loud, &loud, 0));
    EXPECT_EQ(recorder_ring_take_peak(ring.get(), 0), 0.0f);
    RecorderOutput out(16);
    EXPECT_EQ(out.read(ring.get()), 0u);
    EXPECT_EQ(recorder_ring_status(ring.get()), 0);
}

TEST(RecorderRing, BlockWrapsAtNonPowerOfTwoCapacity)
{
    auto ring = makeRecorderRing(192000);
    advanceTo(ring.get(), 191800, 8192);

    // Frame 191800 is 200 short of the capacity, so this block takes the last 200 slots and the
    // first 312.
    ASSERT_TRUE(RecorderBlock(191800, 512).write(ring.get()));
    RecorderOutput out(8192);
    ASSERT_EQ(out.read(ring.get()), 512u);
    EXPECT_TRUE(out.numberedFrom(191800, 512));
    EXPECT_TRUE(out.untouchedFrom(512));

    // The ring now holds nothing; its free space is the whole capacity again.
    EXPECT_EQ(out.read(ring.get()), 0u);
    // Filling the whole ring from a position past the wrap shows that no slot was lost; the single
    // frame after it must then be refused.
    ASSERT_TRUE(RecorderBlock(192312, 192000).write(ring.get()));
    EXPECT_FALSE(RecorderBlock(0, 1).write(ring.get()));
}

TEST(RecorderRing, PartialReadsResumeWhereTheyStopped)
{
    auto ring = makeRecorderRing(7);
    std::uint64_t written = 0, read = 0;
    for (int round = 0; round < 50; ++round) {
        // Sizes run from 1 to 7, the full capacity. Round 3 starts at frame 6 and writes 4, so
        // blocks cross the end at varying offsets.
        const std::uint32_t n = 1 + round % 7;
        ASSERT_TRUE(RecorderBlock(written, n).write(ring.get())) << "round " << round;
        written += n;
        // Three slots make larger blocks need a second read: a 7-frame round gives 3 here and
        // leaves 4 for the drain.
        RecorderOutput out(3);
        const auto got = out.read(ring.get());
        ASSERT_EQ(got, std::min<std::uint64_t>(3, written - read));
        ASSERT_TRUE(out.numberedFrom(read, got)) << "round " << round;
        read += got;
        // Drain, so the next block always fits.
        while (written - read > 0) {
            RecorderOutput rest(7);
            const auto more = rest.read(ring.get());
            ASSERT_TRUE(rest.numberedFrom(read, more));
            read += more;
        }
    }
}

TEST(RecorderRing, EmptyReadReturnsZeroAndLeavesDestinationsAlone)
{
    auto ring = makeRecorderRing(32);
    RecorderOutput out(32);
    EXPECT_EQ(out.read(ring.get()), 0u);
    EXPECT_TRUE(out.untouchedFrom(0));
}

TEST(RecorderRing, PeaksScaleFullRangeToOne)
{
    struct Case {
        const char* name;
        std::vector<std::int32_t> left, right;
        float leftPeak, rightPeak;
    };
    const Case cases[] = {
        { "negative full scale", { kMin, 0 }, { 0, 0 }, 1.0f, 0.0f },
        { "positive full scale", { 0 }, { kMax }, 0.0f, 1.0f },
        { "half scale", { -(1 << 30) }, { 1 << 29 }, 0.5f, 0.25f },
        { "largest magnitude wins", { 1 << 28, -(1 << 30), 1 << 29 }, { -1, 0, 1 }, 0.5f, 1.0f / 2147483648.0f },
        { "silence", { 0, 0 }, { 0, 0 }, 0.0f, 0.0f },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ring = makeRecorderRing(16);
        ASSERT_TRUE(RecorderBlock::samples(c.left, c.right).write(ring.get()));
        // Exact comparison works because the expected peaks are zero or powers of two. For kMax,
        // 2147483647 has no exact float and rounds to 2147483648, which gives 1.0.
        EXPECT_EQ(recorder_ring_take_peak(ring.get(), 0), c.leftPeak);
        EXPECT_EQ(recorder_ring_take_peak(ring.get(), 1), c.rightPeak);
    }
}

TEST(RecorderRing, PeaksRiseOnlyAndAreTakenPerChannel)
{
    auto ring = makeRecorderRing(64);
    ASSERT_TRUE(RecorderBlock::samples({ -(1 << 30) }, { 1 << 29 }).write(ring.get()));
    ASSERT_TRUE(RecorderBlock::samples({ 0 }, { 0 }).write(ring.get())); // silence leaves the stored peaks
    // This is 0.125 of full scale, below both stored peaks, so 0.5 and 0.25 must survive it.
    ASSERT_TRUE(RecorderBlock::samples({ 1 << 28 }, { 1 << 28 }).write(ring.get()));

    EXPECT_EQ(recorder_ring_take_peak(ring.get(), 2), 0.0f); // no such channel: nothing taken
    EXPECT_EQ(recorder_ring_take_peak(ring.get(), -1), 0.0f);
    EXPECT_EQ(recorder_ring_take_peak(ring.get(), 0), 0.5f);
    // Taking a peak resets it, but only for that channel: the right one still gives 0.25 below.
    EXPECT_EQ(recorder_ring_take_peak(ring.get(), 0), 0.0f);
    EXPECT_EQ(recorder_ring_take_peak(ring.get(), 1), 0.25f);
    EXPECT_EQ(recorder_ring_take_peak(ring.get(), 1), 0.0f);

    // A refused block never reaches the meters.
    ASSERT_FALSE(RecorderBlock::samples(std::vector<std::int32_t>(100, kMin), std::vector<std::int32_t>(100, kMin)).write(ring.get()));
    // Both peaks were already taken, so a meter that had seen the refused kMin samples would show
    // 1.0 here.
    EXPECT_EQ(recorder_ring_take_peak(ring.get(), 0), 0.0f);
    EXPECT_EQ(recorder_ring_take_peak(ring.get(), 1), 0.0f);
}

TEST(RecorderRing, FirstStatusReportStays)
{
    struct Case {
        std::vector<std::int32_t> reports;
        std::vector<std::int32_t> results; // what each report found
        std::int32_t status;
    };
    const Case cases[] = {
        { { -50, -2 }, { 0, -50 }, -50 },
        { { 560226676, 1885563711, -1 }, { 0, 560226676, 560226676 }, 560226676 },
        { { 0, -2 }, { 0, 0 }, -2 }, // reporting 0 sets nothing
    };
    for (const auto& c : cases) {
        auto ring = makeRecorderRing(16);
        for (std::size_t i = 0; i < c.reports.size(); ++i)
            EXPECT_EQ(recorder_ring_report_status(ring.get(), c.reports[i]), c.results[i]) << i;
        // The first nonzero report wins: after -50 then -2 the status is -50, while after 0 then
        // -2 it is -2.
        EXPECT_EQ(recorder_ring_status(ring.get()), c.status);
    }
}

TEST(RecorderRing, FinishReturnsPreviousFlag)
{
    auto ring = makeRecorderRing(16);
    EXPECT_FALSE(recorder_ring_is_finished(ring.get()));
    EXPECT_FALSE(recorder_ring_finish(ring.get()));
    EXPECT_TRUE(recorder_ring_is_finished(ring.get()));
    EXPECT_TRUE(recorder_ring_finish(ring.get()));
    EXPECT_TRUE(recorder_ring_is_finished(ring.get()));
    // Finishing is not an error, so the status stays 0 and the flag alone tells that the recording
    // ended.
    EXPECT_EQ(recorder_ring_status(ring.get()), 0);
}

TEST(RecorderRing, WrittenFramesAccumulateBeyond32Bits)
{
    auto ring = makeRecorderRing(16);
    EXPECT_EQ(recorder_ring_written_frames(ring.get()), 0u);
    recorder_ring_add_written_frames(ring.get(), 0);
    recorder_ring_add_written_frames(ring.get(), 512);
    EXPECT_EQ(recorder_ring_written_frames(ring.get()), 512u);
    recorder_ring_add_written_frames(ring.get(), std::numeric_limits<std::uint32_t>::max());
    recorder_ring_add_written_frames(ring.get(), std::numeric_limits<std::uint32_t>::max());
    // The ull suffixes keep the sum in 64 bits, giving 8589935102; in 32 bits the doubled maximum
    // would wrap.
    EXPECT_EQ(recorder_ring_written_frames(ring.get()), 512ull + 2ull * std::numeric_limits<std::uint32_t>::max());
}
