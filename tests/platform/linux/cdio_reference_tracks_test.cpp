/*
 * Compares tracks read through virtual readers with the samples of the disc image, and checks
 * which requests the reference sources answer. discOf() turns an image into a virtual disc,
 * frames() drains a reader and truth() takes the expected samples straight from the image. For a
 * source, a null result means it has no reference to offer, while a device that cannot be found
 * raises OpticalProbeError.
 */
#include "platform/linux/cdio_reference_tracks.h"
#include "platform/virtual/virtual_reference_tracks.h"
#include "support/virtual_disc_builder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

VirtualReferenceDisc discOf(const VirtualDiscImage& image, std::string device = "sr0", std::uint64_t id = 7)
{
    VirtualReferenceDisc disc;
    disc.deviceName = std::move(device);
    disc.mediaID = id;
    disc.tracks = OpticalDisc::parse(image.fullTOC).tracks;
    disc.image = image;
    return disc;
}

// Reads up to count frames of 4 bytes each, two 16-bit samples. read() returns frames, not bytes,
// and may deliver fewer than fit, so the loop goes on until it has enough or gets 0 at the end of
// the track.
std::vector<std::int16_t> frames(CDReferenceTrackReader& reader, std::size_t count)
{
    std::vector<std::uint8_t> bytes(count * 4);
    std::size_t done = 0;
    while (done < count) {
        const std::size_t got = reader.read(std::span(bytes).subspan(done * 4));
        if (got == 0)
            break;
        done += got;
    }
    std::vector<std::int16_t> samples;
    // Samples are little-endian: the bytes 0x34 0x12 give 0x1234.
    for (std::size_t i = 0; i < done * 4; i += 2)
        samples.push_back(std::int16_t(bytes[i] | (bytes[i + 1] << 8)));
    return samples;
}

// Expected samples counted from the start of the disc, left and right interleaved: channel 1 of
// frame 3 is sample 7. Frames before the disc are silence.
std::vector<std::int16_t> truth(const VirtualDiscImage& image, std::int64_t firstFrame, std::size_t count)
{
    std::vector<std::int16_t> samples;
    for (std::int64_t frame = firstFrame; frame < firstFrame + std::int64_t(count); ++frame)
        for (int channel = 0; channel < 2; ++channel)
            samples.push_back(frame < 0 ? 0 : image.samples[std::size_t(frame * 2 + channel)]);
    return samples;
}

TEST(VirtualReferenceTracks, ListsOnlyStereoAudioTracks)
{
    const auto enhanced = test::enhancedDisc({30, 40}, 20);
    EXPECT_EQ(VirtualReferenceTracks(discOf(enhanced)).tracks(),
              (std::vector<CDReferenceTrack>{{1, "Track 01"}, {2, "Track 02"}}));
    const auto mixed = test::mixedModeDisc(20, {30, 40});
    // The data track comes first here, and the audio tracks keep their disc numbers 2 and 3.
    EXPECT_EQ(VirtualReferenceTracks(discOf(mixed)).tracks(),
              (std::vector<CDReferenceTrack>{{2, "Track 02"}, {3, "Track 03"}}));

    VirtualReferenceTracks tracks(discOf(mixed));
    EXPECT_THROW(tracks.open({1, "Track 01"}), OpticalProbeError);
    // Track 2 exists, but the name must match the listed one as well.
    EXPECT_THROW(tracks.open({2, "Track 2"}), OpticalProbeError);
}

