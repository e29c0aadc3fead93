/*
 * Encodes generated stereo tracks to FLAC in a temporary folder and checks what the encoder and
 * the full-decode verification accept, refuse and report. makeTrack supplies samples together with
 * the SHA-256 of their PCM, encode writes them in chunks, and verifyFLAC reads the file back
 * against the expected frame count and hash. The failure tests compare message texts, so rewording
 * a production sentence means changing it here too.
 */
#include "cd/core/cd_encoder.h"
#include "cd/core/digest.h"
#include "native/cd_flac.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace quorvel;

namespace {

// Samples are interleaved left and right, one 32-bit integer per 16-bit value, so a frame is two
// entries and frames() halves the size.
struct Track {
    std::vector<std::int32_t> samples;
    QString sha256; // of the 16-bit little-endian PCM
    std::int64_t frames() const { return std::int64_t(samples.size() / 2); }
};

// Fills the track with repeatable noise from a linear congruential generator, so no audio file is
// needed and a failure can be reproduced. The upper 16 bits of the state become the sample: the
// first state is 1873839200, which gives 28592.
Track makeTrack(std::int64_t frames)
{
    Track t;
    t.samples.resize(std::size_t(2 * frames));
    std::uint32_t state = 99;
    QByteArray pcm;
    pcm.reserve(qsizetype(t.samples.size() * 2));
    for (std::size_t i = 0; i < t.samples.size(); ++i) {
        state = state * 1103515245u + 12345u;
        const auto value = static_cast<std::int16_t>(state >> 16);
        t.samples[i] = value;
        // The low byte goes first; 28592 is 0x6FB0 and is hashed as B0 6F. Going through uint16_t
        // keeps the shift of a negative sample from bringing in sign bits.
        pcm.append(char(std::uint16_t(value) & 0xFF)).append(char(std::uint16_t(value) >> 8));
    }
    t.sha256 = digestText(QCryptographicHash::hash(pcm, QCryptographicHash::Sha256));
    return t;
}

const QStringList kComments{"TITLE=One", "ARTIST=A/B", "TAGS=cd-rip"};

// A negative announced count means the track's true length. Passing another number lets a test
// promise the encoder more frames than it then delivers.
void encode(const QString& path, const Track& track, std::int64_t announced = -1)
{
    CDEncoder encoder(path, announced < 0 ? track.frames() : announced, kComments, std::nullopt);
    const std::int64_t chunk = 9408;
    // The last chunk is cut to what is left: 20000 frames go out as 9408, 9408 and 1184. The
    // pointer advances by 2 * done because the samples are interleaved.
    for (std::int64_t done = 0; done < track.frames(); done += chunk) {
        const auto n = std::uint32_t(std::min(chunk, track.frames() - done));
        // A failed ASSERT returns from this helper but not from the test that called it, which is
        // why callers wrap encode in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(flac_track_encoder_write(encoder.handle(), track.samples.data() + 2 * done, n))
            << flac_track_encoder_error(encoder.handle());
    }
    flac_track_encoder_finish(encoder.handle());
}

// Returns an empty string when nothing was thrown, so comparing with a non-empty sentence also
// fails if the action unexpectedly succeeds.
std::string thrownMessage(const std::function<void()>& action)
{
    try {
        action();
        return "";
    } catch (const std::exception& e) {
        return e.what();
    }
}

class CDEncoderTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return dir_.filePath(name); }
    // Verifies without a progress callback and with a token nobody cancels, leaving the file, the
    // frame count and the hash as the things that can fail.
    QString verify(const QString& name, std::int64_t frames, const QString& sha256) const
    {
        return CDExtraction::verifyFLAC(path(name), frames, sha256, {}, CancellationToken());
    }
    QTemporaryDir dir_;
};

} // namespace

