// Project folders damaged by hand, synced from elsewhere or crafted: links, FIFOs and NUL bytes where
// the manifest expects plain files. Nothing outside the cache is read, written or deleted through
// them, and nothing blocks.

#include "capture/media/recording_versions.h"
#include "capture/media/side_master.h"
#include "capture/media/waveform_cache.h"
#include "side_master_fixture.h"
#include "support/blocking_guard.h"

#include <gtest/gtest.h>

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {
namespace {

using test::messageOf;

const std::string kCacheNotInFolder = "A waveform cache must be a file in the Waveforms folder.";
const QString kMasterA = QStringLiteral("Masters/Record 1 - Side A - 00000001.caf");
const QString kCacheA = QStringLiteral("Waveforms/Record 1 - Side A - 00000001.json");
const QString kCacheB = QStringLiteral("Waveforms/Record 1 - Side B - 00000002.json");

class HostileFolderTest : public test::SideMasterTestBase {
protected:
    void SetUp() override
    {
        sideA().master = project.writeMaster(kMasterA.mid(8), 4096);
        project.side(QStringLiteral("B")).master = project.writeMaster(QStringLiteral("Record 1 - Side B - 00000002.caf"), 4096);
        WaveformCache::loadOrBuild(project.document, *project.side(QStringLiteral("B")).master);
        project.document.save();
    }

    QByteArray bytesOf(const QString& relative) const { return readFile(project.absolute(relative), 1 << 26); }
};

// "Waveforms/<A's cache>" as a link to another file of the project: the manifest itself, or the
// cache of another side. Showing side A, listing its versions and deleting its recording all refuse
// the link; the file it points to keeps its bytes and the project still opens.
TEST_F(HostileFolderTest, ACacheNameLinkedToAnotherProjectFileIsRefusedEverywhere)
{
    const CaptureDocument before = project.document;
    for (const char* target : {"../project.json", "Record 1 - Side B - 00000002.json"}) {
        SCOPED_TRACE(target);
        const QString link = project.absolute(kCacheA);
        ASSERT_EQ(::symlink(target, link.toUtf8().constData()), 0);
        const QByteArray manifest = bytesOf(QStringLiteral("project.json"));
        const QByteArray cacheB = bytesOf(kCacheB);

        EXPECT_EQ(messageOf([&] { WaveformCache::loadOrBuild(project.document, *sideA().master); }), kCacheNotInFolder);
        EXPECT_EQ(messageOf([&] { WaveformCache::sidePeaks(project.document, sideA(), 0, 4096, 1); }), kCacheNotInFolder);
        EXPECT_EQ(messageOf([&] { recordingVersions(project.document, idA()); }), kCacheNotInFolder);
        EXPECT_EQ(messageOf([&] { deleteRecording(project.document, idA()); }), kCacheNotInFolder);

        EXPECT_EQ(project.document, before);
        EXPECT_EQ(bytesOf(QStringLiteral("project.json")), manifest);
        EXPECT_EQ(bytesOf(kCacheB), cacheB);
        EXPECT_TRUE(project.exists(kMasterA));
        EXPECT_EQ(project.saved(), before);
        ASSERT_EQ(::unlink(link.toUtf8().constData()), 0);
    }
}

// A FIFO in the cache's place is read without blocking, found unusable and replaced by a rebuilt cache.
TEST_F(HostileFolderTest, AFifoInPlaceOfACacheIsRebuiltWithoutBlocking)
{
    const QString fifo = project.absolute(kCacheA);
    ASSERT_EQ(::mkfifo(fifo.toUtf8().constData(), 0644), 0);
    std::optional<WaveformCache> cache;
    EXPECT_TRUE(test::returnsWithoutBlocking(fifo, [&] { cache = WaveformCache::loadOrBuild(project.document, *sideA().master); }));
    ASSERT_TRUE(cache.has_value());
    EXPECT_TRUE(cache->isValidFor(*sideA().master));
    EXPECT_TRUE(QFileInfo(fifo).isFile());
    EXPECT_EQ(WaveformCache::decode(bytesOf(kCacheA)), cache);
}

// A side whose master path carries a NUL after another side's file name ("victim.caf\0.caf") must
// never reach that file: the C string given to unlink would end at the NUL.
TEST_F(HostileFolderTest, APathWithANulNeverReachesTheFileItsPrefixNames)
{
    CaptureMaster hostile = *sideA().master;
    hostile.path = kMasterA + QChar(u'\0') + QStringLiteral(".caf");
    project.side(QStringLiteral("B")).master = hostile;
    const QByteArray victim = bytesOf(kMasterA);
    const CaptureDocument before = project.document;

    const std::string invalid = "The project contains an invalid file reference.";
    EXPECT_EQ(messageOf([&] { deleteRecording(project.document, test::sideID(QStringLiteral("B"))); }), invalid);
    EXPECT_EQ(messageOf([&] { WaveformCache::loadOrBuild(project.document, hostile); }), invalid);
    EXPECT_EQ(project.document, before);
    EXPECT_EQ(bytesOf(kMasterA), victim);
}

} // namespace
} // namespace quorvel
