/*
 * Checks what is accepted as a replacement master and which error a refused file gives. Each test
 * writes small files into its own temporary folder and has them inspected, which yields the rate,
 * depth, frame count and a format text, or throws. A file that opens but can't be used gives a
 * CaptureError with a fixed message, one that can't be opened a CoreAudioFailure, and packing the
 * reader doesn't support passes on its CafFileError. The rate rule is also compared with the
 * linked FLAC library.
 */
#include "capture/media/replacement_caf.h"

#include "capture/media/caf_file.h"
#include "capture/model/capture_error.h"
#include "platform/core_audio_failure.h"
#include "support/caf_fixtures.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <FLAC/format.h>
#include <sndfile.h>

#include <cmath>
#include <limits>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::CafFixture;

class CafInspectionTest : public ::testing::Test {
protected:
    fs::path file(const std::string& name) const { return fs::path(dir.path().toStdString()) / name; }

    fs::path writeFixture(const std::string& name, const CafFixture& fixture) const
    {
        const fs::path path = file(name);
        fixture.write(path);
        return path;
    }

    // The width is set before the samples are added, and the signal is made for the same width.
    // Tests that change a header field afterwards keep the audio bytes packed here.
    static CafFixture stereo(std::uint32_t bits, std::size_t frames, double rate = 44100.0)
    {
        CafFixture f;
        f.bits = bits;
        f.sampleRate = rate;
        f.withSamples(test::cafTestSignal(frames, 2, bits));
        return f;
    }

    // Catches CaptureError only, so any other exception escapes and fails the test. The text for
    // an accepted file makes the failed comparison say what happened.
    static std::string captureMessage(const fs::path& path)
    {
        try {
            inspectReplacementCaf(path);
        } catch (const CaptureError& e) {
            return e.message();
        }
        return "(no CaptureError)";
    }

    QTemporaryDir dir;
};

