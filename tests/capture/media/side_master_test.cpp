/*
 * Runs replacing, restoring and deleting a side's recording against a real project folder and
 * checks four things after the calls: the document in memory, the saved manifest, the files in
 * Masters and Waveforms, and the reported progress. The fixture gives side A boundaries and trims
 * so that losing or keeping them can be seen. A fault-injecting set of file operations stands in
 * for the system's where a save, copy or removal has to fail, and it also counts saves. Failure
 * tests take copies of the document before the call, because the functions under test change it in
 * place.
 */
#include "capture/media/side_master.h"
#include "capture/media/project_recovery.h"

#include "side_master_fixture.h"
#include "capture/media/waveform_cache.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quorvel {
namespace {

using test::FaultyFiles;
using test::messageOf;
using test::SideMasterProject;
using RecordingStage = CaptureRecordingProgress::Stage;

// Paths as the manifest stores them, relative to the project folder. The fixture passes the bare
// file name to writeMaster, and these constants are what the resulting masters are compared with.
const QString kOriginalMaster = QStringLiteral("Masters/Record 1 - Side A - 00000001.caf");
const QString kSideB = QStringLiteral("Masters/Record 1 - Side B - 00000002.caf");

// Side A recorded (4,096 frames, one boundary, both trims), side B recorded without boundaries.
class SideMasterTest : public test::SideMasterTestBase {
protected:
    void SetUp() override
    {
        // A reference into the project's document, so the assignments below edit the document that
        // is saved at the end of this method.
        CaptureSide& a = project.side(QStringLiteral("A"));
        a.master = project.writeMaster(QStringLiteral("Record 1 - Side A - 00000001.caf"), 4096);
        a.markers = {CaptureBoundary{2000, 2100}};
        a.trimStartFrame = 10;
        a.trimEndFrame = 4000;
        // The timing test calls SetUp again on the same project, so backups left by an earlier
        // replacement have to go; otherwise its check for a single backup would fail.
        a.recordingBackups.reset();
        project.side(QStringLiteral("B")).master = project.writeMaster(QStringLiteral("Record 1 - Side B - 00000002.caf"), 3000);
        // Manifest and memory must start out equal, since later tests compare the saved project
        // with the document they held before a failure.
        project.document.save();
    }

