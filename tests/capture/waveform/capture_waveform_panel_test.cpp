/*
 * Checks the waveform panel as a whole: which of its two faces it shows, how it shares out its
 * height, and how labels, buttons, slider and menu follow the model. Each test builds a
 * PanelWorld, which opens a project, puts the panel into a shown window and waits for the waveform
 * to load. Changes then go in through the panel's controls, through mouse events on the window or
 * straight into the model, and are read back from the captions and the selected side. States such
 * as recording or exporting are set through the test access, so no device or export has to run.
 * Frames become clock text at 48 000 per second.
 */
#include "capture/waveform/capture_waveform_panel.h"
#include "capture/workflow/capture_clock_text.h"
#include "support/capture_view_model_test_access.h"

#include "support/widget_screenshot.h"
#include "ui/faceplate/faceplate_palette.h"
#include "ui/faceplate/faceplate_style.h"
#include "ui/faceplate/faceplate_symbols.h"
#include "ui/faceplate/level_meter_view.h"
#include "waveform_world.h"

#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QToolButton>

using namespace quorvel;
using namespace quorvel::test;

namespace {

// The panel for side A in a window of its own, as the capture window hosts it.
struct PanelWorld {
    // The project is opened before the panel exists, so the panel builds itself on a loaded side.
    // The height is set before the window is shown, and the constructor returns only after the
    // window is active and the loading has been waited for; tests can send mouse events at once.
    explicit PanelWorld(CaptureProject project = waveformProject(), double height = 640)
    {
        openWaveformProject(w, project);
        window.setPalette(FaceplatePalette::darkPalette());
        window.setAutoFillBackground(true);
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        panel = new CaptureWaveformPanel(c, &window);
        column->addWidget(panel);
        setHeight(height);
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        settle();
    }

    // The panel shares out its space by the height it is told, not just by the window's size, so
    // both are set together. Handling the events here lets the new layout take effect before a
    // test measures the view.
    void setHeight(double height)
    {
        panel->setAvailableHeight(height);
        window.resize(760, int(height));
        QCoreApplication::processEvents();
    }

    // Loading finishes through the event loop, so the loop keeps handling events and sleeps a
    // millisecond between rounds to leave time for the work. After 30 seconds it gives up and
    // returns false if the waveform is still loading, instead of hanging the test run.
    bool settle()
    {
        QDeadlineTimer deadline(30'000);
        while ((e.isLoadingWaveform() || e.pendingWaveformCount() > 0) && !deadline.hasExpired()) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(1ms);
        }
        QCoreApplication::processEvents();
        return !e.isLoadingWaveform();
    }

    CaptureWaveformView& view() const { return *panel->waveformView(); }
    // Turns a frame and a height inside the view into a point of the window, which is where the
    // mouse events are sent. The view's mapping is read on every call, so the point fits the range
    // visible at that moment; it is rounded to whole points, which costs some frames of accuracy.
    QPoint atFrame(std::int64_t frame, double y) const
    {
        return view().mapTo(&window, QPointF(view().mapping().x(frame), y).toPoint());
    }

