/*
 * Exercises a stereo ring buffer through its C functions: numbered frames go in, come back out,
 * and are compared exactly, so a lost, repeated or swapped frame shows up. The helpers build such
 * blocks, prefill read buffers with a non-zero value and read the gain off a signal of ones. The
 * tests follow the states a read meets: priming until enough is buffered, delivering, dropping old
 * frames after a refused write, and priming again after an underrun. Gain, peaks, clip latches,
 * the stored status and reset are checked on rings made fresh for each test or case.
 */
#include "native/monitor_ring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

using namespace quorvel;

namespace {

// Lets unique_ptr release the ring through the C function, so a test that stops early at an ASSERT
// still frees it.
struct RingDeleter {
    void operator()(monitor_ring* r) const { monitor_ring_free(r); }
};
using Ring = std::unique_ptr<monitor_ring, RingDeleter>;

Ring makeRing(std::uint32_t capacity, std::uint32_t target)
{
    Ring ring(monitor_ring_create(capacity, target));
    // Has to be EXPECT: the ASSERT macros return without a value, which does not compile in a
    // function returning Ring. A failed creation is therefore reported here and the null ring
    // still reaches the caller.
    EXPECT_NE(ring, nullptr);
    return ring;
}

// Output buffers start with this value, so a read that leaves them untouched cannot pass for
// silence. It cannot pass for numbered frames either: left would match at frame 7, but right would
// then have to be -7.
constexpr float kGarbage = 7.0f;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Frames numbered from `first`: left carries the number, right its negation.
struct Block {
    std::vector<float> left, right;
    Block(std::uint64_t first, std::uint32_t n) : left(n), right(n)
    {
        for (std::uint32_t i = 0; i < n; ++i) {
            // A float holds whole numbers exactly up to 2^24. The largest number used here is
            // 65536, so the checks can compare with == instead of a tolerance.
            left[i] = static_cast<float>(first + i);
            right[i] = -static_cast<float>(first + i);
        }
    }
    // Both vectors must have the same length, because size() looks at the left one only.
    static Block samples(std::vector<float> l, std::vector<float> r)
    {
        Block b(0, 0);
        b.left = std::move(l);
        b.right = std::move(r);
        return b;
    }
    std::uint32_t size() const { return static_cast<std::uint32_t>(left.size()); }
};

// Writes `total` numbered frames (from `first`) in blocks of at most `chunk`; returns frames accepted.
std::uint64_t writeNumbered(monitor_ring* ring, std::uint64_t first, std::uint64_t total, std::uint32_t chunk = 512)
{
    std::uint64_t accepted = 0;
    while (accepted < total) {
        // Shortens the last block: 1000 frames with the default chunk go in as 512 and then 488.
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(chunk, total - accepted));
        Block b(first + accepted, n);
        // Stops at the first block not taken in full. That block adds nothing to the result, which
        // counts only the blocks taken before it.
        if (monitor_ring_write(ring, b.left.data(), b.right.data(), n) != n)
            break;
        accepted += n;
    }
    return accepted;
}

// Receives one read. The length given at construction is also the number of frames that read()
// requests.
struct Output {
    std::vector<float> left, right;
    explicit Output(std::uint32_t n) : left(n, kGarbage), right(n, kGarbage) {}
    std::uint32_t read(monitor_ring* ring)
    {
        return monitor_ring_read(ring, left.data(), right.data(), static_cast<std::uint32_t>(left.size()));
    }
    // Compares by value, so -0.0 counts as silence too.
    bool silent() const
    {
        for (std::size_t i = 0; i < left.size(); ++i)
            if (left[i] != 0.0f || right[i] != 0.0f)
                return false;
        return true;
    }
    // The frames are numbered first, first + 1, ... on both planes.
    bool numberedFrom(std::uint64_t first) const
    {
        for (std::size_t i = 0; i < left.size(); ++i)
            if (left[i] != static_cast<float>(first + i) || right[i] != -static_cast<float>(first + i))
                return false;
        return true;
    }
};

