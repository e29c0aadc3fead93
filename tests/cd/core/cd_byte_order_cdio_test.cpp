// The byte-order proof against libcdio-paranoia's reading, run over a CUE/BIN image of
// the same disc that the virtual drive holds.
#include "cd/core/cd_pcm_confirmation.h"
#include "cd/core/optical_discovery.h"
#include "platform/linux/cdio_reference_tracks.h"
#include "support/virtual_disc_builder.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <fstream>
#include <numbers>

namespace quorvel {
namespace {

// Tones rather than noise: libcdio-paranoia decides the byte order from the spectrum.
VirtualDiscImage toneDisc(const std::vector<std::int64_t>& trackSectors)
{
    VirtualDiscImage image = test::audioDisc(trackSectors);
    for (std::size_t frame = 0; frame < image.samples.size() / 2; ++frame) {
        const double t = double(frame) / 44100.0;
        image.samples[frame * 2] = std::int16_t(9000 * std::sin(2 * std::numbers::pi * 440 * t));
        image.samples[frame * 2 + 1] = std::int16_t(7000 * std::sin(2 * std::numbers::pi * 660 * t));
    }
    return image;
}

std::string msf(std::int64_t sector)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", int(sector / 4500), int(sector / 75 % 60), int(sector % 75));
    return text;
}

// Writes the image as little-endian BIN with a CUE sheet; returns the CUE path.
std::string writeCue(const QTemporaryDir& folder, const VirtualDiscImage& image)
{
    const std::string bin = folder.filePath("disc.bin").toStdString();
    std::ofstream data(bin, std::ios::binary);
    for (const std::int16_t sample : image.samples) {
        const auto word = std::uint16_t(sample);
        const char bytes[2] = {char(word & 0xFF), char(word >> 8)};
        data.write(bytes, 2);
    }
    const std::string cue = folder.filePath("disc.cue").toStdString();
    std::ofstream sheet(cue);
    sheet << "FILE \"disc.bin\" BINARY\n";
    for (const OpticalTrack& track : OpticalDisc::parse(image.fullTOC).tracks) {
        char number[8];
        std::snprintf(number, sizeof number, "%02d", track.number);
        sheet << "  TRACK " << number << " AUDIO\n    INDEX 01 " << msf(track.startSector) << "\n";
    }
    return cue;
}

TEST(CDByteOrderCdio, ProvesBothDriveOrdersAgainstLibcdioParanoia)
{
    const VirtualDiscImage image = toneDisc({200, 300});
    QTemporaryDir folder;
    const std::string cue = writeCue(folder, image);

    for (const auto order : {VirtualByteOrder::littleEndian, VirtualByteOrder::bigEndian}) {
        VirtualOpticalSystem system;
        auto& drive = system.addDrive("sr0");
        drive.insert(image);
        drive.setByteOrder(order);
        NativeCDSource source(opticalDiscovery::discover(system).media.at(0), system);

        auto reference = CdioReferenceTrackSource::openCueImage(cue, "sr0", source.media().id);
        ASSERT_NE(reference, nullptr);
        const auto entries = reference->tracks();
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[1].number, 2);
        EXPECT_EQ(entries[1].name, "Track 02 of " + cue);

        const auto record = CDPCMConfirmation::confirm(source, source.disc().tracks[1], *reference, entries[1]);
        EXPECT_EQ(record.byteOrder,
                  order == VirtualByteOrder::bigEndian ? CDByteOrder::bigEndian : CDByteOrder::littleEndian);
        EXPECT_EQ(record.relativeStartSector, 225);
        EXPECT_EQ(record.method, CdioReferenceTrackSource::kMethod);
        EXPECT_EQ(record.referenceEncoding, "little-endian signed 16-bit");
    }
}

TEST(CDByteOrderCdio, ReaderDeliversTheTrackFromAnyFrameInLittleEndian)
{
    const VirtualDiscImage image = toneDisc({200, 300});
    QTemporaryDir folder;
    auto reference = CdioReferenceTrackSource::openCueImage(writeCue(folder, image), "sr0", 1);
    ASSERT_NE(reference, nullptr);
    auto reader = reference->open(reference->tracks().at(1));
    EXPECT_EQ(reader->frameCount(), 300 * 588);
    EXPECT_TRUE(reader->format().isCDAudio());

    // Across many sectors and several calls, from a frame inside a sector.
    const std::int64_t first = 1000, count = 20000;
    reader->seek(first);
    const auto bytes = CDPCMConfirmation::readReference(*reader, std::uint32_t(count));
    std::vector<std::uint8_t> expected;
    for (std::int64_t i = (200 * 588 + first) * 2; i < (200 * 588 + first + count) * 2; ++i) {
        const auto word = std::uint16_t(image.samples[std::size_t(i)]);
        expected.push_back(std::uint8_t(word & 0xFF));
        expected.push_back(std::uint8_t(word >> 8));
    }
    EXPECT_EQ(bytes, expected);

    // The end of the track ends the reading.
    reader->seek(300 * 588 - 10);
    std::vector<std::uint8_t> tail(400);
    EXPECT_EQ(reader->read(tail), 10u);
    EXPECT_EQ(reader->read(tail), 0u);
    EXPECT_THROW(reader->seek(300 * 588 + 1), OpticalProbeError);
}

TEST(CDByteOrderCdio, ImageOfAnotherDiscIsRefusedOrMatchesNeither)
{
    const VirtualDiscImage image = toneDisc({200, 300});
    VirtualOpticalSystem system;
    system.addDrive("sr0").insert(test::audioDisc({200, 300}, 5)); // same layout, other audio
    NativeCDSource source(opticalDiscovery::discover(system).media.at(0), system);
    QTemporaryDir folder;
    const std::string cue = writeCue(folder, image);

    auto elsewhere = CdioReferenceTrackSource::openCueImage(cue, "sr0", source.media().id + 1);
    ASSERT_NE(elsewhere, nullptr);
    try {
        CDPCMConfirmation::confirm(source, source.disc().tracks[0], *elsewhere, elsewhere->tracks()[0]);
        ADD_FAILURE() << "another insertion's reference confirmed";
    } catch (const OpticalProbeError& error) {
        EXPECT_EQ(error.message(),
                  "Choose a reference track read from this CD in this drive, rather than a copied audio file.");
    }

    auto claimed = CdioReferenceTrackSource::openCueImage(cue, "sr0", source.media().id);
    try {
        CDPCMConfirmation::confirm(source, source.disc().tracks[0], *claimed, claimed->tracks()[0]);
        ADD_FAILURE() << "other audio confirmed";
    } catch (const OpticalProbeError& error) {
        EXPECT_EQ(error.message(),
                  "Neither byte order matches the reference CD track. Check track mapping and disc condition.");
    }
}

} // namespace
} // namespace quorvel
