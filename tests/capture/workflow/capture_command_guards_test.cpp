// Every command that changes the project refuses itself while a long operation runs, and again when
// one started while its panel was up: nothing in the model, the manifest or the folder changes.

#include "capture_files_world.h"

#include "capture/media/capture_review_player.h"
#include "capture/model/capture_project_writer.h"
#include "capture/model/capture_storage.h"
#include "support/capture_view_model_test_access.h"
#include "support/file_system_limits.h"

#include <QImage>

using namespace quorvel;
using namespace quorvel::test;
using quorvel::testing::master16;
using quorvel::testing::masterOf;
using quorvel::testing::sideOf;

namespace {

// Named once because three places have to agree on it: the project's list of versions, the file
// SetUp writes and the version the restore command asks for.
const QString kBackupA = QStringLiteral("Masters/Record 1 - Side A - BBBBBBBB.caf");

// Side A recorded with an earlier version and a boundary, side B not.
CaptureProject guardedProject()
{
    // Gives every editing command something it could change, so that "nothing changed" means a
    // refusal and not a lack of work. For example, the trim starts at 100, which both
    // setTrimStart(500) and clearTrim would alter.
    CaptureProject p = CaptureWorld::unrecordedProject();
    p.sides = {sideOf(1, QStringLiteral("A"), 2), sideOf(1, QStringLiteral("B"), 1)};
    p.sides[0].master = master16(kMasterA, kFrames);
    // The two frames lie 1000 apart, which leaves closeGap a gap to close and moveBoundary and
    // removeBoundary a boundary at index 0.
    p.sides[0].markers = {{20000, 21000}};
    p.sides[0].trimStartFrame = 100;
    // Two versions, because one command restores the first and another removes the second.
    p.sides[0].recordingBackups = std::vector<CaptureRecordingBackup> {
        {master16(kBackupA, kFrames), {}, {}, {}},
        {master16(QStringLiteral("Masters/Record 1 - Side A - CCCCCCCC.caf"), kFrames), {}, {}, {}}};
    return p;
}

// `hold` only sets or clears the model's state for the operation through the test access; no real
// work runs. Every `true` needs its `false`, or the following commands run in a busy model.
struct LongOperation {
    const char* name;
    std::function<void(CaptureViewModel&, bool on)> hold;
};

// `call` takes the world as an argument so that the same list can be run against the fixture's
// world or one that a test builds itself. `name` is also the key by which the read-only test picks
// its commands.
struct Command {
    const char* name;
    std::function<void(CaptureFilesWorld&)> call;
};

// Holds one opened project and the files the commands would use if they weren't refused. The three
// paths are filled in by SetUp and read by the lambdas of commands() through `this`, so the
// fixture has to outlive the list.
class CaptureCommandGuards : public ::testing::Test {
protected:
    CaptureFilesWorld w;
    QString cover;
    QString corrected;
    QString otherProject;

    // Masters first, then the project that names them, then the files the panels offer. A failed
    // ASSERT in here keeps the test body from running at all.
    void SetUp() override
    {
        w.writeMaster(kMasterA, kFrames);
        w.writeMaster(kBackupA, kFrames);
        w.writeMaster(QStringLiteral("Masters/Record 1 - Side A - CCCCCCCC.caf"), kFrames);
        w.open(guardedProject());
        ASSERT_TRUE(w.capture->document().has_value());
        // The opened side's drawing writes its cache into the folder: done before the folder is
        // taken as the one nothing may change.
        ASSERT_TRUE(runEventsUntil([this] { return !w.capture->waveformEditor().isLoadingWaveform(); }));

        // A readable picture, so that a cover command that slipped past its guard would succeed
        // and show up as a change.
        cover = w.folder.path() + QStringLiteral("/cover.png");
        QImage picture(20, 20, QImage::Format_RGB32);
        picture.fill(Qt::darkRed);
        ASSERT_TRUE(picture.save(cover));

        // Has as many frames as the master it would replace, so its length gives no other reason
        // to refuse it.
        corrected = w.folder.path() + QStringLiteral("/corrected.caf");
        CafFixture f;
        f.withSamples(cafTestSignal(std::size_t(kFrames), 2, 16, 3));
        f.write(corrected.toStdString());

        otherProject = w.folder.path() + QStringLiteral("/Other");
        // Creates both levels at once; the folder has to exist before the manifest is saved into
        // it. The project is saved but not opened, and its different title would make an unwanted
        // opening visible in the comparison.
        QDir(w.folder.path()).mkpath(QStringLiteral("Other/Masters"));
        CaptureProject other = CaptureWorld::unrecordedProject();
        other.title = QStringLiteral("Other Album");
        CaptureDocument {other, otherProject}.save();
    }

