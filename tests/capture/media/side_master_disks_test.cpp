// Changes to side masters on real disks: killed (a real SIGKILL) at each of their file calls on an
// ordinary disk and on exFAT through FUSE, then reopened; a master the manifest spells in another
// letter case on exFAT; a change whose project lock was taken by another process; a full disk and a
// disk that turned read-only under a project opened for editing.

#include "capture/media/project_recovery.h"
#include "capture/media/recording_versions.h"
#include "capture/media/side_master.h"
#include "capture/media/waveform_cache.h"
#include "capture/model/capture_fixtures.h"
#include "capture/model/capture_layout_editing.h"
#include "capture/model/capture_project_writer.h"
#include "platform/file_ops.h"
#include "platform/fs_kit.h"
#include "side_master_fixture.h"
#include "support/exfat_mount.h"
#include "support/forked_child.h"
#include "support/publish_steps.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sched.h>
#include <set>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

using test::SideMasterProject;
using test::TakeOver;
using test::countingFileCalls;

const QString kDiskOriginal = QStringLiteral("Masters/Record 1 - Side A - 00000001.caf");
const QString kDiskFirst = QStringLiteral("Masters/Record 1 - Side A - Corrected - R1.caf");
const QString kDiskSecond = QStringLiteral("Masters/Record 1 - Side A - Corrected - R2.caf");
const QString kDiskCurrent = QStringLiteral("Masters/Record 1 - Side A - Corrected - R3.caf");
const QString kDiskSideB = QStringLiteral("Masters/Record 1 - Side B - 00000002.caf");

QUuid diskSideA() { return test::sideID(QStringLiteral("A")); }
QUuid diskSideB() { return test::sideID(QStringLiteral("B")); }

// Side A: current R3, backups [original, R1, R2]; side B: one master. Caches for all but R2.
void buildDiskProject(SideMasterProject& project)
{
    const auto master = [&](const QString& path, std::int64_t frames) {
        return project.writeMaster(path.mid(8), frames, 44100, 16, static_cast<std::uint32_t>(frames));
    };
    CaptureSide& a = project.side(QStringLiteral("A"));
    a.master = master(kDiskCurrent, 4096);
    a.recordingBackups = std::vector<CaptureRecordingBackup> {
        {master(kDiskOriginal, 4096), {}, std::nullopt, std::nullopt},
        {master(kDiskFirst, 3000), {}, std::nullopt, std::nullopt},
        {master(kDiskSecond, 2500), {}, std::nullopt, std::nullopt},
    };
    CaptureSide& b = project.side(QStringLiteral("B"));
    b.master = master(kDiskSideB, 3000);
    for (const CaptureMaster* m : {&*a.master, &a.recordingBackups->at(0).master, &a.recordingBackups->at(1).master,
             &*b.master})
        WaveformCache::loadOrBuild(project.document, *m);
    project.document.save();
}

// Every file under "Masters" and "Waveforms", by project-relative path, with its bytes.
std::map<QString, QByteArray> storedMasterFiles(const SideMasterProject& project)
{
    std::map<QString, QByteArray> files;
    for (const QString& folder : {QStringLiteral("Masters/"), QStringLiteral("Waveforms/")}) {
        for (const QString& name : project.entries(folder))
            files[folder + name] = readFile(project.absolute(folder + name), 1 << 26);
    }
    return files;
}

// The same as readable lines: each path with a digest of its bytes.
std::vector<std::string> describedFiles(const std::map<QString, QByteArray>& files)
{
    std::vector<std::string> lines;
    for (const auto& [relative, bytes] : files)
        lines.push_back(relative.toStdString() + " "
            + QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(12).toStdString());
    return lines;
}

