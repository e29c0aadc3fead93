/*
 * Checks the waveform view's arithmetic against worked numbers, without painting anything. Frames
 * map to points and back through the visible range and the view's width. Trims and boundaries are
 * read from a saved side overlaid with a transient drag state, which leaves the side itself
 * unchanged. The remaining tests pin the limits used for image width, wheel zoom, flag placement
 * and view height. Most tests loop over a local table of cases, so a changed constant or rounding
 * rule shows up as the row that broke.
 */
#include "capture/waveform/waveform_geometry.h"

#include "capture/model/capture_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quorvel;
using quorvel::testing::masterOf;
using quorvel::testing::sideOf;

namespace {

// Converting NaN to an integer is undefined in C++, and ordered comparisons with it are false, so
// a plain clamp can let it through. The mapping and the pixel width must both settle it before
// their conversion.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct FrameCase {
    FrameRegion visible;
    double width;
    double x;
    std::int64_t frame;
};

// A point becomes lower + trunc(fraction × length), with x first held within 0 and the width. The
// divisor is at least 1, so in a view 0.5 wide the right edge reaches only the middle, 1500. With
// one frame across 300 points, x 299 gives 0.997, which truncates to 0, and only x 300 reaches the
// upper bound.
TEST(WaveformMappingTest, PointsToFramesStayInsideTheVisibleRange)
{
    const FrameCase cases[] = {
        {{1000, 2000}, 500, 0, 1000},
        {{1000, 2000}, 500, 250, 1500},
        {{1000, 2000}, 500, 500, 2000},
        {{1000, 2000}, 500, -5, 1000},      // left of the view
        {{1000, 2000}, 500, 540, 2000},     // W + 40
        {{1000, 2000}, 500, kNaN, 1000},    // undefined counts as the left edge
        {{1000, 2000}, 0.5, 0.25, 1250},    // below 1 point x is the fraction itself
        {{1000, 2000}, 0.5, 0.5, 1500},
        {{1000, 2003}, 0.5, 0.25, 1250},    // 1003 / 4 = 250.75, truncated
        {{7, 7}, 300, 150, 7},              // empty range: every click gives L
        {{7, 8}, 300, 299, 7},
        {{7, 8}, 300, 300, 8},
        {{0, 691'200'000}, 8192, 4096, 345'600'000},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.visible.lower << ".." << c.visible.upper << " w " << c.width << " x " << c.x);
        // The extra parentheses keep the commas inside the braces from being read as separate
        // macro arguments.
        EXPECT_EQ((WaveformMapping {c.visible, c.width}.frame(c.x)), c.frame);
    }
}

TEST(WaveformMappingTest, FramesToPointsAreNotClamped)
{
    // 1000 frames over 500 points is half a point a frame, so frame 500 lies 250 points left of
    // the view. Callers get such positions as they are and must decide themselves whether
    // something is in view.
    const WaveformMapping map {{1000, 2000}, 500};
    EXPECT_DOUBLE_EQ(map.x(1000), 0);
    EXPECT_DOUBLE_EQ(map.x(2000), 500);
    EXPECT_DOUBLE_EQ(map.x(500), -250);
    EXPECT_DOUBLE_EQ(map.x(3000), 1000);
    // A range of length 1 spans the whole width; an empty one divides by 1.
    EXPECT_DOUBLE_EQ((WaveformMapping {{7, 8}, 300}.x(8)), 300);
    EXPECT_DOUBLE_EQ((WaveformMapping {{7, 8}, 300}.x(7)), 0);
    EXPECT_DOUBLE_EQ((WaveformMapping {{7, 7}, 300}.x(9)), 600);
    // Deep zoom far into an hour at 192 kHz: exact enough to place a line on its pixel.
    const WaveformMapping deep {{691'000'000, 691'000'032}, 8192};
    // 8192 points over 32 frames is 256 points a frame, and the 16th frame lands on 4096.
    // Subtracting the lower bound before scaling keeps the numbers small at this depth.
    EXPECT_DOUBLE_EQ(deep.x(691'000'016), 4096);
    EXPECT_DOUBLE_EQ(deep.x(0), -691'000'000.0 * 256);
}

