/*
 * Exercises the simulated CD drive through the same raw open, read and close functions that take a
 * device path and descriptor. The fixture loads an 80-sector disc, opens the drive and reads by
 * sector, and the tests compare the bytes with those computed from the image. Byte order, read
 * offset, damaged passes and disc changes are set on the drive object while the descriptor stays
 * open, so each setting shows in the next read.
 */
#include "cd/core/cd_pcm_format.h"
#include "support/virtual_disc_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>

namespace quorvel {
namespace {

// The virtual drive as the raw device functions see it.
class VirtualCDDriveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Two tracks of 40 sectors each: sectors 0 to 79 hold audio and the lead-out starts at 80.
        image = test::audioDisc({40, 40}, 3);
        drive = &system.addDrive("sr1");
        // The disc goes in before the descriptor is opened. A change after opening is reported to
        // the next read as EAGAIN, which would upset the first read of a test.
        drive->insert(image);
        fd = cd_raw_open_on(system.rawSystem(), "/dev/sr1", nullptr);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override { cd_raw_close_on(system.rawSystem(), fd); }

    // Returns the sectors' bytes, or an empty vector when the read fails, so callers test empty()
    // and pass error to learn the reason.
    std::vector<std::uint8_t> read(std::int64_t start, std::uint32_t count, std::int32_t* error = nullptr)
    {
        // A sector is 2352 bytes: 588 stereo frames of 4 bytes.
        std::vector<std::uint8_t> bytes(count * 2352);
        if (cd_raw_read_sectors_on(system.rawSystem(), fd, std::uint64_t(start), count, bytes.data(), bytes.size(),
                                   error) != 0)
            return {};
        return bytes;
    }