// Runs a block of ones through the gain stage; each output sample is the gain it carried.
std::vector<float> gainCurve(monitor_ring* ring, std::uint32_t frames, double rate = 48000.0)
{
    std::vector<float> left(frames, 1.0f), right(frames, 1.0f);
    // The gain stage works in place and multiplies, so an input of 1.0 leaves the gain itself in
    // the buffer. The ring's gain moves on by this many frames, which later calls on the same ring
    // will see.
    monitor_ring_apply_gain(ring, left.data(), right.data(), frames, rate);
    // Both channels must carry the same gain on every frame, so returning the left one is enough.
    EXPECT_EQ(left, right);
    return left;
}

// Brings the gain of a ring to full level.
void settleGainAtFull(monitor_ring* ring)
{
    monitor_ring_set_muted(ring, false);
    // 96000 frames are two seconds at 48 kHz, or 250 time constants of 384 frames, so nothing
    // measurable of the ramp remains.
    gainCurve(ring, 48000 * 2);
}

} // namespace

TEST(MonitorRing, CapacityIsPowerOfTwoAtLeast1024AndTargetBelowIt)
{
    struct Case {
        std::uint32_t requested, target;
        std::uint64_t capacity, expectedTarget;
    };
    // The capacity rounds up to a power of two, with 1024 as the floor. A target that is not below
    // the capacity becomes half of it: 1025 gives 2048, and target 5000 then turns into 1024,
    // while 1023 in a ring of 1024 is kept.
    const Case cases[] = {
        { 0, 0, 1024, 0 },
        { 1024, 0, 1024, 0 },
        { 1025, 5000, 2048, 1024 },
        { 48000, 8705, 65536, 8705 },
        { 1024, 1023, 1024, 1023 },
        { 1024, 1024, 1024, 512 },
        { 4096, std::numeric_limits<std::uint32_t>::max(), 4096, 2048 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "requested " << c.requested << " target " << c.target);
        auto ring = makeRing(c.requested, c.target);
        EXPECT_EQ(monitor_ring_target_frames(ring.get()), c.expectedTarget);

        // Exactly `capacity` frames fit: one block one frame larger is refused, one that size fills it.
        Block tooBig(0, static_cast<std::uint32_t>(c.capacity + 1));
        EXPECT_EQ(monitor_ring_write(ring.get(), tooBig.left.data(), tooBig.right.data(), tooBig.size()), 0u);
        Block full(0, static_cast<std::uint32_t>(c.capacity));
        EXPECT_EQ(monitor_ring_write(ring.get(), full.left.data(), full.right.data(), full.size()), full.size());
        EXPECT_EQ(monitor_ring_buffered_frames(ring.get()), c.capacity);
        // The one overrun comes from the oversized block; filling the ring to the last frame adds
        // none.
        EXPECT_EQ(monitor_ring_overruns(ring.get()), 1u);
    }
}

TEST(MonitorRing, FreeAcceptsNoRing)
{
    // Called directly because unique_ptr skips its deleter for a null pointer, so the other tests
    // never reach this case.
    monitor_ring_free(nullptr);
}

TEST(MonitorRing, PrimingWaitsForTargetOrRequestWithoutCounting)
{
    struct Case {
        std::uint32_t target, n;
        std::uint64_t needed;
    };
    // The frames needed are the larger of target and request: 8705 against 512 gives 8705, 100
    // against 512 gives 512.
    const Case cases[] = {
        { 8705, 512, 8705 },
        { 100, 512, 512 }, // the request is larger than the target
        { 0, 256, 256 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "target " << c.target << " n " << c.n);
        auto ring = makeRing(48000, c.target);
        // A new ring starts at gain 0, so without this the ramp check at the end would pass even
        // if priming left the gain alone.
        settleGainAtFull(ring.get());

        // Stops one frame short of what is needed, in blocks whose size does not match the read
        // size.
        writeNumbered(ring.get(), 0, c.needed - 1, 97);
        // Repeating the read shows that a refused one consumes nothing: the fill stays the same
        // each time.
        for (int attempt = 0; attempt < 3; ++attempt) {
            Output out(c.n);
            EXPECT_EQ(out.read(ring.get()), 0u);
            EXPECT_TRUE(out.silent());
            EXPECT_EQ(monitor_ring_buffered_frames(ring.get()), c.needed - 1);
            EXPECT_EQ(monitor_ring_underruns(ring.get()), 0u);
        }

        writeNumbered(ring.get(), c.needed - 1, 1);
        Output out(c.n);
        ASSERT_EQ(out.read(ring.get()), c.n);
        EXPECT_TRUE(out.numberedFrom(0));
        // Only the request is consumed, not the whole target: in the first case 8705 - 512 = 8193
        // frames stay as the cushion.
        EXPECT_EQ(monitor_ring_buffered_frames(ring.get()), c.needed - c.n);

        // The gain restarted from silence when the ring primed: the first frame carries one ramp step.
        const auto curve = gainCurve(ring.get(), 2);
        // One step from 0 towards 1 equals the coefficient, 1 - exp(-1/384), where 384 frames are
        // 8 ms at 48 kHz.
        EXPECT_FLOAT_EQ(curve[0], 0.0026007787661767034f);
    }
}