// Runs `change` in a child process that SIGKILLs itself at its `killAt`-th file call: each step of
// the side-master file operations once it is taken, and each publishing step (a flush or a rename)
// of the file kit before it is. True when the child died there, false when the change ended first.
bool killedAtFileCall(int killAt, const std::function<void(const SideMasterFileOperations&)>& change)
{
    const test::ChildOutcome child = test::runInChild([&](int) {
        int calls = 0;
        const auto count = [&calls, killAt] {
            if (++calls == killAt)
                ::raise(SIGKILL);
        };
        const test::PublishSteps steps([&](const std::string&, const QString&) { count(); });
        const SideMasterFileOperations& real = SideMasterFileOperations::system();
        const auto twoPaths = [&](const std::function<void(const QString&, const QString&)>& step) {
            return [&, step](const QString& from, const QString& to) {
                step(from, to);
                count();
            };
        };
        const auto onePath = [&](const std::function<void(const QString&)>& step) {
            return [&, step](const QString& path) {
                step(path);
                count();
            };
        };
        const SideMasterFileOperations files {
            [&](const CaptureDocument& document) {
                real.save(document);
                count();
            },
            twoPaths(real.copyFile),
            twoPaths(real.moveOutOfOwnFolder),
            onePath(real.removeFile),
            onePath(real.createFolder),
            onePath(real.removeTree),
            twoPaths(real.moveIntoOwnFolder),
        };
        try {
            change(files);
        } catch (...) {
        }
        ::_exit(0);
    });
    EXPECT_TRUE(child.started);
    EXPECT_TRUE(child.killed() || child.exitedWith(0)) << "status " << child.status;
    return child.killed();
}

// Reopens the project as the next opening does: every file the manifest on disk names is in place
// with the bytes it had, and nothing else is left in "Masters", "Waveforms" or the folder itself (no
// staging folder, no unnamed master, no temporary file).
void expectReopenedWithNothingUnnamed(const SideMasterProject& project, const std::map<QString, QByteArray>& before)
{
    std::map<QString, QByteArray> expected;
    {
        CaptureDocument reopened = CaptureDocument::open(project.document.directory);
        const CaptureProjectRecovery recovery = recoverInterruptedProject(reopened);
        EXPECT_TRUE(recovery.remainingStagingFolders.empty());
        const std::set<QString> named = referencedFileURLs(reopened);
        for (const auto& [relative, bytes] : before) {
            if (named.count(reopened.resolve(relative)) != 0)
                expected.emplace(relative, bytes);
        }
    }
    EXPECT_EQ(describedFiles(storedMasterFiles(project)), describedFiles(expected));
    EXPECT_EQ(project.entries().join(QLatin1Char(',')).toStdString(), "Artwork,Exports,Masters,Waveforms,project.json");
}

struct KilledChange {
    const char* name;
    std::function<void(CaptureDocument&, const SideMasterFileOperations&)> change;
};

const KilledChange kKilledChanges[] = {
    {"removing two earlier versions",
        [](CaptureDocument& document, const SideMasterFileOperations& files) {
            removeRecordingVersions(document, diskSideA(), {kDiskFirst, kDiskSecond}, files);
        }},
    {"deleting side B's recording",
        [](CaptureDocument& document, const SideMasterFileOperations& files) { deleteRecording(document, diskSideB(), files); }},
};

// Each change killed after its first call, its second, … until one runs to its end (after at least
// `minimumKills` kills): the project reopens every time with every named file in place and nothing
// unnamed left.
void killEachChangeAtEachFileCall(const QString& parent, int minimumKills)
{
    for (const KilledChange& killed : kKilledChanges) {
        SCOPED_TRACE(killed.name);
        int kills = 0;
        for (int killAt = 1; killAt <= 60; ++killAt) {
            SCOPED_TRACE(killAt);
            SideMasterProject project(parent);
            buildDiskProject(project);
            const std::map<QString, QByteArray> before = storedMasterFiles(project);
            const bool died = killedAtFileCall(
                killAt, [&](const SideMasterFileOperations& files) { killed.change(project.document, files); });
            expectReopenedWithNothingUnnamed(project, before);
            if (!died)
                break;
            ++kills;
        }
        EXPECT_GE(kills, minimumKills);
    }
}

TEST(KilledSideMasterChanges, ReopenWithEveryNamedFileInPlaceOnAnOrdinaryDisk)
{
    killEachChangeAtEachFileCall(QString(), 9);
}

// exFAT through FUSE has neither no-replace renames nor hard links: staged files go back all the same.
TEST(KilledSideMasterChanges, ReopenWithEveryNamedFileInPlaceOnExfat)
{
    test::ExfatMount drive(32);
    if (!drive.mounted())
        GTEST_SKIP() << drive.skipReason();
    // Without no-replace renames each move takes more calls there: a dozen kills and more.
    killEachChangeAtEachFileCall(drive.path(), 12);
    EXPECT_TRUE(drive.answers());
}