TEST(VirtualReferenceTracks, ReadsTheTracksPCMFromAnyFrame)
{
    const auto image = test::audioDisc({10, 20}, 3);
    VirtualReferenceTracks tracks(discOf(image));
    auto reader = tracks.open({2, "Track 02"});
    EXPECT_EQ(reader->frameCount(), 20 * 588);
    EXPECT_TRUE(reader->format().isCDAudio());
    // A CD sector holds 588 stereo frames, so track 2 starts at disc frame 10 * 588 = 5880.
    EXPECT_EQ(frames(*reader, 1000), truth(image, 10 * 588, 1000));
    // Frame 11672 of 11760, which leaves 88 frames to read.
    reader->seek(19 * 588 + 500);
    EXPECT_EQ(frames(*reader, 1000), truth(image, 29 * 588 + 500, 88)); // ends with the track
    EXPECT_THROW(reader->seek(20 * 588 + 1), OpticalProbeError);

    // Through a drive whose offset is +5, the first frames lie before the disc: zeros.
    auto disc = discOf(image);
    disc.readOffsetFrames = 5;
    disc.maxFramesPerRead = 3;
    auto shifted = VirtualReferenceTracks(disc).open({1, "Track 01"});
    std::vector<std::uint8_t> bytes(40);
    // The buffer has room for 10 frames, but maxFramesPerRead caps a single read at 3.
    EXPECT_EQ(shifted->read(bytes), 3u);
    // With 3 frames already read, the next one is disc frame -2: two silent frames, then the disc
    // from its start.
    EXPECT_EQ(frames(*shifted, 100), truth(image, 3 - 5, 100));
}

TEST(VirtualReferenceTrackSource, AnswersOnlyPublishedDiscsOnceAvailable)
{
    const auto image = test::audioDisc({10});
    const OpticalMedia media{7, "QUORVEL Virtual CD", "sr0", image.fullTOC};
    VirtualReferenceTrackSource source;
    EXPECT_EQ(source.referenceTracks(media), nullptr);

    // The disc is published but only becomes available after an hour, so the source still answers
    // null.
    source.publish(media, discOf(image), 1h);
    EXPECT_EQ(source.referenceTracks(media), nullptr);

    source.publish(media, discOf(image, "sr1", 9)); // another drive's disc, for a wrong reference
    auto tracks = source.referenceTracks(media);
    ASSERT_NE(tracks, nullptr);
    EXPECT_EQ(tracks->deviceName(), "sr1");
    EXPECT_EQ(tracks->mediaID(), 9u);
    EXPECT_TRUE(tracks->readsDiscAudio());

    OpticalMedia reinserted = media;
    // A new id stands for another insertion, which must not get the disc published for the old
    // one.
    reinserted.id = 8;
    EXPECT_EQ(source.referenceTracks(reinserted), nullptr);
    source.withdraw(media);
    EXPECT_EQ(source.referenceTracks(media), nullptr);
    // Requests answered with null count too: four of the five were.
    EXPECT_EQ(source.requests(), 5);
}

TEST(CdioReferenceTrackSource, OpensOnlyDeviceNodesByPlainName)
{
    CdioReferenceTrackSource source;
    for (const char* name : {"", ".", "..", "../sda", "sr0/../../etc"}) {
        OpticalMedia media;
        media.bsdName = name;
        EXPECT_EQ(source.referenceTracks(media), nullptr) << name;
    }
    // A node that is no CD drive offers no reference, and leaves nothing open.
    const auto openDescriptors = [] {
        // The iterator itself holds a descriptor open while counting. It does so in both counts,
        // so they stay comparable.
        const std::filesystem::directory_iterator entries("/proc/self/fd");
        return std::distance(std::filesystem::begin(entries), std::filesystem::end(entries));
    };
    const auto before = openDescriptors();
    OpticalMedia notADrive;
    // This names /dev/null, which exists but is not a CD drive.
    notADrive.bsdName = "null";
    EXPECT_EQ(source.referenceTracks(notADrive), nullptr);
    EXPECT_EQ(openDescriptors(), before);

    OpticalMedia missing;
    missing.bsdName = "quorvel-no-such-drive";
    try {
        source.referenceTracks(missing);
        ADD_FAILURE() << "opened a missing device";
    } catch (const OpticalProbeError& error) {
        EXPECT_EQ(error.message(), OpticalProbeError::posixMessage("Open CD for reference reading", ENOENT));
    }
}

} // namespace
} // namespace quorvel
