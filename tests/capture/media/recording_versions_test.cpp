/*
 * Checks how the earlier recordings of a side are listed, restored and removed, with real files in
 * a project folder. A removal moves the chosen masters and their waveform caches into a staging
 * folder, saves the manifest and then deletes that folder. The save is the turning point: a
 * failure or kill before it must bring every file back, and one after it must leave the removal
 * standing. The tests break single steps through replaceable file operations or kill a child
 * process, then compare the document in memory, the saved manifest and the folder contents. These
 * agree at the start only because the set-up saves last.
 */
#include "capture/media/recording_versions.h"

#include "capture/media/side_master.h"
#include "side_master_fixture.h"
#include "capture/media/waveform_cache.h"
#include "capture/media/project_recovery.h"
#include "capture/model/capture_project_writer.h"
#include "support/file_system_limits.h"
#include "support/forked_child.h"

#include <QProcess>
#include <QStandardPaths>

#include <csignal>
#include <unistd.h>

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using test::FaultyFiles;
using test::messageOf;

const QString kOriginal = QStringLiteral("Masters/Record 1 - Side A - 00000001.caf");
const QString kFirst = QStringLiteral("Masters/Record 1 - Side A - Corrected - R1.caf");
const QString kSecond = QStringLiteral("Masters/Record 1 - Side A - Corrected - R2.caf");
const QString kCurrent = QStringLiteral("Masters/Record 1 - Side A - Corrected - R3.caf");
// A cache has the base name of its master with another folder and ending, so removing one version
// can take two files.
const QString kFirstCache = QStringLiteral("Waveforms/Record 1 - Side A - Corrected - R1.json");

// Side A: current R3, backups [original, R1, R2]; caches for the original, R1 and R3, none for R2.
// Side B: one master, no backups.
class RecordingVersionsTest : public test::SideMasterTestBase {
protected:
    // One test calls this again to get its files back, so the master and the backups are assigned
    // as a whole and never appended to what an earlier round left.
    void SetUp() override
    {
        CaptureSide& a = sideA();
        a.master = master(kCurrent, 4096);
        a.recordingBackups = std::vector<CaptureRecordingBackup>{
            {master(kOriginal, 4096), {CaptureBoundary{2000, 2000}}, std::nullopt, std::nullopt},
            {master(kFirst, 3000), {}, 5, std::nullopt},
            {master(kSecond, 2500), {}, std::nullopt, std::nullopt},
        };
        project.side(QStringLiteral("B")).master = master(QStringLiteral("Masters/Record 1 - Side B - 00000002.caf"), 3000);
        // The caches can be built only now, since findMaster() looks the masters up in the side
        // filled above.
        for (const QString& path : {kOriginal, kFirst, kCurrent})
            WaveformCache::loadOrBuild(project.document, findMaster(path));
        // Many tests compare the saved manifest with the document in memory, so both must start
        // out equal.
        project.document.save();
    }

    CaptureMaster master(const QString& path, std::int64_t frames)
    {
        // Cuts off the 8 characters of "Masters/", so "Masters/Record 1 - Side B - 00000002.caf"
        // is passed on as "Record 1 - Side B - 00000002.caf". The frame count also serves as the
        // last argument, which differs between masters of different length.
        return project.writeMaster(path.mid(8), frames, 44100, 16, static_cast<std::uint32_t>(frames));
    }

    // Searches side A only, the current master first and then the backups. Both optionals are
    // dereferenced unchecked, so they must be set. An unknown path throws instead of giving an
    // empty master that a comparison could accept.
    CaptureMaster findMaster(const QString& path)
    {
        if (sideA().master->path == path)
            return *sideA().master;
        for (const CaptureRecordingBackup& b : *sideA().recordingBackups) {
            if (b.master.path == path)
                return b.master;
        }
        throw std::logic_error("no such master");
    }

    std::int64_t size(const QString& relative) const { return QFileInfo(project.absolute(relative)).size(); }

