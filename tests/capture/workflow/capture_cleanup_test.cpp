/*
 * Exercises removing earlier CAF versions, deleting a recording and swapping two sides through
 * sideMasterChanges(), on a project with files on disk. A test that confirms an operation scripts
 * the prompt's answer first, makes the call, and for removal and deletion lets the world settle
 * before it looks at the outcome. Results are checked in the notice and error texts, the document
 * in memory, the manifest on disk and the files themselves. An operation that is refused,
 * cancelled or fails to save must leave the files and the saved project as they were.
 */
#include "capture_files_world.h"

#include "capture/media/recording_versions.h"
#include "support/capture_view_model_test_access.h"

using namespace quorvel;
using namespace quorvel::test;
using quorvel::testing::idOf;
using quorvel::testing::master16;
using quorvel::testing::masterOf;
using quorvel::testing::sideOf;

namespace {

// In openVersions kV0 is the first backup and counts as the original, kV3 is the current
// recording, and kV1 and kV2 are the replacements that may be removed. The deletion test gives the
// same paths other roles, with kV0 or kV1 as the current recording.
const QString kV0 = QStringLiteral("Masters/Record 1 - Side A - 00000000.caf");
const QString kV1 = QStringLiteral("Masters/Record 1 - Side A - 11111111.caf");
const QString kV2 = QStringLiteral("Masters/Record 1 - Side A - 22222222.caf");
const QString kV3 = QStringLiteral("Masters/Record 1 - Side A - 33333333.caf");
const QString kProtected
    = QStringLiteral("The current recording and very first original CAF are protected. Select earlier replacements to remove.");

CaptureRecordingBackup backupOf(const QString& path)
{
    return {master16(path, kFrames), {{1000, 1200}}, 10, std::nullopt};
}

// Side A currently on `current`, with the given backups; side B unrecorded.
CaptureProject projectWith(const QString& current, const std::vector<QString>& backups)
{
    CaptureProject p = CaptureWorld::unrecordedProject();
    p.id = idOf(QStringLiteral("cleanup project"));
    p.createdAt = QDateTime(QDate(2026, 12, 16), QTime(9, 0), QTimeZone::utc());
    p.sides = {sideOf(1, QStringLiteral("A"), 2), sideOf(1, QStringLiteral("B"), 1)};
    p.sides[0].master = master16(current, kFrames);
    p.sides[0].markers = {{20000, 21000}};
    // The trim and the boundary above must both be set here: the deletion test proves that they
    // are cleared, which it could not do if they started out empty.
    p.sides[0].trimEndFrame = 43000;
    // Without backups the optional stays unset instead of holding an empty list. The two compare
    // as unequal in std::optional, so the difference matters wherever whole backup lists are
    // compared.
    if (!backups.empty()) {
        p.sides[0].recordingBackups.emplace();
        for (const QString& path : backups)
            p.sides[0].recordingBackups->push_back(backupOf(path));
    }
    return p;
}

// The current master and the original are real CAFs; the two earlier replacements are files of
// 1,500,000 and 2,000,000 bytes.
void openVersions(CaptureFilesWorld& w)
{
    w.writeMaster(kV0, kFrames);
    w.writeMaster(kV3, kFrames);
    // Filler bytes, not audio: what counts for these two is that they exist and how large they
    // are. Removing the first alone is announced as 1.5 MB, both together as 3.5 MB, so megabytes
    // here are 1,000,000 bytes.
    writeFileAtomically(w.projectFolder() + QLatin1Char('/') + kV1, QByteArray(1'500'000, 'a'));
    writeFileAtomically(w.projectFolder() + QLatin1Char('/') + kV2, QByteArray(2'000'000, 'b'));
    // The files are written before the project opens, so opening finds the current master and the
    // three backups in place.
    w.open(projectWith(kV3, {kV0, kV1, kV2}));
    // The versions list has to be showing beforehand: a successful removal is expected to close
    // it, and a failed save to leave it open.
    w.capture->sideMasterChanges().setShowsRecordingVersions(true);
}

// Reads side A's backups from the document in memory, in their stored order. The optional list is
// dereferenced unchecked, so a project must be open and side A must have backups.
std::vector<QString> backupPaths(const CaptureFilesWorld& w)
{
    std::vector<QString> paths;
    for (const auto& backup : *w.capture->document()->project.sides[0].recordingBackups)
        paths.push_back(backup.master.path);
    return paths;
}

// Lists what a removal has left of its temporary folders in the project folder. On Unix a name
// with a leading dot is hidden, so without QDir::Hidden the list would come back empty even with a
// folder there, and the checks for leftovers would pass for no reason.
QStringList stagingFolders(const CaptureFilesWorld& w)
{
    return QDir(w.projectFolder()).entryList({QStringLiteral(".caf-cleanup-*")}, QDir::AllEntries | QDir::Hidden);
}

// Gives each test its own world, with no project open until the test opens one.
class CaptureCleanupTest : public ::testing::Test {
protected:
    CaptureFilesWorld w;

