/*
 * Checks the functions that turn zoom, slide and slider requests into a visible range of frames,
 * using tables of inputs and exact expected results. The frame conversions come first, because the
 * rounding and clamping they pin down show again in the window results. Ordinary windows are mixed
 * with undefined, infinite and 64-bit values, where a double can no longer hold the exact frame
 * and a careless conversion would overflow.
 */
#include "capture/workflow/waveform_window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quorvel;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
// Half of the 64-bit range. Twice this as a double is exactly 2^63, one more than kMax, so such a
// result has to be clamped before it becomes an integer.
constexpr std::int64_t k62 = std::int64_t(1) << 62;

TEST(WaveformWindowFrames, ClampBeforeConvertingThenRound)
{
    struct Case {
        double x;
        std::int64_t lo, hi, rounded, truncated;
    };
    // Halves go away from zero: 2.5 gives 3 and -2.5 gives -3, where truncation gives 2 and -2. An
    // undefined value takes the lower bound.
    const Case cases[] = {
        {2.5, 0, 10, 3, 2},
        {-2.5, -10, 10, -3, -2},
        {2.4999, 0, 10, 2, 2},
        {9.7, 0, 9, 9, 9},
        {kNaN, -5, 5, -5, -5},
        {kInf, 0, 7, 7, 7},
        {-kInf, 0, 7, 0, 0},
        {1e19, 0, kMax, kMax, kMax},
        {9.3e18, 0, kMax, kMax, kMax}, // above 2^63: no conversion may see it
        {-1e300, std::numeric_limits<std::int64_t>::min(), 0, std::numeric_limits<std::int64_t>::min(),
            std::numeric_limits<std::int64_t>::min()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(roundedFrame(c.x, c.lo, c.hi), c.rounded) << c.x;
        EXPECT_EQ(truncatedFrame(c.x, c.lo, c.hi), c.truncated) << c.x;
    }
}

TEST(WaveformWindowZoom, KeepsTheCentreOrTheAnchorWithinTheLimits)
{
    struct Case {
        const char* name;
        FrameRegion visible;
        std::int64_t frames, playhead;
        double factor;
        // A fraction of the old window, held to 0...1; without one the zoom centres on the
        // playhead.
        std::optional<double> anchor;
        // With {1000, 1101} and anchor 0.25 the length 50.5 becomes 51, and the start 1025.25 -
        // 0.25 * 51 = 1012.5 becomes 1013.
        std::optional<FrameRegion> expected;
    };
    // The playhead is first held inside the old window: for {10'000, 20'000} and playhead 900'000
    // the centre is 20'000, so 5'000 frames start at 17'500. An anchored frame keeps its place: at
    // 0.25 frame 250'000 stays put, and the start is 250'000 - 0.25 * 500'000 = 125'000. Zooming
    // in stops at 32 frames, or at the present length if that is already shorter.
    const Case cases[] = {
        {"in around the playhead", {0, 1'000'000}, 1'000'000, 300'000, 0.5, {}, FrameRegion {50'000, 550'000}},
        {"in at a quarter", {0, 1'000'000}, 1'000'000, 300'000, 0.5, 0.25, FrameRegion {125'000, 625'000}},
        {"out to the whole side", {250'000, 750'000}, 1'000'000, 300'000, 2, {}, FrameRegion {0, 1'000'000}},
        {"playhead held inside the window", {10'000, 20'000}, 1'000'000, 900'000, 0.5, {}, FrameRegion {17'500, 22'500}},
        {"no shorter than 32", {1000, 1040}, 1'000'000, 0, 0.5, {}, FrameRegion {984, 1016}},
        {"a short window stays", {1000, 1020}, 1'000'000, 0, 0.5, {}, FrameRegion {990, 1010}},
        {"one frame of one", {0, 1}, 1, 0, 0.001, {}, FrameRegion {0, 1}},
        {"one frame zoomed out", {500, 501}, 1'000'000, 0, 10, {}, FrameRegion {495, 505}},
        {"halves away from zero: length", {0, 101}, 1000, 0, 0.5, {}, FrameRegion {0, 51}},
        {"halves away from zero: start", {1000, 1101}, 5000, 0, 0.5, 0.25, FrameRegion {1013, 1064}},
        {"undefined anchor is 0", {0, 1'000'000}, 1'000'000, 0, 0.5, kNaN, FrameRegion {0, 500'000}},
        {"anchor below 0", {0, 1'000'000}, 1'000'000, 0, 0.5, -kInf, FrameRegion {0, 500'000}},
        {"anchor above 1", {0, 1'000'000}, 1'000'000, 0, 0.5, kInf, FrameRegion {500'000, 1'000'000}},
        {"huge factor", {0, 1000}, 1'000'000, 0, 1e300, {}, FrameRegion {0, 1'000'000}},
        {"64-bit side in", {0, kMax}, kMax, 0, 0.5, {}, FrameRegion {0, k62}},
        {"64-bit side out", {0, k62}, kMax, 0, 2, {}, FrameRegion {0, kMax}},
        {"64-bit side anchored", {0, kMax}, kMax, 0, 0.5, 1.0, FrameRegion {kMax - k62, kMax}},
        {"factor 0", {0, 1000}, 1000, 0, 0, {}, std::nullopt},
        {"negative factor", {0, 1000}, 1000, 0, -2, {}, std::nullopt},
        {"infinite factor", {0, 1000}, 1000, 0, kInf, {}, std::nullopt},
        {"undefined factor", {0, 1000}, 1000, 0, kNaN, {}, std::nullopt},
        {"empty master", {0, 1}, 0, 0, 0.5, {}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zoomedWindow(c.visible, c.frames, c.playhead, c.factor, c.anchor), c.expected) << c.name;
}

TEST(WaveformWindowSlide, MovesByAFractionAndStopsAtTheEnds)
{
    struct Case {
        FrameRegion visible;
        std::int64_t frames;
        double fraction;
        std::optional<FrameRegion> expected;
    };
    // The fraction is of the window's length: 0.25 * 10 = 2.5 moves the start by 3. A finite 1e308
    // times 100'000 overflows to infinity and must still stop at the end, while a fraction that is
    // itself infinite or undefined gives no window.
    const Case cases[] = {
        {{0, 100'000}, 1'000'000, 0.25, FrameRegion {25'000, 125'000}},
        {{0, 100'000}, 1'000'000, -1, FrameRegion {0, 100'000}},
        {{0, 100'000}, 1'000'000, 100, FrameRegion {900'000, 1'000'000}},
        {{0, 100'000}, 1'000'000, 1e308, FrameRegion {900'000, 1'000'000}},
        {{500'000, 600'000}, 1'000'000, -1e308, FrameRegion {0, 100'000}},
        {{0, 10}, 100, 0.25, FrameRegion {3, 13}},
        {{10, 20}, 100, -0.25, FrameRegion {8, 18}},
        {{0, 1}, 1, 5, FrameRegion {0, 1}},
        {{0, k62}, kMax, 1e6, FrameRegion {kMax - k62, kMax}},
        {{0, 100}, 1000, kInf, std::nullopt},
        {{0, 100}, 1000, -kInf, std::nullopt},
        {{0, 100}, 1000, kNaN, std::nullopt},
        {{0, 1}, 0, 0.5, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(slidWindow(c.visible, c.frames, c.fraction), c.expected) << c.fraction;
}

TEST(WaveformWindowSlider, TruncatesThePositionWithinTheRoomLeft)
{
    struct Case {
        FrameRegion visible;
        std::int64_t frames;
        double position;
        FrameRegion expected;
    };
    // The position scales the frames left beside the window: 0.5 * 900'001 = 450'000.5 gives
    // 450'000, where rounding would give 450'001. The old start plays no part, only the old
    // length.
    const Case cases[] = {
        {{0, 100'000}, 1'000'001, 0.5, {450'000, 550'000}},
        {{0, 100'000}, 1'000'001, 1.5, {900'001, 1'000'001}},
        {{0, 100'000}, 1'000'001, kNaN, {0, 100'000}},
        {{300, 400}, 1000, -kInf, {0, 100}},
        {{0, 100}, 1000, kInf, {900, 1000}},
        {{0, 100}, 1000, 0.99999, {899, 999}},
        {{0, 1000}, 500, 0.7, {0, 1000}}, // no room: stays at the start
        {{0, 1}, kMax, 1, {kMax - 1, kMax}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(windowAtFraction(c.visible, c.frames, c.position), c.expected) << c.position;
}

} // namespace