TEST(MonitorRing, OverflowRefusesBlockAndReaderKeepsNewestTargetFrames)
{
    auto ring = makeRing(1024, 256);
    ASSERT_EQ(writeNumbered(ring.get(), 0, 1000, 100), 1000u);

    Block late(1000, 100);
    // Only 24 of 1024 frames are free, so the block of 100 is refused whole; no part of it is
    // stored.
    EXPECT_EQ(monitor_ring_write(ring.get(), late.left.data(), late.right.data(), 100), 0u);
    EXPECT_EQ(monitor_ring_overruns(ring.get()), 1u);
    EXPECT_EQ(monitor_ring_buffered_frames(ring.get()), 1000u);
    // Writes stay refused while the ring is full; each refusal counts.
    EXPECT_EQ(monitor_ring_write(ring.get(), late.left.data(), late.right.data(), 100), 0u);
    EXPECT_EQ(monitor_ring_overruns(ring.get()), 2u);

    Output resync(128);
    // The first read after a refusal delivers nothing. It moves the read position up to 256 frames
    // behind the write position, dropping frames 0 to 743, and does not count as an underrun.
    EXPECT_EQ(resync.read(ring.get()), 0u);
    EXPECT_TRUE(resync.silent());
    EXPECT_EQ(monitor_ring_buffered_frames(ring.get()), 256u);
    EXPECT_EQ(monitor_ring_underruns(ring.get()), 0u);

    // The target is already there, so the next read delivers the newest frames.
    Output out(128);
    ASSERT_EQ(out.read(ring.get()), 128u);
    EXPECT_TRUE(out.numberedFrom(1000 - 256));
}

TEST(MonitorRing, OverflowWithTargetAboveFillNeverReplaysDeliveredFrames)
{
    auto ring = makeRing(1024, 1000);
    ASSERT_EQ(writeNumbered(ring.get(), 0, 1000), 1000u);
    Output first(500);
    ASSERT_EQ(first.read(ring.get()), 500u);
    ASSERT_TRUE(first.numberedFrom(0));

    Block big(1000, 600);
    // 500 frames are buffered and 524 free, so 600 do not fit. Write position 1000 minus target
    // 1000 is 0, while reading has already reached 500.
    EXPECT_EQ(monitor_ring_write(ring.get(), big.left.data(), big.right.data(), 600), 0u);

    Output resync(500);
    EXPECT_EQ(resync.read(ring.get()), 0u);
    // The write index minus the target lies behind what was already delivered: nothing is re-queued.
    EXPECT_EQ(monitor_ring_buffered_frames(ring.get()), 500u);

    // The resync put the ring back to priming, so it needs the full target again: 500 kept plus
    // 500 new make 1000.
    ASSERT_EQ(writeNumbered(ring.get(), 1000, 500), 500u);
    Output next(500);
    ASSERT_EQ(next.read(ring.get()), 500u);
    EXPECT_TRUE(next.numberedFrom(500));
}

TEST(MonitorRing, UnderrunEmitsSilenceEmptiesRingAndPrimesAgain)
{
    auto ring = makeRing(4096, 0);
    writeNumbered(ring.get(), 0, 612);
    Output primed(512);
    ASSERT_EQ(primed.read(ring.get()), 512u);
    ASSERT_EQ(monitor_ring_buffered_frames(ring.get()), 100u);

    Output out(512);
    // The 100 frames left are too few for 512. They are discarded rather than delivered in part,
    // so frames 512 to 611 never come out.
    EXPECT_EQ(out.read(ring.get()), 0u);
    EXPECT_TRUE(out.silent());
    EXPECT_EQ(monitor_ring_buffered_frames(ring.get()), 0u);
    EXPECT_EQ(monitor_ring_underruns(ring.get()), 1u);

    // Not primed any more: a short fill is priming, not a second underrun.
    writeNumbered(ring.get(), 612, 100);
    Output again(512);
    EXPECT_EQ(again.read(ring.get()), 0u);
    EXPECT_EQ(monitor_ring_underruns(ring.get()), 1u);
    EXPECT_EQ(monitor_ring_buffered_frames(ring.get()), 100u);

    // 100 + 412 is exactly the request, which is enough with target 0.
    writeNumbered(ring.get(), 712, 412);
    Output delivered(512);
    ASSERT_EQ(delivered.read(ring.get()), 512u);
    EXPECT_TRUE(delivered.numberedFrom(612));
}

