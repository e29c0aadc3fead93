/*
 * Drives the waveform view with mouse, key and wheel events and checks focus, the Space shortcut
 * and scroll gestures. Events enter through the window or the view, its interaction object turns
 * them into changes on the editor, and the editor's visible range, playhead and playing state show
 * the result. The delay that ends a gesture runs on a clock the tests advance by hand, so its end
 * can be hit to the millisecond. The view is 400 points wide over 40 000 frames, so one point
 * stands for 100 frames until a test zooms.
 */
#include "waveform_world.h"

#include "support/capture_view_model_test_access.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

class WaveformInteractionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The callback counts and still passes the call on to refreshWaveform, so a test can tell
        // one refresh from two while the editor gets its refresh as well.
        world.view->interaction().setGestureEndRefresh([this] {
            ++refreshes;
            e.refreshWaveform();
        });
    }

    void focusView() { world.click({250, 60}); }
    std::int64_t length() const { return e.visibleRange().upper - e.visibleRange().lower; }

    // The world must stay the first member: c and e are references bound through it during
    // construction, in the order of declaration.
    WaveformWorld world;
    CaptureViewModel& c = world.c;
    CaptureWaveformEditor& e = c.waveformEditor();
    int refreshes = 0;
};

TEST_F(WaveformInteractionTest, AClickInsideTakesTheFocusAndOneElsewhereGivesItBack)
{
    EXPECT_FALSE(world.view->hasFocus());
    world.click({200, 60});
    EXPECT_TRUE(world.view->hasFocus());
    // x 200 of 400 points is half of 40 000 frames.
    EXPECT_EQ(e.playhead(), 20'000) << "the click still reached the view";
    // The event goes to the window, not to the other widget, so the point has to be mapped into
    // window coordinates first.
    QTest::mouseClick(world.handle(), Qt::LeftButton, {}, world.other->mapTo(&world.window, QPoint(5, 5)));
    EXPECT_FALSE(world.view->hasFocus());
    world.click({200, 60}, Qt::RightButton);
    EXPECT_TRUE(world.view->hasFocus()) << "any button focuses";
    // A press on a part of the window that takes no focus gives it back as well.
    ASSERT_EQ(world.window.childAt(1, 1), nullptr);
    QTest::mouseClick(world.handle(), Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_FALSE(world.view->hasFocus());
    world.click({200, 60});
    EXPECT_TRUE(world.view->hasFocus());

    // While the model is busy a click inside gives the focus back.
    CaptureViewModelTestAccess::setExporting(c, true);
    world.click({200, 60});
    EXPECT_FALSE(world.view->hasFocus());
    CaptureViewModelTestAccess::setExporting(c, false);
}

TEST_F(WaveformInteractionTest, SpaceTogglesPlaybackOnlyUnderItsGuards)
{
    focusView();
    ASSERT_TRUE(world.view->hasFocus());
    QTest::keyClick(world.view, Qt::Key_Space);
    EXPECT_TRUE(e.isPlaying());
    // A held key's repeats change nothing.
    QTest::keyEvent(QTest::Press, world.view, Qt::Key_Space, Qt::NoModifier, -1);
    // The event is built by hand because its last argument marks it as an auto-repeat. Playback is
    // already stopped by the press above, so a repeat that got through would show up as playing
    // again.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
    QApplication::sendEvent(world.view, &repeat);
    EXPECT_FALSE(e.isPlaying()) << "the first press toggled";
    QApplication::sendEvent(world.view, &repeat);
    EXPECT_FALSE(e.isPlaying()) << "its repeats did not";

    struct Case {
        Qt::KeyboardModifiers modifiers;
        bool toggles;
    } cases[] = {
        {Qt::ShiftModifier, false}, {Qt::ControlModifier, false}, {Qt::AltModifier, false},
        {Qt::MetaModifier, false}, {Qt::KeypadModifier, true},
    };
    // Each row is compared with the state just before it, as the keypad row flips playback and
    // leaves it running. That is also the state in which Return is tried below.
    for (const Case& k : cases) {
        SCOPED_TRACE(int(k.modifiers));
        const bool before = e.isPlaying();
        QTest::keyClick(world.view, Qt::Key_Space, k.modifiers);
        EXPECT_EQ(e.isPlaying(), k.toggles ? !before : before);
    }
    const bool before = e.isPlaying();
    QTest::keyClick(world.view, Qt::Key_Return);
    EXPECT_EQ(e.isPlaying(), before);
}

TEST_F(WaveformInteractionTest, SpaceDoesNothingWhenTheViewCannotInteract)
{
    focusView();
    // Another side selected, a sheet open, a busy model: each keeps Space from playing.
    const std::vector<std::function<void(bool)>> blockers {
        [this](bool on) { c.setSelectedSideID(on ? c.document()->project.sides[1].id : c.document()->project.sides[0].id); },
        [this](bool on) { c.sideMasterChanges().setShowsRecordingVersions(on); },
        [this](bool on) { c.setShowsMetadataEditor(on); },
        [this](bool on) { CaptureViewModelTestAccess::setExporting(c, on); },
    };
    // Each blocker is lifted before the next one is set, so a failure belongs to the one index in
    // the trace.
    for (std::size_t i = 0; i < blockers.size(); ++i) {
        SCOPED_TRACE(i);
        blockers[i](true);
        QTest::keyClick(world.view, Qt::Key_Space);
        EXPECT_FALSE(e.isPlaying());
        blockers[i](false);
    }
    // Without the focus nothing plays either.
    QTest::mouseClick(world.handle(), Qt::LeftButton, {}, world.other->mapTo(&world.window, QPoint(5, 5)));
    QTest::keyClick(world.view, Qt::Key_Space);
    EXPECT_FALSE(e.isPlaying());
    // The counter-check: with the blockers lifted and the focus back, the same key plays. Without
    // it the test would also pass if Space never worked here. The last key press stops playback
    // again.
    focusView();
    QTest::keyClick(world.view, Qt::Key_Space);
    EXPECT_TRUE(e.isPlaying());
    QTest::keyClick(world.view, Qt::Key_Space);
}

TEST_F(WaveformInteractionTest, AWheelLineZoomsAtThePointerAndAPreciseSideSwipeSlides)
{
    // The frame under x 100 is 10 000. The new length is 40 000 × 2^(−0.05) = 38 637, and a
    // quarter of it must stay left of the pointer, so the lower end is 10 000 − 9659 = 341.
    EXPECT_TRUE(world.wheel({100, 60}, {}, {0, 120}));
    EXPECT_EQ(e.visibleRange(), (FrameRegion {341, 341 + 38'637})) << "2^(−0.05) with the frame under x 100 kept";
    EXPECT_TRUE(e.isPanningWaveform());

    // The slide below needs room on the right. At 341 to 38 978 only 1022 frames are left there,
    // while a tenth of the length would be 3864, so the range is narrowed first.
    e.zoom(0.25, 0.5);
    const FrameRegion zoomed = e.visibleRange();
    EXPECT_TRUE(world.wheel({200, 60}, {-40, 0}, {}, Qt::ScrollBegin));
    const std::int64_t step = std::llround(0.1 * double(length())); // 40 of 400 points
    EXPECT_EQ(e.visibleRange(), (FrameRegion {zoomed.lower + step, zoomed.upper + step}));

    // An inverted device zooms the other way for the same movement.
    const std::int64_t before = length();
    EXPECT_TRUE(world.wheel({200, 60}, {0, 240}, {}, Qt::ScrollBegin, true));
    // The inverted 240 points double the length; the whole side is the upper limit.
    EXPECT_EQ(length(), std::min<std::int64_t>(before * 2, kWaveformFrames));
}

TEST_F(WaveformInteractionTest, AGestureKeepsItsAxisThroughMomentumAndAPhaselessWheelChoosesPerEvent)
{
    e.zoom(0.25, 0.5);
    const std::int64_t zoomedLength = length();
    // The first event is mostly sideways and fixes the axis. The next two are mostly vertical and
    // would zoom if each event were judged by itself, so an unchanged length shows that the axis
    // held.
    world.wheel({200, 60}, {-40, 5}, {}, Qt::ScrollBegin);
    world.wheel({200, 60}, {2, 30}, {}, Qt::ScrollUpdate);
    world.wheel({200, 60}, {0, 50}, {}, Qt::ScrollMomentum);
    EXPECT_EQ(length(), zoomedLength) << "still sliding";
    EXPECT_EQ(world.view->interaction().scrollAxis(), ScrollAxis::horizontal);

    // The next gesture chooses again.
    world.wheel({200, 60}, {0, 30}, {}, Qt::ScrollBegin);
    EXPECT_LT(length(), zoomedLength);
    EXPECT_EQ(world.view->interaction().scrollAxis(), ScrollAxis::vertical);

    // A plain wheel has no phases: each notch decides for itself.
    const FrameRegion before = e.visibleRange();
    world.wheel({200, 60}, {}, {120, 0});
    EXPECT_EQ(length(), before.upper - before.lower);
    EXPECT_NE(e.visibleRange(), before);
    world.wheel({200, 60}, {}, {0, -120});
    EXPECT_GT(length(), before.upper - before.lower);
}

TEST_F(WaveformInteractionTest, AGestureEndsWithExactlyOneFullRefresh)
{
    // Events 0.1 s apart: each one starts the 0.18 s again.
    for (int i = 0; i < 6; ++i) {
        world.wheel({200, 60}, {0, 6}, {}, i == 0 ? Qt::ScrollBegin : Qt::ScrollUpdate);
        world.w.clock->advance(100ms);
    }
    // The end arrives at 0.6 s, 0.1 s after the last movement. It restarts the delay too, which
    // moves the refresh from 0.68 s to 0.78 s; the 179 ms below stop one millisecond short of
    // that.
    world.wheel({200, 60}, {}, {}, Qt::ScrollEnd); // no movement: only the end moves on
    EXPECT_TRUE(world.view->interaction().isGestureEndPending());
    EXPECT_EQ(refreshes, 0);
    EXPECT_TRUE(e.isPanningWaveform());
    world.w.clock->advance(179ms);
    EXPECT_EQ(refreshes, 0) << "0.18 s after the last event, not the first";
    world.w.clock->advance(1ms);
    EXPECT_EQ(refreshes, 1);
    EXPECT_FALSE(e.isPanningWaveform());
    world.w.clock->advance(1s);
    EXPECT_EQ(refreshes, 1);
    EXPECT_FALSE(world.view->interaction().scrollAxis());
}

TEST_F(WaveformInteractionTest, LeavingTheViewEndsTheGestureAtOnceAndScrollingElsewhereChangesNothing)
{
    world.wheel({200, 60}, {0, 20}, {}, Qt::ScrollBegin);
    const FrameRegion zoomed = e.visibleRange();
    // The clock is not advanced before the checks, so this refresh comes from the event over the
    // other widget and not from the delay running out.
    world.wheel({5, 5}, {0, 20}, {}, Qt::ScrollUpdate, false, Qt::NoButton, world.other);
    EXPECT_EQ(refreshes, 1);
    EXPECT_FALSE(e.isPanningWaveform());
    EXPECT_EQ(e.visibleRange(), zoomed);

    // No gesture: scrolling over another widget costs nothing.
    for (int i = 0; i < 3; ++i)
        world.wheel({5, 5}, {}, {0, 120}, Qt::NoScrollPhase, false, Qt::NoButton, world.other);
    // Well past 0.18 s the count is still one: the delay of the abandoned gesture no longer fires,
    // and the events over the other widget started no new one.
    world.w.clock->advance(1s);
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(e.visibleRange(), zoomed);
    EXPECT_FALSE(world.view->interaction().isGestureEndPending());
}

TEST_F(WaveformInteractionTest, AWheelWithAButtonHeldIsSwallowedAndAnInactiveViewLetsItThrough)
{
    // True with an unchanged range means that the view took the event and did nothing with it; no
    // gesture was opened either.
    EXPECT_TRUE(world.wheel({200, 60}, {}, {0, 120}, Qt::NoScrollPhase, false, Qt::LeftButton));
    EXPECT_EQ(e.visibleRange(), (FrameRegion {0, kWaveformFrames}));
    EXPECT_FALSE(world.view->interaction().isGestureEndPending());

    // Showing the new project sheet is what makes the view inactive here; the same notch without a
    // button must then leave the range and the panning state alone.
    c.setShowsNewProject(true);
    world.wheel({200, 60}, {}, {0, 120});
    EXPECT_EQ(e.visibleRange(), (FrameRegion {0, kWaveformFrames}));
    EXPECT_FALSE(e.isPanningWaveform());
    c.setShowsNewProject(false);
}

} // namespace