// A replace and a restore, each killed after its first file call, its second, … until one runs to its
// end: reopened, the manifest is the one before or the one after (side B's master the old one or a
// corrected copy; side A's the current R3 or the restored R2, the current one kept as a version, never
// an earlier manifest), every master it names is in place, every file that was there keeps its
// bytes, and nothing it does not name is left in "Masters", "Waveforms" or the folder.
void killReplaceAndRestoreAtEachFileCall(const QString& parent)
{
    const struct {
        const char* name;
        QUuid side;
        std::function<void(CaptureDocument&, const SideMasterFileOperations&, SideMasterProject&)> change;
        std::function<bool(const QString&)> changedTo;
        QString unchanged;
        int calls; // counted: the copy and the save; a cache is written beside them
    } changes[] = {
        {"replacing side B", diskSideB(),
            [](CaptureDocument& d, const SideMasterFileOperations& f, SideMasterProject& p) {
                copyReplacementCAF(d, diskSideB(), p.writeOutside(QStringLiteral("fixed.caf"), 3000), {}, f);
            },
            [](const QString& path) { return path.startsWith(QStringLiteral("Masters/Record 1 - Side B - Corrected - ")); },
            kDiskSideB, 2},
        {"restoring R2 on side A", diskSideA(),
            [](CaptureDocument& d, const SideMasterFileOperations& f, SideMasterProject&) {
                restoreRecordingVersion(d, diskSideA(), kDiskSecond, {}, f);
            },
            [](const QString& path) { return path == kDiskSecond; }, kDiskCurrent, 1},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        int kills = 0;
        for (int killAt = 1; killAt <= 12; ++killAt) {
            SCOPED_TRACE(killAt);
            SideMasterProject project(parent);
            buildDiskProject(project);
            const std::map<QString, QByteArray> before = storedMasterFiles(project);
            const QByteArray manifestBefore = readFile(project.absolute(QStringLiteral("project.json")), 1 << 20);
            const bool died = killedAtFileCall(
                killAt, [&](const SideMasterFileOperations& files) { c.change(project.document, files, project); });

            std::optional<CaptureDocument> opened = CaptureDocument::open(project.document.directory);
            CaptureDocument& reopened = *opened;
            recoverInterruptedProject(reopened);
            const CaptureSide& side = *findSide(reopened.project, c.side);
            ASSERT_TRUE(side.master);
            if (side.master->path == c.unchanged) {
                EXPECT_EQ(readFile(project.absolute(QStringLiteral("project.json")), 1 << 20), manifestBefore);
            } else {
                EXPECT_TRUE(c.changedTo(side.master->path)) << side.master->path.toStdString();
                ASSERT_TRUE(side.recordingBackups);
                EXPECT_TRUE(std::any_of(side.recordingBackups->begin(), side.recordingBackups->end(),
                    [&](const CaptureRecordingBackup& b) { return b.master.path == c.unchanged; }))
                    << "the master it replaced is kept as a version";
            }
            const std::set<QString> named = referencedFileURLs(reopened);
            for (const auto& [relative, bytes] : storedMasterFiles(project)) {
                EXPECT_EQ(named.count(reopened.resolve(relative)), 1u) << "unnamed " << relative.toStdString();
                if (const auto old = before.find(relative); old != before.end()) {
                    EXPECT_TRUE(old->second == bytes) << "changed " << relative.toStdString();
                }
            }
            for (const CaptureSide& s : reopened.project.sides) {
                if (s.master) {
                    EXPECT_TRUE(project.exists(s.master->path)) << "missing " << s.master->path.toStdString();
                }
                for (const CaptureRecordingBackup& b : s.recordingBackups.value_or(std::vector<CaptureRecordingBackup>{}))
                    EXPECT_TRUE(project.exists(b.master.path)) << "missing " << b.master.path.toStdString();
            }
            opened.reset(); // its lock file goes with it
            EXPECT_EQ(project.entries().join(QLatin1Char(',')).toStdString(), "Artwork,Exports,Masters,Waveforms,project.json");
            if (!died)
                break;
            ++kills;
        }
        EXPECT_GE(kills, c.calls) << "killed at each of its file calls";
    }
}