// Each edge is looked up in order: the drag's frame if that edge is being dragged, then the saved
// trim, then the default. The default is 0 for the start and the master's length for the end, or 0
// when there is no master.
TEST(WaveformTrimTest, DisplayedTrimsFollowADragOfTheirOwnEdgeOnly)
{
    CaptureSide side = sideOf(1, QStringLiteral("A"), 2);
    WaveformDragState idle;
    EXPECT_EQ(displayedTrimStart(side, idle), 0);
    EXPECT_EQ(displayedTrimEnd(side, idle), 0) << "no master";

    side.master = masterOf(5000);
    EXPECT_EQ(displayedTrimEnd(side, idle), 5000);
    side.trimStartFrame = 100;
    side.trimEndFrame = 4000;
    EXPECT_EQ(displayedTrimStart(side, idle), 100);
    EXPECT_EQ(displayedTrimEnd(side, idle), 4000);

    WaveformDragState startDrag;
    startDrag.draggedTrim = TrimEdge::start;
    startDrag.trimDragFrame = 250;
    EXPECT_EQ(displayedTrimStart(side, startDrag), 250);
    EXPECT_EQ(displayedTrimEnd(side, startDrag), 4000);

    WaveformDragState endDrag;
    endDrag.draggedTrim = TrimEdge::end;
    endDrag.trimDragFrame = 3000;
    EXPECT_EQ(displayedTrimStart(side, endDrag), 100);
    EXPECT_EQ(displayedTrimEnd(side, endDrag), 3000);

    // A drag that has not produced a frame yet shows the saved trim.
    WaveformDragState noFrame;
    noFrame.draggedTrim = TrimEdge::end;
    EXPECT_EQ(displayedTrimEnd(side, noFrame), 4000);
}

TEST(WaveformTrimTest, TrimEdgesReadAndWriteTheirRawValues)
{
    EXPECT_EQ(trimEdgeRawValue(TrimEdge::start), QStringLiteral("START"));
    EXPECT_EQ(trimEdgeRawValue(TrimEdge::end), QStringLiteral("END"));
    EXPECT_EQ(trimEdgeFromRawValue(QStringLiteral("END")), TrimEdge::end);
    EXPECT_EQ(trimEdgeFromRawValue(QStringLiteral("START")), TrimEdge::start);
    // Matching is case-sensitive, and unknown or empty text yields no edge instead of a default
    // one.
    EXPECT_FALSE(trimEdgeFromRawValue(QStringLiteral("start")));
    EXPECT_FALSE(trimEdgeFromRawValue(QString()));
}