    // The leading :: is needed: inside the class the bare name finds the method itself, which
    // takes no world.
    void openVersions() { ::openVersions(w); }
    std::vector<QString> backupPaths() const { return ::backupPaths(w); }
    QStringList stagingFolders() const { return ::stagingFolders(w); }
};

// Follows a confirmed removal from question to disk, once for one version and once for two, since
// the texts switch between singular and plural.
TEST(CaptureCleanup, RemovingEarlierVersionsAsksWithTheCountAndSizeAndReportsIt)
{
    struct Case {
        std::set<QString> paths;
        QString question;
        QString size;
        QString notice;
        // The backups expected to remain, in order.
        std::vector<QString> left;
    };
    const std::vector<Case> cases {
        {{kV1}, QStringLiteral("Remove 1 earlier CAF version for Record 1 · Side A?"), QStringLiteral("1.5 MB"),
            QStringLiteral("Removed 1 earlier CAF version for Record 1 · Side A. The original and current CAFs are kept."),
            {kV0, kV2}},
        {{kV1, kV2}, QStringLiteral("Remove 2 earlier CAF versions for Record 1 · Side A?"), QStringLiteral("3.5 MB"),
            QStringLiteral("Removed 2 earlier CAF versions for Record 1 · Side A. The original and current CAFs are kept."),
            {kV0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.question.toStdString());
        CaptureFilesWorld w;
        openVersions(w);
        // Counted before the call, so that the check below sees exactly one new question whatever
        // was asked while opening.
        const std::size_t asked = w.prompt->requests().size();
        w.prompt->answer(true);
        w.capture->sideMasterChanges().removeRecordingVersions(c.paths);
        // The prompt is answered within the call, but the removal goes on afterwards. The files
        // and the document may be checked only once the world has settled.
        EXPECT_TRUE(w.capture->sideMasterChanges().isRemovingRecordingVersions());
        ASSERT_TRUE(w.settleUntilNotBusy());

        ASSERT_EQ(w.prompt->requests().size(), asked + 1);
        const ModalPromptRequest& request = w.prompt->requests().back();
        EXPECT_EQ(request.message, c.question);
        EXPECT_EQ(request.informativeText,
            QStringLiteral("This permanently removes the selected CAFs and their waveform caches (up to ") + c.size
                + QStringLiteral("). The very first original, current recording, and other sides are kept. This cannot be "
                                 "undone."));
        EXPECT_EQ(request.destructiveButton, QStringLiteral("Remove Versions"));
        EXPECT_EQ(w.capture->notice(), std::optional<QString>(c.notice));
        EXPECT_EQ(w.capture->error(), std::nullopt);
        EXPECT_FALSE(w.capture->sideMasterChanges().showsRecordingVersions());
        EXPECT_EQ(backupPaths(w), c.left);
        for (const QString& path : c.paths)
            EXPECT_FALSE(w.exists(path));
        EXPECT_TRUE(w.exists(kV0));
        EXPECT_TRUE(w.exists(kV3));
        // A removal that went through leaves no staging folder behind.
        EXPECT_EQ(stagingFolders(w), QStringList {});
        EXPECT_EQ(w.manifestOnDisk().project, w.capture->document()->project);
    }
}

// One forbidden path spoils the whole selection: kV1 alone could be removed, but together with the
// current recording or an unknown path it is refused as well. The refusal comes before the prompt.
TEST_F(CaptureCleanupTest, ProtectedOrUnknownSelectionsAreRefusedWithoutAPrompt)
{
    openVersions();
    const CaptureDocument before = *w.capture->document();
    for (const std::set<QString>& paths :
        {std::set<QString> {kV3}, std::set<QString> {kV0}, std::set<QString> {kV1, kV3},
            std::set<QString> {kV1, QStringLiteral("Masters/gone.caf")}}) {
        // Cleared in each round, so that the message checked below comes from this selection and
        // not from the one before.
        CaptureViewModelTestAccess::setError(*w.capture, std::nullopt);
        w.capture->sideMasterChanges().removeRecordingVersions(paths);
        EXPECT_EQ(w.capture->error(), std::optional<QString>(kProtected));
    }
    CaptureViewModelTestAccess::setError(*w.capture, std::nullopt);
    w.capture->sideMasterChanges().removeRecordingVersions({});
    EXPECT_EQ(w.capture->error(), std::nullopt) << "an empty selection does nothing";
    EXPECT_TRUE(w.prompt->requests().empty());
    EXPECT_EQ(*w.capture->document(), before);
}

// A yes counts only for the state the question was asked about. The callbacks given to the prompt
// run while it is up and change that state, so the confirmation that follows must be dropped, just
// like a cancel.
TEST_F(CaptureCleanupTest, CancelOrAChangeWhileThePromptIsUpRemovesNothing)
{
    openVersions();
    const CaptureDocument before = *w.capture->document();
    w.prompt->answer(false);
    w.capture->sideMasterChanges().removeRecordingVersions({kV1});
    // The user picked side B while the prompt was up.
    w.prompt->answer(true, [this] { w.capture->setSelectedSideID(w.capture->document()->project.sides[1].id); });
    w.capture->sideMasterChanges().removeRecordingVersions({kV1});
    // The project itself changed while the prompt was up.
    w.capture->setSelectedSideID(before.project.sides[0].id);
    w.prompt->answer(true, [this] {
        CaptureDocument changed = *w.capture->document();
        changed.project.title = QStringLiteral("Renamed");
        // Changes only the document in memory, not the manifest. That is why the last check can
        // still expect the old project on disk.
        CaptureViewModelTestAccess::setDocument(*w.capture, changed);
    });
    w.capture->sideMasterChanges().removeRecordingVersions({kV1});

    // All three calls did ask, so the second and third were turned down after the answer and not
    // before the question.
    EXPECT_EQ(w.prompt->requests().size(), 3u);
    // Checked without settling first: a dropped removal must not have started any work.
    EXPECT_FALSE(w.capture->isBusy());
    EXPECT_TRUE(w.exists(kV1));
    EXPECT_EQ(w.manifestOnDisk().project, before.project);
}

// Covers the two ways a removal can fail midway. If the save fails, the files return to their
// places and the document is unchanged. If only the final deletion fails, the removal stands, and
// the user is shown the folder that still holds the files.
TEST_F(CaptureCleanupTest, AFailedSavePutsTheFilesBackAndAFailedStagingDeletionIsShown)
{
    openVersions();
    const CaptureDocument before = *w.capture->document();
    w.saveFails = true;
    w.prompt->answer(true);
    w.capture->sideMasterChanges().removeRecordingVersions({kV1});
    ASSERT_TRUE(w.settleUntilNotBusy());
    EXPECT_EQ(w.capture->error(), std::optional<QString>(QStringLiteral("Saving failed on purpose.")));
    EXPECT_EQ(w.capture->notice(), std::nullopt);
    EXPECT_TRUE(w.capture->sideMasterChanges().showsRecordingVersions());
    EXPECT_EQ(*w.capture->document(), before);
    EXPECT_TRUE(w.exists(kV1));
    EXPECT_EQ(stagingFolders(), QStringList {});

    // Saved, but the staging folder could not be deleted: the files wait there, and it is shown.
    w.saveFails = false;
    w.stagingRemovalFails = true;
    w.prompt->answer(true);
    w.capture->sideMasterChanges().removeRecordingVersions({kV1});
    ASSERT_TRUE(w.settleUntilNotBusy());
    // Must hold before front() is called below. It also means the folder exists, without which
    // canonicalFilePath() would give an empty string.
    ASSERT_EQ(stagingFolders().size(), 1);
    const QString staging = w.projectFolder() + QLatin1Char('/') + stagingFolders().front();
    EXPECT_EQ(w.capture->notice(),
        std::optional<QString>(
            QStringLiteral("Removed 1 earlier CAF version for Record 1 · Side A. The original and current CAFs are kept.")));
    ASSERT_TRUE(w.capture->error().has_value());
    // The message ends in " remain in <folder>." so section() takes what follows those words and
    // chopped(1) drops the full stop. Canonical paths are compared because a temporary folder may
    // be reached through a symbolic link and so be spelled in two ways.
    EXPECT_EQ(QFileInfo(w.capture->error()->section(QStringLiteral(" remain in "), 1).chopped(1)).canonicalFilePath(),
        QFileInfo(staging).canonicalFilePath());
    EXPECT_TRUE(w.capture->error()->startsWith(QStringLiteral("The system couldn't erase some selected files.")));
    ASSERT_EQ(w.desktop->revealed().size(), 1u);
    EXPECT_EQ(QFileInfo(w.desktop->revealed().front()).canonicalFilePath(), QFileInfo(staging).canonicalFilePath());
    // The removal is not undone by the leftover folder: kV1 is gone from the list although its
    // bytes are still on disk.
    EXPECT_EQ(backupPaths(), (std::vector<QString> {kV0, kV2}));
}

// The fate of the file depends on whether the current recording is also listed as a backup. If it
// is not, the file is deleted; if it is, only the side's use of it ends, and the text differs
// again when it is the first backup, the original.
TEST_F(CaptureCleanupTest, DeletingARecordingSaysWhatBecomesOfItsCAF)
{
    struct Case {
        const char* name;
        QString current;
        std::vector<QString> backups;
        QString text;
        bool fileKept;
    };
    const std::vector<Case> cases {
        {"no backups", kV3, {},
            QStringLiteral("This permanently deletes the current audio and waveform, and clears this side's track boundaries "
                           "and trim. This cannot be undone. Album metadata, other sides, existing exports, and any CAF "
                           "backups are kept."),
            false},
        {"the original is current", kV0, {kV0, kV1},
            QStringLiteral("This clears the side's active recording, boundaries, and trim. The original CAF is kept as a "
                           "protected backup and can be restored. Album metadata, other sides, and existing exports are "
                           "kept."),
            true},
        {"a later version is current", kV1, {kV0, kV1},
            QStringLiteral("This clears the side's active recording, boundaries, and trim. Its CAF stays in CAF Versions, "
                           "where it can be restored or removed. Album metadata, other sides, and existing exports are "
                           "kept."),
            true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new world for each case, since a deletion uses up the recording; it also makes the
        // single prompt expected below exact.
        CaptureFilesWorld x;
        x.writeMaster(c.current, kFrames);
        x.open(projectWith(c.current, c.backups));
        ASSERT_TRUE(x.settleUntilNotBusy());
        ASSERT_EQ(x.capture->error(), std::nullopt);
        // An older notice is put in place so that the deletion has to replace it.
        CaptureViewModelTestAccess::setNotice(*x.capture, QStringLiteral("Earlier notice."));
        x.prompt->answer(true);
        x.capture->sideMasterChanges().deleteSelectedRecording();
        EXPECT_TRUE(x.capture->sideMasterChanges().isDeletingRecording());
        ASSERT_TRUE(x.settleUntilNotBusy());

        ASSERT_EQ(x.prompt->requests().size(), 1u);
        EXPECT_EQ(x.prompt->requests()[0].message, QStringLiteral("Delete the recording for Record 1 · Side A?"));
        EXPECT_EQ(x.prompt->requests()[0].informativeText, c.text);
        EXPECT_EQ(x.prompt->requests()[0].destructiveButton, QStringLiteral("Delete Recording"));
        EXPECT_EQ(x.capture->notice(),
            std::optional<QString>(QStringLiteral("Deleted the recording for Record 1 · Side A. Ready to record again.")));
        const CaptureSide side = x.capture->document()->project.sides[0];
        EXPECT_EQ(side.master, std::nullopt);
        EXPECT_TRUE(side.markers.empty());
        EXPECT_EQ(side.trimEndFrame, std::nullopt);
        EXPECT_EQ(side.recordingBackups, x.manifestOnDisk().project.sides[0].recordingBackups);
        EXPECT_TRUE(x.capture->canRecordSelectedSide());
        EXPECT_EQ(x.exists(c.current), c.fileKept);
        EXPECT_EQ(x.manifestOnDisk().project, x.capture->document()->project);
    }
}

// Neither a cancel nor a failed save may touch the earlier notice, the document, the file or the
// waveform's visible range.
TEST_F(CaptureCleanupTest, ACancelledOrFailedDeletionKeepsTheRecording)
{
    w.writeMaster(kV3, kFrames);
    w.open(projectWith(kV3, {}));
    const CaptureDocument before = *w.capture->document();
    CaptureViewModelTestAccess::setNotice(*w.capture, QStringLiteral("Earlier notice."));
    w.capture->sideMasterChanges().deleteSelectedRecording(); // unscripted: cancelled
    // A cancelled deletion starts no work, so there is nothing to settle.
    EXPECT_FALSE(w.capture->isBusy());
    w.saveFails = true;
    w.prompt->answer(true);
    w.capture->sideMasterChanges().deleteSelectedRecording();
    ASSERT_TRUE(w.settleUntilNotBusy());

    EXPECT_EQ(w.capture->error(), std::optional<QString>(QStringLiteral("Saving failed on purpose.")));
    EXPECT_EQ(w.capture->notice(), std::optional<QString>(QStringLiteral("Earlier notice.")));
    EXPECT_EQ(*w.capture->document(), before);
    EXPECT_TRUE(w.exists(kV3));
    EXPECT_EQ(w.capture->waveformEditor().visibleRange(), (FrameRegion {0, kFrames}));
}

// Side A lists its current recording as a backup too, so the swap has a backup list to carry along
// with the master and the boundaries. A second swap must restore everything, down to the project
// in the manifest.
TEST_F(CaptureCleanupTest, SwappingAndSwappingBackGivesTheSameProject)
{
    w.writeMaster(kV3, kFrames);
    const CaptureProject original = projectWith(kV3, {kV3});
    w.open(original);
    const QUuid a = original.sides[0].id;
    const QUuid b = original.sides[1].id;

    ASSERT_TRUE(w.capture->sideMasterChanges().swapRecordings(a, b));
    const auto& swapped = w.capture->document()->project.sides;
    // Side B had no recording, so side A receives none: swapping with an empty side amounts to a
    // move.
    EXPECT_EQ(swapped[0].master, std::nullopt);
    EXPECT_EQ(swapped[1].master, original.sides[0].master);
    EXPECT_EQ(swapped[1].markers, original.sides[0].markers);
    EXPECT_EQ(swapped[1].recordingBackups, original.sides[0].recordingBackups);
    EXPECT_EQ(swapped[1].tracks, original.sides[1].tracks) << "each side keeps its tracklist";
    // The selection ends on the side given second, here B, and after the reversed call below on A.
    EXPECT_EQ(w.capture->selectedSideID(), std::optional<QUuid>(b));
    EXPECT_EQ(w.capture->waveformEditor().visibleRange(), (FrameRegion {0, kFrames}))
        << "the target shows the moved master";
    EXPECT_EQ(w.capture->notice(),
        std::optional<QString>(QStringLiteral("Swapped recordings and boundaries for Record 1 · Side A and Record 1 · "
                                              "Side B. Each side kept its tracklist.")));
    // No settling is needed: a swap has saved by the time it returns true.
    EXPECT_EQ(w.manifestOnDisk().project, w.capture->document()->project);

    ASSERT_TRUE(w.capture->sideMasterChanges().swapRecordings(b, a));
    EXPECT_EQ(w.capture->document()->project, original);
    EXPECT_EQ(w.manifestOnDisk().project, original);
    EXPECT_EQ(w.capture->selectedSideID(), std::optional<QUuid>(a));
}

// Swapping a side with itself, with an unknown side or while the metadata editor is open returns
// false and sets no error. A failed save also returns false but does set one.
TEST_F(CaptureCleanupTest, RefusedOrUnsavedSwapsChangeNothing)
{
    w.writeMaster(kV3, kFrames);
    const CaptureProject original = projectWith(kV3, {});
    w.open(original);
    const QUuid a = original.sides[0].id;
    const QUuid b = original.sides[1].id;
    EXPECT_FALSE(w.capture->sideMasterChanges().swapRecordings(a, a));
    EXPECT_FALSE(w.capture->sideMasterChanges().swapRecordings(a, QUuid::createUuid()));
    w.capture->setShowsMetadataEditor(true);
    EXPECT_FALSE(w.capture->sideMasterChanges().swapRecordings(a, b));
    // With the editor closed the same pair gets as far as saving, which shows that the editor
    // alone was in the way.
    w.capture->setShowsMetadataEditor(false);
    EXPECT_EQ(w.capture->error(), std::nullopt);

    w.saveFails = true;
    EXPECT_FALSE(w.capture->sideMasterChanges().swapRecordings(a, b));
    EXPECT_EQ(w.capture->error(), std::optional<QString>(QStringLiteral("Saving failed on purpose.")));
    EXPECT_EQ(w.capture->document()->project, original);
    EXPECT_EQ(w.manifestOnDisk().project, original);
    EXPECT_EQ(w.capture->selectedSideID(), std::optional<QUuid>(a));
    // Still the notice from opening the project, so none of the failed attempts announced
    // anything.
    EXPECT_EQ(w.capture->notice(), std::optional<QString>(QStringLiteral("Project opened from local storage.")));
}

} // namespace
