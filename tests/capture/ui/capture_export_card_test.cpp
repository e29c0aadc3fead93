/*
 * Puts the export card and the workspace window around it through real exports and through states
 * written straight into the model. The two-side test exports on a worker thread while the main
 * thread handles events, so each report travels through a queued callback into the model and from
 * there to the card, where its look is copied for later checks. The painting test uses a bare card
 * with no model, and the failure test starts from the exporter's own entry point. Where a test
 * sets the exporting flag and an activity by hand, it clears both again when it is done with them.
 */
#include "capture/media/capture_export.h"
#include "capture/ui/capture_progress_card.h"
#include "capture/ui/capture_workspace_parts.h"
#include "capture_workspace_fixture.h"
#include "support/capture_view_model_test_access.h"
#include "support/paint_counter.h"
#include "support/run_events.h"
#include "support/widget_screenshot.h"

#include <QLabel>
#include <QProgressBar>
#include <QTest>

#include <atomic>
#include <exception>
#include <thread>

using namespace quorvel;
using namespace quorvel::test;

namespace {

namespace fx = quorvel::testing;
using ExportCard = CaptureWorkspaceFixture;

// One second at the 44100 Hz set on the master below, so the two numbers have to change together.
constexpr std::int64_t kTrackFrames = 44100;

// A 44.1 kHz / 16-bit side of `tracks` tracks of one second each, 100 frames apart, ready to export.
CaptureSide exportableSide(const CaptureWorld& world, const QString& label, int tracks)
{
    CaptureSide side = fx::sideOf(1, label, tracks);
    // Gaps lie only between tracks, so there is one fewer than there are tracks: two tracks give 2
    // * 44100 + 100 = 88300 frames, one track just 44100.
    const std::int64_t frames = tracks * kTrackFrames + (tracks - 1) * 100;
    const QString path = QStringLiteral("Masters/Side %1.caf").arg(label);
    world.writeMaster(path, static_cast<std::size_t>(frames));
    side.master = fx::masterOf(frames, path);
    side.master->sampleRate = 44100;
    side.master->bitDepth = 16;
    // Starting at 1 gives one boundary per gap and none for a single track. With i = 1 it spans
    // 44100 to 44200; with i = 2 it starts at 88300, where the second track ends.
    for (int i = 1; i < tracks; ++i) {
        const std::int64_t end = i * kTrackFrames + (i - 1) * 100;
        side.markers.push_back({end, end + 100});
    }
    return side;
}

// The card's texts and bar value copied at one moment, so a later report can't change what an
// earlier one looked like. `rows` and `states` run in parallel, one entry each per track row.
struct CardLook {
    QString stage, counter, percent;
    int bar = 0;
    QStringList rows;
    QStringList states;
};

// Reads the widgets and not the activity, so the checks are on what the card shows.
CardLook look(const CaptureExportProgressView& card)
{
    CardLook l {card.stageLabel()->text(), card.counterLabel()->text(), card.percentLabel()->text(),
        card.overallBar()->value(), {}, {}};
    for (const CaptureExportTrackRow* row : card.trackRows()) {
        l.rows << row->headingLabel()->text();
        l.states << row->stateLabel()->text();
    }
    return l;
}

TEST_F(ExportCard, ATwoSideExportDrivesTheCardThroughItsStages)
{
    openSides({exportableSide(world, QStringLiteral("A"), 2), exportableSide(world, QStringLiteral("B"), 1)});
    ASSERT_TRUE(world.capture->exporter().canExportAlbum());
    // A copy, so the worker thread below doesn't read the model's own document while the main
    // thread uses the model.
    const CaptureDocument document = *world.capture->document();
    QTemporaryDir destination;

    // The test calls the export function directly, so it has to put the model into the exporting
    // state itself. The activity's empty progress is what the card shows as getting ready.
    CaptureViewModelTestAccess::setExporting(*world.capture, true);
    CaptureViewModelTestAccess::setExportActivity(*world.capture,
        CaptureExportActivity {QUuid::createUuid(), QStringLiteral("Exporting Album"), document.project.title,
            QDateTime::currentDateTime(), {}});
    settle();
    CaptureExportProgressView& card = *view->exportCard();
    ASSERT_TRUE(view->exportOverlay()->isVisible());
    EXPECT_EQ(card.stageLabel()->text(), QStringLiteral("Preparing tagged FLAC files…"));
    EXPECT_EQ(card.counterLabel()->text(), QStringLiteral("Getting ready…"));
    EXPECT_EQ(card.percentLabel()->text(), QStringLiteral("0%"));

    std::vector<CardLook> seen;
    // Connected after the opening state was checked, so `seen` holds only what the reports bring
    // about. The look is taken inside the signal, which means the card must have taken in the new
    // activity by then.
    QObject::connect(&world.capture->exporter(), &CaptureExporter::exportActivityChanged, view.get(), [&] {
        if (world.capture->exporter().exportActivity())
            seen.push_back(look(card));
    });
    // Each report reaches the model on the main thread, as the model's own export hands it on.
    const CaptureExportProgressCallback report = queuedExportProgress(view.get(), [&](const CaptureExportProgress& p) {
        // Only the progress is replaced, so the ID, titles and start time stay the same from
        // report to report. An activity must be set whenever this runs; the test clears it only
        // after the last report.
        CaptureExportActivity activity = *world.capture->exporter().exportActivity();
        activity.progress = p;
        CaptureViewModelTestAccess::setExportActivity(*world.capture, activity);
    });
    // Both threads touch the flag while the export runs, so it is atomic. The result and the
    // exception are plain, because the main thread reads them only after the join.
    std::atomic<bool> done = false;
    std::optional<CaptureExportResult> result;
    std::exception_ptr failure;
    std::thread worker([&] {
        // An exception that leaves a thread's function ends the whole program, so it is carried
        // over and checked on the main thread.
        try {
            result = CaptureExport::exportProject(document, destination.path(), std::nullopt, report, {});
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
    });
    // The reports are queued to this thread, so it has to keep handling events; joining straight
    // away would hold them all back until the export was over.
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    worker.join();
    // Delivers the reports that were still queued when the worker ended, the final one among them.
    settle();
    ASSERT_FALSE(failure);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->trackCount, 3);

    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front().stage, QStringLiteral("Preparing tagged FLAC files…"));
    EXPECT_EQ(seen.front().counter, QStringLiteral("0 of 3 tracks complete"));
    bool sawFirstTrack = false;
    bool sawVerifying = false;
    int lastBar = 0;
    // Leaves out the last look, the only one that may be full. The bar runs to 1000, so 990 is 99
    // %; it may stand still between reports but never go back.
    for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
        const CardLook& l = seen[i];
        EXPECT_NE(l.percent, QStringLiteral("100%")) << "report " << i << " " << l.stage.toStdString();
        EXPECT_LE(l.bar, 990);
        EXPECT_GE(l.bar, lastBar);
        lastBar = l.bar;
        // Collected with |= because a row or state may show in only some of the looks.
        sawFirstTrack |= l.rows.contains(QStringLiteral("Track 1 of 3 · Record 1 · Side A"));
        sawVerifying |= l.states.contains(QStringLiteral("Verifying…"));
    }
    EXPECT_TRUE(sawFirstTrack);
    EXPECT_TRUE(sawVerifying);
    const CardLook& last = seen.back();
    EXPECT_EQ(last.stage, QStringLiteral("Export complete"));
    EXPECT_EQ(last.percent, QStringLiteral("100%"));
    EXPECT_EQ(last.bar, 1000);
    EXPECT_EQ(last.counter, QStringLiteral("3 of 3 tracks complete"));
    EXPECT_TRUE(last.rows.isEmpty());

    CaptureViewModelTestAccess::setExportActivity(*world.capture, std::nullopt);
    CaptureViewModelTestAccess::setExporting(*world.capture, false);
    settle();
    EXPECT_FALSE(view->exportOverlay()->isVisible());
}