    // Each lambda queues the answers its command would need and then calls it. The parameter `w`
    // hides the fixture's member of the same name, so a command acts on the world it is handed,
    // while the cover, the corrected master and the other project still come from the fixture.
    std::vector<Command> commands() const
    {
        // Taken from newly built projects, not from the open one, so these ids only match if
        // building the same side again gives the same id.
        const QUuid a = guardedProject().sides[0].id;
        const QUuid b = guardedProject().sides[1].id;
        return {
            {"chooseArtwork",
                [this](CaptureFilesWorld& w) {
                    // With an answer waiting, a missing guard would carry the change through to
                    // the end instead of stopping at a cancelled panel.
                    w.panels.scripted.answer(cover);
                    w.capture->artwork().chooseArtwork();
                }},
            {"openProject",
                [this](CaptureFilesWorld& w) { w.panels.scripted.answer(otherProject); w.capture->openProject(); }},
            {"removeBoundary", [](CaptureFilesWorld& w) { w.capture->waveformEditor().removeBoundary(0); }},
            {"insertBoundary", [](CaptureFilesWorld& w) { w.capture->waveformEditor().insertBoundary(30000); }},
            {"moveBoundary",
                [](CaptureFilesWorld& w) { w.capture->waveformEditor().moveBoundary(0, CaptureBoundaryEdge::end, 19000); }},
            {"closeGap", [](CaptureFilesWorld& w) { w.capture->waveformEditor().closeGap(0); }},
            {"setTrimStart", [](CaptureFilesWorld& w) { w.capture->waveformEditor().setTrimStart(500); }},
            {"setTrimEnd", [](CaptureFilesWorld& w) { w.capture->waveformEditor().setTrimEnd(40000); }},
            {"clearTrim", [](CaptureFilesWorld& w) { w.capture->waveformEditor().clearTrim(); }},
            {"acceptUnfinishedTake", [](CaptureFilesWorld& w) { w.capture->acceptUnfinishedTake(); }},
            {"applyMetadataEdits", [](CaptureFilesWorld& w) {
                 // Edits a copy of the open project, as a draft of another project would be
                 // refused for that reason instead of by the guard under test.
                 CaptureProject edited = w.capture->document()->project;
                 edited.title = QStringLiteral("Edited Title");
                 w.capture->setDraft(edited);
                 w.capture->applyMetadataEdits();
             }},
            {"swapRecordings", [a, b](CaptureFilesWorld& w) { w.capture->sideMasterChanges().swapRecordings(a, b); }},
            {"deleteSelectedRecording", [](CaptureFilesWorld& w) {
                 // The prompt would say yes, so a recording that is still there can't be put down
                 // to a declined question.
                 w.prompt->answer(true);
                 w.capture->sideMasterChanges().deleteSelectedRecording();
             }},
            {"replaceSelectedSideCAF", [this](CaptureFilesWorld& w) {
                 w.panels.scripted.answer(corrected);
                 w.capture->sideMasterChanges().replaceSelectedSideCAF();
             }},
            {"restoreRecordingVersion",
                [](CaptureFilesWorld& w) { w.capture->sideMasterChanges().restoreRecordingVersion(kBackupA); }},
            {"removeRecordingVersions", [](CaptureFilesWorld& w) {
                 // Confirmed in advance like the delete above, and aimed at the version that the
                 // restore command doesn't use.
                 w.prompt->answer(true);
                 w.capture->sideMasterChanges().removeRecordingVersions(
                     {QStringLiteral("Masters/Record 1 - Side A - CCCCCCCC.caf")});
             }},
            {"startExport album", [](CaptureFilesWorld& w) { w.capture->exporter().startExport(true); }},
            {"startExport side", [](CaptureFilesWorld& w) { w.capture->exporter().startExport(false); }},
            {"beginNewProject", [](CaptureFilesWorld& w) { w.capture->beginNewProject(); }},
            // Review playback would read a master a take, a replace or a delete is changing.
            {"togglePlayback", [](CaptureFilesWorld& w) { w.capture->reviewPlayback().togglePlayback(); }},
            {"confirmRelease", [](CaptureFilesWorld& w) {
                 CaptureProject draft = CaptureWorld::unrecordedProject();
                 w.capture->setDraft(draft);
                 w.capture->releaseLookup().confirmRelease();
             }},
        };
    }
};

// The first five states are plain flags. The last is an optional activity, where having a value is
// what means busy.
const LongOperation kLongOperations[] = {
    {"recording", [](CaptureViewModel& c, bool on) { CaptureViewModelTestAccess::setRecording(c, on); }},
    {"finalizing", [](CaptureViewModel& c, bool on) { CaptureViewModelTestAccess::setFinalizing(c, on); }},
    {"exporting", [](CaptureViewModel& c, bool on) { CaptureViewModelTestAccess::setExporting(c, on); }},
    {"deleting a recording", [](CaptureViewModel& c, bool on) { CaptureViewModelTestAccess::setDeletingRecording(c, on); }},
    {"removing versions",
        [](CaptureViewModel& c, bool on) { CaptureViewModelTestAccess::setRemovingRecordingVersions(c, on); }},
    {"replacing a master", [](CaptureViewModel& c, bool on) {
         // Stays empty for `on == false`, so the single call at the end both starts and clears the
         // activity.
         std::optional<CaptureRecordingActivity> activity;
         if (on) {
             activity.emplace();
             activity->id = QUuid::createUuid();
             activity->title = QStringLiteral("Replacing Side CAF");
         }
         CaptureViewModelTestAccess::setRecordingActivity(c, activity);
     }},
};

// Runs all pairs, 6 operations by 21 commands, in one world. That works only because each pass
// puts back the panels, the draft and the operation's state before the next, so a change that
// slips through can also fail the pairs after it.
TEST_F(CaptureCommandGuards, EveryCommandDoesNothingDuringEveryLongOperation)
{
    // Planted so that the checks catch both ways a refusal could touch the banner: publishing a
    // sentence of its own and clearing the one already there.
    CaptureViewModelTestAccess::setError(*w.capture, QStringLiteral("Earlier error."));
    w.panels.scripted = ScriptedFileChooser();
    // A copy, not a reference, so it keeps the state from before the commands and can serve for
    // both the model and the manifest.
    const CaptureDocument before = *w.capture->document();
    // Covers the whole temporary folder and not just the project's, so a file left beside the
    // project or in the other one is noticed too.
    const QStringList files = CaptureFilesWorld::entriesBelow(w.folder.path());
    for (const LongOperation& operation : kLongOperations) {
        for (const Command& command : commands()) {
            SCOPED_TRACE(std::string(operation.name) + " / " + command.name);
            // Set before the call, so it is the check at the start of the command that has to stop
            // it.
            operation.hold(*w.capture, true);
            command.call(w);
            EXPECT_TRUE(w.panels.scripted.requests().empty()) << "no panel opens";
            EXPECT_TRUE(w.prompt->requests().empty()) << "no question is asked";
            // Throws away the answer the refused command never used; otherwise it would still be
            // waiting when the next command runs.
            w.panels.scripted = ScriptedFileChooser();
            // The metadata and new project commands set a draft of their own before they are
            // refused, and the next command must not start with it.
            w.capture->setDraft(before.project);
            operation.hold(*w.capture, false);
            // A command that had merely queued its work would do it now that the operation is
            // over, which has to happen before the comparisons to be seen by them.
            QCoreApplication::processEvents();

            EXPECT_EQ(*w.capture->document(), before);
            // Read back from disk, since a save could have gone out even though the model looks
            // the same.
            EXPECT_EQ(w.manifestOnDisk().project, before.project);
            EXPECT_EQ(CaptureFilesWorld::entriesBelow(w.folder.path()), files);
            EXPECT_FALSE(w.capture->showsNewProject());
            EXPECT_FALSE(w.capture->player().isPlaying());
            EXPECT_EQ(w.capture->error(), std::optional<QString>(QStringLiteral("Earlier error.")));
        }
    }
}

// A project folder that takes no new name (here an immutable one; a folder of another account is
// alike) opens read-only: the window says so, and every change is refused with the reason before
// any panel or question, with nothing changed in the model, the manifest or the folder.
TEST_F(CaptureCommandGuards, AProjectOpenReadOnlyRefusesEveryChangeWithTheReason)
{
    // The fixture's project is already open and writable, so this test builds a second world that
    // can be frozen before its project is opened. Cover and corrected master still come from the
    // fixture's folder.
    CaptureFilesWorld r;
    for (const QString& master : {kMasterA, kBackupA, QStringLiteral("Masters/Record 1 - Side A - CCCCCCCC.caf")})
        r.writeMaster(master, kFrames);
    // These must exist before the flag is set, because the frozen folder takes no new names. The
    // flag on a folder doesn't extend to what its subfolders take, so a cover written into Artwork
    // would succeed and be found in the file list below.
    for (const char* name : {"Waveforms", "Artwork"})
        ASSERT_TRUE(QDir(r.projectFolder()).mkpath(QString::fromLatin1(name)));
    CaptureDocument {guardedProject(), r.projectFolder()}.save();
    // Applied only once the masters and the manifest are written. Declared after `r`, so it is
    // destroyed first, while the folder is still there.
    const test::ImmutableFlag frozen(QFile::encodeName(r.projectFolder()).constData());
    if (!frozen.applied())
        GTEST_SKIP() << "this file system can't mark a folder immutable";
    // Opened through the command and its panel, because the notice checked next is the one that
    // command publishes.
    r.panels.scripted.answer(r.projectFolder());
    r.capture->openProject();
    ASSERT_TRUE(r.capture->document().has_value());
    EXPECT_EQ(r.capture->notice(),
        QString::fromUtf8(kProjectOpenedNotice) + QLatin1Char(' ') + QString::fromUtf8(kReadOnlyFolderNotice));
    // As in SetUp, the drawing has to be finished before the files are listed, or its cache would
    // look like a change.
    ASSERT_TRUE(runEventsUntil([&r] { return !r.capture->waveformEditor().isLoadingWaveform(); }));

    // Eight of the commands, chosen by their `name`. The texts have to match exactly, and the
    // count at the end of the test catches one that doesn't.
    const std::set<std::string> changes {"chooseArtwork", "setTrimStart", "applyMetadataEdits", "swapRecordings",
        "deleteSelectedRecording", "replaceSelectedSideCAF", "restoreRecordingVersion", "removeRecordingVersions"};
    const CaptureDocument before = *r.capture->document();
    const QStringList files = CaptureFilesWorld::entriesBelow(r.folder.path());
    std::size_t tried = 0;
    for (const Command& command : commands()) {
        // `name` is turned into a std::string for the lookup, so the text is compared and not the
        // pointer.
        if (!changes.count(command.name))
            continue;
        SCOPED_TRACE(command.name);
        ++tried;
        // Cleared each time so that every command has to publish the reason itself and can't pass
        // on the sentence of the one before.
        r.capture->dismissError();
        r.panels.scripted = ScriptedFileChooser();
        command.call(r);
        // Nothing is held busy here, so a command that wrongly started its work is given the time
        // to finish it before the checks look.
        ASSERT_TRUE(r.settleUntilNotBusy());
        EXPECT_TRUE(r.panels.scripted.requests().empty()) << "no panel opens";
        EXPECT_TRUE(r.prompt->requests().empty()) << "no question is asked";
        EXPECT_EQ(r.capture->error(), std::optional<QString>(QString::fromUtf8(kReadOnlyFolderRefusal)));
        r.capture->setDraft(before.project);
        EXPECT_EQ(*r.capture->document(), before);
        EXPECT_EQ(r.manifestOnDisk().project, before.project);
        EXPECT_EQ(CaptureFilesWorld::entriesBelow(r.folder.path()), files);
    }
    // Without this a renamed command would simply be skipped and the test would pass with less
    // checked.
    EXPECT_EQ(tried, changes.size());
}

// The window's commands that open a sheet or move the view: each does its work when idle and
// nothing at all during every long operation.
TEST_F(CaptureCommandGuards, WindowCommandsActWhenIdleAndDoNothingDuringEveryLongOperation)
{
    CaptureWaveformEditor& editor = w.capture->waveformEditor();
    // The second quarter of the recording: it differs from the full view, so the visible range
    // equals it only after a zoom.
    const FrameRegion selection {kFrames / 4, kFrames / 2};
    // `prepare` sets up what the command needs, `acted` tells whether it had its effect, and
    // `undo` takes that effect back for the command that follows.
    const struct {
        const char* name;
        std::function<void()> prepare;
        std::function<void()> call;
        std::function<bool()> acted;
        std::function<void()> undo;
    } commands[] = {
        {"beginEditingMetadata", [] {}, [this] { w.capture->beginEditingMetadata(); },
            [this] { return w.capture->showsMetadataEditor(); },
            [this] { w.capture->setShowsMetadataEditor(false); }},
        {"showRecordingVersions", [] {}, [this] { w.capture->sideMasterChanges().showRecordingVersions(); },
            [this] { return w.capture->sideMasterChanges().showsRecordingVersions(); },
            [this] { w.capture->sideMasterChanges().setShowsRecordingVersions(false); }},
        {"zoomToSelection", [&] { editor.setWaveformSelection(selection); }, [&] { editor.zoomToSelection(); },
            [&] { return editor.visibleRange() == selection; }, [&] { editor.zoomToFit(); }},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command.name);
        // The busy passes come before the idle one on purpose. `acted` would already be true if
        // the command had been allowed to run first.
        for (const LongOperation& operation : kLongOperations) {
            SCOPED_TRACE(operation.name);
            // Done before the operation is held, so the selection is in place and only the command
            // itself can be what is refused.
            command.prepare();
            operation.hold(*w.capture, true);
            command.call();
            EXPECT_FALSE(command.acted());
            operation.hold(*w.capture, false);
            // Asked again after the release, so a command that is kept back and carried out when
            // the operation ends also fails.
            EXPECT_FALSE(command.acted());
        }
        // The counterpart to the refusals: it shows that `acted` can become true at all, without
        // which the false answers above would prove nothing.
        command.prepare();
        command.call();
        EXPECT_TRUE(command.acted()) << "idle";
        command.undo();
    }
}

