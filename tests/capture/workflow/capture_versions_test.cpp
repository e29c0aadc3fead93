/*
 * Drives the capture model through replacing, restoring, deleting and revealing side recordings,
 * and checks the document in memory, the manifest on disk, the files and what the window shows. A
 * typical test writes a master, opens a project built by recordedProject, queues the panel or
 * prompt answer, issues a command and then runs events until the model is no longer busy. The
 * answer has to be queued first because the command asks for it while it runs. Commands return
 * while their file work is still going, so the checks between command and settling see the running
 * state and those after it see the result. Progress values collected from the activity signal show
 * which stages a command went through.
 */
#include "capture_files_world.h"

#include "capture/media/recording_versions.h"
#include "capture/model/capture_error.h"
#include "support/capture_view_model_test_access.h"

#include <QSignalSpy>

#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

using namespace quorvel;
using namespace quorvel::test;
using namespace std::chrono_literals;
using quorvel::testing::master16;
using quorvel::testing::masterOf;
using quorvel::testing::sideOf;

namespace {

using RecordingStage = CaptureRecordingProgress::Stage;

// Side A recorded (two tracks, one boundary, trims), side B not.
CaptureProject recordedProject()
{
    // Tests compare the stored project with a fresh call of this function, so two calls have to
    // give equal values. That is why the id comes from a fixed text and the creation time is a
    // constant, not the current time.
    CaptureProject p = CaptureWorld::unrecordedProject();
    p.id = quorvel::testing::idOf(QStringLiteral("recorded project"));
    p.createdAt = QDateTime(QDate(2026, 12, 16), QTime(9, 0), QTimeZone::utc());
    p.sides = {sideOf(1, QStringLiteral("A"), 2), sideOf(1, QStringLiteral("B"), 1)};
    // The file itself is not written here: a test calls writeMaster for kMasterA with the same
    // frame count before it opens the project.
    p.sides[0].master = master16(kMasterA, kFrames);
    p.sides[0].markers = {{20000, 21000}};
    p.sides[0].trimStartFrame = 100;
    p.sides[0].trimEndFrame = 44000;
    return p;
}

// Every progress value the activity takes on.
void recordProgress(CaptureFilesWorld& w, std::vector<CaptureRecordingProgress>& progress)
{
    // The signal also fires when the activity ends. The optional is empty then, so nothing is
    // added and the last entry stays the last stage seen. The connection has no context object and
    // keeps a reference to the vector, so the vector has to exist whenever the signal fires.
    auto& changes = w.capture->sideMasterChanges();
    QObject::connect(&changes, &CaptureSideMasterChanges::recordingActivityChanged, [&changes, &progress] {
        if (const auto& activity = changes.recordingActivity())
            progress.push_back(activity->progress);
    });
}

// A corrected CAF outside the project.
QString replacementFile(const CaptureFilesWorld& w, const char* name, std::size_t frames)
{
    // Written beside the project folder, not in it, so a replacement has to bring the file into
    // the project before the manifest can name it.
    const QString file = w.folder.path() + QLatin1Char('/') + QLatin1String(name);
    CafFixture f;
    f.withSamples(cafTestSignal(frames, 2, 16, 7));
    f.write(file.toStdString());
    return file;
}

// Values may be skipped, never reordered; the first is the activity's own.
void expectStagesInOrder(const std::vector<CaptureRecordingProgress>& progress, std::initializer_list<RecordingStage> order)
{
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front().stage, RecordingStage::preparing);
    // The index only moves forward, and stays put while a stage repeats. With preparing, checking,
    // copying, waveform, saving as the order, the values preparing, preparing, copying, saving
    // move it 0, 0, 2, 4 and pass. A checking after copying finds no match from index 2 on, runs
    // it to 5 and fails. A stage missing from the order fails the same way, which is how a test
    // shows that a stage does not occur.
    std::vector<RecordingStage> allowed(order);
    std::size_t at = 0;
    for (const CaptureRecordingProgress& p : progress) {
        while (at < allowed.size() && allowed[at] != p.stage)
            ++at;
        // An assertion in a helper leaves only the helper; the calling test goes on with its own
        // checks.
        ASSERT_LT(at, allowed.size()) << "stage " << int(p.stage) << " out of order";
    }
}

