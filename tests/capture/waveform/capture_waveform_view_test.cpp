/*
 * Checks what clicks, double clicks and drags on the waveform view do to the review position, the
 * selection, the boundaries and the trims. The world sends the mouse events, records each preview
 * the view reports and counts the saves. A flag or handle drag sends previews while it moves,
 * saves once at the release and then reports an empty preview; one that is cut off by hiding the
 * view or by a busy model saves nothing. Unzoomed, one of the 400 points stands for 100 frames,
 * and the side starts with one boundary from 12 000 to 16 000.
 */
#include "waveform_world.h"

#include "support/capture_view_model_test_access.h"

#include <QMenu>
#include <QSignalSpy>

using namespace quorvel;
using namespace quorvel::test;

namespace {

class WaveformViewTest : public ::testing::Test {
protected:
    // Returns a copy, so a test can keep the side as it was and compare it after the events.
    CaptureSide saved() const { return *c.selectedSide(); }

    WaveformWorld world;
    CaptureViewModel& c = world.c;
    CaptureWaveformEditor& e = c.waveformEditor();
};

TEST_F(WaveformViewTest, AClickMovesTheReviewPositionAndClearsTheSelection)
{
    ASSERT_EQ(e.visibleRange(), (FrameRegion {0, kWaveformFrames}));
    e.setWaveformSelection(1000, 2000);
    world.click({250, 100});
    EXPECT_EQ(e.playhead(), 25'000);
    EXPECT_FALSE(e.waveformSelection());
    EXPECT_EQ(saved().markers.size(), 1u);

    // Zoomed in, a click maps into the visible range only.
    e.zoom(0.25, 0.5);
    const FrameRegion visible = e.visibleRange();
    world.click({100, 60});
    // x 100 is a quarter of the 400 points, so the playhead lands a quarter into the visible
    // range, not at frame 10 000.
    EXPECT_EQ(e.playhead(), visible.lower + (visible.upper - visible.lower) / 4);
    EXPECT_EQ(world.saves, 0);
}

TEST_F(WaveformViewTest, ADoubleClickAddsABoundaryUnlessTheModelIsBusy)
{
    world.doubleClick({300, 100});
    ASSERT_EQ(saved().markers.size(), 2u);
    // A new boundary starts and ends on the same frame and so cuts nothing. It comes second
    // because 30 000 lies after the existing one.
    EXPECT_EQ(saved().markers[1], (CaptureBoundary {30'000, 30'000}));
    EXPECT_EQ(e.selectedMarker(), 1);
    EXPECT_EQ(e.selectedMarkerEdge(), CaptureBoundaryEdge::start);
    EXPECT_EQ(world.w.manifestOnDisk().project.sides[0].markers.size(), 2u) << "saved at once";

    e.setWaveformSelection(1000, 2000);
    CaptureViewModelTestAccess::setExporting(c, true);
    world.doubleClick({350, 100});
    EXPECT_EQ(saved().markers.size(), 2u);
    EXPECT_FALSE(e.waveformSelection()) << "the selection is still cleared";
    CaptureViewModelTestAccess::setExporting(c, false);
}

TEST_F(WaveformViewTest, InAddOnClickModeAClickAddsABoundaryAndWhileBusyOnlyClearsTheSelection)
{
    e.setAddMarkersOnClick(true);
    world.click({50, 100});
    ASSERT_EQ(saved().markers.size(), 2u);
    // The boundaries are kept in order of their frames: 5000 lies before 12 000, so the new one
    // takes index 0 and the old one moves up.
    EXPECT_EQ(saved().markers[0], (CaptureBoundary {5000, 5000}));
    EXPECT_EQ(e.playhead(), 0) << "no seek in this mode";

    CaptureViewModelTestAccess::setExporting(c, true);
    e.setWaveformSelection(std::optional<FrameRegion>(FrameRegion {1000, 2000}));
    world.click({350, 100});
    EXPECT_EQ(saved().markers.size(), 2u);
    EXPECT_FALSE(e.waveformSelection());

    // With the mode off, a busy model still moves the review position.
    e.setAddMarkersOnClick(false);
    world.click({350, 100});
    // Only adding is blocked by the export; seeking changes nothing in the project.
    EXPECT_EQ(e.playhead(), 35'000);
    CaptureViewModelTestAccess::setExporting(c, false);
}

TEST_F(WaveformViewTest, ADragOfThreePointsSelectsFromItsStartToThePointer)
{
    world.press({100, 60});
    world.move({102, 60});
    EXPECT_FALSE(e.waveformSelection()) << "two points start no selection";
    world.move({200, 60});
    EXPECT_EQ(e.waveformSelection(), (FrameRegion {10'000, 20'000}));
    world.move({60, 60}); // back past the start: ordered by the model
    // The start of the drag stays fixed at 10 000. With the pointer at 6000 it becomes the upper
    // end, and at the release below the lower one again.
    EXPECT_EQ(e.waveformSelection(), (FrameRegion {6000, 10'000}));
    world.release({450, 60}); // beyond the view: its end
    EXPECT_EQ(e.waveformSelection(), (FrameRegion {10'000, kWaveformFrames}));
    EXPECT_EQ(e.playhead(), 0) << "a drag is no click";
}

TEST_F(WaveformViewTest, DraggingAFlagPreviewsEveryStepAndSavesOnceAtTheEnd)
{
    // The start flag of the boundary sits on the top edge at x 160.
    world.press({160, 10});
    world.move({161, 10});
    EXPECT_TRUE(world.previews.empty()) << "one point is no drag";
    world.move({190, 10});
    world.move({230, 10});
    ASSERT_EQ(world.previews.size(), 2u);
    // The flag moves with the pointer: 30 points right of 160 are 3000 frames, so 16 000 becomes
    // 19 000.
    EXPECT_EQ(world.previews[0]->markers[0].startFrame, 19'000);
    EXPECT_EQ(world.previews[1]->markers[0].startFrame, 23'000);
    EXPECT_EQ(world.view->dragState().dragFrame, 23'000);
    EXPECT_EQ(e.selectedMarker(), 0);
    EXPECT_EQ(e.selectedMarkerEdge(), CaptureBoundaryEdge::start);
    EXPECT_EQ(world.saves, 0) << "nothing is saved while dragging";
    EXPECT_EQ(saved().markers[0].startFrame, 16'000);

    world.release({230, 10});
    EXPECT_EQ(world.saves, 1);
    EXPECT_EQ(saved().markers[0], (CaptureBoundary {12'000, 23'000}));
    EXPECT_EQ(world.w.manifestOnDisk().project.sides[0].markers[0].startFrame, 23'000);
    // The empty preview tells listeners to show the saved side again.
    EXPECT_EQ(world.previews.back(), std::nullopt);
    EXPECT_EQ(world.view->dragState(), WaveformDragState {});
}

TEST_F(WaveformViewTest, AFlagDragStopsAtTheEdgesAllowedRange)
{
    // The end flag (bottom edge, x 120) cannot pass its own start at 16 000 nor the trim start.
    world.drag({120, 190}, {{125, 190}, {390, 190}});
    EXPECT_EQ(saved().markers[0], (CaptureBoundary {16'000, 16'000}));
    // The first drag left both edges at 16 000, so the end flag now sits at x 160; pressing at the
    // bottom edge takes the end and not the start.
    world.drag({160, 190}, {{150, 190}, {-40, 190}});
    EXPECT_EQ(saved().markers[0].endFrame, 1) << "one frame after the side's start";
    // One save for each drag, however many moves it had.
    EXPECT_EQ(world.saves, 2);
}

TEST_F(WaveformViewTest, AClickOnAFlagSelectsItsEdgeAndMovesThereAndOnAHandleClearsTheSelection)
{
    world.press({120, 190});
    world.move({121, 190});
    // One point of travel is still a click. The playhead goes to 12 000, while the pointer stands
    // at 12 100.
    world.release({121, 190});
    EXPECT_EQ(e.selectedMarker(), 0);
    EXPECT_EQ(e.selectedMarkerEdge(), CaptureBoundaryEdge::end);
    EXPECT_EQ(e.playhead(), 12'000) << "the saved frame, not the pointer's";
    EXPECT_TRUE(world.previews.empty());

    // The END handle sits at the bottom right; its saved frame is the master's end.
    world.click({390, 190});
    EXPECT_EQ(e.selectedMarker(), std::nullopt);
    // The click at x 390 would mean frame 39 000; the handle's own frame, 40 000, is used instead.
    EXPECT_EQ(e.playhead(), kWaveformFrames);
}

TEST_F(WaveformViewTest, TrimHandlesClampToTheirRangeAndCommitOnce)
{
    // END dragged left past the boundary's start stops one frame after it.
    world.drag({390, 190}, {{380, 190}, {20, 190}});
    // The pointer ends at frame 2000, but the trim end has to stay after the boundary's start at
    // 16 000.
    EXPECT_EQ(saved().trimEndFrame, 16'001);
    ASSERT_GE(world.previews.size(), 2u);
    // The last entry is the empty preview sent at the release, so the one before it holds the
    // final step. It already shows the clamped value, equal to what was saved.
    EXPECT_EQ(world.previews[world.previews.size() - 2]->trimEndFrame, 16'001);
    EXPECT_EQ(world.previews.back(), std::nullopt);
    EXPECT_EQ(world.saves, 1);

    // The track-1 flag drags the trim start, up to one frame before the first boundary's end.
    world.drag({4, 10}, {{10, 10}, {300, 10}});
    // x 300 would be frame 30 000. The first boundary ends at 12 000, and the limit lies one frame
    // before that.
    EXPECT_EQ(saved().trimStartFrame, 11'999);
    EXPECT_EQ(world.saves, 2);
}

TEST_F(WaveformViewTest, ADragReleasedWhileBusyCommitsNothingAndWithdrawsThePreview)
{
    const CaptureSide before = saved();
    world.press({390, 190});
    world.move({300, 190});
    // The first drag is under way when the export begins, the second is tried while it runs;
    // neither may leave a trace in the side.
    CaptureViewModelTestAccess::setExporting(c, true);
    world.release({300, 190});
    world.press({160, 10});
    world.move({200, 10});
    world.release({200, 10});
    CaptureViewModelTestAccess::setExporting(c, false);
    EXPECT_EQ(saved(), before);
    EXPECT_EQ(world.saves, 0);
    EXPECT_EQ(world.previews.back(), std::nullopt);
    EXPECT_EQ(world.view->dragState(), WaveformDragState {});
}

TEST_F(WaveformViewTest, HidingTheViewInTheMiddleOfADragWithdrawsThePreview)
{
    world.press({160, 10});
    world.move({200, 10});
    ASSERT_TRUE(world.previews.back());
    world.view->hide();
    EXPECT_EQ(world.previews.back(), std::nullopt);
    EXPECT_EQ(world.view->dragState(), WaveformDragState {});
    EXPECT_EQ(world.saves, 0);
}

TEST_F(WaveformViewTest, TheFlagMenuMovesToTheCursorRestoresTheGapAndDeletes)
{
    // The review position of 20 000 lies beyond the boundary's start at 16 000, so setting the end
    // there has to be cut back to 16 000.
    c.reviewPlayback().play(20'000);
    std::unique_ptr<QMenu> menu(world.view->makeBoundaryMenu(0, CaptureBoundaryEdge::end, nullptr));
    const auto actions = menu->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("Set end at cursor"));
    EXPECT_EQ(actions[1]->text(), QStringLiteral("Restore gap to previous track"));
    EXPECT_EQ(actions[2]->text(), QStringLiteral("Delete boundary"));
    EXPECT_TRUE(actions[1]->isEnabled());
    actions[0]->trigger(); // clamped to the edge's own start
    EXPECT_EQ(saved().markers[0], (CaptureBoundary {16'000, 16'000}));

    // A new menu is built for the changed boundary, since whether its actions are enabled depends
    // on the gap that has just closed.
    std::unique_ptr<QMenu> again(world.view->makeBoundaryMenu(0, CaptureBoundaryEdge::start, nullptr));
    EXPECT_EQ(again->actions()[0]->text(), QStringLiteral("Set start at cursor"));
    EXPECT_FALSE(again->actions()[1]->isEnabled()) << "no gap left";
    again->actions()[2]->trigger();
    EXPECT_TRUE(saved().markers.empty());
    EXPECT_EQ(e.selectedMarker(), std::nullopt);
}

TEST_F(WaveformViewTest, TheRenderingWidthFollowsTheViewInDevicePixelsAndOnlyChangesRefresh)
{
    EXPECT_EQ(e.waveformWidth(), 400) << "taken when shown";
    QSignalSpy loading(&e, &CaptureWaveformEditor::isLoadingWaveformChanged);
    world.view->updateWaveformPixels(400, 1);
    // 399.2 is rounded up to 400 pixels, the width already in use, so no new rendering starts.
    world.view->updateWaveformPixels(399.2, 1);
    EXPECT_EQ(loading.count(), 0) << "an unchanged width renders nothing";
    world.view->updateWaveformPixels(5000, 2);
    // 5000 points at two pixels each would be 10 000; the width is capped at 8192.
    EXPECT_EQ(e.waveformWidth(), 8192);
    EXPECT_TRUE(e.isLoadingWaveform());
    // The wide rendering has to finish before the view is resized, so that the two do not overlap.
    ASSERT_TRUE(world.settle());
    world.view->setFixedSize(500, 200);
    // The resize reaches the view through the event loop, and only then is the new width taken
    // over.
    QCoreApplication::processEvents();
    EXPECT_EQ(e.waveformWidth(), 500);
}

} // namespace
