/*
 * Drives the capture workspace view from both ends and checks that view and model agree. A test
 * puts the model into a state, through its own calls or through the test access classes, lets
 * events run with settle(), and then reads labels, buttons, sheets and overlays from the view. In
 * the other direction it clicks or presses keys on the widgets and reads the model back. Most
 * state is shared through the fixture's world, which holds the model, the output monitor, the
 * manual clock and the folder chooser; the tests that need another clock, a failing output or a
 * bare panel build their own objects.
 */
#include "capture/ui/capture_panel.h"
#include "capture/ui/capture_progress_card.h"
#include "capture/ui/capture_side_tabs.h"
#include "capture/ui/capture_tracks_panel.h"
#include "capture/ui/capture_workspace_header.h"
#include "capture/ui/capture_workspace_parts.h"
#include "capture/waveform/capture_waveform_panel.h"
#include "capture_workspace_fixture.h"
#include "support/capture_release_lookup_test_access.h"
#include "support/capture_view_model_test_access.h"
#include "support/widget_screenshot.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTimerEvent>
#include <QToolButton>

#include <functional>
#include <string>

using namespace quorvel;
using namespace quorvel::test;

namespace {

namespace fx = quorvel::testing;
using Stage = CaptureWorkflowStage;
using WorkspaceView = CaptureWorkspaceFixture;

// Expectations are read from a table, one row for each model state, and the rows are independent
// of one another. A new state that affects the header belongs here as a further row with its step,
// its toolbar state and the areas it shows.
TEST_F(WorkspaceView, HeaderLightsOneStepAndEnablesTheToolbarPerModelState)
{
    // Two of the flags stand for more than one widget. `emptyState` also decides the project area,
    // which must be shown exactly when the empty state is not, and `sideCard` also decides the
    // work area. The row with no selected side, opened with index -1, is the one where a project
    // is open and both side widgets are still hidden.
    struct Case {
        const char* state;
        std::function<void(CaptureWorkspaceWindow&)> arrange;
        Stage lit;
        bool toolbar;
        bool emptyState;
        bool sideCard;
    } cases[] = {
        {"fresh window", [](auto&) {}, Stage::albumDetails, true, true, false},
        {"Discogs request running",
            [](auto& f) { CaptureReleaseLookupTestAccess::setFetching(f.world.capture->releaseLookup(), true); },
            Stage::albumDetails, false, true, false},
        {"new project, unrecorded side",
            [](auto& f) { f.openSides({fx::sideOf(1, QStringLiteral("A"), 2)}); }, Stage::recordSide, true,
            false, true},
        {"project without a selected side",
            [](auto& f) { f.openSides({fx::sideOf(1, QStringLiteral("A"), 2)}, -1); }, Stage::recordSide,
            true, false, false},
        {"interrupted take",
            [](auto& f) { f.openSides({f.recordedSide(QStringLiteral("B"), 1, false)}); }, Stage::trackBoundaries,
            true, false, true},
        {"two tracks, no boundary yet",
            [](auto& f) { f.openSides({f.recordedSide(QStringLiteral("C"), 2)}); }, Stage::trackBoundaries, true,
            false, true},
        {"side ready for export", [](auto& f) { f.openSides({f.recordedSide(QStringLiteral("D"), 1)}); },
            Stage::exportFlac, true, false, true},
        // The export's own step stays lit while it runs; other work on a ready side does not.
        {"ready side while an export runs",
            [](auto& f) {
                // This is the same side as in the row above, so the running export is the sole
                // difference: the lit step must stay exportFlac while the toolbar goes from
                // enabled to disabled.
                f.openSides({f.recordedSide(QStringLiteral("D"), 1)});
                CaptureViewModelTestAccess::setExporting(*f.world.capture, true);
            },
            Stage::exportFlac, false, false, true},
        {"ready side while its recording is deleted",
            [](auto& f) {
                // Again the ready side, now with a deletion running. The step falls back from
                // exportFlac to trackBoundaries, which shows that being busy is not enough to keep
                // the export step lit.
                f.openSides({f.recordedSide(QStringLiteral("D"), 1)});
                CaptureViewModelTestAccess::setDeletingRecording(*f.world.capture, true);
            },
            Stage::trackBoundaries, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        // A new window for every row, so that an exporting or fetching flag set by one row cannot
        // reach the next.
        CaptureWorkspaceWindow f;
        c.arrange(f);
        f.settle();
        CaptureWorkspaceHeader& header = *f.view->header();
        // Comparing with `s == c.lit` checks all four steps at once: the expected one must be
        // current and the other three must not, so two lit steps fail as surely as none.
        for (Stage s : {Stage::albumDetails, Stage::recordSide, Stage::trackBoundaries, Stage::exportFlac})
            EXPECT_EQ(header.step(s)->isCurrent(), s == c.lit) << header.step(s)->title().toStdString();
        for (QPushButton* button : {header.newCaptureButton(), header.openProjectButton(), header.storageButton()})
            EXPECT_EQ(button->isEnabled(), c.toolbar) << button->text().toStdString();
        EXPECT_EQ(shown(f.view->emptyState()), c.emptyState);
        EXPECT_EQ(shown(f.view->projectArea()), !c.emptyState);
        EXPECT_EQ(shown(f.view->sideCard()), c.sideCard);
        EXPECT_EQ(shown(f.view->workArea()), c.sideCard);
    }
}

// Unlike the table above, which sets flags directly, this goes through a real take in the test
// world: started, given some time on the manual clock, stopped and waited for.
TEST_F(WorkspaceView, ATakeLightsTrackBoundariesAndDisablesTheToolbar)
{
    world.openProject(CaptureWorld::unrecordedProject());
    settle();
    // Checked before the take starts, so that trackBoundaries being lit later is known to be a
    // change caused by the take.
    ASSERT_TRUE(view->header()->step(Stage::recordSide)->isCurrent());
    world.startTake();
    world.clock->advance(std::chrono::milliseconds(500));
    settle();
    ASSERT_TRUE(world.capture->isRecording());
    EXPECT_TRUE(view->header()->step(Stage::trackBoundaries)->isCurrent());
    EXPECT_FALSE(view->header()->newCaptureButton()->isEnabled());
    EXPECT_FALSE(view->header()->openProjectButton()->isEnabled());
    EXPECT_FALSE(view->header()->storageButton()->isEnabled());
    // Stopping does not end the work at once. The model has to become idle before the toolbar can
    // be enabled again, so the wait must stand between this call and the last expectation.
    world.capture->stopRecording();
    ASSERT_TRUE(world.settleUntilIdle());
    settle();
    EXPECT_TRUE(view->header()->newCaptureButton()->isEnabled());
}

TEST_F(WorkspaceView, ToolbarAndEmptyStateCallTheModel)
{
    // "New Capture" in the header and in the empty state open the new-project sheet.
    for (QPushButton* button : {view->header()->newCaptureButton(), view->emptyState()->newCaptureButton()}) {
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
        EXPECT_TRUE(world.capture->showsNewProject());
        EXPECT_TRUE(view->sheet(CaptureWorkspaceView::Sheet::newProject)->isVisible());
        // Rejecting the dialog is what closing it by hand amounts to, and the model's flag has to
        // follow. If it stayed set, the second button would be tested with the sheet already open
        // and its click would prove nothing.
        view->sheet(CaptureWorkspaceView::Sheet::newProject)->reject();
        settle();
        EXPECT_FALSE(world.capture->showsNewProject());
    }

    // A folder that holds no project: the reading error shows in the red banner.
    QTemporaryDir notAProject;
    // The chooser's answer is put in place before the click, because the click itself leads to the
    // question. The folder exists but is empty, so the failure comes from reading a project and
    // not from a missing path.
    world.chooser.answer(notAProject.path());
    QTest::mouseClick(view->header()->openProjectButton(), Qt::LeftButton);
    settle();
    ASSERT_TRUE(world.capture->error().has_value());
    EXPECT_TRUE(shown(view->errorBanner()));
    EXPECT_EQ(view->errorBanner()->messageLabel()->text(), *world.capture->error());
    EXPECT_FALSE(world.capture->document().has_value());

    // Storage: the tooltip and the storage line follow the chosen folder.
    const QString unset = QString::fromUtf8(kChooseProjectStorageCaption);
    // Both places are read before a folder is chosen, so the match with the new path further down
    // shows that they were updated and did not merely start out equal.
    EXPECT_EQ(view->header()->storageButton()->toolTip(), unset);
    EXPECT_EQ(view->emptyState()->storageLine()->text(), unset);
    QTemporaryDir storage;
    world.chooser.answer(storage.path());
    QTest::mouseClick(view->header()->storageButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(view->header()->storageButton()->toolTip(), storage.path());
    EXPECT_EQ(view->emptyState()->storageLine()->text(), storage.path());

    // Opening an actual project moves from the empty state to the project.
    world.openProject(CaptureWorld::unrecordedProject());
    settle();
    EXPECT_FALSE(shown(view->emptyState()));
    EXPECT_EQ(view->albumPanel()->trailingLabel()->text(), QStringLiteral("Local metadata"));
}

TEST_F(WorkspaceView, OpenProjectDoesNothingWhileBusy)
{
    CaptureViewModelTestAccess::setExporting(*world.capture, true);
    // The number of requests so far is the baseline. The test compares with it instead of with
    // zero, so a request made earlier would not upset the result.
    const std::size_t asked = world.chooser.requests().size();
    // The button is disabled; a click that reached it anyway must not ask for a folder either.
    view->header()->openProjectButton()->setEnabled(true);
    // The click follows the enabling directly. Letting events run in between could give the view a
    // chance to disable the button again, and the click would then be stopped by the button and
    // not by the handler under test.
    QTest::mouseClick(view->header()->openProjectButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(world.chooser.requests().size(), asked);
}

// A release request goes on after its sheet is closed, so an export can start while it runs: as
// long as the request runs, New Capture and Open Project say they wait for it, as the File menu
// does; once it has answered they say nothing, dimmed or not.
TEST_F(WorkspaceView, NewCaptureAndOpenProjectSayTheyWaitForTheDiscogsRequestWhileItRuns)
{
    const QString why = QString::fromUtf8(kWaitForDiscogsLookupMessage);
    CaptureReleaseLookup& lookup = world.capture->releaseLookup();
    const auto fetching = [&](bool on) { CaptureReleaseLookupTestAccess::setFetching(lookup, on); };
    const auto exporting = [&](bool on) { CaptureViewModelTestAccess::setExporting(*world.capture, on); };
    // The steps share one view and build on each other, so their order matters. `enabled` is true
    // when neither flag is on, while `saysWhy` follows the request alone. After the second step
    // both flags are on; the third clears the export and the reason must remain; the fifth clears
    // the request during another export, leaving the buttons dimmed but without a tooltip.
    const struct {
        const char* step;
        std::function<void()> act;
        bool enabled;
        bool saysWhy;
    } steps[] = {
        {"request on its way", [&] { fetching(true); }, false, true},
        {"an export starts meanwhile", [&] { exporting(true); }, false, true},
        {"the export ends first", [&] { exporting(false); }, false, true},
        {"another export", [&] { exporting(true); }, false, true},
        {"the request answers during it", [&] { fetching(false); }, false, false},
        {"the export ends", [&] { exporting(false); }, true, false},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        s.act();
        settle();
        for (QPushButton* button : {view->header()->newCaptureButton(), view->header()->openProjectButton(),
                 view->emptyState()->newCaptureButton()}) {
            EXPECT_EQ(button->isEnabled(), s.enabled) << button->text().toStdString();
            // When nothing is to be said the tooltip must be empty, not just different, so a
            // reason left over from an earlier step is caught.
            EXPECT_EQ(button->toolTip().toStdString(), s.saysWhy ? why.toStdString() : std::string())
                << button->text().toStdString();
        }
    }
}

// The request is switched on and off again within one view, which shows that the button recovers
// by itself once the request has ended.
TEST_F(WorkspaceView, EmptyStateNewCaptureWaitsForTheDiscogsRequestAndTheStorageLineKeepsBothEnds)
{
    CaptureReleaseLookupTestAccess::setFetching(world.capture->releaseLookup(), true);
    settle();
    EXPECT_FALSE(view->emptyState()->newCaptureButton()->isEnabled());
    CaptureReleaseLookupTestAccess::setFetching(world.capture->releaseLookup(), false);
    settle();
    EXPECT_TRUE(view->emptyState()->newCaptureButton()->isEnabled());

    MiddleElidedLabel& line = *view->emptyState()->storageLine();
    // The path has 319 characters: 15 at the front, 300 times x and 4 at the end. It is far too
    // long for the line, so some of the middle has to go, while the two ends remain recognisable.
    const QString path = QStringLiteral("/media/archive/") + QString(300, QLatin1Char('x')) + QStringLiteral("/end");
    CaptureViewModelTestAccess::setLibraryPath(*world.capture, path);
    settle();
    // Read after settle(), since how much text fits depends on the width the label has been given.
    // The start is compared up to `/media/arch`, a little short of the full front part, which
    // leaves room for fonts of different widths.
    const QString shownText = line.displayedText();
    EXPECT_LT(shownText.size(), path.size());
    EXPECT_TRUE(shownText.startsWith(QStringLiteral("/media/arch")));
    EXPECT_TRUE(shownText.endsWith(QStringLiteral("/end")));
    EXPECT_TRUE(shownText.contains(QChar(0x2026)));
}

TEST_F(WorkspaceView, BannersStackErrorFirstAndCloseOnlyTheirOwnMessage)
{
    // The notice is set before the error on purpose: the error must still end up above it, so the
    // order on screen is fixed and does not follow the order of arrival.
    CaptureViewModelTestAccess::setNotice(*world.capture, QStringLiteral("Export finished."));
    CaptureViewModelTestAccess::setError(*world.capture, QStringLiteral("The disk is full."));
    settle();
    ASSERT_TRUE(shown(view->errorBanner()));
    ASSERT_TRUE(shown(view->noticeBanner()));
    EXPECT_LT(view->errorBanner()->y(), view->noticeBanner()->y());
    // With the empty state filling the column the banners sit at the bottom.
    EXPECT_GT(view->noticeBanner()->geometry().bottom(), view->height() - 100);

    // The upper banner is closed first. The notice must outlive it with its text unchanged, which
    // would fail if the two buttons cleared both messages.
    QTest::mouseClick(view->errorBanner()->closeButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(world.capture->error().has_value());
    EXPECT_FALSE(shown(view->errorBanner()));
    EXPECT_EQ(world.capture->notice(), QStringLiteral("Export finished."));
    QTest::mouseClick(view->noticeBanner()->closeButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(world.capture->notice().has_value());
    EXPECT_FALSE(shown(view->noticeBanner()));
}

TEST_F(WorkspaceView, WithoutASelectedSideTheBannersFollowTheSideTabs)
{
    openSides({fx::sideOf(1, QStringLiteral("A"), 2)}, -1);
    CaptureViewModelTestAccess::setError(*world.capture, QStringLiteral("Something failed."));
    settle();
    // Both positions are mapped into the view, because y() counts from a widget's own parent and
    // could not be compared across different parents. The banner may start at most 24 points below
    // the lower edge of the tabs.
    const int tabsBottom = view->sideTabs()->mapTo(view.get(), QPoint(0, view->sideTabs()->height())).y();
    const int bannerTop = view->errorBanner()->mapTo(view.get(), QPoint(0, 0)).y();
    EXPECT_LE(bannerTop - tabsBottom, 24);
}

// Every call makes a new identifier and takes the present time as the start. Two activities built
// here are therefore different exports to whoever compares identifiers, even when their progress
// is alike. A test that checks the elapsed time has to set `startedAt` itself afterwards.
CaptureExportActivity exportActivity(CaptureExportProgress progress)
{
    return {QUuid::createUuid(), QStringLiteral("Exporting Album"), QStringLiteral("Album"),
        QDateTime::currentDateTime(), std::move(progress)};
}

// The activities are laid over each other step by step: recording alone, then recording with an
// export on top, then the export alone, then none. Each stage relies on the activity left by the
// one before, so the blocks cannot be reordered freely.
TEST_F(WorkspaceView, OverlaysShowTheirCardsTheExportOnTopAndSwallowClicks)
{
    CaptureRecordingActivity replace {QUuid::createUuid(), QStringLiteral("Replacing Side CAF"),
        QStringLiteral("Record 1 · Side A"), QDateTime::currentDateTime(), CaptureRecordingProgress::waveform(0.125),
        false};
    CaptureViewModelTestAccess::setRecordingActivity(*world.capture, replace);
    settle();
    ASSERT_TRUE(shown(view->recordingOverlay()));
    EXPECT_FALSE(shown(view->exportOverlay()));
    CaptureRecordingProgressView& card = *view->recordingCard();
    EXPECT_EQ(card.titleLabel()->text(), QStringLiteral("Replacing Side CAF"));
    EXPECT_EQ(card.subtitleLabel()->text(), QStringLiteral("Record 1 · Side A"));
    EXPECT_EQ(card.stepLabel()->text(), QStringLiteral("Reading audio and building the waveform…"));
    EXPECT_EQ(card.counterLabel()->text(), QStringLiteral("Step 3 of 4 · Building waveform"));
    // The progress 0.125 is 12.5 percent and is shown rounded to 13%. The bar works in thousandths
    // and keeps the finer value: 0.125 of 1000 is 125.
    EXPECT_EQ(card.percentLabel()->text(), QStringLiteral("13%"));
    EXPECT_TRUE(shown(card.percentLabel()));
    EXPECT_EQ(card.bar()->maximum(), 1000);
    EXPECT_EQ(card.bar()->value(), 125);

    // The restore's saving step: indeterminate bar, no percentage.
    replace.isRestoringRecording = true;
    replace.progress = CaptureRecordingProgress::saving();
    CaptureViewModelTestAccess::setRecordingActivity(*world.capture, replace);
    settle();
    // A restore has three steps where a replacement has four, so the total in the counter depends
    // on `isRestoringRecording` and not just on the progress.
    EXPECT_EQ(card.counterLabel()->text(), QStringLiteral("Step 3 of 3"));
    EXPECT_FALSE(shown(card.percentLabel()));
    // A QProgressBar whose minimum and maximum are both 0 shows a busy indicator, so the maximum
    // is what tells the two kinds of bar apart here.
    EXPECT_EQ(card.bar()->maximum(), 0);

    CaptureViewModelTestAccess::setExportActivity(*world.capture, exportActivity({}));
    settle();
    ASSERT_TRUE(shown(view->exportOverlay()));
    const QPoint centre = view->rect().center();
    // childAt() gives the topmost child at the point, which may be the overlay itself or something
    // inside its card; both mean that the export lies over the recording overlay, which is still
    // shown at this moment.
    QWidget* top = view->childAt(centre);
    ASSERT_NE(top, nullptr);
    EXPECT_TRUE(view->exportOverlay()->isAncestorOf(top) || top == view->exportOverlay());

    CaptureViewModelTestAccess::setRecordingActivity(*world.capture, std::nullopt);
    settle();
    EXPECT_FALSE(shown(view->recordingOverlay()));
    // The export activity alone leaves the header enabled beneath; the overlay takes the click.
    ASSERT_FALSE(world.capture->isBusy());
    QPushButton* newCapture = view->header()->newCaptureButton();
    ASSERT_TRUE(newCapture->isEnabled());
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, newCapture->mapTo(view.get(), newCapture->rect().center()));
    settle();
    EXPECT_FALSE(world.capture->showsNewProject());

    CaptureViewModelTestAccess::setExportActivity(*world.capture, std::nullopt);
    settle();
    EXPECT_FALSE(shown(view->exportOverlay()));
}

TEST_F(WorkspaceView, ExportCardTextsFollowTheProgress)
{
    // A default progress stands for an export that has not reported yet: it must give the
    // preparing texts, 0% and no track rows, although there is no total to divide by.
    CaptureExportProgress progress;
    CaptureViewModelTestAccess::setExportActivity(*world.capture, exportActivity(progress));
    settle();
    CaptureExportProgressView& card = *view->exportCard();
    EXPECT_EQ(card.titleLabel()->text(), QStringLiteral("Exporting Album"));
    EXPECT_EQ(card.stageLabel()->text(), QStringLiteral("Preparing tagged FLAC files…"));
    EXPECT_EQ(card.counterLabel()->text(), QStringLiteral("Getting ready…"));
    EXPECT_EQ(card.percentLabel()->text(), QStringLiteral("0%"));
    EXPECT_EQ(card.overallBar()->value(), 0);
    EXPECT_TRUE(card.trackRows().empty());

    progress.stage = CaptureExportProgress::Stage::encoding;
    progress.totalFrames = 1000;
    // 999 of 1000 frames is chosen to lie just under the end. The card must hold at 99% with its
    // bar at 990, instead of rounding up to 100% while the export is still running.
    progress.completedFrames = 999;
    progress.totalTracks = 3;
    progress.completedTracks = 1;
    // The first number is the track's index from zero, and the heading adds one: index 2 becomes
    // "Track 3 of 3" although it is the second row. The first track has all 300 of its frames but
    // is being verified, so it shows that word and no percentage; the other has 100 of 400 frames,
    // hence 25%.
    progress.activeTracks = {{0, QStringLiteral("Record 1 · Side A"), QStringLiteral("Intro"), 300, 300,
                                 CaptureExportTrackProgress::Stage::verifying},
        {2, QStringLiteral("Record 1 · Side B"), QStringLiteral("Outro"), 400, 100,
            CaptureExportTrackProgress::Stage::encoding}};
    CaptureViewModelTestAccess::setExportActivity(*world.capture, exportActivity(progress));
    settle();
    EXPECT_EQ(card.stageLabel()->text(), QStringLiteral("Encoding FLAC files…"));
    EXPECT_EQ(card.counterLabel()->text(), QStringLiteral("1 of 3 tracks complete"));
    EXPECT_EQ(card.percentLabel()->text(), QStringLiteral("99%"));
    EXPECT_EQ(card.overallBar()->value(), 990);
    const auto rows = card.trackRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->headingLabel()->text(), QStringLiteral("Track 1 of 3 · Record 1 · Side A"));
    EXPECT_EQ(rows[0]->stateLabel()->text(), QStringLiteral("Verifying…"));
    EXPECT_EQ(rows[1]->headingLabel()->text(), QStringLiteral("Track 3 of 3 · Record 1 · Side B"));
    EXPECT_EQ(rows[1]->titleLabel()->text(), QStringLiteral("Outro"));
    EXPECT_EQ(rows[1]->stateLabel()->text(), QStringLiteral("25%"));
    EXPECT_EQ(rows[1]->bar()->accessibleName(), QStringLiteral("Export progress for Outro"));
    EXPECT_LT(rows[0]->y(), rows[1]->y());

    // The frame count stays at 999 of 1000, so it is the stage that brings the card to 100% and
    // the bar to 1000.
    progress.stage = CaptureExportProgress::Stage::complete;
    progress.activeTracks.clear();
    CaptureViewModelTestAccess::setExportActivity(*world.capture, exportActivity(progress));
    settle();
    EXPECT_EQ(card.percentLabel()->text(), QStringLiteral("100%"));
    EXPECT_EQ(card.overallBar()->value(), 1000);
    EXPECT_TRUE(card.trackRows().empty());
}

TEST_F(WorkspaceView, CardClockCountsFromTheStartAndShowsZeroWhenTheClockIsSetBack)
{
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000);
    // 3 × 3600 + 62 is 10862 seconds, that is 3 hours, 1 minute and 2 seconds, so hours, minutes
    // and seconds each get a different figure and a mix-up would show.
    QDateTime now = start.addSecs(3 * 3600 + 62);
    // The fixture's view goes first, since otherwise the old and the new one would both be
    // attached to the model while the new one is built. The new view reads `now` by reference, so
    // changing the variable moves its clock.
    view.reset();
    view = std::make_unique<CaptureWorkspaceView>(*world.capture, *world.monitor, clipboard, [&now] { return now; });
    view->setAttribute(Qt::WA_DontShowOnScreen);
    view->show();
    CaptureExportActivity activity = exportActivity({});
    activity.startedAt = start;
    CaptureViewModelTestAccess::setExportActivity(*world.capture, activity);
    settle();
    EXPECT_EQ(view->exportCard()->elapsedLabel()->text(), QStringLiteral("Elapsed 03:01:02"));

    // Forty seconds before the start, the difference is negative. The card must show zero then and
    // not a negative or wrapped time.
    now = start.addSecs(-40);
    // The clock's next tick, delivered at once.
    QTimer* tick = nullptr;
    // The search is limited to the card's direct children so that timers inside nested widgets are
    // left out, and to a running one, since a stopped timer would not be the ticking clock.
    for (QTimer* timer : view->exportCard()->findChildren<QTimer*>(Qt::FindDirectChildrenOnly))
        if (timer->isActive())
            tick = timer;
    ASSERT_NE(tick, nullptr) << "the clock ticks while the card shows";
    // QTimer emits its timeout when it receives a timer event with its own id, so sending one
    // makes the clock tick without waiting for real time to pass.
    QTimerEvent tickEvent(tick->timerId());
    QCoreApplication::sendEvent(tick, &tickEvent);
    EXPECT_EQ(view->exportCard()->elapsedLabel()->text(), QStringLiteral("Elapsed 00:00:00"));
    view.reset(); // before the clock it reads
}

TEST_F(WorkspaceView, TracksPanelTakesAThirdOfTheWorkAreaWithinLimits)
{
    // The width is 31 percent of the area, held between 300 and 420. For 1000 that gives 310 and
    // for 1200 it gives 372; 900 would give 279 and is raised to 300, while 1400 would give 434
    // and is cut to 420.
    struct Case {
        int area, panel;
    } cases[] = {{900, 300}, {1000, 310}, {1200, 372}, {1400, 420}, {1500, 420}, {800, 300}};
    for (const Case& c : cases)
        EXPECT_EQ(CaptureSideWorkArea::tracksPanelWidth(c.area), c.panel) << c.area;

    openSides({fx::sideOf(1, QStringLiteral("A"), 2)});
    settle();
    CaptureSideWorkArea& area = *view->workArea();
    // The card is measured and not the whole panel widget, because the panel also takes in the
    // margins for its shadow.
    EXPECT_EQ(int(area.tracksPanel()->cardRect().width()), CaptureSideWorkArea::tracksPanelWidth(area.width()));
    EXPECT_GE(area.height(), CaptureSideWorkArea::minimumHeight);
}

TEST_F(WorkspaceView, WaveformPreviewIsDroppedWhenBusyOnAnotherSideOrProject)
{
    const CaptureSide a = fx::sideOf(1, QStringLiteral("A"), 2);
    const CaptureSide b = fx::sideOf(1, QStringLiteral("B"), 1);
    openSides({a, b});
    // A copy of side A, so it keeps that side's id and differs in one title. This makes it a
    // preview of the selected side, and the title tells whether the list shows the preview or the
    // model's own side.
    CaptureSide edited = a;
    edited.tracks[0].title = QStringLiteral("Edited");

    struct Case {
        const char* change;
        std::function<void()> act;
    } cases[] = {
        {"model becomes busy", [this] { CaptureViewModelTestAccess::setExporting(*world.capture, true); }},
        {"another side selected", [this, &b] { world.capture->setSelectedSideID(b.id); }},
        {"another project opened", [this] { openSides({fx::sideOf(2, QStringLiteral("C"), 1)}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        // Each round starts from the same state: the first case leaves the model exporting and the
        // third leaves another project open, so both are undone before the preview is set again.
        CaptureViewModelTestAccess::setExporting(*world.capture, false);
        openSides({a, b});
        view->setWaveformPreview(edited);
        view->setDropTargetSideID(b.id);
        ASSERT_EQ(view->listedSide()->tracks[0].title, QStringLiteral("Edited"));
        EXPECT_EQ(view->workArea()->tracks()->rows().front()->titleLabel()->text(), QStringLiteral("Edited"));
        c.act();
        settle();
        EXPECT_FALSE(view->waveformPreview().has_value());
        // The drop target is left unchecked when another side is selected. The case is recognised
        // by its text, so renaming it in the table means changing it here too.
        if (std::string(c.change) != "another side selected") {
            EXPECT_FALSE(view->dropTargetSideID().has_value());
        }
    }
    CaptureViewModelTestAccess::setExporting(*world.capture, false);

    // A preview of a side that is not selected is ignored.
    openSides({a, b}, 1);
    view->setWaveformPreview(edited);
    EXPECT_EQ(view->listedSide()->id, b.id);
}

TEST_F(WorkspaceView, SelectingAnotherSideRebuildsTheWaveformColumn)
{
    const CaptureSide a = fx::sideOf(1, QStringLiteral("A"), 2);
    const CaptureSide b = fx::sideOf(1, QStringLiteral("B"), 1);
    openSides({a, b});
    // A QPointer becomes null when its object is destroyed. That makes it a surer test than
    // comparing addresses, since a new widget could be given the address of the old one.
    QPointer<QWidget> before = view->workArea()->waveformColumn()->widget();
    ASSERT_FALSE(before.isNull());
    // Setting the document again with the same side selected must leave the column's widget in
    // place; a rebuild here would throw away whatever state the widget holds.
    CaptureViewModelTestAccess::setDocument(*world.capture, world.capture->document()); // the same side stays
    settle();
    EXPECT_EQ(view->workArea()->waveformColumn()->widget(), before.data());
    world.capture->setSelectedSideID(b.id);
    settle();
    EXPECT_TRUE(before.isNull());
}

// The waveform editor sits in the column and its drag preview reaches the tracks panel while it lasts.
TEST_F(WorkspaceView, TheWaveformEditorsPreviewReachesTheTracksPanel)
{
    const CaptureSide a = fx::sideOf(1, QStringLiteral("A"), 2);
    openSides({a});
    CaptureWaveformPanel* panel = view->workArea()->waveformPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(view->workArea()->waveformColumn()->widget()->isAncestorOf(panel));

    CaptureSide edited = a;
    edited.tracks[0].title = QStringLiteral("Dragged");
    // Set on the waveform panel and not on the view as in the tests above, so the path from the
    // editor through the view to the track rows is what is tried.
    panel->setWaveformPreview(edited);
    settle();
    EXPECT_EQ(view->workArea()->tracks()->rows().front()->titleLabel()->text(), QStringLiteral("Dragged"));
    // Without a preview the row returns to the title from the document, which the drag never
    // changed.
    panel->setWaveformPreview(std::nullopt);
    settle();
    EXPECT_FALSE(view->waveformPreview().has_value());
    EXPECT_EQ(view->workArea()->tracks()->rows().front()->titleLabel()->text(), a.tracks[0].title);
}

TEST_F(WorkspaceView, SheetsFollowTheirFlags)
{
    using Sheet = CaptureWorkspaceView::Sheet;
    // Pairs a sheet with the way to set and read its flag. The flag for the recording versions
    // sits on sideMasterChanges() and not on the model itself, hence the lambdas in that row.
    struct Case {
        Sheet sheet;
        std::function<void(CaptureViewModel&, bool)> set;
        std::function<bool(CaptureViewModel&)> get;
    } cases[] = {
        {Sheet::newProject, &CaptureViewModel::setShowsNewProject, &CaptureViewModel::showsNewProject},
        {Sheet::metadataEditor, &CaptureViewModel::setShowsMetadataEditor, &CaptureViewModel::showsMetadataEditor},
        {Sheet::recordingVersions,
            [](CaptureViewModel& m, bool on) { m.sideMasterChanges().setShowsRecordingVersions(on); },
            [](CaptureViewModel& m) { return m.sideMasterChanges().showsRecordingVersions(); }},
    };
    for (const Case& c : cases) {
        // First the flag drives the sheet, open and closed. Then the sheet is opened once more and
        // rejected, and the flag has to follow the sheet. Every round ends with its sheet closed,
        // so the next one starts without it.
        c.set(*world.capture, true);
        settle();
        EXPECT_TRUE(view->sheet(c.sheet)->isVisible());
        c.set(*world.capture, false);
        settle();
        EXPECT_FALSE(view->sheet(c.sheet)->isVisible());
        c.set(*world.capture, true);
        settle();
        view->sheet(c.sheet)->reject();
        settle();
        EXPECT_FALSE(c.get(*world.capture));
    }
}

TEST(CapturePanelFrame, CompactChangesOnlyTitleSpacingAndMargin)
{
    for (bool compact : {false, true}) {
        auto* content = new QLabel(QStringLiteral("content"));
        CapturePanel panel(QStringLiteral("Tracks and export"), QStringLiteral("FLAC"), compact, content);
        panel.resize(600, 200);
        panel.setAttribute(Qt::WA_DontShowOnScreen);
        // The positions below exist only after the panel has been laid out, so it is shown and
        // events are run before anything is measured; the attribute keeps it off the screen.
        panel.show();
        QApplication::processEvents();
        const int margin = compact ? 14 : 18;
        const QRectF card = panel.cardRect();
        const QPoint title = panel.titleLabel()->geometry().topLeft();
        EXPECT_EQ(title.x() - int(card.left()), margin);
        EXPECT_EQ(title.y() - int(card.top()), margin);
        EXPECT_EQ(panel.titleLabel()->font().pixelSize(), compact ? 15 : 17);
        // QRect's bottom() is the last row inside the rectangle, one less than top plus height, so
        // one more is taken off to get the gap. A title from 20 with height 18 has its bottom at
        // 37; content at 46 then gives 46 − 37 − 1 = 8.
        EXPECT_EQ(content->y() - panel.titleLabel()->geometry().bottom() - 1, compact ? 8 : 14);
        // The content keeps its own width at the leading edge while the card spans the panel.
        EXPECT_EQ(content->x(), title.x());
        EXPECT_LT(content->width(), 200);
        const QMargins shadow = CapturePanel::shadowMargins();
        EXPECT_EQ(int(card.width()), 600 - shadow.left() - shadow.right());
        EXPECT_EQ(panel.trailingLabel()->font().pixelSize(), 12);
        // The label's right edge is worked out as x plus width, because QRect's right() is one
        // less, while the card is a QRectF, whose right() is the true edge.
        EXPECT_EQ(panel.trailingLabel()->geometry().x() + panel.trailingLabel()->width(), int(card.right()) - margin);
    }
}

TEST(CapturePanelFrame, AbsentAndEmptyTrailingLabelsDiffer)
{
    // No value means no label at all, whereas an empty string still makes a label without text.
    // Code that uses trailingLabel() therefore has to expect null for a panel made without one.
    CapturePanel without(QStringLiteral("Title"), std::nullopt, true, nullptr);
    CapturePanel empty(QStringLiteral("Title"), QString(), true, nullptr);
    EXPECT_EQ(without.trailingLabel(), nullptr);
    ASSERT_NE(empty.trailingLabel(), nullptr);
    EXPECT_TRUE(empty.trailingLabel()->text().isEmpty());

    // A long title next to a long label keeps its distance; the label wraps.
    CapturePanel crowded(QString(40, QLatin1Char('T')), QString(60, QLatin1Char('L')) + QStringLiteral(" wrap me"),
        false, nullptr);
    crowded.resize(500, 200);
    crowded.setAttribute(Qt::WA_DontShowOnScreen);
    crowded.show();
    QApplication::processEvents();
    EXPECT_GE(crowded.trailingLabel()->x() - crowded.titleLabel()->geometry().right() - 1,
        CapturePanel::minimumTitleGap);
}

} // namespace

namespace {

TEST_F(WorkspaceView, ReviewOutputFollowsTheMonitorsOutputDevice)
{
    // Routed once when the window was built, without complaint.
    EXPECT_FALSE(world.capture->error().has_value());

    // A new system output that refuses the review player: the failure shows in the red banner.
    world.audio.setFault(audio::VirtualStep::OutputSetDevice, {});
    // The fault is already set at this point, so the first attempt to route the review player to
    // this device fails. The device is added before it is made the default, since its id is needed
    // for that.
    const AudioObjectID headphones
        = world.hardware.addDevice(VirtualAudioDevice::make("headphones", "Headphones", 0, 2));
    world.hardware.setDefaultOutputDevice(headphones);
    // The change reaches the monitor from the device-listener thread: wait for it in real time
    // (bounded), moving the manual clock past the debounce meanwhile.
    QElapsedTimer waited;
    waited.start();
    while ((!world.monitor->outputDevice() || world.monitor->outputDevice()->id != headphones)
           && waited.elapsed() < 10000) {
        world.clock->advance(std::chrono::milliseconds(50));
        settle();
        // A short real pause in each round gives the listener thread time to run, which the manual
        // clock cannot do. The loop ends after ten seconds at the latest, and the assertions after
        // it then report the missing change.
        QThread::msleep(2);
    }
    ASSERT_TRUE(world.monitor->outputDevice().has_value());
    ASSERT_EQ(world.monitor->outputDevice()->id, headphones);
    ASSERT_TRUE(world.capture->error().has_value());
    EXPECT_TRUE(world.capture->error()->startsWith(QStringLiteral("Select the review output failed")))
        << world.capture->error()->toStdString();
    EXPECT_TRUE(shown(view->errorBanner()));

    // The same output reported again is no change: nothing is routed, the closed banner stays closed.
    CaptureViewModelTestAccess::setError(*world.capture, std::nullopt);
    // The signal is sent by hand while the device stays the same. The error was cleared just
    // before, so a renewed attempt that failed would be seen as a new message.
    emit world.monitor->outputDeviceChanged();
    settle();
    EXPECT_FALSE(world.capture->error().has_value());
}

// The fault is set before the view exists, because building the view already routes the output. No
// events are run in between: the error has to be there as soon as the constructor has returned.
TEST(CaptureWorkspaceStart, AWindowBuiltOnARefusingOutputReportsIt)
{
    CaptureWorld world;
    world.audio.setFault(audio::VirtualStep::OutputSetDevice, {});
    RecordingClipboard clipboard;
    CaptureWorkspaceView view(*world.capture, *world.monitor, clipboard);
    ASSERT_TRUE(world.capture->error().has_value());
    EXPECT_TRUE(world.capture->error()->startsWith(QStringLiteral("Select the review output failed")));
}

} // namespace

namespace {

TEST_F(WorkspaceView, KeyboardPressesReachTheToolbarAndTheBannerButton)
{
    QTemporaryDir storage;
    world.chooser.answer(storage.path());
    QPushButton* storageButton = view->header()->storageButton();
    storageButton->setFocus();
    // Space presses a focused button in Qt, so this reaches the same handler as a click. The key
    // is sent straight to the button, and the chosen folder arriving in the model shows that the
    // whole path was taken.
    QTest::keyClick(storageButton, Qt::Key_Space);
    settle();
    EXPECT_EQ(world.capture->libraryPath(), storage.path());

    CaptureViewModelTestAccess::setError(*world.capture, QStringLiteral("Oops."));
    settle();
    view->errorBanner()->closeButton()->setFocus();
    QTest::keyClick(view->errorBanner()->closeButton(), Qt::Key_Space);
    settle();
    EXPECT_FALSE(world.capture->error().has_value());
}

} // namespace