// Gives each test its own world and collects progress from before the project is opened. A test
// that wants the stages of one command has to clear the vector first, since a second run would
// start again at preparing after saving and count as out of order.
class CaptureVersionsTest : public ::testing::Test {
protected:
    CaptureFilesWorld w;
    std::vector<CaptureRecordingProgress> progress;

    void SetUp() override { recordProgress(w, progress); }

    // Returns a copy, so a value taken before a command can still be compared after it. There has
    // to be an open document.
    CaptureSide sideA() const { return w.capture->document()->project.sides[0]; }
    // The leading :: reaches the free function; without it the name would find this member, which
    // takes no world.
    QString replacementFile(const char* name, std::size_t frames) const { return ::replacementFile(w, name, frames); }

    // Replaces the master of whichever side is selected and waits for the end. Nothing here
    // selects a side, so it relies on side A being the selection after opening. It does not check
    // for an error, because the failure test uses it too.
    void replaceA(const QString& file)
    {
        w.panels.scripted.answer(file);
        w.capture->sideMasterChanges().replaceSelectedSideCAF();
        ASSERT_TRUE(w.settleUntilNotBusy());
    }
};

TEST(CaptureVersions, ReplacingKeepsBoundariesOnlyWhenTheTimingIsTheSame)
{
    // The frame count decides the outcome: a file of kFrames keeps the boundary and trims, one of
    // kFrames + 500 loses them.
    struct Case {
        const char* name;
        std::size_t frames;
        bool keeps;
    };
    for (const Case& c : {Case {"same.caf", kFrames, true}, Case {"longer.caf", kFrames + 500, false}}) {
        SCOPED_TRACE(c.name);
        CaptureFilesWorld w;
        std::vector<CaptureRecordingProgress> progress;
        recordProgress(w, progress);
        w.writeMaster(kMasterA, kFrames);
        w.open(recordedProject());
        // Switched on so that the check at the end can see a successful replacement switch it off.
        // The failure test sets it too and expects it to stay on.
        w.capture->waveformEditor().setAddMarkersOnClick(true);
        w.panels.scripted.answer(replacementFile(w, c.name, c.frames));
        w.capture->sideMasterChanges().replaceSelectedSideCAF();
        // Checked before any event is processed, so the activity and the busy state have to be set
        // by the command itself and not by a later signal.
        ASSERT_TRUE(w.capture->sideMasterChanges().recordingActivity().has_value());
        EXPECT_EQ(w.capture->sideMasterChanges().recordingActivity()->title, QStringLiteral("Replacing Side CAF"));
        EXPECT_FALSE(w.capture->sideMasterChanges().recordingActivity()->isRestoringRecording);
        EXPECT_TRUE(w.capture->isBusy());
        ASSERT_TRUE(w.settleUntilNotBusy());

        expectStagesInOrder(progress, {RecordingStage::preparing, RecordingStage::checking, RecordingStage::copying, RecordingStage::waveform, RecordingStage::saving});
        EXPECT_EQ(w.capture->sideMasterChanges().recordingActivity(), std::nullopt);
        EXPECT_EQ(w.capture->error(), std::nullopt);
        const QString last = c.keeps ? QStringLiteral("Track boundaries and trim were preserved.")
                                     : QStringLiteral("Timing changed; track boundaries and trim were reset.");
        EXPECT_EQ(w.capture->notice(),
            std::optional<QString>(QStringLiteral("Replaced the CAF for Record 1 · Side A. Original CAF backup kept in "
                                                  "Masters. ")
                + last));
        const CaptureSide side = w.capture->document()->project.sides[0];
        EXPECT_NE(side.master->path, kMasterA);
        EXPECT_EQ(side.master->frameCount, std::int64_t(c.frames));
        EXPECT_EQ(side.markers.empty(), !c.keeps);
        EXPECT_EQ(side.trimStartFrame.has_value(), c.keeps);
        // Has to stop the test when it fails, because the next check reads the first backup.
        ASSERT_TRUE(side.recordingBackups.has_value());
        EXPECT_EQ(side.recordingBackups->front().master.path, kMasterA);
        EXPECT_TRUE(w.exists(kMasterA)) << "the original stays in Masters";
        // Memory and disk have to agree once the model is idle; a change kept only in memory would
        // show here.
        EXPECT_EQ(w.manifestOnDisk().project, w.capture->document()->project);
        EXPECT_FALSE(w.capture->waveformEditor().addMarkersOnClick());
        // The longer case is the telling one: a range left over from the old master would end 500
        // frames early. With equal lengths, old and new give the same range.
        EXPECT_EQ(w.capture->waveformEditor().visibleRange(), (FrameRegion {0, std::int64_t(c.frames)}))
            << "the new master is shown";
    }
}