TEST(WaveformEnvelopeTest, TheDetailDrawingIsShownOnlyWhenItCoversTheWholeView)
{
    std::optional<WaveformDrawing> detail = WaveformDrawing({1000, 3000}, 4, {{-0.5f, 0.5f}});
    std::optional<WaveformDrawing> overview = WaveformDrawing({0, 10'000}, 64, {{-0.5f, 0.5f}});
    struct Case {
        FrameRegion visible;
        bool detail;
    } cases[] = {
        {{1000, 3000}, true}, {{1500, 2500}, true}, {{999, 2500}, false}, {{1500, 3001}, false}, {{0, 10'000}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.visible.lower << ".." << c.visible.upper);
        // Addresses are compared, so the result must point into the optional passed in. It is
        // valid only as long as that optional keeps its drawing. Equal bounds count as covered,
        // while one frame outside on either side falls back to the overview.
        EXPECT_EQ(chooseEnvelope(detail, overview, c.visible), c.detail ? &*detail : &*overview);
    }
    // A detail drawing that covers part of the view is not used as a substitute when the overview
    // is absent.
    EXPECT_EQ(chooseEnvelope(detail, std::nullopt, {0, 10'000}), nullptr);
    EXPECT_EQ(chooseEnvelope(std::nullopt, std::nullopt, {0, 10'000}), nullptr);
}

// The result is ceil(width × scale) held within 64 and 8192: 733.5 × 1.25 = 916.875 gives 917, and
// 5000 × 2 is cut to 8192. Zero, negative and undefined widths give the minimum, so an image can
// always be allocated.
TEST(WaveformPixelsTest, TheRenderingWidthIsTheCeilingInDevicePixelsWithinItsLimits)
{
    struct Case {
        double width;
        double scale;
        int pixels;
    } cases[] = {
        {63.2, 1, 64}, {10, 2, 64}, {64.01, 1, 65}, {1100, 1, 1100}, {1100, 2, 2200}, {733.5, 1.25, 917},
        {4096, 2, 8192}, {5000, 2, 8192}, {0, 2, 64}, {kNaN, 1, 64}, {-30, 1, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " @ " << c.scale);
        EXPECT_EQ(waveformPixelsFor(c.width, c.scale), c.pixels);
    }
}

// The factor is 2^(−d / 240), with the result held within 0.5 and 2. A movement of 120 gives
// 2^(−0.5), and equal movements in opposite directions cancel out, as 12 and −12 do.
TEST(WaveformScrollTest, ZoomFactorsOfTheWheelStayWithinHalfAndDouble)
{
    struct Case {
        double d;
        double factor;
    } cases[] = {
        {12, std::exp2(-0.05)}, {-12, std::exp2(0.05)}, {0, 1}, {120, std::sqrt(0.5)}, {239.9, std::exp2(-239.9 / 240)},
        {240, 0.5}, {5000, 0.5}, {-240, 2.0}, {-240.5, 2.0}, {-1e9, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.d);
        EXPECT_DOUBLE_EQ(scrollZoomFactor(c.d), c.factor);
    }
    EXPECT_NEAR(scrollZoomFactor(12), 0.966, 0.0005);
}

TEST(WaveformScrollTest, TheLargerMovementChoosesTheAxisAndATieZooms)
{
    // Only magnitudes count, and horizontal needs a strictly larger one: −5 against 4 scrolls, 3
    // against −3 zooms.
    EXPECT_EQ(scrollAxisFor(5, 1), ScrollAxis::horizontal);
    EXPECT_EQ(scrollAxisFor(-5, 4), ScrollAxis::horizontal);
    EXPECT_EQ(scrollAxisFor(1, -5), ScrollAxis::vertical);
    EXPECT_EQ(scrollAxisFor(3, -3), ScrollAxis::vertical);
    EXPECT_EQ(scrollAxisFor(0, 0), ScrollAxis::vertical);
}

TEST(WaveformLayoutTest, FlagsStayInsideTheViewWhileTheirLinesStayPut)
{
    // The arguments are the wanted centre, the view's width and half the item's width: 499 becomes
    // 500 − 22 = 478. In a view 40 wide the upper limit, 18, falls below the lower one, so the
    // lower must be applied last; std::clamp is undefined for such crossed limits.
    EXPECT_DOUBLE_EQ(keptInside(3, 500, 22), 22);
    EXPECT_DOUBLE_EQ(keptInside(250, 500, 22), 250);
    EXPECT_DOUBLE_EQ(keptInside(499, 500, 22), 478);
    EXPECT_DOUBLE_EQ(keptInside(30, 40, 22), 22) << "narrower than a flag: the lower limit wins";
    EXPECT_DOUBLE_EQ(keptInside(0, 40, 8), 8);
}

// The height is what remains after the fixed parts, but at least 80. The first deduction grows
// from 176 to 200 once 340 is available, so the height drops from 81 to 80 there. A marker takes
// 56 more and a banner 80: 600 − 200 − 82 − 56 − 80 = 182.
TEST(WaveformLayoutTest, TheWaveformTakesWhatTheControlsLeave)
{
    struct Case {
        double available;
        bool marker;
        bool banner;
        double height;
    } cases[] = {
        {300, false, false, 80},       // 300 − 176 − 82 = 42
        {300, true, false, 80},
        {339, false, false, 81},       // 339 − 176 − 82
        {340, false, false, 80},       // 340 − 200 − 82 = 58
        {600, false, false, 318},
        {600, true, false, 262},
        {600, false, true, 238},
        {600, true, true, 182},
        {800, true, true, 382},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.available << " marker " << c.marker << " banner " << c.banner);
        EXPECT_DOUBLE_EQ(waveformHeightFor(c.available, c.marker, c.banner), c.height);
    }
}

TEST(WaveformDragTest, ABoundaryPreviewMovesTheDraggedEdgeWithinItsRange)
{
    CaptureSide side = sideOf(1, QStringLiteral("A"), 3);
    side.master = masterOf(10'000);
    // Each pair is the end of one track, then the start of the next. The second boundary has both
    // at 6000, so it adds no gap region below.
    side.markers = {{3000, 3500}, {6000, 6000}};
    WaveformDragState drag;
    EXPECT_EQ(boundaryPreview(side, drag), side);
    drag.draggedIndex = 0;
    drag.draggedEdge = CaptureBoundaryEdge::start;
    drag.dragFrame = 9000; // beyond the next boundary's end
    const CaptureSide preview = boundaryPreview(side, drag);
    // The dragged start stops one frame short of the next boundary's end, 6000 − 1, which keeps
    // the boundaries in order and leaves the track between them at least one frame.
    EXPECT_EQ(preview.markers[0].startFrame, 5999);
    EXPECT_EQ(preview.gapRegions(), (std::vector<FrameRegion> {{3000, 5999}}));
    EXPECT_EQ(side.markers[0].startFrame, 3500) << "the saved side is never touched";
}

} // namespace