    // Replaces side A's master and passes on the result of replaceSideCAF, which is true when the
    // boundaries and trims were dropped. With a null `seen` the progress callback still runs but
    // records nothing.
    bool replace(const QString& chosen, std::vector<CaptureRecordingProgress>* seen = nullptr,
        const SideMasterFileOperations& files = SideMasterFileOperations::system())
    {
        return replaceSideCAF(project.document, idA(), chosen,
            [seen](const CaptureRecordingProgress& p) { if (seen) seen->push_back(p); }, files);
    }
};

// One replacement file and the expected outcome. The values are measured against side A's 4,096
// frames at 44,100: a difference in `frames` or `rate` sets `resets`, a difference in `bits` alone
// does not.
struct TimingCase {
    const char* name;
    std::int64_t frames;
    double rate;
    std::uint32_t bits;
    bool resets;
};

TEST_F(SideMasterTest, ReplacementKeepsBoundariesOnlyForTheSameRateAndLength)
{
    const TimingCase cases[] = {
        {"same timing", 4096, 44100, 16, false},
        {"bit depth only", 4096, 44100, 24, false},
        {"longer", 5000, 44100, 16, true},
        {"other rate", 4096, 48000, 16, true},
    };
    for (const TimingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the 4,096-frame master and its boundaries back before the next case. Without it,
        // "other rate" would be compared with the 5,000-frame file left by "longer" and would
        // start with its boundaries already gone.
        SetUp();
        // A copy, not a reference: the replacement rewrites the side, and the old master, markers
        // and trims are needed afterwards to judge both the side and its backup.
        const CaptureSide before = sideA();
        const QString chosen = project.writeOutside(QStringLiteral("corrected.caf"), c.frames, c.rate, c.bits);

        std::vector<CaptureRecordingProgress> seen;
        EXPECT_EQ(replace(chosen, &seen), c.resets);

        const CaptureSide& after = sideA();
        ASSERT_TRUE(after.master);
        EXPECT_TRUE(after.master->path.startsWith(QStringLiteral("Masters/Record 1 - Side A - Corrected - ")));
        EXPECT_TRUE(after.master->path.endsWith(QStringLiteral(".caf")));
        EXPECT_EQ(after.master->frameCount, c.frames);
        EXPECT_EQ(after.master->sampleRate, c.rate);
        EXPECT_EQ(after.master->bitDepth, c.bits);
        EXPECT_EQ(after.master->clientFormat, QStringLiteral("Imported CAF · corrected.caf"));
        if (c.resets) {
            EXPECT_TRUE(after.markers.empty());
            EXPECT_FALSE(after.trimStartFrame);
            EXPECT_FALSE(after.trimEndFrame);
        } else {
            EXPECT_EQ(after.markers, before.markers);
            EXPECT_EQ(after.trimStartFrame, before.trimStartFrame);
            EXPECT_EQ(after.trimEndFrame, before.trimEndFrame);
        }
        // The previous master with its own boundaries is the only backup.
        ASSERT_TRUE(after.recordingBackups);
        // The backup carries the old boundaries even when the side itself lost them, so restoring
        // that version can bring them back.
        EXPECT_EQ(*after.recordingBackups, (std::vector<CaptureRecordingBackup>{
            {*before.master, before.markers, before.trimStartFrame, before.trimEndFrame}}));

        EXPECT_TRUE(project.exists(after.master->path));
        EXPECT_TRUE(project.exists(after.master->waveformPath()));
        EXPECT_TRUE(project.exists(kOriginalMaster));
        EXPECT_EQ(project.saved(), project.document);
        EXPECT_TRUE(QFileInfo::exists(chosen));

        // Four is the least a full run can report: checking, copying, one waveform step and
        // saving. With exactly four, the loop below looks at index 2 alone, and that same entry
        // must be the finished waveform, 1.0.
        ASSERT_GE(seen.size(), 4u);
        EXPECT_EQ(seen[0], CaptureRecordingProgress::checking());
        EXPECT_EQ(seen[1], CaptureRecordingProgress::copying());
        EXPECT_EQ(seen.back(), CaptureRecordingProgress::saving());
        for (std::size_t i = 2; i + 1 < seen.size(); ++i)
            EXPECT_EQ(seen[i].stage, RecordingStage::waveform);
        EXPECT_EQ(seen[seen.size() - 2], CaptureRecordingProgress::waveform(1.0));
    }
}

TEST_F(SideMasterTest, BackupsKeepTheirOrderAcrossReplacementsAndRestores)
{
    const QString chosen = project.writeOutside(QStringLiteral("fix.caf"), 4096);
    replace(chosen);
    // Copied because the next replacement overwrites the side's master; a reference would then
    // show the second file and the comparison of paths would mean nothing.
    const CaptureMaster first = *sideA().master;
    replace(chosen);
    const CaptureMaster second = *sideA().master;
    EXPECT_NE(first.path, second.path); // the same source file gives two destination files
    EXPECT_TRUE(project.exists(first.path));
    EXPECT_TRUE(project.exists(second.path));
    // The list grows at its end: the first replacement stored the original, the second stored
    // `first`, and `second` is current and therefore not listed yet.
    ASSERT_EQ(sideA().recordingBackups->size(), 2u);
    EXPECT_EQ((*sideA().recordingBackups)[0].master.path, kOriginalMaster);
    EXPECT_EQ((*sideA().recordingBackups)[1].master, first);

    // The very first original becomes current with its own boundaries and stays the first backup.
    std::vector<CaptureRecordingProgress> seen;
    restoreRecordingVersion(project.document, idA(), kOriginalMaster,
                            [&](const CaptureRecordingProgress& p) { seen.push_back(p); });
    EXPECT_EQ(sideA().master->path, kOriginalMaster);
    EXPECT_EQ(sideA().markers, (std::vector<CaptureBoundary>{{2000, 2100}}));
    EXPECT_EQ(sideA().trimEndFrame, 4000);
    // Restoring appends the master it displaces, giving original, first, second. The restored
    // original keeps its entry at index 0, so a version can be current and listed at the same
    // time.
    ASSERT_EQ(sideA().recordingBackups->size(), 3u);
    EXPECT_EQ((*sideA().recordingBackups)[0].master.path, kOriginalMaster);
    EXPECT_EQ((*sideA().recordingBackups)[2].master, second);
    EXPECT_EQ(seen.front(), CaptureRecordingProgress::checking());
    EXPECT_EQ(seen.back(), CaptureRecordingProgress::saving());
    EXPECT_EQ(project.saved(), project.document);

    // Replacing a master that is already in the list updates its entry in place.
    sideA().markers = {CaptureBoundary{1000, 1000}};
    replace(chosen);
    // Still three, not four: the displaced original is found by its existing entry. A second entry
    // for the same path would leave two sets of boundaries for one file.
    ASSERT_EQ(sideA().recordingBackups->size(), 3u);
    EXPECT_EQ((*sideA().recordingBackups)[0].master.path, kOriginalMaster);
    EXPECT_EQ((*sideA().recordingBackups)[0].markers, (std::vector<CaptureBoundary>{{1000, 1000}}));
}

TEST_F(SideMasterTest, FailuresAfterTheCopyRemoveTheCopyAndItsCache)
{
    // The two faults strike at different points. A failing save comes when the copy and its
    // waveform already exist, so both must be removed again; a failing copy comes before either is
    // complete.
    const test::FaultCase cases[] = {
        {"save", [](FaultyFiles& f) { f.failSaveNumber = 1; }, "Saving failed on purpose."},
        {"copy", [](FaultyFiles& f) { f.copyFails = true; }, "Copying failed on purpose."},
    };
    const QString chosen = project.writeOutside(QStringLiteral("fix.caf"), 4096);
    for (const test::FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CaptureDocument before = project.document;
        const QStringList masters = project.entries(QStringLiteral("Masters"));
        const QStringList caches = project.entries(QStringLiteral("Waveforms"));
        // Fresh for each case, so the save count starts at zero and no fault from the previous
        // case stays armed.
        FaultyFiles faults;
        c.arm(faults);
        try {
            replace(chosen, nullptr, faults.operations());
            ADD_FAILURE() << "no error";
        } catch (const FileError& e) {
            EXPECT_EQ(e.what(), c.expected);
        }
        // The document in memory has to go back as well. If it kept the new master, a later save
        // would name a file that the cleanup has removed.
        EXPECT_EQ(project.document, before);
        EXPECT_EQ(project.saved(), before);
        EXPECT_EQ(project.entries(QStringLiteral("Masters")), masters);
        EXPECT_EQ(project.entries(QStringLiteral("Waveforms")), caches);
    }
}

TEST_F(SideMasterTest, ADestinationTakenDuringTheCopyIsLeftToItsOwner)
{
    const QString chosen = project.writeOutside(QStringLiteral("fix.caf"), 4096);
    const CaptureDocument before = project.document;
    FaultyFiles faults;
    // Simulates another writer creating the destination first. The copy then fails with EEXIST,
    // and the usual cleanup after a failed copy must not run on a file this call did not create.
    faults.copyRaced = true;
    try {
        replace(chosen, nullptr, faults.operations());
        ADD_FAILURE() << "no error";
    } catch (const FileError& e) {
        EXPECT_EQ(e.errorCode(), EEXIST);
    }
    EXPECT_EQ(project.document, before);
    // The destination's full name is not known beforehand, so the file is found by the word that
    // replacements carry in their names. Its contents then prove that it was neither removed nor
    // overwritten.
    QStringList corrected = project.entries(QStringLiteral("Masters")).filter(QStringLiteral("Corrected"));
    ASSERT_EQ(corrected.size(), 1);
    EXPECT_EQ(readFile(project.absolute(QStringLiteral("Masters/") + corrected.front()), 1 << 26), QByteArray("theirs"));
}

TEST(CopyFileExclusively, CopiesBytesAndNeverReplacesAnExistingFile)
{
    QTemporaryDir dir;
    const QString from = dir.filePath(QStringLiteral("from"));
    const QString to = dir.filePath(QStringLiteral("to"));
    QByteArray bytes(300000, Qt::Uninitialized);
    // The i / 251 term breaks the 256-byte period that i * 7 alone would have: byte 0 is 0, byte
    // 256 is 1 and byte 65,536 is 5. Data shifted by 256 bytes or by 64 KiB therefore does not
    // compare equal.
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    writeFileAtomically(from, bytes);

    copyFileExclusively(from, to);
    EXPECT_EQ(readFile(to, 1 << 26), bytes);

    // Different contents at the destination make an unwanted overwrite visible; with the same
    // bytes, the second copy could succeed unnoticed.
    writeFileAtomically(to, QByteArray("kept"));
    try {
        copyFileExclusively(from, to);
        ADD_FAILURE() << "no error";
    } catch (const FileError& e) {
        EXPECT_EQ(e.errorCode(), EEXIST);
    }
    EXPECT_EQ(readFile(to, 1 << 26), QByteArray("kept"));

    EXPECT_THROW(copyFileExclusively(dir.path(), dir.filePath(QStringLiteral("folder copy"))), FileError);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("folder copy"))));

    // A FIFO in a master's place is refused at once, in words.
    const QString fifo = dir.filePath(QStringLiteral("pipe.caf"));
    // Opening a FIFO for reading normally blocks until a writer appears, and there is none here. A
    // copy that opened it that way would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.toUtf8().constData(), 0600), 0);
    try {
        copyFileExclusively(fifo, dir.filePath(QStringLiteral("pipe copy")));
        ADD_FAILURE() << "no error";
    } catch (const FileError& e) {
        EXPECT_EQ(e.message(), "Copying \u201c" + fifo.toStdString() + "\u201d failed: it is not a regular file.");
    }
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("pipe copy"))));
}