    VirtualOpticalSystem system;
    VirtualCDDrive* drive = nullptr;
    VirtualDiscImage image;
    int fd = -1;
};

TEST_F(VirtualCDDriveTest, ServesTOCAndSectorsThroughTheRawFunctions)
{
    // Compared as an exact set, so adding or dropping a flag fails. O_NONBLOCK lets Linux open a
    // CD drive without waiting for a medium, and O_NOFOLLOW refuses a symbolic link as the last
    // part of the path.
    EXPECT_EQ(system.lastOpenFlags(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    EXPECT_EQ(system.openDescriptorCount(), 1);
    std::vector<std::uint8_t> toc(65535);
    std::int64_t length = 0;
    ASSERT_EQ(cd_raw_read_toc_on(system.rawSystem(), fd, toc.data(), toc.size(), &length, nullptr), 0);
    // The buffer is larger than the TOC, so it is cut to the reported length before the
    // comparison.
    toc.resize(std::size_t(length));
    EXPECT_EQ(toc, image.fullTOC);
    EXPECT_EQ(read(10, 3), test::expectedBytes(image, 10, 3));
    std::int32_t error = 0;
    // Sector 79 exists and 80 does not; the request fails as a whole and no partial data comes
    // back.
    EXPECT_TRUE(read(79, 2, &error).empty()); // past the lead-out
    EXPECT_EQ(error, EINVAL);
    EXPECT_EQ(cd_raw_open_on(system.rawSystem(), "/dev/sr9", &error), -1);
    EXPECT_EQ(error, ENOENT);
}

TEST_F(VirtualCDDriveTest, ByteOrderAndReadOffset)
{
    drive->setByteOrder(VirtualByteOrder::bigEndian);
    // The second argument selects big-endian decoding. Swapped bytes decoded that way must equal
    // the expected little-endian bytes decoded plainly.
    const auto swapped = CDPCMFormat::samples(read(2, 1), true);
    EXPECT_EQ(swapped, CDPCMFormat::samples(test::expectedBytes(image, 2, 1), false));

    drive->setByteOrder(VirtualByteOrder::littleEndian);
    // With offset 5, frame n of a read holds disc frame n - 5: frame 4 is silent, frame 5 holds
    // disc frame 0. Frame 700 lies in the second sector, past 588, so the shift is also checked
    // across a sector boundary.
    drive->setReadOffset(5);
    const auto shifted = CDPCMFormat::samples(read(0, 2), false);
    for (int channel = 0; channel < 2; ++channel) {
        EXPECT_EQ(shifted[std::size_t(4 * 2 + channel)], 0); // frames before the disc start are silent
        EXPECT_EQ(shifted[std::size_t(5 * 2 + channel)], image.samples[std::size_t(channel)]);
        EXPECT_EQ(shifted[std::size_t(700 * 2 + channel)], image.samples[std::size_t(695 * 2 + channel)]);
    }
    drive->setReadOffset(-3);
    const auto early = CDPCMFormat::samples(read(0, 1), false);
    // Offset -3 makes the first frame read disc frame 3, whose left sample is at index 2 * 3 = 6.
    EXPECT_EQ(early[0], image.samples[6]);
}

// A disc made as it is read answers every read, across the disc's edges and with any offset, with
// the bytes of the same disc held in memory.
TEST_F(VirtualCDDriveTest, AGeneratedImageReadsLikeTheStoredOne)
{
    // A separate system lets both drives be called sr1 and keeps their descriptors apart.
    VirtualOpticalSystem other;
    VirtualCDDrive& generatedDrive = other.addDrive("sr1");
    VirtualDiscImage generated;
    generated.fullTOC = image.fullTOC;
    generated.generatedFrames = std::int64_t(image.samples.size() / 2);
    // The generator owns a copy of the samples. Frames are stereo, so frame f starts at sample 2 *
    // f and the span holds two samples a frame. copy_n checks no bounds, so the drive may ask only
    // for frames the disc has.
    generated.generate = [stored = image.samples](std::int64_t firstFrame, std::span<std::int16_t> samples) {
        std::copy_n(stored.begin() + std::ptrdiff_t(2 * firstFrame), samples.size(), samples.begin());
    };
    generatedDrive.insert(generated);
    const int otherFd = cd_raw_open_on(other.rawSystem(), "/dev/sr1", nullptr);
    ASSERT_GE(otherFd, 0);
    // 700 and -1300 are more than one and two sectors of 588 frames, so the shifted reads cross
    // several sectors.
    for (int offset : {0, 5, -3, 700, -1300}) {
        SCOPED_TRACE(offset);
        drive->setReadOffset(offset);
        generatedDrive.setReadOffset(offset);
        // The ranges cover the disc's start, the track boundary at sector 40 and the last four
        // sectors. An offset of 5 reaches before frame 0, and -1300 runs beyond the final frame,
        // 47039.
        for (const auto& [start, count] : {std::pair{0, 3}, std::pair{38, 4}, std::pair{76, 4}}) {
            std::vector<std::uint8_t> bytes(std::size_t(count) * 2352);
            ASSERT_EQ(cd_raw_read_sectors_on(other.rawSystem(), otherFd, std::uint64_t(start), std::uint32_t(count),
                          bytes.data(), bytes.size(), nullptr),
                0);
            EXPECT_EQ(bytes, read(start, std::uint32_t(count))) << start;
        }
    }
    cd_raw_close_on(other.rawSystem(), otherFd);
}

TEST_F(VirtualCDDriveTest, PassDependentCorruption)
{
    const auto good = test::expectedBytes(image, 7, 1);
    // Passes count from 1, so the first and third reads of sector 7 are damaged and the second is
    // good.
    drive->corruptReads(7, {1, 3});
    const auto first = read(7, 1);
    const auto second = read(7, 1);
    const auto third = read(7, 1);
    EXPECT_NE(first, good);
    EXPECT_EQ(second, good);
    EXPECT_NE(third, good);
    EXPECT_NE(third, first); // two bad passes never agree
    // Damaged passes count as delivered; the failed read of sector 9 below does not.
    EXPECT_EQ(drive->deliveredReads(7), 3);

    drive->corruptAlways(8);
    const auto a = read(8, 1);
    EXPECT_NE(a, test::expectedBytes(image, 8, 1));
    // This damage is the same on each read, so two matching reads do not prove the data right.
    EXPECT_EQ(read(8, 1), a);

    drive->failReads(9, 1);
    EXPECT_TRUE(read(9, 1).empty());
    EXPECT_EQ(drive->deliveredReads(9), 0);
}

TEST_F(VirtualCDDriveTest, SwapAndRemovalAsTheOpenDescriptorSeesThem)
{
    const auto before = drive->diskSequence();
    // The new disc replaces the loaded one without a remove, and the descriptor opened in SetUp
    // stays in use.
    drive->insert(test::audioDisc({80}, 4));
    EXPECT_GT(drive->diskSequence(), before);
    std::int32_t error = 0;
    EXPECT_TRUE(read(0, 1, &error).empty());
    EXPECT_EQ(error, EAGAIN); // unit attention once
    // The same read works on the second try and returns the new disc's audio, so a caller can
    // retry after EAGAIN without reopening.
    EXPECT_EQ(read(0, 1), test::expectedBytes(test::audioDisc({80}, 4), 0, 1));

    drive->remove();
    EXPECT_TRUE(read(0, 1, &error).empty());
    EXPECT_EQ(error, ENOMEDIUM);
    std::vector<std::uint8_t> toc(100);
    std::int64_t length = 0;
    // With no medium the TOC read fails like the sector read, though the descriptor is still open.
    EXPECT_EQ(cd_raw_read_toc_on(system.rawSystem(), fd, toc.data(), toc.size(), &length, &error), -1);
    EXPECT_EQ(error, ENOMEDIUM);
}

} // namespace
} // namespace quorvel