TEST(MonitorRing, BlocksWrapAroundTheEndOfThePlanes)
{
    auto ring = makeRing(1024, 0);
    std::uint64_t next = 0;
    // The second round covers positions 700 to 1399 and so crosses the end at 1024. Later rounds
    // split at other offsets, for writing and reading alike.
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(writeNumbered(ring.get(), next, 700, 700), 700u);
        Output out(700);
        ASSERT_EQ(out.read(ring.get()), 700u);
        ASSERT_TRUE(out.numberedFrom(next)) << "round " << round;
        next += 700;
    }
}

TEST(MonitorRing, ZeroFrameWriteChangesNothingAndExactFreeSpaceFits)
{
    auto ring = makeRing(1024, 0);
    // At full level, so it would raise the peak and latch the clip if a write of zero frames
    // looked at it.
    float sample = 1.0f;
    EXPECT_EQ(monitor_ring_write(ring.get(), &sample, &sample, 0), 0u);
    const auto peaks = monitor_ring_take_peaks(ring.get());
    EXPECT_EQ(peaks.left_peak, 0.0f);
    EXPECT_FALSE(peaks.left_clipped);

    writeNumbered(ring.get(), 0, 1000);
    EXPECT_EQ(monitor_ring_write(ring.get(), &sample, &sample, 0), 0u);
    EXPECT_EQ(monitor_ring_buffered_frames(ring.get()), 1000u);
    EXPECT_EQ(monitor_ring_overruns(ring.get()), 0u);

    Block rest(1000, 24);
    EXPECT_EQ(monitor_ring_write(ring.get(), rest.left.data(), rest.right.data(), 24), 24u);
    EXPECT_EQ(monitor_ring_buffered_frames(ring.get()), 1024u);
    EXPECT_EQ(monitor_ring_write(ring.get(), rest.left.data(), rest.right.data(), 1), 0u);
    EXPECT_EQ(monitor_ring_overruns(ring.get()), 1u);
}