// The bar, its percentage and its counter show one report together. A progress bar paints a new
// value at once while labels wait for the next paint, so on a busy main thread the bar ran ahead of
// the texts beside it (30 % beside "Getting ready… 0%").
TEST(ExportCardPainting, TheBarIsDrawnInTheSamePassAsItsTexts)
{
    CaptureExportProgressView card;
    CaptureExportActivity activity {QUuid::createUuid(), QStringLiteral("Exporting Album"), QStringLiteral("Album"),
        QDateTime::currentDateTime(), {}};
    card.setActivity(activity);
    card.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));
    drainPostedEvents();

    // The counting starts after the first paint has been worked off, so what it finds belongs to
    // the new report.
    PaintCounter counter;
    for (QWidget* part : std::initializer_list<QWidget*> {card.overallBar(), card.percentLabel(), card.counterLabel()})
        part->installEventFilter(&counter);
    // 300 of 1000 frames is 30 %, or 300 on the bar's scale of 1000.
    activity.progress.stage = CaptureExportProgress::Stage::encoding;
    activity.progress.totalFrames = 1000;
    activity.progress.completedFrames = 300;
    activity.progress.totalTracks = 4;
    card.setActivity(activity);
    // No events have been handled since the new activity was set, so a paint counted here was made
    // inside that call.
    EXPECT_EQ(counter.paints[card.overallBar()], 0) << "the bar was drawn before the texts beside it";

    // Waits for the label alone; if the bar shares its pass, it has been painted by then too.
    ASSERT_TRUE(runEventsUntil([&] { return counter.paints[card.percentLabel()] > 0; }));
    EXPECT_GE(counter.paints[card.overallBar()], 1);
    EXPECT_EQ(card.overallBar()->value(), 300);
    EXPECT_EQ(card.percentLabel()->text(), QStringLiteral("30%"));
}