// A queued click starts a replace while the cover or project panel is up: the replace's project
// wins, with its new master, and the chosen cover or project is dropped.
TEST_F(CaptureCommandGuards, AReplaceStartedWhileAPanelIsUpIsNotUndone)
{
    const CaptureDocument before = *w.capture->document();
    const Command queued[] = {
        {"chooseArtwork",
            [this](CaptureFilesWorld& w) {
                w.panels.scripted.answer(cover);
                w.capture->artwork().chooseArtwork();
            }},
        {"openProject",
            [this](CaptureFilesWorld& w) { w.panels.scripted.answer(otherProject); w.capture->openProject(); }},
    };
    for (const Command& command : queued) {
        SCOPED_TRACE(command.name);
        // The first pass leaves a replaced master behind, so both the model and the manifest on
        // disk are put back before the second one.
        CaptureViewModelTestAccess::setDocument(*w.capture, before);
        before.save();
        // The replace's own panel is the one asked inside the first.
        w.panels.scripted.answer(corrected);
        // Runs while the command's own panel is up. That is after its first busy check has passed,
        // so only another check once the panel closes can make it drop the chosen file.
        w.panels.meanwhile = [this] {
            w.capture->sideMasterChanges().replaceSelectedSideCAF();
            // Makes sure that the replace is really under way when the outer panel returns. An
            // ASSERT in a lambda leaves only the lambda, so the test goes on to its other checks.
            ASSERT_TRUE(w.capture->sideMasterChanges().recordingActivity().has_value());
        };
        command.call(w);
        // Right away, not only once the replace has put its project back.
        EXPECT_EQ(w.capture->document()->directory, before.directory);
        // The replace is still running when the command returns, so its result can't be read
        // before this.
        ASSERT_TRUE(w.settleUntilNotBusy());

        const CaptureDocument after = *w.capture->document();
        EXPECT_EQ(after.directory, before.directory);
        EXPECT_EQ(after.project.artworkPath, std::nullopt);
        // The replacement is stored under a new path and not written over the old file, so a
        // differing path shows that the replace came through.
        EXPECT_NE(after.project.sides[0].master->path, kMasterA) << "the replacement is the master";
        EXPECT_EQ(w.manifestOnDisk().project, after.project);
        EXPECT_TRUE(w.exists(after.project.sides[0].master->path));
        EXPECT_TRUE(QDir(w.projectFolder() + QStringLiteral("/Artwork")).isEmpty());
    }
}