TEST(KilledSideMasterChanges, AReplaceOrRestoreKilledAtAnyFileCallReopensWholeOnBothDisks)
{
    killReplaceAndRestoreAtEachFileCall(QString());
    test::ExfatMount drive(32);
    if (!drive.mounted())
        GTEST_SKIP() << drive.skipReason();
    killReplaceAndRestoreAtEachFileCall(drive.path());
    EXPECT_TRUE(drive.answers());
}

// The manifest spells a corrected master "corrected", the drive holds it as "Corrected"; exFAT
// through FUSE finds the file by either spelling but gives each its own inode number. Opening keeps
// the master and its cache, and still removes a corrected copy nothing names.
TEST(ExfatProjectFiles, AMasterTheManifestSpellsInAnotherCaseStaysAfterOpening)
{
    test::ExfatMount drive;
    if (!drive.mounted())
        GTEST_SKIP() << drive.skipReason();
    const QString folder = drive.filePath(QStringLiteral("Project"));
    for (const char* name : {"Masters", "Waveforms", "Artwork"})
        ASSERT_TRUE(QDir(folder).mkpath(QString::fromLatin1(name)));
    const QString uuid = QStringLiteral("0A1B2C3D-0000-4000-8000-000000000001");
    const QString stray = QStringLiteral("Record 1 - Side A - Corrected - 0A1B2C3D-0000-4000-8000-000000000002");
    const QString onDisk = QStringLiteral("Record 1 - Side A - Corrected - ") + uuid;
    const QString inManifest = QStringLiteral("Record 1 - Side A - corrected - ") + uuid;
    for (const QString& name : {onDisk, stray}) {
        SideMasterProject::writeCAF(folder + QStringLiteral("/Masters/") + name + QStringLiteral(".caf"), 4410, 44100, 16, 3);
        writeFileAtomically(folder + QStringLiteral("/Waveforms/") + name + QStringLiteral(".json"), QByteArray("{}"));
    }
    CaptureProject project = testing::validProject();
    project.sides = {testing::sideOf(1, QStringLiteral("A"))};
    project.sides[0].master = testing::master16(QStringLiteral("Masters/") + inManifest + QStringLiteral(".caf"), 4410);
    project.artworkPath.reset();
    CaptureDocument {project, folder}.save();

    // The drive as the fault needs it: one file, two spellings, two inode numbers.
    struct stat asNamed {};
    struct stat asStored {};
    ASSERT_EQ(::stat(nativePath(folder + QStringLiteral("/Masters/") + inManifest + QStringLiteral(".caf")).constData(), &asNamed), 0);
    ASSERT_EQ(::stat(nativePath(folder + QStringLiteral("/Masters/") + onDisk + QStringLiteral(".caf")).constData(), &asStored), 0);
    if (asNamed.st_ino == asStored.st_ino)
        GTEST_SKIP() << "this FUSE gives both spellings one inode number";

    CaptureDocument reopened = CaptureDocument::open(folder);
    const CaptureProjectRecovery recovery = recoverInterruptedProject(reopened);

    EXPECT_EQ(QDir(folder + QStringLiteral("/Masters")).entryList(QDir::Files),
        QStringList {onDisk + QStringLiteral(".caf")});
    EXPECT_EQ(QDir(folder + QStringLiteral("/Waveforms")).entryList(QDir::Files),
        QStringList {onDisk + QStringLiteral(".json")});
    EXPECT_EQ(recovery.removedLeftovers, 2);
    EXPECT_TRUE(drive.answers());
}

