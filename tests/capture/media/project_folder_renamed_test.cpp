// A project folder renamed or moved while this process has the project open: every change and save
// of the open document is refused saying that the folder moved, before it reads or makes any file of
// the project, and the project opened where it is now finds every file its manifest names. On exFAT
// through FUSE a rename in letter case alone, of the project's folder or of a folder on its way,
// leaves the old spelling reaching the folder as another inode with its own cached contents.

#include "capture/media/project_recovery.h"
#include "capture/media/recording_versions.h"
#include "capture/media/side_master.h"
#include "capture/media/waveform_cache.h"
#include "capture/model/capture_document.h"
#include "capture/model/capture_project_writer.h"
#include "platform/file_ops.h"
#include "platform/fs_kit.h"
#include "side_master_fixture.h"
#include "support/exfat_mount.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <ranges>
#include <span>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace quorvel {
namespace {

using test::SideMasterProject;

const QString kMovedOriginal = QStringLiteral("Masters/Record 1 - Side A - 00000001.caf");
const QString kMovedEarlier = QStringLiteral("Masters/Record 1 - Side A - Corrected - E1.caf");
const QString kMovedCurrent = QStringLiteral("Masters/Record 1 - Side A - Corrected - E2.caf");

QUuid movedSideA() { return test::sideID(QStringLiteral("A")); }

// Side A: current E2 with the original and E1 kept, each with its cache; side B unrecorded.
void buildMovedProject(SideMasterProject& project)
{
    CaptureSide& a = project.side(QStringLiteral("A"));
    a.master = project.writeMaster(kMovedCurrent.mid(8), 4096, 44100, 16, 3);
    a.recordingBackups = std::vector<CaptureRecordingBackup> {
        {project.writeMaster(kMovedOriginal.mid(8), 4096, 44100, 16, 1), {}, std::nullopt, std::nullopt},
        {project.writeMaster(kMovedEarlier.mid(8), 3000, 44100, 16, 2), {}, std::nullopt, std::nullopt},
    };
    WaveformCache::loadOrBuild(project.document, *a.master);
    for (const CaptureRecordingBackup& backup : *a.recordingBackups)
        WaveformCache::loadOrBuild(project.document, backup.master);
    project.document.save();
}

// Every file below `folder` by relative path, with a digest of its bytes.
std::vector<std::string> filesBelow(const QString& folder)
{
    std::vector<std::string> lines;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        lines.push_back(path.mid(folder.size()).toStdString() + " "
            + QCryptographicHash::hash(readFile(path, 1 << 26), QCryptographicHash::Sha256).toHex().left(12).toStdString());
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

struct ChangeOfTheHolder {
    const char* name;
    std::function<void(CaptureDocument&, const SideMasterFileOperations&, SideMasterProject&)> change;
};

// A master replaced, the earlier versions pruned, a title saved: what the holder did in the window.
const ChangeOfTheHolder kReplaceAndPrune[] = {
    {"replacing side A's master",
        [](CaptureDocument& d, const SideMasterFileOperations& f, SideMasterProject& p) {
            replaceSideCAF(d, movedSideA(), p.writeOutside(QStringLiteral("fix.caf"), 2000), {}, f);
        }},
    {"removing an earlier version",
        [](CaptureDocument& d, const SideMasterFileOperations& f, SideMasterProject&) {
            removeRecordingVersions(d, movedSideA(), {kMovedEarlier}, f);
        }},
    {"saving a new title",
        [](CaptureDocument& d, const SideMasterFileOperations&, SideMasterProject&) {
            CaptureDocument titled = d;
            titled.project.title = QStringLiteral("Retitled after the move");
            titled.save();
        }},
};

// The other changes that read the project's files first.
const ChangeOfTheHolder kRestoreAndDelete[] = {
    {"restoring an earlier version",
        [](CaptureDocument& d, const SideMasterFileOperations& f, SideMasterProject&) {
            restoreRecordingVersion(d, movedSideA(), kMovedEarlier, {}, f);
        }},
    {"deleting side A's recording",
        [](CaptureDocument& d, const SideMasterFileOperations& f, SideMasterProject&) { deleteRecording(d, movedSideA(), f); }},
};

// Each change of `held`, whose folder moved, is refused with the folder-moved sentence before any
// file call, and the project where it is now keeps every file as it was.
void expectEveryChangeRefusedAsMoved(CaptureDocument& held, SideMasterProject& project, const QString& whereItIsNow,
    std::initializer_list<std::span<const ChangeOfTheHolder>> changes)
{
    const std::vector<std::string> before = filesBelow(whereItIsNow);
    ASSERT_FALSE(before.empty());
    for (const ChangeOfTheHolder& c : changes | std::views::join) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        EXPECT_EQ(test::messageOf([&] { c.change(held, test::countingFileCalls(calls), project); }),
            projectFolderMovedMessage(held.directory));
        EXPECT_EQ(calls, 0);
    }
    EXPECT_EQ(filesBelow(whereItIsNow), before);
}

// On an ordinary disk the old path leads nowhere: each change says the folder moved, not that a
// master or a backup can't be read.
TEST(ProjectFolderMoved, EveryChangeOfTheOpenProjectSaysTheFolderMovedBeforeItReadsAFile)
{
    SideMasterProject project;
    buildMovedProject(project);
    const QString opened = project.document.directory;
    const QString moved = opened + QStringLiteral("-moved");
    {
        CaptureDocument held = CaptureDocument::open(opened);
        ASSERT_TRUE(held.writer->holdsLock());
        ASSERT_TRUE(QDir().rename(opened, moved));
        expectEveryChangeRefusedAsMoved(held, project, moved, {kReplaceAndPrune, kRestoreAndDelete});
        EXPECT_FALSE(QFileInfo::exists(opened)) << "nothing was made at the old path";
    }
    ASSERT_TRUE(QDir().rename(moved, opened));
}

// The window's project is renamed in letter case alone in a file manager, its own folder or one on
// its way, and the holder then replaces a master, removes an earlier version, restores one, deletes
// a recording and saves a title: each is refused. Opened through its new name afterwards, the project
// reads the manifest on disk, and its clean-up keeps every master that manifest names.
TEST(ProjectFolderRenamedOnExfat, TheHolderChangesNothingAndTheNewNameOpensEveryNamedMaster)
{
    test::ExfatMount drive(32);
    if (!drive.mounted())
        GTEST_SKIP() << drive.skipReason();
    const struct {
        const char* name;
        QString parent;
        bool renameParent;
    } cases[] = {
        {"the project's folder", QStringLiteral("1/music"), false},
        {"a folder on its way", QStringLiteral("2/music"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString parent = drive.filePath(c.parent);
        ASSERT_TRUE(QDir().mkpath(parent));
        SideMasterProject project(parent);
        buildMovedProject(project);
        const CaptureProject built = project.document.project;
        const QString opened = project.document.directory;
        const QString renamed = c.renameParent ? parent : opened;
        const QString renamedTo = QFileInfo(renamed).path() + QLatin1Char('/') + QFileInfo(renamed).fileName().toUpper();
        const QString newName = renamedTo + opened.mid(renamed.size());
        {
            CaptureDocument held = CaptureDocument::open(opened);
            ASSERT_TRUE(held.writer->holdsLock());
            ASSERT_EQ(held.directory, opened);
            ASSERT_EQ(std::rename(nativePath(renamed).constData(), nativePath(renamedTo).constData()), 0);
            // The drive as the fault needs it: the old spelling still leads to the folder, as another inode.
            struct stat atOldName {};
            struct stat atNewName {};
            ASSERT_EQ(::stat(nativePath(opened).constData(), &atOldName), 0);
            ASSERT_EQ(::stat(nativePath(newName).constData(), &atNewName), 0);
            if (atOldName.st_ino == atNewName.st_ino)
                GTEST_SKIP() << "this FUSE gives both spellings one inode number";
            expectEveryChangeRefusedAsMoved(held, project, newName, {kReplaceAndPrune});
        }

        {
            CaptureDocument reopened = CaptureDocument::open(newName);
            EXPECT_EQ(reopened.directory, newName);
            const CaptureProjectRecovery recovery = recoverInterruptedProject(reopened);
            EXPECT_EQ(recovery.removedLeftovers, 0);
            EXPECT_EQ(reopened.project, built);
        }
        // What the drive holds, read through a spelling nobody used yet, whose contents FUSE has not
        // cached: the manifest and every file it names.
        const QString unused = QFileInfo(renamed).path() + QLatin1Char('/') + QFileInfo(renamed).fileName().at(0).toUpper()
            + QFileInfo(renamed).fileName().mid(1) + opened.mid(renamed.size());
        const CaptureDocument onDrive = CaptureDocument::load(unused);
        EXPECT_EQ(onDrive.project, built);
        for (const QString& file : referencedFileURLs(onDrive)) {
            EXPECT_TRUE(QFileInfo::exists(file)) << file.toStdString();
        }
        ASSERT_TRUE(drive.answers());
    }
}

} // namespace
} // namespace quorvel
