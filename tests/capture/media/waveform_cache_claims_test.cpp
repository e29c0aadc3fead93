// A waveform cache is a change like any other: a process that does not hold the project draws the
// overview from the master and writes no cache into a folder another process now holds. Judged with
// a second process taking the project over and a real full disk (a small tmpfs).

#include "capture/media/waveform_cache.h"
#include "capture/model/capture_document.h"
#include "capture/model/capture_project_writer.h"
#include "side_master_fixture.h"
#include "support/small_disk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace quorvel {
namespace {

// Empty files "<disk>/full-0", "full-1", … until the disk takes no more; how many fitted.
int fillWithEmptyFiles(const QString& disk)
{
    int files = 0;
    while (QFile(disk + QStringLiteral("/full-") + QString::number(files)).open(QIODevice::WriteOnly))
        ++files;
    return files;
}

TEST(WaveformCacheClaims, AProcessWithoutTheProjectsLockWritesNoCacheIntoIt)
{
    for (const bool openedOnAFullDisk : {false, true}) {
        SCOPED_TRACE(openedOnAFullDisk ? "opened without a lock on a full disk, taken by another process once there was room"
                                       : "its lock file taken by another process");
        QTemporaryDir root;
        const QString disk = root.filePath(QStringLiteral("disk"));
        ASSERT_TRUE(QDir().mkpath(disk));
        std::optional<test::SmallDiskAt> small;
        if (openedOnAFullDisk) {
            small.emplace(disk);
            if (!small->mounted())
                GTEST_SKIP() << "no right to mount a tmpfs";
        }
        test::SideMasterProject project(disk);
        const CaptureMaster master = project.writeMaster(QStringLiteral("Record 1 - Side A - 00000001.caf"), 5000);
        project.side(QStringLiteral("A")).master = master;
        project.document.save();
        const QString folder = project.document.directory;
        test::TakeOver other(folder);
        int fillers = 0;
        if (openedOnAFullDisk) {
            fillers = fillWithEmptyFiles(disk);
            ASSERT_GT(fillers, 2);
        }
        CaptureDocument document = CaptureDocument::open(folder);
        ASSERT_EQ(document.writer->holdsLock(), !openedOnAFullDisk);
        for (int i = 0; i < std::min(fillers, 3); ++i)
            ASSERT_TRUE(QFile::remove(disk + QStringLiteral("/full-") + QString::number(i)));
        ASSERT_EQ(other.take(), "k");

        const QString cache = document.waveformURL(master);
        EXPECT_EQ(WaveformCache::loadOrBuild(document, master).peaks,
            WaveformCache::readMasterPeaks(document.masterURL(master), 0, master.frameCount, WaveformCache::kFramesPerPeak));
        EXPECT_FALSE(QFileInfo::exists(cache));
    }
}

} // namespace
} // namespace quorvel