TEST_F(CafInspectionTest, DescribesUsableStereoIntegerMasters)
{
    CafFixture bigEndian = stereo(24, 1000);
    // Clearing the flags removes CAF's little-endian bit. The samples were packed by stereo()
    // under the old flags, so they are added again.
    bigEndian.formatFlags = 0;
    bigEndian.withSamples(test::cafTestSignal(1000, 2, 24));

    struct Case {
        const char* name;
        CafFixture fixture;
        double rate;
        std::uint32_t bits;
        std::int64_t frames;
        const char* hardwareFormat;
    };
    // The rate is kept exactly, but the text shows whole hertz with the fraction cut off: 88200.5
    // stays 88200.5 and reads "88200 Hz".
    const Case cases[] = {
        { "44.1 kHz 24-bit", stereo(24, 1234), 44100.0, 24, 1234, "44100 Hz / 24-bit stereo PCM" },
        { "big-endian 24-bit", bigEndian, 44100.0, 24, 1000, "44100 Hz / 24-bit stereo PCM" },
        { "88200.5 Hz", stereo(24, 10, 88200.5), 88200.5, 24, 10, "88200 Hz / 24-bit stereo PCM" },
        { "192 kHz 32-bit", stereo(32, 1, 192000.0), 192000.0, 32, 1, "192000 Hz / 32-bit stereo PCM" },
        { "8 kHz 16-bit", stereo(16, 3, 8000.0), 8000.0, 16, 3, "8000 Hz / 16-bit stereo PCM" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = inspectReplacementCaf(writeFixture("ok.caf", c.fixture));
        EXPECT_EQ(result.sampleRate, c.rate);
        EXPECT_EQ(result.bitDepth, c.bits);
        EXPECT_EQ(result.frameCount, c.frames);
        EXPECT_EQ(result.hardwareFormat, c.hardwareFormat);
    }
}

TEST_F(CafInspectionTest, GivesTheMasterRecordOfAnImportedFile)
{
    // The recorded path is the one passed in, not that of the inspected file. The whole record is
    // compared, so fields not set below must keep their defaults.
    const CaptureMaster master
        = inspectCAF(writeFixture("import.caf", stereo(24, 777, 88200.5)), QStringLiteral("Masters/Side A.caf"));
    CaptureMaster expected;
    expected.path = QStringLiteral("Masters/Side A.caf");
    expected.sampleRate = 88200.5;
    expected.bitDepth = 24;
    expected.frameCount = 777;
    expected.hardwareFormat = QStringLiteral("88200 Hz / 24-bit stereo PCM");
    expected.clientFormat = QStringLiteral("Imported CAF");
    expected.isComplete = true;
    EXPECT_EQ(master, expected);
    EXPECT_TRUE(inspectCAF(writeFixture("empty-path.caf", stereo(16, 1)), QString()).path.isEmpty());
}

TEST_F(CafInspectionTest, AcceptsATakeThatWasNeverClosed)
{
    const fs::path path = file("interrupted.caf");
    CafWriter writer;
    writer.open(path, 96000.0, 24);
    const std::vector<std::int32_t> samples(2 * 500, 1 << 20);
    ASSERT_EQ(writer.appendInterleaved(samples.data(), 500), 0);
    const fs::path copy = file("copy.caf");
    // Copied while the writer is still open, so the copy lacks anything close() would add. The 500
    // frames must therefore be in the file once the append returns, and the reader has to count
    // them from the file itself.
    fs::copy_file(path, copy);
    const auto result = inspectReplacementCaf(copy);
    EXPECT_EQ(result.frameCount, 500);
    EXPECT_EQ(result.hardwareFormat, "96000 Hz / 24-bit stereo PCM");
}

TEST_F(CafInspectionTest, RefusesOtherAudioFormatsAndLayouts)
{
    for (int major : { SF_FORMAT_WAV, SF_FORMAT_AIFF }) {
        SCOPED_TRACE(major);
        const fs::path path = file(major == SF_FORMAT_WAV ? "side.wav" : "side.aiff");
        SF_INFO info {};
        info.samplerate = 44100;
        info.channels = 2;
        info.format = major | SF_FORMAT_PCM_24;
        SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
        const std::vector<int> samples(200, 1 << 16);
        sf_writef_int(sf, samples.data(), 100);
        // Closing completes the headers, so the file is refused for its format and not for being
        // damaged.
        sf_close(sf);
        EXPECT_EQ(captureMessage(path), kReplacementFormatMessage);
    }

    CafFixture mono = stereo(16, 10);
    mono.channels = 1;
    CafFixture surround = stereo(16, 10);
    surround.channels = 6;
    CafFixture floating = stereo(32, 10);
    // In CAF, bit 0 marks floating point and bit 1 little-endian, so 3 means little-endian float.
    floating.formatFlags = 3;
    CafFixture eightBit = stereo(16, 10);
    eightBit.bits = 8;
    CafFixture notPcm = stereo(16, 10);
    notPcm.formatId = 0x616C6163; // 'alac'
    CafFixture zeroRate = stereo(16, 10, 0.0);
    CafFixture negativeRate = stereo(16, 10, -44100.0);
    // NaN compares false with every number, so a plain test for rates of 0 or less would let it
    // through.
    CafFixture nanRate = stereo(16, 10, std::nan(""));
    CafFixture infiniteRate = stereo(16, 10, std::numeric_limits<double>::infinity());
    const std::pair<const char*, CafFixture> cases[] = {
        { "mono", mono }, { "six channels", surround }, { "float", floating }, { "8-bit", eightBit },
        { "ALAC", notPcm }, { "0 Hz", zeroRate }, { "negative rate", negativeRate }, { "NaN rate", nanRate },
        { "infinite rate", infiniteRate },
    };
    for (const auto& [name, fixture] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(captureMessage(writeFixture("bad.caf", fixture)), kReplacementFormatMessage);
    }
}

TEST_F(CafInspectionTest, RefusesRatesTheFlacExportCannotWrite)
{
    // Each value fails in its own way: 0.5 becomes 0 in whole hertz, 65537 is above 65535 and not
    // a multiple of 10, 700000 is a multiple of 10 but above 655350, and 1e300 doesn't fit an
    // integer at all.
    for (double rate : { 0.5, 65537.0, 700000.0, 1e300 }) {
        SCOPED_TRACE(rate);
        EXPECT_EQ(captureMessage(writeFixture("rate.caf", stereo(24, 10, rate))), kReplacementRateMessage);
    }
    // The fraction is dropped before the limit applies: 655350.9 counts as 655350, which is 65535
    // times 10 and still allowed.
    EXPECT_EQ(inspectReplacementCaf(writeFixture("top.caf", stereo(24, 10, 655350.9))).hardwareFormat,
        "655350 Hz / 24-bit stereo PCM");
}

TEST_F(CafInspectionTest, ExportRateRuleMatchesTheLinkedEncoder)
{
    // The expected answers come from the library at run time, so a linked version with another
    // rule fails here. The values lie close around 65535 and 655350, where the answer changes.
    for (double rate : { 1.0, 1.9, 7999.0, 44100.0, 65535.0, 65536.0, 65537.0, 65540.0, 88200.5, 192000.0,
             384000.0, 655350.0, 655351.0, 655360.0, 1048575.0 }) {
        SCOPED_TRACE(rate);
        const auto whole = std::uint32_t(rate);
        const auto exported = flacExportSampleRate(rate);
        EXPECT_EQ(exported.has_value(), bool(FLAC__format_sample_rate_is_subset(whole)));
        if (exported) {
            EXPECT_EQ(*exported, whole);
        }
    }
    // Kept out of the loop because converting NaN or -1.0 to an unsigned integer is undefined in
    // C++. 0.999 would become a rate of 0.
    EXPECT_FALSE(flacExportSampleRate(0.999));
    EXPECT_FALSE(flacExportSampleRate(std::nan("")));
    EXPECT_FALSE(flacExportSampleRate(-1.0));
}

TEST_F(CafInspectionTest, MastersWithoutAudioAreRefused)
{
    CafFixture headerOnly = stereo(16, 0);
    CafFixture descOnly = stereo(16, 0);
    descOnly.includeData = false;
    CafFixture halfFrame = stereo(24, 0);
    // A 24-bit stereo frame takes 6 bytes, so these 3 bytes hold one sample and no whole frame.
    halfFrame.audio = { 1, 2, 3 };
    for (const auto& [name, fixture] : { std::pair { "header only", headerOnly }, { "no data chunk", descOnly },
             { "half a frame", halfFrame } }) {
        SCOPED_TRACE(name);
        EXPECT_EQ(captureMessage(writeFixture("empty.caf", fixture)), kReplacementEmptyMessage);
    }

    const fs::path closedEmpty = file("closed-empty.caf");
    CafWriter writer;
    // Unlike the fixtures, this file went through the project's own writer and was closed
    // properly; having no frames is its only shortcoming.
    writer.open(closedEmpty, 48000.0, 16);
    ASSERT_EQ(writer.close(), 0);
    EXPECT_EQ(captureMessage(closedEmpty), kReplacementEmptyMessage);
}

TEST_F(CafInspectionTest, FilesThatAreNotAudioFailToOpen)
{
    const fs::path text = file("notes.caf");
    test::writeFileBytes(text, { 'S', 'i', 'd', 'e', ' ', 'A', '\n' });
    CafFixture damaged = stereo(16, 10);
    // The chunk declares 1099511627776 bytes but brings none, so a reader that follows the size
    // ends up far beyond the end of the file.
    damaged.chunksBeforeData.push_back({ "free", {}, std::int64_t(1) << 40 });

    // A four-character status appears in the message both as text and as a number: 'typ?' is
    // 0x7479703F, or 1954115647. The missing file has the path and the system's own words as its
    // reason instead.
    const struct {
        fs::path path;
        std::int32_t status;
        std::string reason;
    } cases[] = {
        { text, fourCharCode("typ?"), "'typ?', 1954115647" },
        { writeFixture("damaged.caf", damaged), fourCharCode("dta?"), "'dta?', 1685348671" },
        { file("missing.caf"), -43, file("missing.caf").string() + ": No such file or directory" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        try {
            inspectReplacementCaf(c.path);
            ADD_FAILURE() << "accepted";
        } catch (const CoreAudioFailure& e) {
            EXPECT_EQ(e.operation, "Open the replacement CAF");
            EXPECT_EQ(e.status, c.status);
            EXPECT_EQ(e.message(), "Open the replacement CAF failed (" + c.reason + ").");
        }
    }
}

TEST_F(CafInspectionTest, PackingItCannotReadGivesTheReadersError)
{
    CafFixture padded = stereo(24, 0);
    // A 24-bit stereo frame needs 6 bytes, but each packet claims 8. The 80 bytes make ten whole
    // packets, so the file can't be refused as empty first.
    padded.bytesPerPacket = 8;
    padded.audio.assign(80, 0);
    try {
        inspectReplacementCaf(writeFixture("padded.caf", padded));
        ADD_FAILURE() << "accepted";
    } catch (const CafFileError& e) {
        // The reader's own error has to arrive unwrapped, with its status, and not as a
        // CaptureError or CoreAudioFailure.
        EXPECT_EQ(e.status(), caf_status::kUnsupportedFormat);
    }
}

} // namespace
} // namespace quorvel