TEST_F(CaptureVersionsTest, RestoringNamesTheOriginalOrALaterVersionAndNeverCopies)
{
    w.writeMaster(kMasterA, kFrames);
    w.open(recordedProject());
    // The two replacements are 10 and 20 frames longer than the original, so each changes the
    // timing and resets boundaries and trim. They also leave two kept versions to restore, the
    // original and the second file, while the third is current.
    replaceA(replacementFile("second.caf", kFrames + 10));
    // Taken now, because after the next replacement this path is no longer the side's current
    // master.
    const QString second = sideA().master->path;
    replaceA(replacementFile("third.caf", kFrames + 20));

    struct Case {
        QString path;
        QString title;
        QString what;
    };
    for (const Case& c : {Case {second, QStringLiteral("Restoring CAF Version"), QStringLiteral("the preserved CAF version")},
             Case {kMasterA, QStringLiteral("Restoring Original CAF"), QStringLiteral("the very first original CAF")}}) {
        SCOPED_TRACE(c.title.toStdString());
        // Drops the stages of the two replacements, or of the previous restore, so that the list
        // begins with this command's preparing.
        progress.clear();
        w.capture->sideMasterChanges().setShowsRecordingVersions(true);
        w.capture->sideMasterChanges().restoreRecordingVersion(c.path);
        EXPECT_FALSE(w.capture->sideMasterChanges().showsRecordingVersions());
        ASSERT_TRUE(w.capture->sideMasterChanges().recordingActivity().has_value());
        EXPECT_EQ(w.capture->sideMasterChanges().recordingActivity()->title, c.title);
        EXPECT_TRUE(w.capture->sideMasterChanges().recordingActivity()->isRestoringRecording);
        ASSERT_TRUE(w.settleUntilNotBusy());
        // Copying is left out of the order on purpose: if a restore reported that stage, the
        // search would run to the end of the list and fail.
        expectStagesInOrder(progress, {RecordingStage::preparing, RecordingStage::checking, RecordingStage::waveform, RecordingStage::saving});
        EXPECT_EQ(w.capture->notice(),
            std::optional<QString>(QStringLiteral("Restored ") + c.what
                + QStringLiteral(" and its saved boundaries and trim for Record 1 · Side A. The previous recording "
                                 "remains available in CAF Versions.")));
        // The side names the kept file itself, not a new copy under another name.
        EXPECT_EQ(sideA().master->path, c.path);
    }
    // Back on the original: its boundaries and trims came with it.
    EXPECT_EQ(sideA().markers, recordedProject().sides[0].markers);
    // Since the replacements had reset the trim, the 100 can only come from the values kept with
    // the original's backup.
    EXPECT_EQ(sideA().trimStartFrame, std::optional<std::int64_t>(100));
}

