// libcdio-paranoia's reading of a disc, run over a CUE/BIN image of the same disc that the
// virtual drive holds: an independent read path in the drive's own byte order, never a proof.
#include "cd/core/cd_pcm_confirmation.h"
#include "cd/core/optical_discovery.h"
#include "platform/linux/cdio_reference_tracks.h"
#include "support/cue_image.h"
#include "support/virtual_cd_fixture.h"
#include "support/virtual_disc_builder.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <fstream>
#include <numbers>

namespace quorvel {
namespace {

// Tones instead of the default audio, for tests that need ordinary sound rather than noise.
VirtualDiscImage toneDisc(const std::vector<std::int64_t>& trackSectors)
{
    VirtualDiscImage image = test::audioDisc(trackSectors);
    test::fillAudio(image, test::TestAudio::tones);
    return image;
}

using test::writeCue;

TEST(CDByteOrderCdio, DeliversTheDrivesOwnBytesWhateverTheAudio)
{
    // libcdio-paranoia's own guess swaps full-scale noise and crafted audio on many discs;
    // pinned, its reading equals the raw read byte for byte, in either drive order.
    std::vector<std::pair<std::string, VirtualDiscImage>> discs;
    // Forty seeds, because a guess at the byte order may turn out right on one noise disc and
    // wrong on the next.
    for (std::uint32_t seed = 1; seed <= 40; ++seed)
        discs.emplace_back("full-scale noise " + std::to_string(seed), test::audioDisc({80, 60}, seed));
    for (const auto kind : {test::TestAudio::tones, test::TestAudio::crafted}) {
        VirtualDiscImage image = test::audioDisc({80, 60});
        test::fillAudio(image, kind);
        discs.emplace_back(kind == test::TestAudio::tones ? "tones" : "crafted", std::move(image));
    }
    for (const double level : {-6.0, -12.0, -20.0}) {
        VirtualDiscImage image = test::audioDisc({80, 60});
        test::fillAudio(image, test::TestAudio::noise, 9, level);
        discs.emplace_back("noise at " + std::to_string(int(level)) + " dBFS", std::move(image));
    }

    for (const auto& [name, image] : discs) {
        // The image file is written in the same order that the drive is set to, so both paths
        // should yield identical bytes without either one swapping.
        for (const auto order : {VirtualByteOrder::littleEndian, VirtualByteOrder::bigEndian}) {
            SCOPED_TRACE(name + (order == VirtualByteOrder::bigEndian ? ", big-endian" : ", little-endian"));
            VirtualOpticalSystem system;
            auto& drive = system.addDrive("sr0");
            drive.insert(image);
            drive.setByteOrder(order);
            // Reads through the virtual drive; the reference below reads the same disc from files,
            // so the two share no data path.
            NativeCDSource source(opticalDiscovery::discover(system).media.at(0), system);
            QTemporaryDir folder;
            auto reference = CdioReferenceTrackSource::openCueImage(writeCue(folder, image, order), "sr0",
                                                                    source.media().id);
            // Opening can yield a null pointer, so the test stops here before using it.
            ASSERT_NE(reference, nullptr);
            EXPECT_FALSE(reference->provesByteOrder());

            const OpticalTrack& track = source.disc().tracks[0];
            auto reader = reference->open(reference->tracks().at(0));
            // A sector holds 588 frames, so this skips 20 sectors, matching the start sector + 20
            // on the drive's side. The 16 sectors compared are 9,408 frames, or 37,632 bytes of
            // 16-bit stereo.
            reader->seek(20 * 588);
            EXPECT_EQ(CDPCMConfirmation::readReference(*reader, 16 * 588), source.readSectors(track.startSector + 20, 16));
        }
    }
}

TEST(CDByteOrderCdio, IsNeverTakenForAProof)
{
    const VirtualDiscImage image = toneDisc({200, 300});
    VirtualOpticalSystem system;
    system.addDrive("sr0").insert(image);
    NativeCDSource source(opticalDiscovery::discover(system).media.at(0), system);
    // Declared before the reference and therefore destroyed after it, so the image files exist for
    // as long as the reference does.
    QTemporaryDir folder;
    auto reference = CdioReferenceTrackSource::openCueImage(writeCue(folder, image), "sr0", source.media().id);
    ASSERT_NE(reference, nullptr);
    const auto entries = reference->tracks();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].number, 2);
    EXPECT_EQ(entries[1].name, "Track 02 of " + folder.filePath("disc.cue").toStdString());
    EXPECT_EQ(reference->method(), CdioReferenceTrackSource::kMethod);
    // The method's text must not suggest an exact match, since this reference proves nothing about
    // the byte order.
    EXPECT_EQ(std::string(reference->method()).find("Exact"), std::string::npos);
    EXPECT_EQ(test::probeMessage(
                  [&] { CDPCMConfirmation::confirm(source, source.disc().tracks[1], *reference, entries[1]); }),
              "This reference reads the disc in the drive's own byte order, so it cannot prove the byte order. "
              "Choose a folder of this CD's numbered AIFF tracks.");
    // The refusal comes before any audio is read: the drive has seen no read request.
    EXPECT_EQ(system.drive("sr0").readRequests(), 0);
}

TEST(CDByteOrderCdio, ReaderDeliversTheTrackFromAnyFrameInLittleEndian)
{
    const VirtualDiscImage image = toneDisc({200, 300});
    QTemporaryDir folder;
    auto reference = CdioReferenceTrackSource::openCueImage(writeCue(folder, image), "sr0", 1);
    ASSERT_NE(reference, nullptr);
    // Index 1 is the second track, whose audio begins 200 sectors into the image; the expected
    // samples below are offset by that much.
    auto reader = reference->open(reference->tracks().at(1));
    EXPECT_EQ(reader->frameCount(), 300 * 588);
    EXPECT_TRUE(reader->format().isCDAudio());

    // Across many sectors and several calls, from a frame inside a sector.
    const std::int64_t first = 1000, count = 20000;
    // Frame 1000 lies 412 frames into sector 1, and the 20,000 frames end inside sector 35, so
    // both ends fall within a sector.
    reader->seek(first);
    const auto bytes = CDPCMConfirmation::readReference(*reader, std::uint32_t(count));
    std::vector<std::uint8_t> expected;
    // Counts samples, two to a frame, starting at (117,600 + 1,000) × 2 = 237,200.
    for (std::int64_t i = (200 * 588 + first) * 2; i < (200 * 588 + first + count) * 2; ++i) {
        // Made unsigned first, so that negative samples split cleanly into a low and a high byte.
        const auto word = std::uint16_t(image.samples[std::size_t(i)]);
        expected.push_back(std::uint8_t(word & 0xFF));
        expected.push_back(std::uint8_t(word >> 8));
    }
    EXPECT_EQ(bytes, expected);

    // The end of the track ends the reading.
    reader->seek(300 * 588 - 10);
    std::vector<std::uint8_t> tail(400);
    // The buffer has room for 100 frames but only 10 are left. The result counts frames, not
    // bytes, and the next read gives 0 instead of throwing.
    EXPECT_EQ(reader->read(tail), 10u);
    EXPECT_EQ(reader->read(tail), 0u);
    // Seeking past the end is an error, unlike reading there.
    EXPECT_THROW(reader->seek(300 * 588 + 1), OpticalProbeError);
}

} // namespace
} // namespace quorvel