// A project read once through another letter-case spelling of its folder, then changed through the
// drive's own (a replace, then the earlier versions removed), then opened, cleaned up and saved through
// the first spelling again. Through FUSE each spelling has contents of its own, and the first one's
// are the earlier manifest: every reading and writing goes through the drive's spelling, so no named
// master goes and no earlier manifest comes back.
TEST(ExfatProjectFiles, AnotherSpellingOfTheFolderNeverReadsOrWritesBackAnEarlierManifest)
{
    test::ExfatMount drive(32);
    if (!drive.mounted())
        GTEST_SKIP() << drive.skipReason();
    SideMasterProject project(drive.path());
    buildDiskProject(project);
    const QString stored = project.document.directory;
    const QString other = drive.filePath(QFileInfo(stored).fileName().toUpper());
    struct stat asStored {};
    struct stat asOther {};
    ASSERT_EQ(::stat(nativePath(stored).constData(), &asStored), 0);
    ASSERT_EQ(::stat(nativePath(other).constData(), &asOther), 0);
    if (asStored.st_ino == asOther.st_ino)
        GTEST_SKIP() << "this FUSE gives both spellings one inode number";

    {
        CaptureDocument first = CaptureDocument::open(other);
        recoverInterruptedProject(first);
        EXPECT_EQ(first.directory, stored);
    }
    {
        CaptureDocument changed = CaptureDocument::open(stored);
        replaceSideCAF(changed, diskSideA(), project.writeOutside(QStringLiteral("fix.caf"), 2000));
        removeRecordingVersions(changed, diskSideA(), {kDiskFirst, kDiskSecond});
    }
    const CaptureDocument afterChange = CaptureDocument::load(stored);
    ASSERT_NE(afterChange.project.sides[0].master->path, kDiskCurrent);

    {
        CaptureDocument again = CaptureDocument::open(other);
        recoverInterruptedProject(again);
        EXPECT_EQ(again.project, afterChange.project) << "the manifest as the change left it";
        again.project.title = QStringLiteral("Saved through another spelling");
        EXPECT_NO_THROW(again.save());
    }
    const CaptureDocument onDisk = CaptureDocument::load(stored);
    EXPECT_EQ(onDisk.project.title, QStringLiteral("Saved through another spelling"));
    EXPECT_EQ(onDisk.project.sides[0].master, afterChange.project.sides[0].master);
    for (const QString& file : referencedFileURLs(onDisk)) {
        if (file.endsWith(QStringLiteral(".caf"))) {
            EXPECT_TRUE(QFileInfo::exists(file)) << file.toStdString();
        }
    }
    EXPECT_TRUE(drive.answers());
}

// Leftovers of cut-off work that the clean-up on opening moves back or removes: a staged master the
// manifest still names, a staged file it no longer names, a corrected copy and a cover it never
// named, and a temporary manifest.
void leaveCutOffWork(const SideMasterProject& project, bool unnamedStagedFile = true)
{
    const QString staging = project.absolute(QStringLiteral(".caf-cleanup-0A1B2C3D-0000-4000-8000-000000000001"));
    ASSERT_TRUE(QDir().mkpath(staging));
    ASSERT_TRUE(QFile::rename(project.absolute(kDiskFirst), staging + QStringLiteral("/0-") + QFileInfo(kDiskFirst).fileName()));
    if (unnamedStagedFile)
        writeFileAtomically(staging + QStringLiteral("/1-Record 1 - Side A - Take 9.caf"), QByteArray("gone"));
    writeFileAtomically(project.absolute(QStringLiteral("Masters/Record 1 - Side A - Corrected - 0A1B2C3D-0000-4000-8000-000000000002.caf")),
        QByteArray("copy"));
    writeFileAtomically(project.absolute(QStringLiteral("Artwork/0A1B2C3D-0000-4000-8000-000000000003.png")), QByteArray("png"));
    writeFileAtomically(project.absolute(QStringLiteral(".project.json.Ab12Cd")), QByteArray("{"));
}