    // The document is the one left after recovery. The staging path is noted before recovery, so
    // that a test can check that the folder is gone; it stays empty if no folder was found.
    struct KilledCleanup {
        CaptureDocument reopened;
        CaptureProjectRecovery recovery;
        QString staging;
    };

    // Removes R1 and R2 in a child process that SIGKILLs itself just before the manifest save or just
    // after it, then reopens the project, recovers it and checks that every file a master of the
    // manifest names is in place with its old bytes (and that sox reads the masters).
    KilledCleanup killCleanup(bool beforeSave)
    {
        // Taken before the child starts and keyed by resolved path, the form in which
        // referencedFileURLs() names the files further down.
        std::map<QString, QByteArray> bytes;
        for (const QString& folder : {QStringLiteral("Masters/"), QStringLiteral("Waveforms/")}) {
            for (const QString& name : project.entries(folder))
                bytes[project.document.resolve(folder + name)] = readFile(project.absolute(folder + name), 1 << 26);
        }

        KilledCleanup result;
        const test::ChildOutcome child = test::runInChild([&](int) {
            // Only one operation is replaced, the others do real work. Killing in place of the
            // save leaves all files staged under the old manifest; killing in place of the
            // folder's deletion leaves them staged under the new one.
            SideMasterFileOperations files = SideMasterFileOperations::system();
            if (beforeSave)
                files.save = [](const CaptureDocument&) { ::raise(SIGKILL); };
            else
                files.removeTree = [](const QString&) { ::raise(SIGKILL); };
            // If the removal returns or throws without reaching the kill, the child ends with code
            // 3 and the check for a killed child fails. _exit() skips the exit handlers and
            // destructors inherited from the parent, which would otherwise run a second time in
            // the child.
            try {
                removeRecordingVersions(project.document, idA(), {kFirst, kSecond}, files);
            } catch (...) {
            }
            ::_exit(3);
        });
        EXPECT_TRUE(child.started);
        EXPECT_TRUE(child.killed());
        // Has to be read before the project is recovered, because a successful recovery deletes
        // the folder.
        const QStringList staging = stagingFolders();
        EXPECT_EQ(staging.size(), 1);
        if (!staging.isEmpty())
            result.staging = project.document.resolve(staging.front());

        result.reopened = CaptureDocument::open(project.document.directory);
        // A copy from before the recovery: putting files back or deleting leftovers may touch the
        // disk only, so the document must stay equal and no new manifest may be written.
        const CaptureDocument manifest = result.reopened;
        result.recovery = recoverInterruptedProject(result.reopened);
        EXPECT_EQ(result.reopened, manifest);
        EXPECT_FALSE(result.recovery.manifestSaved);

        // Without sox only the outside check of the masters is left out; the byte comparison still
        // runs.
        const QString sox = QStandardPaths::findExecutable(QStringLiteral("sox"));
        for (const QString& file : referencedFileURLs(result.reopened)) {
            if (bytes.count(file) == 0)
                continue; // a cache that was never built
            EXPECT_EQ(readFile(file, 1 << 26), bytes[file]) << file.toStdString();
            if (file.endsWith(QStringLiteral(".caf")) && !sox.isEmpty()) {
                QProcess info;
                info.start(sox, {QStringLiteral("--i"), file});
                EXPECT_TRUE(info.waitForFinished(60000));
                EXPECT_EQ(info.exitCode(), 0) << file.toStdString() << info.readAllStandardError().toStdString();
            }
        }
        EXPECT_NO_THROW(CaptureDocument::load(project.document.directory));
        return result;
    }

    QStringList stagingFolders() const
    {
        // The name is a fixed prefix and 36 characters, the length of a UUID written without
        // braces: 32 hexadecimal digits and 4 hyphens, with capital letters. The anchors keep
        // longer names from matching.
        return project.entries().filter(QRegularExpression(QStringLiteral("^\\.caf-cleanup-[0-9A-F-]{36}$")));
    }