    // The order matters at both ends. c and e are bound through w, so w comes first; and members
    // are destroyed in reverse, so the window takes its child panel down while the model still
    // exists.
    CaptureWorld w;
    CaptureViewModel& c = *w.capture;
    CaptureWaveformEditor& e = c.waveformEditor();
    QWidget window;
    CaptureWaveformPanel* panel = nullptr;
};

// Returns a standard project whose first side has been changed, so that a test spells out only
// what differs. The change happens before the project is opened, so the panel never sees the
// unchanged side.
CaptureProject withSideA(const std::function<void(CaptureSide&)>& change)
{
    CaptureProject p = waveformProject();
    change(p.sides.front());
    return p;
}

TEST(WaveformPanelTest, WithoutAFinishedMasterThePanelShowsTheSidesRecordingStatus)
{
    // The boundaries go together with the master, as they are positions in its audio.
    PanelWorld world(withSideA([](CaptureSide& a) { a.master.reset(); a.markers.clear(); }));
    CaptureWaveformPanel& panel = *world.panel;
    EXPECT_FALSE(panel.showsEditor());
    EXPECT_EQ(panel.titleLabel()->text(), QStringLiteral("Side waveform"));
    EXPECT_EQ(panel.trailingLabelView()->text(), QStringLiteral("Native resolution"));
    EXPECT_EQ(panel.statusLabel()->text(), QStringLiteral("Record this side to review its waveform."));
    EXPECT_FALSE(panel.leftMeter()->isVisible());

    CaptureViewModelTestAccess::setFinalizing(world.c, true);
    EXPECT_EQ(panel.statusLabel()->text(), QStringLiteral("Preparing audio…"));
    CaptureViewModelTestAccess::setFinalizing(world.c, false);

    CaptureViewModelTestAccess::setRecording(world.c, true);
    MeterReading loud;
    loud.levelDBFS = -6;
    loud.sessionPeakDBFS = -3;
    loud.isClipping = true;
    CaptureViewModelTestAccess::setLeftMeter(world.c, loud);
    EXPECT_EQ(panel.titleLabel()->text(), QStringLiteral("Recording original audio"));
    EXPECT_TRUE(panel.leftMeter()->isVisible());
    // Of the two meters only the left one draws the scale.
    EXPECT_TRUE(panel.leftMeter()->showsScale());
    EXPECT_FALSE(panel.rightMeter()->showsScale());
    EXPECT_EQ(panel.leftMeter()->reading(), loud);
    saveWidgetScreenshot(world.window, QStringLiteral("waveform-panel-recording"));
    // The meter's own actions reset the model's reading.
    emit panel.leftMeter()->releasePeak();
    emit panel.leftMeter()->clearClip();
    EXPECT_EQ(world.c.leftMeter().sessionPeakDBFS, MeterReading::floorDBFS);
    EXPECT_FALSE(world.c.leftMeter().isClipping);
    EXPECT_EQ(world.c.leftMeter().levelDBFS, -6);
    CaptureViewModelTestAccess::setRecording(world.c, false);
}

TEST(WaveformPanelTest, TheEditorGivesTheWaveformWhatTheControlsLeave)
{
    PanelWorld world(waveformProject(), 339);
    CaptureWaveformPanel& panel = *world.panel;
    EXPECT_TRUE(panel.showsEditor());
    EXPECT_EQ(panel.titleLabel()->text(), QStringLiteral("Waveform and boundaries"));
    EXPECT_FALSE(panel.trailingLabelView()->isVisible());
    // One point less than the next case, yet a taller waveform: the help text is hidden here and
    // its space goes to the view.
    EXPECT_EQ(world.view().height(), 81);
    EXPECT_FALSE(panel.helpLabel()->isVisible());

    world.setHeight(340);
    // At 700 the controls take 282 points, as 700 − 282 = 418. The same subtraction would leave 58
    // here, so the expected 80 shows that the waveform is not squeezed below a minimum.
    EXPECT_EQ(world.view().height(), 80);
    EXPECT_TRUE(panel.helpLabel()->isVisible());

    world.setHeight(700);
    EXPECT_EQ(world.view().height(), 418);
    // A selected index beyond the boundaries hides the section but still makes room for it.
    world.e.setSelectedMarker(5);
    // The section's room is 418 − 362 = 56 points. The side has a single boundary, so index 5
    // points at nothing.
    EXPECT_EQ(world.view().height(), 362);
    EXPECT_FALSE(panel.boundarySection()->isVisible());
}

TEST(WaveformPanelTest, AnInterruptedTakeShowsItsReasonAndCanBeAcceptedOnlyWithFrames)
{
    PanelWorld world(withSideA([](CaptureSide& a) {
        a.master->isComplete = false;
        a.master->interruption = QStringLiteral("The input device disappeared.");
    }));
    CaptureWaveformPanel& panel = *world.panel;
    EXPECT_TRUE(panel.bannerLabel()->isVisible());
    EXPECT_EQ(panel.bannerLabel()->text(), QStringLiteral("The input device disappeared."));
    // The third term, 80, is the room the banner takes; without it the view would get 640 − 282 =
    // 358 points instead of 278.
    EXPECT_EQ(world.view().height(), int(640 - 200 - 82 - 80));
    ASSERT_TRUE(panel.acceptButton()->isEnabled());
    panel.acceptButton()->click();
    EXPECT_TRUE(world.c.selectedSide()->master->isComplete);
    EXPECT_FALSE(panel.bannerLabel()->isVisible());

    // A take that holds no frames (as the model publishes it) has nothing to accept.
    CaptureDocument document = *world.c.document();
    CaptureMaster& master = *document.project.sides.front().master;
    master.isComplete = false;
    master.frameCount = 0;
    master.interruption.reset();
    document.project.sides.front().markers.clear();
    CaptureViewModelTestAccess::setDocument(world.c, document);
    EXPECT_EQ(panel.bannerLabel()->text(), QStringLiteral("Interrupted take. Review the audio before accepting it."));
    EXPECT_FALSE(panel.acceptButton()->isEnabled());
}

TEST(WaveformPanelTest, ControlsFollowTheModelAndAreDisabledWhileBusy)
{
    PanelWorld world;
    CaptureWaveformPanel& panel = *world.panel;
    CaptureViewModel& c = world.c;
    CaptureWaveformEditor& e = c.waveformEditor();
    e.zoomToFit();
    EXPECT_FALSE(panel.positionSlider()->isEnabled()) << "the whole side is visible";
    EXPECT_FALSE(panel.zoomResetButton()->isEnabled());
    EXPECT_FALSE(panel.zoomSelectionButton()->isEnabled());
    EXPECT_TRUE(panel.addButton()->isEnabled());
    for (QAbstractButton* b : {static_cast<QAbstractButton*>(panel.deleteButton()), static_cast<QAbstractButton*>(panel.listenBeforeButton()),
             static_cast<QAbstractButton*>(panel.listenAfterButton())})
        EXPECT_FALSE(b->isEnabled());
    EXPECT_EQ(panel.rangeStartLabel()->text(), QStringLiteral("00:00:00"));
    // No trim is set, so the caption shows the end of the master: 40 000 / 48 000 = 0.833 s.
    EXPECT_EQ(panel.trimEndLabel()->text(), QStringLiteral("00:00:00.833"));
    EXPECT_EQ(panel.playButton()->text(), QStringLiteral("Play"));

    e.setWaveformSelection(4000, 8000);
    EXPECT_TRUE(panel.zoomResetButton()->isEnabled()) << "a selection is reason enough";
    // Zooming to the selection also uses it up, which is why the selection is gone afterwards
    // while the range has its bounds.
    panel.zoomSelectionButton()->click();
    EXPECT_EQ(e.visibleRange(), (FrameRegion {4000, 8000}));
    EXPECT_FALSE(e.waveformSelection());
    EXPECT_TRUE(panel.positionSlider()->isEnabled());
    // With 4000 of 40 000 frames visible the range can start anywhere from 0 to 36 000. The slider
    // shows that start as a share of 10 000 steps: 4000 / 36 000 gives 1111.
    EXPECT_EQ(panel.positionSlider()->value(), 1111) << "4000 of 36 000 frames of room";

    // The slider's maximum stands for the last possible start, 36 000, and not for the last frame,
    // so the range ends exactly at 40 000.
    panel.positionSlider()->setValue(panel.positionSlider()->maximum());
    EXPECT_EQ(e.visibleRange(), (FrameRegion {36'000, 40'000}));
    panel.zoomOutButton()->click();
    EXPECT_EQ(e.visibleRange().upper - e.visibleRange().lower, 8000);
    panel.zoomResetButton()->click();
    EXPECT_EQ(e.visibleRange(), (FrameRegion {0, kWaveformFrames}));

    panel.addOnClickSwitch()->click();
    EXPECT_TRUE(e.addMarkersOnClick());

    CaptureViewModelTestAccess::setExporting(c, true);
    // The cast on the last entry gives the list one common pointer type. The class name in the
    // message tells which kind of control stayed enabled.
    for (QWidget* control : std::initializer_list<QWidget*> {panel.addButton(), panel.playButton(), panel.zoomInButton(),
             panel.previousButton(), panel.addOnClickSwitch(), panel.positionSlider(), panel.trimStartButton(),
             panel.trimEndButton(), static_cast<QWidget*>(panel.waveformView())})
        EXPECT_FALSE(control->isEnabled()) << control->metaObject()->className();
    // The editor is called directly, past the disabled button: it has to refuse on its own while
    // the model is busy, so the side keeps its one boundary.
    e.insertBoundary();
    EXPECT_EQ(c.selectedSide()->markers.size(), 1u);
    CaptureViewModelTestAccess::setExporting(c, false);
}

// While playing, the button reads "Pause" with the pause bars, not the stop square.
TEST(WaveformPanelTest, ThePlayButtonShowsPauseWhilePlaying)
{
    PanelWorld world;
    QPushButton* play = world.panel->playButton();
    // Icons have no comparison of their own, so both are drawn at the same size and their pixels
    // compared.
    const auto picture = [](const QIcon& icon) { return icon.pixmap(QSize(16, 16)).toImage(); };
    EXPECT_EQ(picture(play->icon()), picture(faceplateSymbolIcon(FaceplateSymbol::play, FaceplatePalette::cream())));
    play->click();
    // If playback fails to start, the model's error is printed, as the failed assertion alone
    // would not give the reason.
    ASSERT_TRUE(world.e.isPlaying()) << world.c.error().value_or(QString()).toStdString();
    EXPECT_EQ(play->text(), QStringLiteral("Pause"));
    EXPECT_EQ(picture(play->icon()), picture(faceplateSymbolIcon(FaceplateSymbol::pause, FaceplatePalette::cream())));
    play->click();
    EXPECT_FALSE(world.e.isPlaying());
}

TEST(WaveformPanelTest, TheSelectedBoundaryRowShowsItsEdgesAndTheGapItCuts)
{
    PanelWorld world;
    CaptureWaveformPanel& panel = *world.panel;
    CaptureViewModel& c = world.c;
    CaptureWaveformEditor& e = c.waveformEditor();
    e.setSelectedMarker(0);
    e.setSelectedMarkerEdge(CaptureBoundaryEdge::end);
    ASSERT_TRUE(panel.boundarySection()->isVisible());
    // The boundary runs from 12 000 to 16 000 frames: 0.250 s and 0.333 s at 48 000 per second.
    // The 4000 frames between them are the cut of 0.083 s.
    EXPECT_EQ(panel.boundaryEndLabel()->text(), QStringLiteral("Track 1 end ◀ 00:00:00.250"));
    EXPECT_EQ(panel.boundaryStartLabel()->text(), QStringLiteral("▶ Track 2 start 00:00:00.333"));
    EXPECT_EQ(panel.cutLabel()->text(), QStringLiteral("Cut 00:00:00.083"));
    EXPECT_TRUE(panel.restoreGapButton()->isVisible());
    EXPECT_TRUE(panel.deleteButton()->isEnabled());
    saveWidgetScreenshot(world.window, QStringLiteral("waveform-panel-boundary"));

    // Starting playback at 14 000 puts the review position there, and the start button takes its
    // frame from that position. The gap shrinks from 4000 to 2000 frames, and restoring it then
    // moves the end up to the start, so the boundary stays but cuts nothing.
    c.reviewPlayback().play(14'000);
    panel.setStartButton()->click();
    EXPECT_EQ(c.selectedSide()->markers[0], (CaptureBoundary {12'000, 14'000}));
    panel.restoreGapButton()->click();
    EXPECT_EQ(c.selectedSide()->markers[0], (CaptureBoundary {14'000, 14'000}));
    EXPECT_FALSE(panel.cutLabel()->isVisible());
    EXPECT_FALSE(panel.restoreGapButton()->isVisible());

    panel.deleteButton()->click();
    EXPECT_TRUE(c.selectedSide()->markers.empty());
    EXPECT_FALSE(e.selectedMarker());
    EXPECT_FALSE(panel.boundarySection()->isVisible());

    // The waveform's menu resets the trims only when there are some.
    std::unique_ptr<QMenu> menu(panel.makeWaveformMenu(nullptr));
    EXPECT_EQ(menu->actions().front()->text(), QStringLiteral("Reset side trim"));
    EXPECT_FALSE(menu->actions().front()->isEnabled());
    e.setTrimEnd(30'000);
    // A new menu is built after the trim was set; the first one was made while there was nothing
    // to reset.
    menu.reset(panel.makeWaveformMenu(nullptr));
    ASSERT_TRUE(menu->actions().front()->isEnabled());
    menu->actions().front()->trigger();
    EXPECT_FALSE(c.selectedSide()->trimEndFrame);
}

TEST(WaveformPanelTest, CaptionsShowADragsPreviewUntilItEnds)
{
    PanelWorld world;
    CaptureWaveformPanel& panel = *world.panel;
    CaptureViewModel& c = world.c;
    c.waveformEditor().setSelectedMarker(0);
    QSignalSpy previews(&panel, &CaptureWaveformPanel::waveformPreviewChanged);
    // The END handle is taken at the bottom edge of the view, the start flag further down at the
    // top edge, so the height of the press decides which of them is hit.
    const double bottom = world.view().height() - 6;

    // The END handle, dragged to 24 000 frames (0.5 s).
    QTest::mousePress(world.window.windowHandle(), Qt::LeftButton, {}, world.atFrame(kWaveformFrames - 500, bottom));
    QTest::mouseMove(world.window.windowHandle(), world.atFrame(30'000, bottom));
    QTest::mouseMove(world.window.windowHandle(), world.atFrame(24'000 - 500, bottom));
    ASSERT_TRUE(panel.waveformPreview());
    const std::int64_t dragged = *panel.waveformPreview()->trimEndFrame;
    // The view is at most 760 points wide, so one point covers more than 50 frames; the tolerance
    // of 100 absorbs the rounding of both pointer positions. The later checks therefore use the
    // dragged value itself instead of 24 000.
    EXPECT_NEAR(double(dragged), 24'000, 100) << "moved by the pointer's travel from where it took the handle";
    EXPECT_EQ(panel.trimEndLabel()->text(), captureClockText(double(dragged) / 48000, true));
    EXPECT_FALSE(c.selectedSide()->trimEndFrame) << "nothing saved yet";
    saveWidgetScreenshot(world.window, QStringLiteral("waveform-panel-trim-drag"));
    QTest::mouseRelease(world.window.windowHandle(), Qt::LeftButton, {}, world.atFrame(24'000 - 500, bottom));
    EXPECT_FALSE(panel.waveformPreview());
    EXPECT_EQ(c.selectedSide()->trimEndFrame, dragged);
    EXPECT_EQ(panel.trimEndLabel()->text(), captureClockText(double(dragged) / 48000, true));
    // Two moves and the withdrawal at the release make at least three changes.
    EXPECT_GE(previews.count(), 3);

    // The boundary's start flag: the selected-boundary caption moves with it.
    QTest::mousePress(world.window.windowHandle(), Qt::LeftButton, {}, world.atFrame(16'000, 8));
    QTest::mouseMove(world.window.windowHandle(), world.atFrame(17'000, 8));
    QTest::mouseMove(world.window.windowHandle(), world.atFrame(19'200, 8));
    ASSERT_TRUE(panel.waveformPreview());
    const std::int64_t start = panel.waveformPreview()->markers[0].startFrame;
    EXPECT_EQ(panel.boundaryStartLabel()->text(),
        QStringLiteral("▶ Track 2 start ") + captureClockText(double(start) / 48000, true));
    EXPECT_EQ(c.selectedSide()->markers[0].startFrame, 16'000);
    // The button is still down at this point. Hiding has to end the drag without saving it, so the
    // caption falls back to the saved 16 000 frames, or 0.333 s.
    world.view().hide();
    EXPECT_FALSE(panel.waveformPreview()) << "hiding the view withdraws the preview";
    EXPECT_EQ(panel.boundaryStartLabel()->text(), QStringLiteral("▶ Track 2 start 00:00:00.333"));
}

// Export, deletion, restore and recording all make the model busy: the waveform takes no drag
// then, and one running when the work begins is withdrawn and moves nothing afterwards.
TEST(WaveformPanelTest, WhileBusyTheWaveformMovesNoFlagAndNoPreview)
{
    PanelWorld world;
    CaptureWaveformPanel& panel = *world.panel;
    CaptureViewModel& c = world.c;
    QWindow* window = world.window.windowHandle();
    // A copy, not a reference: it is compared with the whole side at the end, so that any change
    // made on the way is noticed.
    const CaptureSide saved = *c.selectedSide();

    // The boundary's start flag is taken, then an export begins.
    QTest::mousePress(window, Qt::LeftButton, {}, world.atFrame(16'000, 8));
    QTest::mouseMove(window, world.atFrame(17'000, 8));
    QTest::mouseMove(window, world.atFrame(19'000, 8));
    ASSERT_TRUE(panel.waveformPreview());
    CaptureViewModelTestAccess::setExporting(c, true);
    EXPECT_FALSE(world.view().isEnabled());
    EXPECT_FALSE(panel.waveformPreview()) << "the preview outlived the start of the export";
    EXPECT_EQ(world.view().dragState(), WaveformDragState {});
    // The rest of the interrupted drag still arrives, since the button was held when the export
    // began. It must neither bring the preview back nor save at the release.
    QTest::mouseMove(window, world.atFrame(22'000, 8));
    QTest::mouseRelease(window, Qt::LeftButton, {}, world.atFrame(22'000, 8));
    EXPECT_FALSE(panel.waveformPreview());

    // A new drag of the END handle while still busy.
    const double bottom = world.view().height() - 6;
    QTest::mousePress(window, Qt::LeftButton, {}, world.atFrame(kWaveformFrames - 500, bottom));
    QTest::mouseMove(window, world.atFrame(30'000, bottom));
    EXPECT_FALSE(panel.waveformPreview());
    QTest::mouseRelease(window, Qt::LeftButton, {}, world.atFrame(30'000, bottom));
    CaptureViewModelTestAccess::setExporting(c, false);
    EXPECT_TRUE(world.view().isEnabled());
    EXPECT_EQ(*c.selectedSide(), saved);
}

TEST(WaveformPanelTest, Screenshots)
{
    // The application takes ownership of the style and keeps it, so it also applies to tests that
    // run later in the same process.
    QApplication::setStyle(new FaceplateStyle);
    // One boundary with a gap and one without, plus both trims, bring the different kinds of marks
    // into a single picture.
    PanelWorld world(withSideA([](CaptureSide& a) {
        a.markers = {{12'000, 16'000}, {26'000, 26'000}};
        a.trimStartFrame = 2000;
        a.trimEndFrame = 37'000;
    }), 560);
    world.e.setWaveformSelection(28'000, 31'000);
    world.c.reviewPlayback().play(21'000);
    world.e.setSelectedMarker(1);
    world.e.setSelectedMarkerEdge(CaptureBoundaryEdge::end);
    // The picture is taken only after loading has finished; otherwise it could show a waveform
    // that is not drawn yet.
    world.settle();
    const QImage image = renderWidget(world.window);
    // Only the width is checked. The saved images, the second at twice the scale, are there to be
    // looked at.
    EXPECT_EQ(image.width(), 760);
    saveWidgetScreenshot(world.window, QStringLiteral("waveform-panel-editor"));
    saveWidgetScreenshot(world.window, QStringLiteral("waveform-panel-editor@2x"), 2.0);
}

} // namespace