// Every file and folder of the project by relative path, with a digest of each file's bytes.
std::vector<std::string> everythingIn(const SideMasterProject& project)
{
    std::vector<std::string> lines;
    QDirIterator it(project.absolute(QString()), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
        QDirIterator::Subdirectories);
    const QString root = project.absolute(QString());
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = path.mid(root.size());
        lines.push_back(relative.toStdString()
            + (it.fileInfo().isFile() ? " " + QCryptographicHash::hash(readFile(path, 1 << 26), QCryptographicHash::Sha256).toHex().left(12).toStdString()
                                      : std::string("/")));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The clean-up on opening changes files, so it goes ahead only while this process holds the project:
// one whose lock another process took before the clean-up, or while it walked, moves and deletes
// nothing (more) of the new holder's.
TEST(ProjectCleanupClaims, ACleanUpWhoseClaimIsLostTouchesNothingOfTheNewHolders)
{
    for (const bool duringTheWalk : {false, true}) {
        SCOPED_TRACE(duringTheWalk ? "lost at its first move" : "lost before it began");
        SideMasterProject project;
        buildDiskProject(project);
        // Walked, the staged masters go back first, before anything is deleted: two of them, so that
        // the claim is seen asked again before the second.
        leaveCutOffWork(project, !duringTheWalk);
        if (duringTheWalk) {
            ASSERT_TRUE(QFile::rename(project.absolute(kDiskSecond),
                project.absolute(QStringLiteral(".caf-cleanup-0A1B2C3D-0000-4000-8000-000000000001/1-"))
                    + QFileInfo(kDiskSecond).fileName()));
        }
        const QString folder = project.document.directory;
        TakeOver other(folder);
        CaptureDocument opened = CaptureDocument::open(folder);
        ASSERT_TRUE(opened.writer->holdsLock());
        if (!duringTheWalk) {
            ASSERT_EQ(other.take(), "k");
        }
        SideMasterFileOperations files = SideMasterFileOperations::system();
        int moves = 0;
        std::string taken;
        std::pair<QString, QString> firstMove;
        files.moveOutOfOwnFolder = [&](const QString& from, const QString& to) {
            ++moves;
            SideMasterFileOperations::system().moveOutOfOwnFolder(from, to);
            if (duringTheWalk && moves == 1) {
                firstMove = {from, to};
                taken = other.take();
            }
        };
        const std::vector<std::string> before = everythingIn(project);

        const CaptureProjectRecovery recovery = recoverInterruptedProject(opened, files);
        if (duringTheWalk) {
            ASSERT_EQ(taken, "k");
        }
        std::vector<std::string> expected = before;
        if (duringTheWalk) {
            // Only the move that was under way when the lock went.
            EXPECT_EQ(moves, 1);
            EXPECT_EQ(recovery.restoredFiles, 1);
            // Put the one moved file back where the walk found it, for the comparison.
            ASSERT_TRUE(QFile::rename(firstMove.second, firstMove.first));
        } else {
            EXPECT_EQ(moves, 0);
        }
        EXPECT_EQ(recovery.removedLeftovers, 0);
        std::vector<std::string> after = everythingIn(project);
        // The new holder's lock file is its own business.
        const auto notLock = [](const std::string& line) { return line.rfind(".quorvel-project.lock", 0) != 0; };
        std::erase_if(after, [&](const std::string& line) { return !notLock(line); });
        std::erase_if(expected, [&](const std::string& line) { return !notLock(line); });
        EXPECT_EQ(after, expected);
    }
}

// A process whose lock file was removed and taken by another process (which holds the new file) no
// longer holds the project: each change is refused before it makes, moves or writes a
// file, so nothing of the new holder's is touched.
TEST(SideMasterClaims, AChangeWhoseLockWasTakenTouchesNoFile)
{
    struct Case {
        const char* name;
        std::function<void(CaptureDocument&, const SideMasterFileOperations&, SideMasterProject&)> change;
    };
    const Case cases[] = {
        {"removing earlier versions",
            [](CaptureDocument& d, const SideMasterFileOperations& f, SideMasterProject&) {
                removeRecordingVersions(d, diskSideA(), {kDiskFirst, kDiskSecond}, f);
            }},
        {"deleting a recording",
            [](CaptureDocument& d, const SideMasterFileOperations& f, SideMasterProject&) { deleteRecording(d, diskSideB(), f); }},
        {"restoring a version whose cache must be built",
            [](CaptureDocument& d, const SideMasterFileOperations& f, SideMasterProject&) {
                restoreRecordingVersion(d, diskSideA(), kDiskSecond, {}, f);
            }},
        {"replacing a master",
            [](CaptureDocument& d, const SideMasterFileOperations& f, SideMasterProject& p) {
                replaceSideCAF(d, diskSideA(), p.writeOutside(QStringLiteral("fix.caf"), 2000), {}, f);
            }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SideMasterProject project;
        buildDiskProject(project);
        const QString folder = project.document.directory;
        TakeOver other(folder);
        CaptureDocument document = CaptureDocument::open(folder);
        ASSERT_TRUE(document.writer && document.writer->holdsLock());
        const QString lockFile = folder + QLatin1Char('/') + QLatin1String(kCaptureProjectLockName);
        ASSERT_EQ(other.take(), "k");
        const std::map<QString, QByteArray> before = storedMasterFiles(project);
        const QStringList entriesBefore = project.entries();

        int calls = 0;
        EXPECT_EQ(test::messageOf([&] { c.change(document, countingFileCalls(calls), project); }),
            projectLockLostMessage(lockFile));
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(describedFiles(storedMasterFiles(project)), describedFiles(before));
        EXPECT_EQ(project.entries().join(QLatin1Char(',')).toStdString(), entriesBefore.join(QLatin1Char(',')).toStdString());
    }
}

// In a child with its own mount namespace, `disk` becomes a small tmpfs; false where that can't be.
bool mountSmallDisk(const QString& disk)
{
    const QByteArray point = QFile::encodeName(disk);
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
        && ::mount("tmpfs", point.constData(), "tmpfs", 0, "size=1m,nr_inodes=64") == 0;
}

QString fillerOn(const QString& disk, int index)
{
    return disk + QStringLiteral("/filler-") + QString::number(index);
}

// Takes every inode of the disk at `disk` with empty files "filler-0", "filler-1", ….
void takeEveryInode(const QString& disk)
{
    int fillers = 0;
    while (QFile(fillerOn(disk, fillers)).open(QIODevice::WriteOnly))
        ++fillers;
}

// Runs `body` in a child where a new folder is a small tmpfs of the child's own mount namespace, and
// gives what it returned; nothing where that can't be mounted (the test then skips).
std::optional<std::string> onSmallDisk(const std::function<std::string(const QString& disk)>& body)
{
    QTemporaryDir root;
    const QString disk = root.filePath(QStringLiteral("disk"));
    EXPECT_TRUE(QDir().mkpath(disk));
    const test::ChildOutcome child = test::runInChild([&](int out) {
        if (!mountSmallDisk(disk))
            ::_exit(77);
        const std::string report = body(disk);
        test::reportToParent(out, report.data(), report.size());
    });
    EXPECT_TRUE(child.started);
    if (child.exitedWith(77))
        return std::nullopt;
    EXPECT_TRUE(child.exitedWith(0)) << child.status;
    return child.report;
}

// Fills every inode and then every block of the disk at `disk`.
void fillDisk(const QString& disk)
{
    takeEveryInode(disk);
    QFile big(fillerOn(disk, 0));
    big.open(QIODevice::WriteOnly);
    const QByteArray block(4096, 'x');
    while (big.write(block) == block.size() && big.flush()) {
    }
}

// Restoring a version whose waveform cache must be built first, on a full disk: where even the cache
// finds no room, and where the cache fits but the manifest after it doesn't. Either way the failure is
// said in the project's words, and that nothing was changed holds: no cache of it is left.
TEST(SideMasterDisks, RestoringOnAFullDiskSaysSoInTheProjectsWords)
{
    for (const bool roomForTheCache : {false, true}) {
        SCOPED_TRACE(roomForTheCache ? "room for the cache alone" : "no room at all");
        const std::optional<std::string> report = onSmallDisk([&](const QString& disk) {
            SideMasterProject project(disk);
            buildDiskProject(project);
            const QByteArray manifest = readFile(project.absolute(QStringLiteral("project.json")), 1 << 20);
            if (roomForTheCache) {
                // The cache's temporary file takes the last inode, the manifest's finds none.
                takeEveryInode(disk);
                QFile::remove(fillerOn(disk, 0));
            } else {
                fillDisk(disk);
            }
            // R2 has no cache: restoring it builds one.
            std::string said = test::messageOf([&] { restoreRecordingVersion(project.document, diskSideA(), kDiskSecond); });
            if (readFile(project.absolute(QStringLiteral("project.json")), 1 << 20) != manifest)
                said += " (the manifest changed)";
            if (project.exists(QStringLiteral("Waveforms/Record 1 - Side A - Corrected - R2.json")))
                said += " (a cache was left)";
            return said;
        });
        if (!report)
            GTEST_SKIP() << "no right to mount a tmpfs in a mount namespace";
        EXPECT_EQ(*report, std::string("other: ") + kProjectDiskFullMessage);
    }
}

// A project opened on a disk so full that not even its lock file could be made holds no lock: the
// clean-up on opening touches nothing, and its first change takes the lock before it makes, moves or
// deletes a file, or is refused in words, also where another process took the project meanwhile.
TEST(SideMasterDisks, AProjectOpenedWithoutALockTakesItBeforeItsFirstChange)
{
    const std::optional<std::string> report = onSmallDisk([](const QString& disk) {
        QStringList lines;
        SideMasterProject project(disk);
        buildDiskProject(project);
        leaveCutOffWork(project);
        const QString folder = project.document.directory;
        TakeOver other(folder);
        takeEveryInode(disk);
        const std::vector<std::string> full = everythingIn(project);

        CaptureDocument document = CaptureDocument::open(folder);
        lines << (document.writer->holdsLock() ? "locked" : "opened without a lock");
        recoverInterruptedProject(document);
        lines << (everythingIn(project) == full ? "the clean-up touched nothing" : "the clean-up changed files");
        lines << QString::fromStdString(test::messageOf([&] {
            removeRecordingVersions(document, diskSideA(), {kDiskFirst, kDiskSecond});
        }));
        lines << (everythingIn(project) == full ? "nothing changed" : "files changed");

        // Room again, but another process took the project meanwhile: still refused, untouched.
        QFile::remove(fillerOn(disk, 0));
        QFile::remove(fillerOn(disk, 1));
        lines << QString::fromStdString(other.take());
        const std::vector<std::string> held = everythingIn(project);
        int calls = 0;
        lines << QString::fromStdString(test::messageOf([&] {
            removeRecordingVersions(document, diskSideA(), {kDiskFirst, kDiskSecond}, countingFileCalls(calls));
        })).section(QLatin1Char('('), 0, 0);
        lines << QStringLiteral("%1 file calls").arg(calls);
        lines << (everythingIn(project) == held ? "nothing changed" : "files changed");
        return lines.join(QLatin1Char('\n')).toStdString();
    });
    if (!report)
        GTEST_SKIP() << "no right to mount a tmpfs in a mount namespace";
    EXPECT_EQ(*report,
        QStringList({QStringLiteral("opened without a lock"), QStringLiteral("the clean-up touched nothing"),
                        QStringLiteral("other: ") + QString::fromUtf8(kProjectDiskFullMessage),
                        QStringLiteral("nothing changed"), QStringLiteral("k"),
                        QStringLiteral("This project is open in another Quorvel window "),
                        QStringLiteral("0 file calls"), QStringLiteral("nothing changed")})
            .join(QLatin1Char('\n'))
            .toStdString());
}

// A disk remounted read-only under a project opened for editing: a change and a save are refused in
// a sentence that fits a disk that changed, not one open read-only from the start.
TEST(SideMasterDisks, ADiskTurnedReadOnlyUnderAnOpenProjectIsSaidAsSuch)
{
    QTemporaryDir root;
    const QString disk = root.filePath(QStringLiteral("disk"));
    ASSERT_TRUE(QDir().mkpath(disk));
    const test::ChildOutcome child = test::runInChild([&](int out) {
        const QByteArray point = QFile::encodeName(disk);
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(77);
        QStringList lines;
        {
            SideMasterProject project(disk);
            buildDiskProject(project);
            CaptureDocument document = CaptureDocument::open(project.document.directory);
            lines << (document.isReadOnly() ? "opened read-only" : "opened for editing");
            // The same folder mounted read-only over its path: what the project's paths reach now
            // refuses every write, while the lock stays held (a mount with writers can't turn
            // read-only itself).
            if (::mount(point.constData(), point.constData(), nullptr, MS_BIND, nullptr) != 0
                || ::mount(nullptr, point.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
                ::_exit(77);
            lines << QString::fromStdString(test::messageOf([&] {
                removeRecordingVersions(document, diskSideA(), {kDiskFirst, kDiskSecond});
            }));
            lines << QString::fromStdString(test::messageOf([&] { document.save(); }));
            ::umount2(point.constData(), MNT_DETACH);
        }
        const QByteArray report = lines.join(QLatin1Char('\n')).toUtf8();
        test::reportToParent(out, report.constData(), std::size_t(report.size()));
    });
    ASSERT_TRUE(child.started);
    if (child.exitedWith(77))
        GTEST_SKIP() << "no right to remount a folder read-only in a mount namespace";
    ASSERT_TRUE(child.exitedWith(0)) << child.status;
    const QString refusal = QString::fromUtf8(kDiskTurnedReadOnlyMessage);
    EXPECT_EQ(child.report,
        QStringList({QStringLiteral("opened for editing"), QStringLiteral("other: ") + refusal,
                        QStringLiteral("other: ") + refusal})
            .join(QLatin1Char('\n'))
            .toStdString());
}

} // namespace
} // namespace quorvel