    // Everything under "Masters" and "Waveforms".
    QStringList files() const
    {
        return project.entries(QStringLiteral("Masters")) + project.entries(QStringLiteral("Waveforms"));
    }

};

// The part of a version that the listing tests spell out as a table. Sizes are left out because
// they depend on the files written and are compared separately.
struct Row {
    QString path;
    bool isCurrent;
    bool isOriginal;
    bool canRemove;
};

std::vector<Row> rowsOf(const std::vector<CaptureRecordingVersion>& versions)
{
    std::vector<Row> rows;
    for (const CaptureRecordingVersion& v : versions)
        rows.push_back({v.master.path, v.isCurrent, v.isOriginal, v.canRemove});
    return rows;
}

// The order counts as well as the contents. A different number of rows leaves this helper before
// the loop can index past the shorter list, but the calling test goes on.
void expectRows(const std::vector<CaptureRecordingVersion>& versions, const std::vector<Row>& expected)
{
    const std::vector<Row> rows = rowsOf(versions);
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(expected[i].path.toStdString());
        EXPECT_EQ(rows[i].path, expected[i].path);
        EXPECT_EQ(rows[i].isCurrent, expected[i].isCurrent);
        EXPECT_EQ(rows[i].isOriginal, expected[i].isOriginal);
        EXPECT_EQ(rows[i].canRemove, expected[i].canRemove);
    }
}

TEST_F(RecordingVersionsTest, ListsCurrentThenBackupsWithProtectionAndSizes)
{
    const auto versions = recordingVersions(project.document, idA());
    expectRows(versions, {
        {kCurrent, true, false, false},
        {kOriginal, false, true, false},
        {kFirst, false, false, true},
        {kSecond, false, false, true},
    });
    EXPECT_EQ(versions[2].master, findMaster(kFirst));
    // The size covers the master and its cache. R2 has no cache, so its size is that of the CAF
    // alone.
    EXPECT_EQ(versions[2].byteCount, size(kFirst) + size(kFirstCache));
    EXPECT_EQ(versions[3].byteCount, size(kSecond)); // no cache
    // QFileInfo gives 0 for a missing file, so without this check the sum above would also hold if
    // the cache had never been built.
    EXPECT_GT(size(kFirstCache), 0);

    // A side with a master and no backups: one row, current and protected.
    expectRows(recordingVersions(project.document, test::sideID(QStringLiteral("B"))),
               {{QStringLiteral("Masters/Record 1 - Side B - 00000002.caf"), true, false, false}});

    EXPECT_EQ(messageOf([&] { recordingVersions(project.document, QUuid::createUuid()); }), kSideGoneMessage);
}

TEST_F(RecordingVersionsTest, ARestoredOriginalIsListedOnceAsCurrentAndOriginal)
{
    // The restored master leaves the backups, and the former current one, R3, joins them at the
    // end. The original stays protected in its new place, while R3 can now be removed.
    restoreRecordingVersion(project.document, idA(), kOriginal);
    expectRows(recordingVersions(project.document, idA()), {
        {kOriginal, true, true, false},
        {kFirst, false, false, true},
        {kSecond, false, false, true},
        {kCurrent, false, false, true},
    });
}