TEST_F(ExportCard, AFailingExportShowsItsSentenceInTheErrorBanner)
{
    openSides({exportableSide(world, QStringLiteral("A"), 1)});
    // The export can't make its work folder inside a destination that isn't there.
    world.chooser.answer(world.folder.path() + QStringLiteral("/No Such Folder"));
    world.capture->exporter().startExport(false);
    // Already true when the start call returns, so the wait below can't pass before the export has
    // begun.
    ASSERT_TRUE(world.capture->exporter().isExporting());
    ASSERT_TRUE(runEventsUntil([&] { return !world.capture->exporter().isExporting(); }));
    settle();
    ASSERT_TRUE(world.capture->error().has_value());
    EXPECT_FALSE(world.capture->error()->isEmpty());
    EXPECT_TRUE(world.capture->error()->contains(QStringLiteral("No Such Folder"))) << "the folder's own failure";
    EXPECT_TRUE(view->errorBanner()->isVisible());
    EXPECT_EQ(view->errorBanner()->messageLabel()->text(), *world.capture->error());
}

// Pictures of the window in its three main states, for looking at by eye.
TEST_F(ExportCard, ScreenshotsOfTheWindow)
{
    CaptureViewModelTestAccess::setLibraryPath(
        *world.capture, QStringLiteral("/home/archivist/Music/Quorvel Projects"));
    settle();
    saveWidgetScreenshot(*view, QStringLiteral("album-capture-empty"));

    world.openProject(CaptureWorld::unrecordedProject());
    world.startTake();
    world.clock->advance(std::chrono::seconds(2));
    settle();
    ASSERT_TRUE(world.capture->isRecording());
    saveWidgetScreenshot(*view, QStringLiteral("album-capture-recording"));
    world.capture->stopRecording();
    ASSERT_TRUE(world.settleUntilIdle());

    CaptureExportProgress progress;
    // Overall 4,630 of 10,000 frames, or 46.3 %. Two tracks are complete, the third is encoded and
    // being verified, and the fourth is at 1,260 of 3,000 frames, or 42 %. The track index counts
    // from zero, so index 2 goes with "Song 3".
    progress.stage = CaptureExportProgress::Stage::encoding;
    progress.totalFrames = 10'000;
    progress.completedFrames = 4'630;
    progress.totalTracks = 5;
    progress.completedTracks = 2;
    progress.activeTracks = {{2, QStringLiteral("Record 1 · Side A"), QStringLiteral("Song 3"), 4000, 4000,
                                 CaptureExportTrackProgress::Stage::verifying},
        {3, QStringLiteral("Record 1 · Side A"), QStringLiteral("Song 4"), 3000, 1260,
            CaptureExportTrackProgress::Stage::encoding}};
    CaptureViewModelTestAccess::setExporting(*world.capture, true);
    CaptureViewModelTestAccess::setExportActivity(*world.capture,
        CaptureExportActivity {QUuid::createUuid(), QStringLiteral("Exporting Album"), QStringLiteral("Artist — Album"),
            QDateTime::currentDateTime().addSecs(-83), progress});
    settle();
    saveWidgetScreenshot(*view, QStringLiteral("album-capture-exporting"));
    // The export state goes before the recording activity comes, so the last picture shows only
    // the replacing.
    CaptureViewModelTestAccess::setExportActivity(*world.capture, std::nullopt);
    CaptureViewModelTestAccess::setExporting(*world.capture, false);

    CaptureViewModelTestAccess::setRecordingActivity(*world.capture, CaptureRecordingActivity {QUuid::createUuid(),
        QStringLiteral("Replacing Side CAF"), QStringLiteral("Record 1 · Side A"),
        QDateTime::currentDateTime().addSecs(-12), CaptureRecordingProgress::waveform(0.125), false});
    settle();
    saveWidgetScreenshot(*view, QStringLiteral("album-capture-replacing"));
    CaptureViewModelTestAccess::setRecordingActivity(*world.capture, std::nullopt);
}

} // namespace