TEST_F(SideMasterTest, ChecksBeforeTheCopyRefuseWithoutTouchingAnything)
{
    const QString good = project.writeOutside(QStringLiteral("fix.caf"), 4096);
    const QString folder = QFileInfo(good).absolutePath();
    const QString notAudio = folder + QStringLiteral("/notes.caf");
    writeFileAtomically(notAudio, QByteArray("not audio at all"));

    // `prepare` is kept apart from `run` so that the snapshots can be taken between them; the
    // damage a case sets up must not count as a change made by the replacement.
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::function<void()> run;
        std::string expected; // empty: any other error
    };
    const auto nothing = [] {};
    // The order matters, because the project is not rebuilt between cases. "Current CAF is a
    // folder" puts an empty folder in the master's place, and "current CAF missing" removes that
    // folder; run alone, its rmdir would leave the real CAF standing and the replacement would go
    // through.
    const Case cases[] = {
        {"unknown side", nothing, [&] { replaceSideCAF(project.document, QUuid::createUuid(), good); },
         kSelectRecordedSideMessage},
        {"side without master", [&] { project.side(QStringLiteral("B")).master.reset(); },
         [&] { replaceSideCAF(project.document, test::sideID(QStringLiteral("B")), good); },
         kSelectRecordedSideMessage},
        {"folder chosen", nothing, [&] { replace(folder); }, kChooseCAFNotFolderMessage},
        {"not a CAF", nothing, [&] { replace(notAudio); }, ""},
        {"chosen file missing", nothing, [&] { replace(folder + QStringLiteral("/gone.caf")); }, ""},
        {"current CAF is a folder", [&] {
             // The file has to go first, since mkpath can't create a folder where a file of that
             // name exists.
             QFile::remove(project.absolute(kOriginalMaster));
             QDir().mkpath(project.absolute(kOriginalMaster));
         }, [&] { replace(good); }, kCurrentCAFUnavailableMessage},
        {"current CAF missing", [&] { QDir().rmdir(project.absolute(kOriginalMaster)); }, [&] { replace(good); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        const CaptureDocument before = project.document;
        const QStringList masters = project.entries(QStringLiteral("Masters"));
        const QStringList caches = project.entries(QStringLiteral("Waveforms"));
        // messageOf gives "no error" when nothing was thrown, so the cases without a fixed
        // sentence can still insist that some error came.
        const std::string message = messageOf(c.run);
        if (c.expected.empty())
            EXPECT_NE(message, "no error");
        else
            EXPECT_EQ(message, c.expected);
        EXPECT_EQ(project.document, before);
        EXPECT_EQ(project.entries(QStringLiteral("Masters")), masters);
        EXPECT_EQ(project.entries(QStringLiteral("Waveforms")), caches);
    }
}

TEST_F(SideMasterTest, RestoringTheCurrentVersionDoesNothing)
{
    const QString chosen = project.writeOutside(QStringLiteral("fix.caf"), 4096);
    replace(chosen);
    // Makes the original current while it also stays in the backup list. The second call below
    // therefore names a version that could be found there but has nothing to restore.
    restoreRecordingVersion(project.document, idA(), kOriginalMaster);
    const CaptureDocument before = project.document;

    // No fault is armed; the object serves as a counter that shows the manifest was not written
    // again.
    FaultyFiles faults;
    bool reported = false;
    restoreRecordingVersion(project.document, idA(), kOriginalMaster,
                            [&](const CaptureRecordingProgress&) { reported = true; }, faults.operations());
    EXPECT_FALSE(reported);
    EXPECT_EQ(faults.saves, 0);
    EXPECT_EQ(project.document, before);
}

TEST_F(SideMasterTest, RestoreRefusesUnknownVersionsAndChangedFiles)
{
    const QString chosen = project.writeOutside(QStringLiteral("fix.caf"), 4096);
    replace(chosen);
    const CaptureDocument before = project.document;
    FaultyFiles faults;

    EXPECT_EQ(messageOf([&] { restoreRecordingVersion(project.document, idA(), QStringLiteral("Masters/other.caf")); }),
              kVersionUnavailableMessage);
    // The original is a backup of side A, not of side B. Versions are looked up within the given
    // side, so a path known elsewhere in the project is refused.
    EXPECT_EQ(messageOf([&] {
        restoreRecordingVersion(project.document, test::sideID(QStringLiteral("B")), kOriginalMaster);
    }), kVersionUnavailableMessage);

    // Edited outside: same format, different length.
    SideMasterProject::writeCAF(project.absolute(kOriginalMaster), 4000, 44100, 16, 1);
    // The backup records 4,096 frames but the file now has 4,000, and its boundaries were set for
    // the recorded length. The refusal comes before any save, and the empty progress callback is
    // accepted.
    EXPECT_EQ(messageOf([&] { restoreRecordingVersion(project.document, idA(), kOriginalMaster, {}, faults.operations()); }),
              kVersionChangedMessage);
    EXPECT_EQ(faults.saves, 0);
    EXPECT_EQ(project.document, before);
    EXPECT_EQ(project.saved(), before);
}

TEST_F(SideMasterTest, DeletingKeepsFilesThatAnotherSideStillNames)
{
    // Side B once held side A's master as a backup.
    CaptureSide& b = project.side(QStringLiteral("B"));
    b.recordingBackups = std::vector<CaptureRecordingBackup>{{*sideA().master, {}, std::nullopt, std::nullopt}};
    // Builds the cache file, so that its survival can be checked along with the CAF's.
    WaveformCache::loadOrBuild(project.document, *sideA().master);
    project.document.save();

    deleteRecording(project.document, idA());
    EXPECT_FALSE(sideA().master);
    EXPECT_TRUE(sideA().markers.empty());
    EXPECT_FALSE(sideA().trimStartFrame);
    EXPECT_FALSE(sideA().trimEndFrame);
    // Side B's backup still names this path, so deleting the recording takes it from side A and
    // leaves both the CAF and its cache on disk.
    EXPECT_TRUE(project.exists(kOriginalMaster));
    EXPECT_TRUE(project.exists(QStringLiteral("Waveforms/Record 1 - Side A - 00000001.json")));
    EXPECT_EQ(project.saved(), project.document);
}

TEST_F(SideMasterTest, DeletingRemovesTheCacheAndTheCAFButKeepsBackups)
{
    const QString chosen = project.writeOutside(QStringLiteral("fix.caf"), 4096);
    replace(chosen);
    const CaptureMaster replaced = *sideA().master;
    const auto backups = sideA().recordingBackups;

    deleteRecording(project.document, idA());
    EXPECT_FALSE(sideA().master);
    EXPECT_EQ(sideA().recordingBackups, backups);
    // Nothing else names the replacement file, so it goes together with its cache. The original
    // stays because side A's own backup list names it.
    EXPECT_FALSE(project.exists(replaced.path));
    EXPECT_FALSE(project.exists(replaced.waveformPath()));
    EXPECT_TRUE(project.exists(kOriginalMaster));
    EXPECT_TRUE(project.exists(kSideB));
    EXPECT_EQ(project.saved(), project.document);
}

TEST_F(SideMasterTest, DeletingNothingChangesNothing)
{
    FaultyFiles faults;
    project.side(QStringLiteral("B")).master.reset();
    const CaptureDocument before = project.document;
    // An unknown side and a side without a master both return quietly, unlike replaceSideCAF,
    // which throws for the same two situations.
    deleteRecording(project.document, QUuid::createUuid(), faults.operations());
    deleteRecording(project.document, test::sideID(QStringLiteral("B")), faults.operations());
    EXPECT_EQ(project.document, before);
    EXPECT_EQ(faults.saves, 0);
}

TEST_F(SideMasterTest, AFailedDeletionNamesTheMasterAgainInTheManifest)
{
    WaveformCache::loadOrBuild(project.document, *sideA().master);
    const QString cache = QStringLiteral("Waveforms/Record 1 - Side A - 00000001.json");
    const CaptureDocument before = project.document;

    // The CAF can't be deleted: the cache (deleted first) is gone, the CAF and the manifest stay.
    FaultyFiles faults;
    // Matches by ending, so removing the .json cache succeeds and removing the CAF fails, which
    // stops the deletion halfway.
    faults.removeFails = [](const QString& path) { return path.endsWith(QStringLiteral(".caf")); };
    try {
        deleteRecording(project.document, idA(), faults.operations());
        ADD_FAILURE() << "no error";
    } catch (const FileError& e) {
        EXPECT_EQ(e.errorCode(), EACCES);
    }
    // The first save writes the manifest without the recording, before files are removed; the
    // second names the master again after the removal failed.
    EXPECT_EQ(faults.saves, 2);
    EXPECT_EQ(project.document, before);
    EXPECT_EQ(project.saved(), before);
    EXPECT_TRUE(project.exists(kOriginalMaster));
    EXPECT_FALSE(project.exists(cache));

    // When naming it again fails too, the saved project no longer has the recording, and the
    // sentence says so: what is left of its files waits staged, and the next opening removes it.
    FaultyFiles worse;
    worse.removeFails = faults.removeFails;
    // The second save is the one that would name the master again. The first must succeed, or the
    // call would fail before it reached the removal. The earlier failure restored the document, so
    // this deletion starts with the recording still in place.
    worse.failSaveNumber = 2;
    const std::string message = messageOf([&] { deleteRecording(project.document, idA(), worse.operations()); });
    const std::string deleted = "The recording was deleted, but some of its files remain in " + project.document.directory.toStdString() + "/.caf-cleanup-";
    // The staging folder's name has a part that can't be predicted, so the message is checked from
    // both ends: up to the prefix here, and from the semicolon on below.
    EXPECT_EQ(message.substr(0, deleted.size()), deleted) << message;
    EXPECT_TRUE(message.ends_with("; opening the project again removes them. Saving failed on purpose.")) << message;
    EXPECT_FALSE(sideA().master);
    EXPECT_EQ(project.saved(), project.document);
    // The CAF has left its place in Masters even though it could not be removed; it lies in the
    // staging folder.
    EXPECT_FALSE(project.exists(kOriginalMaster));
    CaptureDocument reopened = CaptureDocument::open(project.document.directory);
    recoverInterruptedProject(reopened);
    EXPECT_EQ(project.entries().filter(QStringLiteral(".caf-cleanup-")), QStringList());
    // Recovery removed the staged CAF instead of moving it back, in keeping with the saved
    // manifest, which no longer names it.
    EXPECT_EQ(project.entries(QStringLiteral("Masters")), QStringList{QStringLiteral("Record 1 - Side B - 00000002.caf")});
}

TEST_F(SideMasterTest, DeletingRefusesMastersOutsideMastersAndFoldersInPlaceOfFiles)
{
    // A folder where the cache file belongs. The refusal has to come before the CAF is touched,
    // which the next check on the original shows.
    QDir().mkpath(project.absolute(QStringLiteral("Waveforms/Record 1 - Side A - 00000001.json")));
    EXPECT_EQ(messageOf([&] { deleteRecording(project.document, idA()); }), kRecordingIsFolderMessage);
    EXPECT_TRUE(project.exists(kOriginalMaster));

    // Changed in memory alone. The path still lies inside the project, but outside Masters, and
    // that is enough for the deletion to be refused with the master kept.
    sideA().master->path = QStringLiteral("Exports/Record 1 - Side A.caf");
    EXPECT_EQ(messageOf([&] { deleteRecording(project.document, idA()); }), kRecordingNotInMastersMessage);
    EXPECT_TRUE(sideA().master);
}

TEST_F(SideMasterTest, ReferencedFilesCoverEveryMasterAndBackup)
{
    const QString chosen = project.writeOutside(QStringLiteral("fix.caf"), 4096);
    replace(chosen);
    const std::set<QString> urls = referencedFileURLs(project.document);
    const QString current = sideA().master->path;
    // Six paths: a CAF and its cache for the current master, for the original held as a backup,
    // and for side B. A cache path is the CAF's base name under Waveforms with the ending .json.
    EXPECT_EQ(urls, (std::set<QString>{
        project.document.resolve(current), project.document.resolve(sideA().master->waveformPath()),
        project.document.resolve(kOriginalMaster), project.document.resolve(QStringLiteral("Waveforms/Record 1 - Side A - 00000001.json")),
        project.document.resolve(kSideB), project.document.resolve(QStringLiteral("Waveforms/Record 1 - Side B - 00000002.json")),
    }));

    // A path that leads out of the project makes the whole call throw; it is not skipped, so a
    // caller never receives a set that silently lacks an entry.
    sideA().recordingBackups->front().master.path = QStringLiteral("../elsewhere.caf");
    EXPECT_THROW(referencedFileURLs(project.document), CaptureError);
}

} // namespace
} // namespace quorvel
