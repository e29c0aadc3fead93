/*
 * Runs a changer loaded with built disc images through the same discovery and sector reading that
 * a drive gets, and compares the result with the image's samples. Discovery is also what moves the
 * changer on: after an eject, one discovery finds the drive empty and the next finds the following
 * image, so the order of calls in these tests matters. A reference reading is tied to the media it
 * was asked for and is gone once that disc has left.
 */
#include "platform/virtual/virtual_disc_changer.h"

#include "cd/core/native_cd_source.h"
#include "cd/core/optical_discovery.h"
#include "platform/optical_types.h"
#include "support/virtual_disc_builder.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// A read may return fewer frames than asked for, so it repeats until the buffer is full or a read
// gives 0. Trimming to the bytes received lets the caller's size check catch a short track.
std::vector<std::uint8_t> allBytes(CDReferenceTrackReader& reader)
{
    std::vector<std::uint8_t> bytes(std::size_t(reader.frameCount()) * 4);
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t frames = reader.read(std::span(bytes).subspan(at));
        if (frames == 0)
            break;
        at += frames * 4;
    }
    bytes.resize(at);
    return bytes;
}

// The drive reads the fixed offset late, and its own reading of the disc is those same bytes.
TEST(VirtualDiscChanger, TheDriveAndItsReadingDeliverTheImageWithTheDrivesOffset)
{
    const VirtualDiscImage image = test::audioDisc({225, 300}, 3);
    VirtualDiscChanger changer({image});
    const OpticalDiscovery discovery = opticalDiscovery::discover(changer);
    ASSERT_EQ(discovery.driveNames, std::vector<std::string>{"QUORVEL Virtual CD"});
    ASSERT_EQ(discovery.media.size(), 1u);
    const OpticalMedia media = discovery.media.front();

    NativeCDSource source(media, changer);
    const OpticalTrack second = source.disc().tracks.at(1);
    const std::vector<std::uint8_t> read = source.readSectors(second.startSector, 4);
    std::vector<std::uint8_t> expected;
    // A sector holds 588 stereo frames. Disc frame f must carry image frame f - kReadOffset, low
    // byte first, so a sample of -2 (0xFFFE) becomes FE FF. Starting at track 2, sector 225,
    // leaves 132300 frames before it for the offset to reach back into.
    for (std::int64_t frame = second.startSector * 588; frame < (second.startSector + 4) * 588; ++frame)
        for (int channel = 0; channel < 2; ++channel) {
            const auto word = std::uint16_t(image.samples[std::size_t((frame - VirtualDiscChanger::kReadOffset) * 2 + channel)]);
            expected.push_back(std::uint8_t(word & 0xFF));
            expected.push_back(std::uint8_t(word >> 8));
        }
    EXPECT_EQ(read, expected);

    const auto reading = changer.referenceTracks(media);
    ASSERT_NE(reading, nullptr);
    EXPECT_TRUE(reading->provesByteOrder());
    ASSERT_EQ(reading->tracks().size(), 2u);
    const auto reader = reading->open(reading->tracks().at(1));
    const std::vector<std::uint8_t> track = allBytes(*reader);
    ASSERT_EQ(track.size(), std::size_t(300 * 2352));
    EXPECT_EQ(std::vector<std::uint8_t>(track.begin(), track.begin() + 4 * 2352), expected);
}

// Each eject empties the drive for one look; then the next image goes in as a new insertion.
TEST(VirtualDiscChanger, AnEjectEmptiesTheDriveAndTheNextImageFollows)
{
    VirtualDiscChanger changer({test::audioDisc({225}, 1), test::audioDisc({300}, 2)});
    // Every call is a fresh discovery and so counts as a look at the drive; an extra call after an
    // eject would use up the empty look.
    const auto media = [&] { return opticalDiscovery::discover(changer).media; };
    const std::vector<OpticalMedia> first = media();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(changer.waitingDiscs(), 1u);

    changer.unmountAll("sr0");
    changer.eject("sr0");
    EXPECT_TRUE(media().empty()) << "the empty tray is seen first";
    EXPECT_EQ(changer.referenceTracks(first.front()), nullptr) << "no reading of a disc that left";
    const std::vector<OpticalMedia> second = media();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second.front().id, first.front().id);
    EXPECT_EQ(OpticalDisc::parse(*second.front().registryTOC).tracks.at(0).endSector, 300);
    EXPECT_NE(changer.referenceTracks(second.front()), nullptr);
    EXPECT_EQ(changer.referenceTracks(first.front()), nullptr);

    changer.eject("sr0");
    EXPECT_TRUE(media().empty());
    // The first look after an eject is empty in either case; only this second one shows that no
    // image was left.
    EXPECT_TRUE(media().empty()) << "nothing more to put in";

    VirtualDiscChanger empty({});
    const OpticalDiscovery none = opticalDiscovery::discover(empty);
    EXPECT_EQ(none.driveNames.size(), 1u);
    EXPECT_TRUE(none.media.empty());
}

// An image file that can no longer be read answers as an unreadable sector, not as silence.
TEST(VirtualDiscChanger, AnImageReadFailureIsAMediumError)
{
    VirtualDiscImage image = test::audioDisc({225}, 1);
    // Covers the whole image, so reading sector 10 (frames 5880 to 6467) reaches the generator
    // that throws.
    image.generatedFrames = image.frameCount();
    image.generate = [](std::int64_t, std::span<std::int16_t>) { throw OpticalProbeError("gone"); };
    VirtualDiscChanger changer({image});
    NativeCDSource source(opticalDiscovery::discover(changer).media.at(0), changer);
    std::string message;
    try {
        source.readSectors(10, 1);
    } catch (const OpticalProbeError& error) {
        message = error.message();
    }
    // Error 5 is EIO on Linux. If nothing was thrown, the message is still empty and this fails.
    EXPECT_NE(message.find("errno 5"), std::string::npos) << message;
    EXPECT_EQ(source.retryCount(), NativeCDSource::kRetriesPerRead) << "retried as a medium error is";
}

} // namespace
} // namespace quorvel