TEST(Digest, LowercaseHex)
{
    EXPECT_EQ(sha256DigestText(QByteArray("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The length is given because the first byte is NUL; without it QByteArray would stop there
    // and be empty.
    EXPECT_EQ(digestText(QByteArray("\x00\xAB\xff", 3)), "00abff");
}

TEST_F(CDEncoderTest, RoundTripDecodesToTheSameSHA256)
{
    // 88205 frames are not a multiple of the 9408-frame chunk, so the last write is a partial one
    // of 3533 frames.
    const Track track = makeTrack(44100 * 2 + 5);
    ASSERT_NO_FATAL_FAILURE(encode(path("t.flac"), track));

    std::vector<std::int64_t> reported;
    const QString digest = CDExtraction::verifyFLAC(path("t.flac"), track.frames(), track.sha256,
                                                    [&](std::int64_t n) { reported.push_back(n); },
                                                    CancellationToken());
    EXPECT_EQ(digest, track.sha256);
    EXPECT_EQ(digest.size(), 64);
    ASSERT_FALSE(reported.empty());
    // The last report must reach the full frame count. The sortedness check below permits equal
    // neighbours but no step back.
    EXPECT_EQ(reported.back(), track.frames());
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));

    // The reference decoder is an extra opinion on the file. It comes last so that a machine
    // without the tool has already run the checks above before the test is marked skipped.
    const QString flac = QStandardPaths::findExecutable("flac");
    if (flac.isEmpty())
        GTEST_SKIP() << "flac tool not installed";
    EXPECT_EQ(QProcess::execute(flac, {"-t", "-s", path("t.flac")}), 0);
}

TEST_F(CDEncoderTest, CreationRefusals)
{
    const Track track = makeTrack(10);
    ASSERT_NO_FATAL_FAILURE(encode(path("exists.flac"), track));
    // Keeps the finished file's bytes so that the end of the test can prove the refused attempts
    // did not truncate or rewrite it.
    const QByteArray before = [&] { QFile f(path("exists.flac")); f.open(QIODevice::ReadOnly); return f.readAll(); }();

    const std::string existsOrEmpty = "The FLAC output exists or the track is empty.";
    EXPECT_EQ(thrownMessage([&] { CDEncoder(path("exists.flac"), 10, kComments, std::nullopt); }), existsOrEmpty);
    EXPECT_EQ(thrownMessage([&] { CDEncoder(path("empty.flac"), 0, kComments, std::nullopt); }), existsOrEmpty);
    // QFile::exists follows links and answers false for this one, so an existence test alone would
    // let the encoder create the link's target. The link itself has to count as existing output.
    ASSERT_TRUE(QFile::link(path("nowhere"), path("dangling.flac")));
    EXPECT_EQ(thrownMessage([&] { CDEncoder(path("dangling.flac"), 10, kComments, std::nullopt); }), existsOrEmpty);
    EXPECT_FALSE(QFile::exists(path("empty.flac")));
    EXPECT_FALSE(QFile::exists(path("nowhere")));

    const std::string cannotCreate = "Could not create the CD FLAC encoder. Check destination space and permissions.";
    EXPECT_EQ(thrownMessage([&] { CDEncoder(path("no-comments.flac"), 10, {}, std::nullopt); }), cannotCreate);
    // A cover of width 0 and height 10 is refused while the encoder is being set up, and the
    // checks below require that no partly made file remains.
    CDArtwork zeroWidth{QByteArray("\x89PNG"), 0, 10, false};
    EXPECT_EQ(thrownMessage([&] { CDEncoder(path("cover.flac"), 10, kComments, zeroWidth); }), cannotCreate);
    EXPECT_FALSE(QFile::exists(path("no-comments.flac")));
    EXPECT_FALSE(QFile::exists(path("cover.flac")));

    // A name the destination refuses keeps the system's reason and the path.
    const QString tooLong = path(QString(256, QLatin1Char('x')) + ".flac");
    // The long name is 256 characters plus ".flac", 261 bytes, over Linux's limit of 255 for one
    // path component. The numbers in brackets are the errno values.
    for (const auto& [file, reason] : {std::pair{path("missing/x.flac"), "No such file or directory (2)."},
                                       std::pair{tooLong, "File name too long (36)."}})
        EXPECT_EQ(thrownMessage([&] { CDEncoder(file, 10, kComments, std::nullopt); }),
                  "Creating \u201c" + file.toStdString() + "\u201d failed: " + reason);

    QFile f(path("exists.flac"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
}

TEST_F(CDEncoderTest, VerifyReportsEachKindOfMismatch)
{
    const Track track = makeTrack(20000);
    ASSERT_NO_FATAL_FAILURE(encode(path("t.flac"), track));
    const QString prefix = "The saved FLAC failed full decode/MD5 verification or has the wrong duration: ";

    // The file itself decodes cleanly here, so no decoder text follows the prefix and the message
    // ends after the colon.
    EXPECT_EQ(thrownMessage([&] { verify("t.flac", 20001, track.sha256); }),
              prefix.toStdString());
    EXPECT_EQ(thrownMessage([&] { verify("t.flac", 20000, QString(64, u'0')); }),
              "Decoded FLAC samples differ from the extracted CD PCM.");
    // rfind with position 0 tests only whether the message starts this way, leaving the exact
    // decoder state open.
    EXPECT_EQ(thrownMessage([&] { verify("missing.flac", 20000, track.sha256); })
                  .rfind(prefix.toStdString() + "FLAC__STREAM_DECODER_", 0),
              0u);

    // A flipped byte of the stored MD5 signature.
    QFile::copy(path("t.flac"), path("md5.flac"));
    QFile f(path("md5.flac"));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // The MD5 signature starts at byte 26: 4 bytes of stream marker, 4 of metadata block header
    // and 18 of STREAMINFO fields come before it.
    f.seek(26);
    char byte = 0;
    f.getChar(&byte);
    // getChar moved the position on by one, so the file is positioned again to overwrite the byte
    // just read. XOR with 0x40 changes it whatever its value was.
    f.seek(26);
    f.putChar(char(byte ^ 0x40));
    f.close();
    EXPECT_EQ(thrownMessage([&] { verify("md5.flac", 20000, track.sha256); }),
              prefix.toStdString() + "FLAC stream MD5 verification failed");

    // The caller's progress error passes through unchanged.
    EXPECT_EQ(thrownMessage([&] {
                  CDExtraction::verifyFLAC(path("t.flac"), 20000, track.sha256,
                                           [](std::int64_t) { throw std::runtime_error("progress stop"); },
                                           CancellationToken());
              }),
              "progress stop");
}

TEST_F(CDEncoderTest, CancellationWinsOverAFLACError)
{
    const Track track = makeTrack(20000);
    ASSERT_NO_FATAL_FAILURE(encode(path("t.flac"), track));
    QFile::copy(path("t.flac"), path("md5.flac"));
    QFile f(path("md5.flac"));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.seek(26);
    f.putChar('\x5a');
    f.close();

    // One file is intact and the other has an altered MD5 signature. Both must end in
    // CancellationError, so a decoder failure can't hide that the user cancelled.
    for (const QString& name : {QString("t.flac"), QString("md5.flac")}) {
        CancellationToken token;
        int blocks = 0;
        // The job is cancelled while the first block is being reported.
        auto cancelAfterFirstBlock = [&](std::int64_t) {
            ++blocks;
            token.cancel();
        };
        EXPECT_THROW(CDExtraction::verifyFLAC(path(name), 20000, track.sha256, cancelAfterFirstBlock, token),
                     CancellationError)
            << name.toStdString();
        // A count of one shows that no further block was reported once the token was cancelled.
        EXPECT_EQ(blocks, 1);
    }
}

TEST_F(CDEncoderTest, ShortTrackFailsTheDurationCheck)
{
    const Track track = makeTrack(5000);
    // 5001 frames are announced but 5000 written. Verification asks for 5001 as well, so the
    // missing frame has to be noticed from what was really decoded.
    ASSERT_NO_FATAL_FAILURE(encode(path("short.flac"), track, 5001));
    EXPECT_EQ(thrownMessage([&] { verify("short.flac", 5001, track.sha256); }),
              "The saved FLAC failed full decode/MD5 verification or has the wrong duration: ");
}