TEST_F(CaptureVersionsTest, RefusalsBeforeAndAfterThePanelLeaveEverythingAlone)
{
    w.writeMaster(kMasterA, kFrames);
    w.open(recordedProject());
    // A notice is already showing, so a refused command that cleared or replaced it would be
    // noticed at the end.
    CaptureViewModelTestAccess::setNotice(*w.capture, QStringLiteral("Earlier notice."));
    const CaptureDocument before = *w.capture->document();

    // Cancelled panel.
    w.capture->sideMasterChanges().replaceSelectedSideCAF();
    // The project changed while the panel was up (a finishing task stored a new document).
    w.panels.scripted.answer(replacementFile("late.caf", kFrames));
    // Runs while the panel is up. It empties side A's boundaries, so the document the command
    // finds after the panel differs from the one it started with, and the command must not start
    // on it.
    w.panels.meanwhile = [this] {
        CaptureDocument changed = *w.capture->document();
        changed.project.sides[0].markers.clear();
        CaptureViewModelTestAccess::setDocument(*w.capture, changed);
    };
    w.capture->sideMasterChanges().replaceSelectedSideCAF();
    EXPECT_EQ(w.capture->sideMasterChanges().recordingActivity(), std::nullopt);
    // Puts the first document back, so that the closing comparison covers only what the commands
    // did.
    CaptureViewModelTestAccess::setDocument(*w.capture, before);
    // The current master, or a path no backup holds: nothing, and the sheet stays open.
    w.capture->sideMasterChanges().setShowsRecordingVersions(true);
    // The project has no backups at all, so neither path can be restored: the first is already the
    // current master and the second is unknown. The sheet still being open shows that a refusal
    // comes before the sheet is closed.
    w.capture->sideMasterChanges().restoreRecordingVersion(kMasterA);
    w.capture->sideMasterChanges().restoreRecordingVersion(QStringLiteral("Masters/elsewhere.caf"));
    EXPECT_TRUE(w.capture->sideMasterChanges().showsRecordingVersions());
    // A project sheet is up.
    w.capture->setShowsMetadataEditor(true);
    w.panels.scripted.answer(replacementFile("sheet.caf", kFrames));
    w.capture->sideMasterChanges().replaceSelectedSideCAF();
    // The three are the open, the cancelled replace and the one during which the document changed.
    // A fourth would mean the replace asked for a file under the metadata editor.
    EXPECT_EQ(w.panels.scripted.requests().size(), 3u) << "no panel while the editor is up";

    EXPECT_FALSE(w.capture->isBusy());
    EXPECT_EQ(*w.capture->document(), before);
    EXPECT_EQ(w.capture->notice(), std::optional<QString>(QStringLiteral("Earlier notice.")));
    EXPECT_EQ(w.capture->error(), std::nullopt);
    EXPECT_EQ(w.manifestOnDisk().project, before.project);
}

// The sheet covers the banner: showing it withdraws the error, but not over a project sheet.
TEST_F(CaptureVersionsTest, ShowingTheVersionsWithdrawsTheErrorUnlessAProjectSheetIsUp)
{
    w.writeMaster(kMasterA, kFrames);
    w.open(recordedProject());
    CaptureSideMasterChanges& changes = w.capture->sideMasterChanges();
    const QString earlier = QStringLiteral("Earlier failure.");
    CaptureViewModelTestAccess::setError(*w.capture, earlier);
    // Each entry opens and closes one project sheet through the same call, so the loop can put
    // both through the same steps.
    const struct {
        const char* name;
        std::function<void(bool)> show;
    } sheets[] = {
        {"metadata editor", [this](bool on) { w.capture->setShowsMetadataEditor(on); }},
        {"new project", [this](bool on) { w.capture->setShowsNewProject(on); }},
    };
    for (const auto& sheet : sheets) {
        SCOPED_TRACE(sheet.name);
        sheet.show(true);
        changes.showRecordingVersions();
        EXPECT_FALSE(changes.showsRecordingVersions());
        EXPECT_EQ(w.capture->error(), std::optional(earlier));
        // Closed again before the next round, so that each sheet is shown to block the versions by
        // itself, and none is left up for the last call, which has to succeed.
        sheet.show(false);
    }
    changes.showRecordingVersions();
    EXPECT_TRUE(changes.showsRecordingVersions());
    EXPECT_EQ(w.capture->error(), std::nullopt);
}

TEST_F(CaptureVersionsTest, AFailedReplacementShowsTheErrorAndKeepsThePreviousMaster)
{
    w.writeMaster(kMasterA, kFrames);
    w.open(recordedProject());
    w.capture->waveformEditor().setAddMarkersOnClick(true);
    const QString notAudio = w.folder.path() + QStringLiteral("/notes.caf");
    writeFileAtomically(notAudio, QByteArray("not a CAF file at all"));
    // The file exists but its content is plain text, so the replacement starts and then fails on
    // what it reads, not on a missing file.
    replaceA(notAudio);

    EXPECT_EQ(w.capture->sideMasterChanges().recordingActivity(), std::nullopt);
    ASSERT_TRUE(w.capture->error().has_value());
    EXPECT_FALSE(w.capture->error()->isEmpty());
    EXPECT_EQ(w.capture->notice(), std::nullopt);
    // The whole project is compared, in memory and then on disk, so a backup entry added before
    // the failure would show as well.
    EXPECT_EQ(w.capture->document()->project, recordedProject());
    EXPECT_EQ(w.manifestOnDisk().project, recordedProject());
    EXPECT_TRUE(w.capture->waveformEditor().addMarkersOnClick()) << "untouched after a failure";
    EXPECT_EQ(w.capture->waveformEditor().visibleRange(), (FrameRegion {0, kFrames}))
        << "the previous master is shown again";
}

