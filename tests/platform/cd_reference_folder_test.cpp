/*
 * Builds folders of small audio files and checks how they are listed as numbered CD reference
 * tracks, opened and read back. Listing goes by name and file type alone; opening parses the file,
 * and reading also demands CD audio, so each kind of bad file fails at its own step. Expected data
 * is little-endian 16-bit stereo, 4 bytes a frame, whatever byte order the file uses.
 */
#include "platform/cd_reference_folder.h"
#include "support/aiff_writer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace quorvel {
namespace {

// Returns a fixed text when nothing was thrown, so a missing error shows up as a message mismatch.
// Other exception types pass through.
std::string messageOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const OpticalProbeError& error) {
        return error.message();
    }
    return "(no error)";
}

// Neighbouring samples differ by 37, so swapped channels, swapped bytes or a shifted start all
// show. Long ramps wrap in 16 bits: with base 1 the last of 1000 frames ends at 53964, stored as
// -11572. The base keeps the files distinct.
std::vector<std::int16_t> ramp(std::size_t frames, int base)
{
    std::vector<std::int16_t> samples;
    for (std::size_t i = 0; i < frames * 2; ++i)
        samples.push_back(std::int16_t(base + int(i) * 37 - 20000));
    return samples;
}

std::vector<std::uint8_t> readAll(CDReferenceTrackReader& reader, std::size_t frames)
{
    std::vector<std::uint8_t> bytes(frames * 4);
    std::size_t done = 0;
    while (done < frames) {
        // read takes a byte span but answers in frames, and may return fewer than fit, hence the
        // loop and the factor 4. Zero means the end.
        const std::size_t n = reader.read(std::span(bytes).subspan(done * 4));
        if (n == 0)
            break;
        done += n;
    }
    bytes.resize(done * 4);
    return bytes;
}

std::vector<std::uint8_t> asBytes(const QByteArray& bytes)
{
    return {bytes.begin(), bytes.end()};
}

class CDReferenceFolderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }
    QString path(const QString& name) const { return folder.filePath(name); }

    QTemporaryDir folder;
};

TEST_F(CDReferenceFolderTest, ListsNumberedAiffFilesAndDecodesEachEncoding)
{
    const QByteArray one = test::littleEndianPCM(ramp(1000, 1));
    const QByteArray two = test::littleEndianPCM(ramp(700, 2));
    const QByteArray four = test::littleEndianPCM(ramp(500, 4));
    const QByteArray five = test::littleEndianPCM(ramp(300, 5));
    ASSERT_TRUE(test::soxWrite(one, path("01 - Intro.aiff")));
    // The upper-case, three-letter extension must be accepted too.
    ASSERT_TRUE(test::soxWrite(two, path("02 Song.AIF")));
    ASSERT_TRUE(test::soxWrite(four, path("04.aifc")));
    ASSERT_TRUE(test::writeSowtAifc(five, path("05 sowt.aifc")));
    // Not numbered, not AIFF, or not a file.
    ASSERT_TRUE(test::soxWrite(one, path("Track 3.aiff")));
    ASSERT_TRUE(test::soxWrite(one, path("03.wav")));
    ASSERT_TRUE(QDir(folder.path()).mkdir("06.aiff"));

    CDReferenceFolder reference(folder.path());
    EXPECT_TRUE(reference.provesByteOrder());
    EXPECT_FALSE(reference.readsDiscAudio());
    EXPECT_FALSE(reference.deviceName());
    const std::vector<CDReferenceTrack> expected{
        {1, "01 - Intro.aiff"}, {2, "02 Song.AIF"}, {4, "04.aifc"}, {5, "05 sowt.aifc"}};
    // Track numbers come from the names, so the gap at 3 stays: track 4 is at index 2 and track 5
    // at index 3.
    EXPECT_EQ(reference.tracks(), expected);

    const struct {
        int index;
        QByteArray pcm;
        bool bigEndian;
    } cases[] = {{0, one, true}, {1, two, true}, {2, four, true}, {3, five, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(expected[std::size_t(c.index)].name);
        auto reader = reference.open(expected[std::size_t(c.index)]);
        EXPECT_TRUE(reader->format().isCDAudio());
        EXPECT_EQ(reader->format().isBigEndian, c.bigEndian);
        EXPECT_EQ(reader->frameCount(), c.pcm.size() / 4);
        // Asks for 10 frames more than exist, so the reader must stop at the end of the audio and
        // not return bytes beyond it.
        EXPECT_EQ(readAll(*reader, std::size_t(c.pcm.size() / 4) + 10), asBytes(c.pcm));
        reader->seek(100);
        // Frame 100 starts at byte 400, and 50 frames are 200 bytes.
        EXPECT_EQ(readAll(*reader, 50), asBytes(c.pcm.mid(400, 200)));
        EXPECT_THROW(reader->seek(c.pcm.size() / 4 + 1), OpticalProbeError);
    }
}

TEST_F(CDReferenceFolderTest, ReportsFormatsOtherThanCDAudioAndRefusesBrokenFiles)
{
    const QByteArray pcm = test::littleEndianPCM(ramp(400, 9));
    ASSERT_TRUE(test::soxWrite(pcm, path("01.aiff"), 48000));
    ASSERT_TRUE(test::soxWrite(pcm, path("02.aiff"), 44100, 1));
    ASSERT_TRUE(test::soxWrite(pcm, path("03.aiff"), 44100, 2, {"-b", "24"}));
    QFile broken(path("04.aiff"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // The length is given because the text contains zero bytes. The container starts like an AIFF
    // file but names WAVE as its form type.
    broken.write("FORM\x00\x00\x00\x10WAVEjunkjunk", 20);
    broken.close();

    CDReferenceFolder reference(folder.path());
    const auto tracks = reference.tracks();
    // All four are listed, the broken one included, since listing does not judge the contents.
    ASSERT_EQ(tracks.size(), 4u);
    EXPECT_EQ(reference.open(tracks[0])->format().sampleRate, 48000.0);
    EXPECT_EQ(reference.open(tracks[1])->format().channels, 1);
    EXPECT_EQ(reference.open(tracks[2])->format().bitsPerChannel, 24);
    std::vector<std::uint8_t> buffer(16);
    // A 24-bit file opens and reports its format; the refusal comes with the first read.
    EXPECT_EQ(messageOf([&] { reference.open(tracks[2])->read(buffer); }),
              "The CD reference is not 44.1 kHz, 16-bit stereo integer PCM.");
    EXPECT_EQ(messageOf([&] { reference.open(tracks[3]); }), "The reference file 04.aiff is not a readable AIFF file.");
    EXPECT_EQ(messageOf([&] { CDReferenceFolder(path("missing")); }),
              "The reference folder " + path("missing").toStdString() + " could not be read.");
}

} // namespace
} // namespace quorvel