TEST_F(RecordingVersionsTest, ProtectedOrUnknownPathsAreRefusedAndNothingChanges)
{
    // Side B once held R1 as its own master.
    project.side(QStringLiteral("B")).recordingBackups
        = std::vector<CaptureRecordingBackup>{{findMaster(kFirst), {}, std::nullopt, std::nullopt}};
    // Saved so that the manifest on disk already holds side B's claim on R1 when it is compared
    // with the document at the end.
    project.document.save();
    // Row 2 is R1, after the current master and the original. It was removable before; a second
    // side naming its file is enough to protect it.
    EXPECT_FALSE(rowsOf(recordingVersions(project.document, idA()))[2].canRemove);

    const CaptureDocument before = project.document;
    const QStringList filesBefore = files();
    // Each refused path is paired with R2, which could be removed on its own. One bad path must
    // stop the whole selection, or R2 would be gone after the first round.
    for (const QString& path : {kFirst, kOriginal, kCurrent, QStringLiteral("Masters/unknown.caf")}) {
        SCOPED_TRACE(path.toStdString());
        // No fault is armed here; the object only counts the saves.
        FaultyFiles faults;
        EXPECT_EQ(messageOf([&] {
            removeRecordingVersions(project.document, idA(), {kSecond, path}, faults.operations());
        }), kVersionsProtectedMessage);
        EXPECT_EQ(faults.saves, 0);
    }
    EXPECT_EQ(project.document, before);
    EXPECT_EQ(files(), filesBefore);
    EXPECT_EQ(project.saved(), before);
}

TEST_F(RecordingVersionsTest, RemovesSelectedVersionsAndTheirFiles)
{
    const auto result = removeRecordingVersions(project.document, idA(), {kFirst, kSecond});
    // The count is of versions, not files: two versions are removed here, but three files
    // disappear, since R1 also has a cache.
    EXPECT_EQ(result, (CaptureRecordingCleanupResult{2, std::nullopt}));
    ASSERT_EQ(sideA().recordingBackups->size(), 1u);
    EXPECT_EQ(sideA().recordingBackups->front().master.path, kOriginal);
    EXPECT_EQ(sideA().master->path, kCurrent);
    for (const QString& gone : {kFirst, kSecond, kFirstCache})
        EXPECT_FALSE(project.exists(gone)) << gone.toStdString();
    EXPECT_TRUE(project.exists(kOriginal));
    EXPECT_TRUE(project.exists(kCurrent));
    EXPECT_TRUE(stagingFolders().isEmpty());
    EXPECT_EQ(project.saved(), project.document);
}

// exFAT (through FUSE) has neither RENAME_NOREPLACE nor hard links, and link(2) there answers EPERM,
// or ENOSYS on older kernels: in a process whose renames and links are answered so, a removal whose
// save fails puts every file back out of its staging folder, and one that saves removes them.
TEST_F(RecordingVersionsTest, RemovesVersionsWhereTheFileSystemHasNoNoReplaceRenamesOrHardLinks)
{
    for (const int linkError : {EPERM, ENOSYS}) {
        SCOPED_TRACE(linkError);
        // The child of the first round deletes files that the parent's document still names, so
        // each round writes the masters, caches and manifest anew.
        SetUp();
        const QStringList filesBefore = files();
        const test::ChildOutcome child = test::runInChild([&](int out) {
            // Stays as it is if the filter can't be installed, which tells the parent to skip the
            // test instead of failing it.
            std::string report = "SKIP";
            // A seccomp filter can't be taken off a process again, so it is installed in the
            // child, where it can't disturb the parent or later tests.
            if (test::answerRenamesAndLinksAsExfat(linkError)) {
                // The answers are exFAT's: a file can't be moved without replacing by the general way.
                try {
                    renameNoReplace(project.absolute(kOriginal), project.absolute(QStringLiteral("Masters/moved.caf")));
                    report = "a general move went through";
                } catch (const FileError& error) {
                    // The expected refusal adds nothing to the report and any other error adds its
                    // message, so a surprise here shows up in front of the text the parent
                    // compares.
                    report = error.errorCode() == linkError
                            && std::string(error.what()).find("neither renaming without replacing nor hard links")
                                != std::string::npos
                        ? ""
                        : error.message();
                }
                FaultyFiles faults;
                // The first save fails, and by then the files are already staged. The way back
                // therefore has to work without no-replace renames or hard links too.
                faults.failSaveNumber = 1;
                try {
                    removeRecordingVersions(project.document, idA(), {kFirst, kSecond}, faults.operations());
                    report += "no error; ";
                } catch (const std::exception& error) {
                    report += std::string(error.what()) + "; ";
                }
                const QStringList afterFailure = files();
                report += afterFailure == filesBefore && stagingFolders().isEmpty() ? "all back; " : "not back; ";
                try {
                    // Same selection with the real operations. It can succeed only if the failed
                    // attempt left both the document and the files as they were.
                    const CaptureRecordingCleanupResult result
                        = removeRecordingVersions(project.document, idA(), {kFirst, kSecond});
                    report += "removed " + std::to_string(result.removedCount);
                } catch (const std::exception& error) {
                    report += error.what();
                }
            }
            test::reportToParent(out, report.data(), report.size());
        });
        ASSERT_TRUE(child.exitedWith(0));
        if (child.report == "SKIP")
            GTEST_SKIP() << "no seccomp filter can be installed here";
        // The pieces in order: nothing from the general move, the failed save, the files back in
        // place, and then two versions removed.
        EXPECT_EQ(child.report, "Saving failed on purpose.; all back; removed 2");
        for (const QString& gone : {kFirst, kSecond, kFirstCache})
            EXPECT_FALSE(project.exists(gone)) << gone.toStdString();
        for (const QString& kept : {kOriginal, kCurrent})
            EXPECT_TRUE(project.exists(kept)) << kept.toStdString();
        EXPECT_TRUE(stagingFolders().isEmpty());
        // The child changed its own copy of the document, so the result is read from the manifest
        // on disk.
        const CaptureDocument saved = project.saved();
        ASSERT_EQ(saved.project.sides[0].recordingBackups->size(), 1u);
        EXPECT_EQ(saved.project.sides[0].recordingBackups->front().master.path, kOriginal);
    }
}

