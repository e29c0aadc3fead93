/*
 * Checks when CDTOCCache reads the table of contents from a virtual drive and when it answers from
 * memory. lookup() returns nested optionals: an empty outer one means the drive was not ready and
 * will be asked again, an empty inner one is a refusal that is kept. tocRequests() tells a fresh
 * read from a remembered answer.
 */
#include "platform/linux/cd_toc_cache.h"
#include "support/virtual_disc_builder.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// The first-sighting TOC store of the Linux drive layer, run against a virtual drive.
class CDTOCCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        drive = &system.addDrive("sr0");
        drive->insert(test::audioDisc({100, 200}));
    }
    // Built anew on each call, so after an insert() it names the new insertion.
    CDTOCCache::Key key() const { return {"sr0", drive->diskSequence()}; }

    // Must be declared before cache, whose initializer calls system.rawSystem().
    VirtualOpticalSystem system;
    VirtualCDDrive* drive = nullptr;
    CDTOCCache cache{system.rawSystem()};
};

TEST_F(CDTOCCacheTest, ReadsEachInsertionOnce)
{
    const auto first = cache.lookup("/dev/sr0", key());
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(**first, test::audioCDToc({100, 200}));
    EXPECT_EQ(cache.lookup("/dev/sr0", key()), first);
    EXPECT_EQ(drive->tocRequests(), 1);
    EXPECT_EQ(system.openDescriptorCount(), 0);

    drive->insert(test::audioDisc({300}));
    const auto second = cache.lookup("/dev/sr0", key());
    ASSERT_TRUE(second && *second);
    EXPECT_EQ(**second, test::audioCDToc({300}));
    EXPECT_EQ(drive->tocRequests(), 2);
}

TEST_F(CDTOCCacheTest, NotReadyIsAskedAgainAndPermanentRefusalsAreKept)
{
    drive->failTOCReads(1, VirtualFailure::notReady);
    EXPECT_FALSE(cache.lookup("/dev/sr0", key()).has_value());
    EXPECT_TRUE(cache.lookup("/dev/sr0", key()).value().has_value());

    drive->insert(test::audioDisc({100}));
    drive->failTOCReads(1, VirtualFailure::illegalRequest);
    const auto refused = cache.lookup("/dev/sr0", key());
    ASSERT_TRUE(refused.has_value());
    EXPECT_FALSE(refused->has_value());
    // The single failure is used up, so a second read would succeed. An empty inner value shows
    // the refusal was remembered.
    EXPECT_FALSE(cache.lookup("/dev/sr0", key())->has_value());

    // A device that may not be opened counts as a lasting refusal too.
    drive->setOpenErrno(EACCES);
    drive->insert(test::audioDisc({100}));
    EXPECT_FALSE(cache.lookup("/dev/sr0", key()).value().has_value());
}

TEST_F(CDTOCCacheTest, KeepsOnlyPresentInsertions)
{
    const auto key1 = key();
    cache.lookup("/dev/sr0", key1);
    // Forgets the insertion, so the same key costs a second read below.
    cache.keepOnly({});
    cache.lookup("/dev/sr0", key1);
    EXPECT_EQ(drive->tocRequests(), 2);
    cache.keepOnly({key1});
    cache.lookup("/dev/sr0", key1);
    EXPECT_EQ(drive->tocRequests(), 2);
}

TEST_F(CDTOCCacheTest, KeepsTheDeclaredLengthWhenTheAdapterReportsNoResidual)
{
    auto image = test::audioDisc({100});
    const auto toc = image.fullTOC;
    // The zeros after the real data must not end up in the result.
    image.fullTOC.resize(65535, 0); // the adapter hands back the whole buffer
    drive->insert(image);
    EXPECT_EQ(cache.lookup("/dev/sr0", key()).value().value(), toc);
}

} // namespace
} // namespace quorvel