TEST_F(CaptureVersionsTest, EveryOperationIsRefusedWhileAnotherRuns)
{
    w.writeMaster(kMasterA, kFrames);
    CaptureProject project = recordedProject();
    // Lists kMasterA as a kept version too, so the calls below that name it name a path the
    // backups hold and are not turned away merely because it is unknown.
    project.sides[0].recordingBackups = std::vector<CaptureRecordingBackup> {{master16(kMasterA, kFrames), {}, {}, {}}};
    w.open(project);
    w.panels.scripted.answer(replacementFile("running.caf", kFrames));
    w.capture->sideMasterChanges().replaceSelectedSideCAF();
    ASSERT_TRUE(w.capture->isBusy());
    const auto running = w.capture->sideMasterChanges().recordingActivity();

    w.panels.scripted.answer(replacementFile("second.caf", kFrames));
    // An answer is ready for the prompt, so a deletion that got as far as asking would go through.
    // The empty request list further down shows that the refusal comes before the question.
    w.prompt->answer(true);
    w.capture->sideMasterChanges().replaceSelectedSideCAF();
    w.capture->sideMasterChanges().runRecordingChange(std::nullopt, kMasterA);
    w.capture->sideMasterChanges().removeRecordingVersions({kMasterA});
    w.capture->sideMasterChanges().deleteSelectedRecording();
    EXPECT_FALSE(w.capture->sideMasterChanges().swapRecordings(project.sides[0].id, project.sides[1].id));
    w.capture->exporter().startExport(true);
    w.capture->exporter().startExport(false);

    // No events are processed between taking this value and comparing it, so a difference could
    // only come from one of the refused commands.
    EXPECT_EQ(w.capture->sideMasterChanges().recordingActivity(), running);
    EXPECT_EQ(w.panels.scripted.requests().size(), 2u) << "only the open and the first replace panel";
    EXPECT_TRUE(w.prompt->requests().empty());
    ASSERT_TRUE(w.settleUntilNotBusy());
    // Side B is unchanged, so the refused swap did not take effect later, once the replacement had
    // finished.
    EXPECT_EQ(w.capture->document()->project.sides[1], project.sides[1]);
    EXPECT_NE(sideA().master->path, kMasterA) << "the first replacement ran";
}

// A rendering still reading the master when the deletion starts is cancelled and waited for: the
// files go only after it, and it leaves no cache behind for a master that is gone.
TEST_F(CaptureVersionsTest, AWaveformRenderingInFlightEndsBeforeAnyFileIsTouched)
{
    // Long enough that building its cache is still under way when the deletion comes.
    constexpr std::size_t long_frames = 44100 * 120;
    w.writeMaster(kMasterA, long_frames);
    CaptureProject project = recordedProject();
    // The project has to state the length of the file just written, 44100 * 120 = 5,292,000
    // frames, instead of the kFrames from recordedProject.
    project.sides[0].master->frameCount = long_frames;
    project.sides[0].trimEndFrame.reset();
    w.open(project);
    // Without a rendering under way the rest would pass without testing anything, so the test
    // stops here if it has already finished.
    ASSERT_GT(w.capture->waveformEditor().pendingWaveformCount(), 0u);
    ASSERT_TRUE(w.capture->waveformEditor().isLoadingWaveform());

    // 999 means that no file step has run yet. Only the first step stores its count; if none ran,
    // the 999 stays and the final check for 0 fails, so that check also proves there was a step.
    // It is atomic because steps can run on the file thread.
    std::atomic<std::size_t> pendingAtFirstStep {999};
    const CaptureViewModel* model = w.capture.get();
    w.beforeStep = [&](const QString&) {
        if (pendingAtFirstStep == 999)
            pendingAtFirstStep = model->waveformEditor().pendingWaveformCount();
    };
    w.prompt->answer(true);
    w.capture->sideMasterChanges().deleteSelectedRecording();
    // Read straight after the command, with no events run in between: the command itself has to
    // give up the pending renderings.
    EXPECT_EQ(w.capture->waveformEditor().pendingWaveformCount(), 0u);
    EXPECT_FALSE(w.capture->waveformEditor().isLoadingWaveform());
    ASSERT_TRUE(w.settleUntilNotBusy());
    EXPECT_EQ(w.capture->error(), std::nullopt);
    // The model goes: it waits for every renderer call still answering, so a rendering that was
    // not stopped has finished its cache by now.
    w.capture.reset();

    EXPECT_EQ(pendingAtFirstStep.load(), 0u);
    EXPECT_FALSE(w.exists(kMasterA));
    EXPECT_EQ(CaptureFilesWorld::entriesBelow(w.projectFolder() + QStringLiteral("/Waveforms")), QStringList {});
}

} // namespace