TEST_F(RecordingVersionsTest, VersionsWhoseFilesAreMissingAreRemovedWithoutAStagingFolder)
{
    for (const QString& file : {kFirst, kSecond, kFirstCache})
        QFile::remove(project.absolute(file));
    FaultyFiles faults;
    const auto result = removeRecordingVersions(project.document, idA(), {kFirst, kSecond}, faults.operations());
    EXPECT_EQ(result, (CaptureRecordingCleanupResult{2, std::nullopt}));
    // With no file to move there is nothing to stage. The manifest still has to drop both versions
    // and be saved.
    EXPECT_EQ(faults.createdFolders, 0);
    EXPECT_EQ(sideA().recordingBackups->size(), 1u);
    EXPECT_EQ(project.saved(), project.document);
}

TEST_F(RecordingVersionsTest, AFailedMoveOrSaveMovesEveryFileBack)
{
    // The save fails after all three files were moved, the third move after two. Staged names
    // start with the number of the move, counted from 0: R1.caf is 0, R2.caf is 1 and the R1 cache
    // is 2, so "/2-" matches the third target. Moves back have a target without such a number and
    // go through.
    const test::FaultCase cases[] = {
        {"save", [](FaultyFiles& f) { f.failSaveNumber = 1; }, "Saving failed on purpose."},
        {"third move", [](FaultyFiles& f) {
             f.moveFails = [](const QString&, const QString& to) { return to.contains(QStringLiteral("/2-")); };
         }, "Moving failed on purpose."},
    };
    for (const test::FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case; the next case can use the same versions only because a failed
        // removal leaves them untouched.
        const CaptureDocument before = project.document;
        const QStringList filesBefore = files();
        FaultyFiles faults;
        c.arm(faults);
        try {
            removeRecordingVersions(project.document, idA(), {kFirst, kSecond}, faults.operations());
            ADD_FAILURE() << "no error";
        } catch (const FileError& e) {
            EXPECT_EQ(e.what(), c.expected);
        }
        // Shows that the removal got as far as staging and was undone, not refused beforehand.
        EXPECT_EQ(faults.createdFolders, 1);
        EXPECT_EQ(project.document, before);
        EXPECT_EQ(project.saved(), before);
        EXPECT_EQ(files(), filesBefore);
        EXPECT_TRUE(stagingFolders().isEmpty());
    }
}