TEST(MonitorRing, PeaksAndClipLatchesFollowTheOfferedBlocks)
{
    struct Case {
        const char* name;
        std::vector<float> left, right;
        float leftPeak, rightPeak;
        bool leftClip, rightClip;
    };
    // The clip latches at 0.9999 but not at 0.9998, and goes by magnitude. A NaN neither becomes
    // the peak nor hides the samples after it.
    const Case cases[] = {
        { "largest magnitude", { -0.5f, 0.25f }, { 0.1f, -0.2f }, 0.5f, 0.2f, false, false },
        { "NaN skipped", { kNaN, 0.3f }, { kNaN, kNaN }, 0.3f, 0.0f, false, false },
        { "clip threshold", { 0.9999f, 0.0f }, { 0.9998f, 0.0f }, 0.9999f, 0.9998f, true, false },
        { "negative clip", { 0.0f, 0.0f }, { -1.5f, 0.0f }, 0.0f, 1.5f, false, true },
        { "silence", { 0.0f, -0.0f }, { 0.0f, 0.0f }, 0.0f, 0.0f, false, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Metering has to cover a block even when the ring has no room for it, so both outcomes
        // must give the same peaks and clips.
        for (const bool refused : { false, true }) {
            SCOPED_TRACE(refused ? "refused block" : "stored block");
            auto ring = makeRing(1024, 0);
            if (refused) {
                writeNumbered(ring.get(), 0, 1024, 1024);
                // The numbered frames used as filler reach 1023 and clip. Taking the peaks leaves
                // the clip latches set, so those need their own clearing.
                monitor_ring_take_peaks(ring.get());
                monitor_ring_clear_clips(ring.get());
            }
            const auto n = static_cast<std::uint32_t>(c.left.size());
            EXPECT_EQ(monitor_ring_write(ring.get(), c.left.data(), c.right.data(), n), refused ? 0u : n);
            const auto peaks = monitor_ring_take_peaks(ring.get());
            EXPECT_FLOAT_EQ(peaks.left_peak, c.leftPeak);
            EXPECT_FLOAT_EQ(peaks.right_peak, c.rightPeak);
            EXPECT_EQ(peaks.left_clipped, c.leftClip);
            EXPECT_EQ(peaks.right_clipped, c.rightClip);
        }
    }
}

TEST(MonitorRing, PeaksAreTakenButClipsLatchUntilCleared)
{
    auto ring = makeRing(4096, 0);
    auto loud = Block::samples({ 1.0f, 0.2f }, { -1.0f, 0.1f });
    monitor_ring_write(ring.get(), loud.left.data(), loud.right.data(), 2);
    auto quiet = Block::samples({ 0.1f }, { 0.4f });
    monitor_ring_write(ring.get(), quiet.left.data(), quiet.right.data(), 1);

    auto peaks = monitor_ring_take_peaks(ring.get());
    EXPECT_FLOAT_EQ(peaks.left_peak, 1.0f); // a quieter later block never lowers the peak
    EXPECT_FLOAT_EQ(peaks.right_peak, 1.0f);

    peaks = monitor_ring_take_peaks(ring.get());
    EXPECT_EQ(peaks.left_peak, 0.0f);
    EXPECT_EQ(peaks.right_peak, 0.0f);
    EXPECT_TRUE(peaks.left_clipped);
    EXPECT_TRUE(peaks.right_clipped);

    monitor_ring_clear_left_clip(ring.get());
    peaks = monitor_ring_take_peaks(ring.get());
    EXPECT_FALSE(peaks.left_clipped);
    EXPECT_TRUE(peaks.right_clipped);

    // Latches the left side again; the right one is still set, so clearing it must leave left
    // alone.
    monitor_ring_write(ring.get(), loud.left.data(), loud.right.data(), 2);
    monitor_ring_clear_right_clip(ring.get());
    peaks = monitor_ring_take_peaks(ring.get());
    EXPECT_TRUE(peaks.left_clipped);
    EXPECT_FALSE(peaks.right_clipped);

    monitor_ring_write(ring.get(), loud.left.data(), loud.right.data(), 2);
    monitor_ring_clear_clips(ring.get());
    peaks = monitor_ring_take_peaks(ring.get());
    EXPECT_FALSE(peaks.left_clipped);
    EXPECT_FALSE(peaks.right_clipped);
}

TEST(MonitorRing, MuteRampsWithEightMillisecondTimeConstant)
{
    auto ring = makeRing(1024, 0);
    settleGainAtFull(ring.get());

    monitor_ring_set_muted(ring.get(), true);
    auto down = gainCurve(ring.get(), 1920);
    const float c = 0.0026007787661767034f;
    // The gain moves before the first frame is scaled. (Single precision settles just below 1.0.)
    EXPECT_NEAR(down[0], 1.0f - c, 1e-4);
    // Index 383 is the 384th frame, one time constant, leaving about 0.368. Index 1919 ends the
    // fifth, leaving about 0.0067.
    EXPECT_NEAR(down[383], std::exp(-1.0), 1e-3);
    EXPECT_NEAR(down[1919], std::exp(-5.0), 2e-4);
    for (std::size_t i = 1; i < down.size(); ++i)
        ASSERT_LT(down[i], down[i - 1]);

    // The ramp carries across blocks, and unmuting comes back the same way.
    monitor_ring_set_muted(ring.get(), false);
    auto up = gainCurve(ring.get(), 384);
    const double start = down.back();
    // The distance to 1.0 shrinks by the same factor on the way up: from about 0.0067, 384 frames
    // lead to about 0.635.
    EXPECT_NEAR(up[383], 1.0 - (1.0 - start) * std::exp(-1.0), 1e-3);

    // Zero frames leave the gain where it is.
    const float before = gainCurve(ring.get(), 1)[0];
    gainCurve(ring.get(), 0);
    // Exactly one step beyond the earlier value; had the empty block moved the gain, this would be
    // further along.
    EXPECT_FLOAT_EQ(gainCurve(ring.get(), 1)[0], before + (1.0f - before) * c);
}

TEST(MonitorRing, UnusableRateFallsBackToThe48kHzCoefficient)
{
    // A rate of 1.0 is positive and finite, yet it gets the fallback just like zero, negative and
    // NaN.
    const double rates[] = { 48000.0, 1.0, 0.0, -44100.0, std::numeric_limits<double>::quiet_NaN() };
    for (const double rate : rates) {
        SCOPED_TRACE(rate);
        auto ring = makeRing(1024, 0);
        EXPECT_FLOAT_EQ(gainCurve(ring.get(), 1, rate)[0], 0.0026007787661767034f);
    }
    auto ring = makeRing(1024, 0);
    // A usable rate scales the step: 8 ms at 96 kHz are 768 frames, so one step is about half as
    // large.
    EXPECT_FLOAT_EQ(gainCurve(ring.get(), 1, 96000.0)[0], static_cast<float>(1.0 - std::exp(-1.0 / 768.0)));
}

TEST(MonitorRing, StatusKeepsFirstReportUntilTaken)
{
    struct Case {
        std::vector<std::int32_t> reports;
        std::int32_t expected;
    };
    // Zero means nothing to report: it neither takes the place of a first report nor erases one
    // already held.
    const Case cases[] = {
        { {}, 0 },
        { { 0 }, 0 },
        { { 0, -50 }, -50 },
        { { -50, -10863 }, -50 },
        { { -50, 0, 1 }, -50 },
    };
    for (const auto& c : cases) {
        auto ring = makeRing(1024, 0);
        for (const auto s : c.reports)
            monitor_ring_report_status(ring.get(), s);
        EXPECT_EQ(monitor_ring_take_status(ring.get()), c.expected);
        EXPECT_EQ(monitor_ring_take_status(ring.get()), 0);
        // Taking the status frees the place, so a later report is held again.
        monitor_ring_report_status(ring.get(), -10863);
        EXPECT_EQ(monitor_ring_take_status(ring.get()), -10863);
    }
}

TEST(MonitorRing, ResetEmptiesEverythingButMuteAndTarget)
{
    auto ring = makeRing(1024, 300);
    monitor_ring_set_muted(ring.get(), true);
    auto loud = Block::samples({ 1.0f }, { 1.0f });
    monitor_ring_write(ring.get(), loud.left.data(), loud.right.data(), 1);
    // Together with the loud frame this fills all 1024 places, so the next write has to be
    // refused. The first read then cuts the fill to 300, the second empties it, and the third
    // underruns: every counter is non-zero before the reset.
    writeNumbered(ring.get(), 0, 1023);
    monitor_ring_write(ring.get(), loud.left.data(), loud.right.data(), 1); // overrun
    Output out(300);
    out.read(ring.get()); // resync
    out.read(ring.get()); // delivers
    Output starve(600);
    starve.read(ring.get()); // underrun
    monitor_ring_report_status(ring.get(), -50);

    monitor_ring_reset(ring.get());
    EXPECT_EQ(monitor_ring_buffered_frames(ring.get()), 0u);
    EXPECT_EQ(monitor_ring_target_frames(ring.get()), 300u);
    EXPECT_EQ(monitor_ring_underruns(ring.get()), 0u);
    EXPECT_EQ(monitor_ring_overruns(ring.get()), 0u);
    EXPECT_EQ(monitor_ring_take_status(ring.get()), 0);
    const auto peaks = monitor_ring_take_peaks(ring.get());
    EXPECT_EQ(peaks.left_peak, 0.0f);
    EXPECT_FALSE(peaks.left_clipped);
    EXPECT_FALSE(peaks.right_clipped);
    // Had the reset dropped the mute, 16 steps would already have raised the gain to about 0.04.
    EXPECT_EQ(gainCurve(ring.get(), 16).back(), 0.0f); // still muted, from gain 0

    // Fresh indices: priming starts over from frame 0 of the new stream.
    writeNumbered(ring.get(), 5000, 300);
    Output fresh(300);
    // Exactly 300 frames are enough, so the target of 300 still governs priming after the reset.
    ASSERT_EQ(fresh.read(ring.get()), 300u);
    EXPECT_TRUE(fresh.numberedFrom(5000));
}