namespace {

// A rendering that has not answered its cancellation yet (its renderer call held at a gate) never
// holds the main thread: each command returns at once with the model busy, the event loop runs,
// no file is touched until the rendering has let go, and the command then completes.
TEST(CaptureVersions, ARenderingThatHasNotStoppedYetNeverHoldsTheWindow)
{
    // Side A gets three files: kMasterA as its current master, and these two as kept versions that
    // the restore and removal cases can name.
    const QString original = QStringLiteral("Masters/Record 1 - Side A - 00000000.caf");
    const QString earlier = QStringLiteral("Masters/Record 1 - Side A - 11111111.caf");
    struct Case {
        const char* name;
        std::function<void(CaptureFilesWorld&)> command;
        std::function<void(CaptureFilesWorld&)> done;
    };
    // Each case pairs a command with the check of its result. That check runs only after the gate
    // is open and the model idle, so it shows that the delayed command was carried out and not
    // dropped.
    const Case cases[] = {
        {"replace",
            [](CaptureFilesWorld& w) {
                w.panels.scripted.answer(replacementFile(w, "corrected.caf", kFrames));
                w.capture->sideMasterChanges().replaceSelectedSideCAF();
            },
            [](CaptureFilesWorld& w) { EXPECT_NE(w.capture->document()->project.sides[0].master->path, kMasterA); }},
        {"restore", [&](CaptureFilesWorld& w) { w.capture->sideMasterChanges().restoreRecordingVersion(original); },
            [&](CaptureFilesWorld& w) { EXPECT_EQ(w.capture->document()->project.sides[0].master->path, original); }},
        {"remove versions",
            [&](CaptureFilesWorld& w) { w.capture->sideMasterChanges().removeRecordingVersions({earlier}); },
            [&](CaptureFilesWorld& w) { EXPECT_FALSE(w.exists(earlier)); }},
        {"delete", [](CaptureFilesWorld& w) { w.capture->sideMasterChanges().deleteSelectedRecording(); },
            [](CaptureFilesWorld& w) { EXPECT_FALSE(w.capture->document()->project.sides[0].master.has_value()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureFilesWorld w;
        for (const QString& path : {original, earlier, kMasterA})
            w.writeMaster(path, kFrames);
        CaptureProject project = recordedProject();
        project.sides[0].recordingBackups = std::vector<CaptureRecordingBackup> {
            {master16(original, kFrames), {}, {}, {}}, {master16(earlier, kFrames), {}, {}, {}}};
        // The gate has to close before the project opens, because opening starts the rendering.
        // awaitCall then makes sure a renderer call has reached the gate; a command issued sooner
        // might find nothing to wait for.
        w.renderingGate.close();
        w.open(project);
        w.renderingGate.awaitCall();

        // Should the command wait on the main thread after all, the gate opens by itself so that
        // the test ends (and fails).
        std::atomic<bool> returned {false};
        std::atomic<bool> forcedOpen {false};
        // Waits at most 200 * 50 ms = 10 seconds. If the command has returned by then, the thread
        // ends within about one 50 ms sleep and leaves the gate alone.
        std::thread watchdog([&] {
            for (int i = 0; i < 200 && !returned; ++i)
                std::this_thread::sleep_for(50ms);
            if (!returned) {
                forcedOpen = true;
                w.renderingGate.open();
            }
        });
        std::atomic<int> stepsWhileHeld {0};
        // Set before the command, so that no step can slip by uncounted. Steps after the gate
        // opens are expected and do not count.
        w.beforeStep = [&](const QString&) {
            if (w.renderingGate.isClosed())
                ++stepsWhileHeld;
        };
        std::atomic<bool> waitingForRendering {false};
        w.beforeRenderingWait = [&] { waitingForRendering = true; };
        w.prompt->answer(true);
        c.command(w);
        // Has to come before the join, which would otherwise wait out the full 10 seconds and open
        // the gate by force.
        returned = true;
        watchdog.join();
        EXPECT_FALSE(forcedOpen.load()) << "the command waited for the rendering on the main thread";
        EXPECT_TRUE(w.capture->isBusy()) << "the window shows the work as under way";

        bool timerRan = false;
        // A zero timer fires only when events are processed, so it shows that the loop still runs
        // while the rendering is held. The busy check after it shows that this round of events did
        // not end the command.
        QTimer::singleShot(0, w.capture.get(), [&] { timerRan = true; });
        QCoreApplication::processEvents();
        EXPECT_TRUE(timerRan);
        EXPECT_TRUE(w.capture->isBusy());
        // Once the file work waits for the rendering (or has wrongly gone ahead to a file step),
        // the check below is final.
        EXPECT_TRUE(runEventsUntil([&] { return waitingForRendering || stepsWhileHeld > 0; }));
        EXPECT_EQ(stepsWhileHeld.load(), 0) << "a file was touched while the rendering held it";

        // Only now can the rendering finish, and with it the file work that waits for it.
        w.renderingGate.open();
        ASSERT_TRUE(w.settleUntilNotBusy());
        EXPECT_EQ(w.capture->error(), std::nullopt);
        c.done(w);
    }
}

TEST_F(CaptureVersionsTest, ADeletedRecordingCanBeRestoredAndTheOriginalShown)
{
    w.writeMaster(kMasterA, kFrames);
    w.open(recordedProject());
    w.capture->sideMasterChanges().revealOriginalCAF();
    EXPECT_TRUE(w.desktop->revealed().empty()) << "no backups: nothing to show";

    // This replacement is what gives the side a kept version, the original; without it the
    // deletion would leave nothing to restore.
    replaceA(replacementFile("second.caf", kFrames));
    w.prompt->answer(true);
    w.capture->sideMasterChanges().deleteSelectedRecording();
    ASSERT_TRUE(w.settleUntilNotBusy());
    ASSERT_EQ(sideA().master, std::nullopt);

    // The side has no master now, but keeps its versions.
    w.capture->sideMasterChanges().restoreRecordingVersion(kMasterA);
    ASSERT_TRUE(w.settleUntilNotBusy());
    EXPECT_EQ(w.capture->error(), std::nullopt);
    ASSERT_TRUE(sideA().master.has_value());
    EXPECT_EQ(sideA().master->path, kMasterA);

    w.capture->sideMasterChanges().revealOriginalCAF();
    ASSERT_EQ(w.desktop->revealed().size(), 1u);
    const QString original = w.desktop->revealed().front();
    // Canonical paths have symbolic links resolved, so the two match even if the temporary folder
    // is reached by differently spelled paths.
    EXPECT_EQ(QFileInfo(original).canonicalFilePath(),
        QFileInfo(w.projectFolder() + QLatin1Char('/') + kMasterA).canonicalFilePath());
    EXPECT_EQ(w.capture->error(), std::nullopt);

    // No file manager: the window says so and gives the path to copy.
    w.desktop->setShowsFiles(false);
    w.capture->sideMasterChanges().revealOriginalCAF();
    EXPECT_EQ(w.capture->error(), revealFailedText(original));
    EXPECT_TRUE(w.capture->error()->endsWith(QLatin1Char(' ') + original));
    w.desktop->setShowsFiles(true);
    // Cleared so that the error checked at the end can only come from the next call.
    CaptureViewModelTestAccess::setError(*w.capture, std::nullopt);

    // A manifest whose original points out of the project is refused, not shown.
    CaptureDocument hostile = *w.capture->document();
    (*hostile.project.sides[0].recordingBackups)[0].master.path = QStringLiteral("../elsewhere.caf");
    // The original is the first kept version, so changing the path of entry 0 is enough to
    // redirect what would be revealed.
    CaptureViewModelTestAccess::setDocument(*w.capture, hostile);
    // Nothing may be thrown out to the caller; the refusal has to arrive as the model's error.
    EXPECT_NO_THROW(w.capture->sideMasterChanges().revealOriginalCAF());
    EXPECT_TRUE(w.capture->error());
    // Still the one file from the first successful call: neither the attempt without a file
    // manager nor the path outside the project added another.
    EXPECT_EQ(w.desktop->revealed().size(), 1u);
}

} // namespace