TEST_F(RecordingVersionsTest, AFileThatCannotBeMovedBackLeavesTheStagingFolderAndNamesIt)
{
    const CaptureDocument before = project.document;
    FaultyFiles faults;
    // The failed save starts the way back, and the rule below then blocks one file on it. Matching
    // the source path lets the move of R2 into the staging folder pass and stops only its return.
    faults.failSaveNumber = 1;
    faults.moveFails = [](const QString& from, const QString&) {
        return from.contains(QStringLiteral(".caf-cleanup-")) && from.endsWith(QStringLiteral("R2.caf"));
    };
    const std::string message = messageOf([&] {
        removeRecordingVersions(project.document, idA(), {kFirst, kSecond}, faults.operations());
    });

    const QStringList staging = stagingFolders();
    ASSERT_EQ(staging.size(), 1);
    const QString folder = project.document.resolve(staging.front());
    // The message names the resolved folder, so the user can find the files, and ends with the
    // error that stopped the clean-up.
    EXPECT_EQ(message, ("Cleanup stopped. Some earlier versions remain in " + folder
                        + ". The original and current CAFs are unchanged. Saving failed on purpose.").toStdString());
    EXPECT_EQ(project.entries(staging.front()),
              QStringList{QStringLiteral("1-Record 1 - Side A - Corrected - R2.caf")});
    // One file that can't go back doesn't hold up the others: R1 and its cache return, and only R2
    // stays staged.
    EXPECT_TRUE(project.exists(kFirst));
    EXPECT_TRUE(project.exists(kFirstCache));
    EXPECT_FALSE(project.exists(kSecond));
    EXPECT_EQ(project.document, before);
    EXPECT_EQ(project.saved(), before);
}

// A full disk that stops the save while a staged file can't go back: the sentence says where the
// versions remain and why, never that nothing was changed.
TEST_F(RecordingVersionsTest, AFullDiskThatLeavesFilesStagedIsNotToldAsNothingChanged)
{
    FaultyFiles faults;
    faults.moveFails = [](const QString& from, const QString&) {
        return from.contains(QStringLiteral(".caf-cleanup-")) && from.endsWith(QStringLiteral("R2.caf"));
    };
    // The failing moves are kept, and only the save is replaced, so that it throws the disk-full
    // error.
    SideMasterFileOperations files = faults.operations();
    // As the project's writer says it.
    files.save = [](const CaptureDocument&) { throw FileError(kProjectDiskFullMessage, ENOSPC); };
    const std::string message
        = messageOf([&] { removeRecordingVersions(project.document, idA(), {kFirst, kSecond}, files); });
    const QStringList staging = stagingFolders();
    ASSERT_EQ(staging.size(), 1);
    // The thrown error carries kProjectDiskFullMessage, but the sentence has to end in
    // kProjectDiskFullCause. Quoting the whole message could contradict the files that remain
    // staged.
    EXPECT_EQ(message,
        ("Cleanup stopped. Some earlier versions remain in " + project.document.resolve(staging.front())
            + ". The original and current CAFs are unchanged. " + kProjectDiskFullCause)
            .toStdString());
    EXPECT_EQ(message.find("Nothing was changed"), std::string::npos);
}

// A clean-up killed (a real SIGKILL of a child process) after its moves: reopening puts back every
// file the manifest on disk still names, byte for byte, and removes the staging folder only once it
// is empty.
TEST_F(RecordingVersionsTest, ReopeningAfterACleanupKilledBeforeItsSavePutsEveryFileBack)
{
    const QStringList before = files();
    const KilledCleanup killed = killCleanup(true);
    // R1, its cache and R2. The manifest was never rewritten, so it still names all three backups
    // and their files belong in place.
    EXPECT_EQ(killed.recovery.restoredFiles, 3);
    EXPECT_TRUE(killed.recovery.remainingStagingFolders.empty());
    EXPECT_FALSE(QFileInfo::exists(killed.staging));
    EXPECT_EQ(files(), before);
    EXPECT_EQ(killed.reopened.project.sides[0].recordingBackups->size(), 3u);
}