// With no storage folder set, confirming a new project asks for one first; a long operation that
// began while that panel was up would put its own project back when it ends.
TEST(CaptureCommandGuardsAtPanels, ConfirmingANewProjectCreatesNothingWhenAnOperationBeganAtTheFolderPanel)
{
    // A new world for each operation, because the folder panel is only asked while no storage
    // folder is set.
    for (const LongOperation& operation : kLongOperations) {
        SCOPED_TRACE(operation.name);
        // A model that has never had a storage folder.
        CaptureFilesWorld w;
        w.open(CaptureWorld::unrecordedProject());
        const CaptureDocument before = *w.capture->document();
        // Exists but is empty, so anything found in it afterwards was created by the command.
        const QString library = w.folder.path() + QStringLiteral("/Library");
        ASSERT_TRUE(QDir().mkpath(library));
        w.capture->setDraft(CaptureWorld::unrecordedProject());
        w.capture->setShowsNewProject(true);
        // Starts from a fresh chooser so that the count of requests below covers this command
        // alone.
        w.panels.scripted = ScriptedFileChooser();
        w.panels.scripted.answer(library);
        // The model is idle when the command begins and busy by the time the panel is answered,
        // which leaves the check after the panel as the one that can stop it.
        w.panels.meanwhile = [&] { operation.hold(*w.capture, true); };
        w.capture->releaseLookup().confirmRelease();
        // Shows that the command got as far as the panel. Had it been refused at the start, the
        // checks below would pass without testing what this is about.
        EXPECT_EQ(w.panels.scripted.requests().size(), 1u) << "the folder panel was asked";
        operation.hold(*w.capture, false);

        EXPECT_TRUE(QDir(library).isEmpty());
        EXPECT_EQ(*w.capture->document(), before);
        // The sheet stays open with its draft, so the project can be confirmed again once the
        // operation is over.
        EXPECT_TRUE(w.capture->showsNewProject());
    }
}

} // namespace