TEST_F(RecordingVersionsTest, ReopeningAfterACleanupKilledAfterItsSaveFinishesIt)
{
    // Counts only the two folders, not the staging folder, so the three moved files are already
    // missing from the count when the child dies.
    const auto stored = [this] {
        return project.entries(QStringLiteral("Masters")).size() + project.entries(QStringLiteral("Waveforms")).size();
    };
    const auto before = stored();
    const KilledCleanup killed = killCleanup(false);
    // The manifest no longer names the removed versions: the removal the user asked for is finished.
    EXPECT_EQ(killed.recovery.restoredFiles, 0);
    // The same three files as in the test above, but the saved manifest no longer names them, so
    // they are deleted rather than restored.
    EXPECT_EQ(killed.recovery.removedLeftovers, 3);
    EXPECT_TRUE(killed.recovery.remainingStagingFolders.empty());
    EXPECT_FALSE(QFileInfo::exists(killed.staging));
    EXPECT_EQ(stored(), before - 3);
    EXPECT_EQ(killed.reopened.project.sides[0].recordingBackups->size(), 1u);
}

TEST_F(RecordingVersionsTest, AStagingFolderThatCannotBeDeletedIsReturnedNotThrown)
{
    FaultyFiles faults;
    // The deletion comes after the save, when the removal already holds. Throwing would report a
    // failed removal, so the result counts the version as removed and names the folder that is
    // left.
    faults.treeRemovalFails = true;
    const auto result = removeRecordingVersions(project.document, idA(), {kFirst}, faults.operations());
    const QStringList staging = stagingFolders();
    ASSERT_EQ(staging.size(), 1);
    EXPECT_EQ(result, (CaptureRecordingCleanupResult{1, project.document.resolve(staging.front())}));
    EXPECT_EQ(project.entries(staging.front()),
              (QStringList{QStringLiteral("0-Record 1 - Side A - Corrected - R1.caf"),
                           QStringLiteral("1-Record 1 - Side A - Corrected - R1.json")}));
    EXPECT_EQ(sideA().recordingBackups->size(), 2u);
    EXPECT_EQ(project.saved(), project.document);
}

TEST_F(RecordingVersionsTest, EmptySelectionsUnknownSidesAndFoldersInPlaceOfFiles)
{
    FaultyFiles faults;
    const CaptureDocument before = project.document;
    // An empty selection returns before the side is looked up, so even an unknown side gives a
    // count of 0 and no save. With one path selected, the same kind of unknown side is an error.
    EXPECT_EQ(removeRecordingVersions(project.document, QUuid::createUuid(), {}, faults.operations()),
              (CaptureRecordingCleanupResult{0, std::nullopt}));
    EXPECT_EQ(faults.saves, 0);
    EXPECT_EQ(messageOf([&] { removeRecordingVersions(project.document, QUuid::createUuid(), {kFirst}); }),
              kSideGoneMessage);

    // R2 has no cache in this fixture, so the path is free for a folder. The folder has to be
    // noticed before staging begins, which the counts of 0 saves and 0 created folders show.
    QDir().mkpath(project.absolute(QStringLiteral("Waveforms/Record 1 - Side A - Corrected - R2.json")));
    EXPECT_EQ(messageOf([&] { removeRecordingVersions(project.document, idA(), {kSecond}, faults.operations()); }),
              kVersionIsFolderMessage);
    EXPECT_EQ(faults.saves, 0);
    EXPECT_EQ(faults.createdFolders, 0);
    EXPECT_EQ(project.document, before);
    EXPECT_TRUE(project.exists(kSecond));
}

} // namespace
} // namespace quorvel
