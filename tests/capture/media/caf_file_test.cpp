/*
 * Checks the CAF writer and reader against each other, against byte sequences written out by hand
 * and against libsndfile. Samples travel as 32-bit integers whose value sits in the top bits
 * ("left-justified"); the file keeps the top 16, 24 or 32 of them, and the reader gives them back
 * as file-depth integers, as left-justified integers or as floats. Some tests write a file through
 * CafWriter and open it with CafReader, while others build the bytes with CafFixture to get
 * layouts, damage and formats that the writer does not produce. The state that matters is the
 * 'data' chunk's size: it stays open-ended while a take runs and is filled in on close, and the
 * reader has to cope with both.
 */
#include "capture/media/caf_file.h"

#include "support/caf_fixtures.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>

#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::CafFixture;
using test::cafTestSignal;
using test::readFileBytes;

// Moves a sample of `bits` bits to the top of a 32-bit word: 1234 at 16 bits becomes 1234 × 65,536
// = 80,871,424. `bits` has to be 1 to 32, since 0 would shift by the full word width, which is
// undefined.
std::int32_t leftJustify(std::int32_t value, std::uint32_t bits)
{
    // The shift is done unsigned because, before C++20, shifting a negative signed value left is
    // undefined.
    return std::int32_t(std::uint32_t(value) << (32 - bits));
}

// GoogleTest builds a new fixture object for each test, so every test starts with an empty folder
// and file names need to differ just within one test.
class CafFileTest : public ::testing::Test {
protected:
    fs::path file(const std::string& name) const { return fs::path(dir.path().toStdString()) / name; }

    // Deletes the folder and the files in it when the fixture is destroyed.
    QTemporaryDir dir;
};

// Writes `frames` frames of cafTestSignal as the recorder would hand them over: left-justified planes whose
// low bits carry noise the file depth must drop, in uneven blocks that cross the writer's pass size.
std::vector<std::int32_t> writeTake(CafWriter& writer, std::size_t frames, std::uint32_t bits)
{
    // Interleaved values at file depth: frame i has its left sample at 2 * i and its right one at
    // 2 * i + 1.
    const auto values = cafTestSignal(frames, 2, bits);
    std::vector<std::int32_t> left(frames), right(frames);
    // Covers the bits below the file depth: 0xFF at 24 bits, 0xFFFF at 16, and nothing at 32,
    // where every bit is stored.
    const std::uint32_t noiseMask = bits == 32 ? 0u : (1u << (32 - bits)) - 1;
    for (std::size_t i = 0; i < frames; ++i) {
        // The left noise is more than half of the lowest stored step (0xA5 of 0x100 at 24 bits),
        // so a writer that rounded instead of cutting off would store a value one too high and
        // fail the comparison.
        left[i] = std::int32_t(std::uint32_t(leftJustify(values[2 * i], bits)) | (0xA5A5A5A5u & noiseMask));
        right[i] = std::int32_t(std::uint32_t(leftJustify(values[2 * i + 1], bits)) | (0x5A5A5A5Au & noiseMask));
    }
    // The list repeats until the take is complete. 40,000 frames use all five blocks (37,704
    // frames), then 1, 511 and the remaining 1,784; 10,000 frames end with 1,296 of the 9,000
    // block.
    const std::size_t blocks[] = { 1, 511, 8192, 9000, 20000 };
    std::size_t at = 0;
    for (std::size_t i = 0; at < frames; ++i) {
        const std::size_t n = std::min(blocks[i % std::size(blocks)], frames - at);
        // A non-fatal check, because GoogleTest's ASSERT macros return without a value and so
        // can't be used in a function that returns one.
        EXPECT_EQ(writer.appendPlanar(left.data() + at, right.data() + at, n), 0);
        at += n;
    }
    // The clean values without shift or noise, which is what readNative has to give back.
    return values;
}

TEST_F(CafFileTest, RoundTripsEveryDepthAndRateExactly)
{
    // 88200.5 shows that the rate is kept as a floating-point number and not cut to whole hertz.
    const double rates[] = { 44100.0, 96000.0, 192000.0, 88200.5 };
    const std::uint32_t depths[] = { 16, 24, 32 };
    constexpr std::size_t kFrames = 40000;
    for (double rate : rates) {
        for (std::uint32_t bits : depths) {
            SCOPED_TRACE(::testing::Message() << rate << " Hz, " << bits << " bits");
            // The file name drops the fraction of the rate, which still leaves twelve different
            // names. They must differ, because the writer refuses a file that exists.
            const fs::path path = file("take-" + std::to_string(int(rate)) + "-" + std::to_string(bits) + ".caf");
            CafWriter writer;
            writer.open(path, rate, bits);
            const auto values = writeTake(writer, kFrames, bits);
            EXPECT_EQ(writer.framesWritten(), std::int64_t(kFrames));
            ASSERT_EQ(writer.close(), 0);

            auto reader = CafReader::open(path);
            const CafAudioFormat& f = reader.format();
            // Compares the bits of the two doubles, so even a difference in the last place of the
            // rate counts.
            EXPECT_EQ(std::memcmp(&f.sampleRate, &rate, sizeof rate), 0);
            EXPECT_EQ(f.formatId, CafAudioFormat::kLinearPcm);
            EXPECT_EQ(f.formatFlags, CafAudioFormat::kFlagLittleEndian);
            EXPECT_EQ(f.bytesPerPacket, bits / 8 * 2);
            EXPECT_EQ(f.framesPerPacket, 1u);
            EXPECT_EQ(f.channelsPerFrame, 2u);
            EXPECT_EQ(f.bitsPerChannel, bits);
            EXPECT_FALSE(reader.hasOpenEndedData());
            ASSERT_EQ(reader.frameCount(), std::int64_t(kFrames));

            std::vector<std::int32_t> justified(kFrames * 2), native(kFrames * 2);
            ASSERT_EQ(reader.readLeftJustified(justified.data(), kFrames), kFrames);
            // At the end a read returns 0 and must leave the buffer alone: this call points at the
            // start of `justified`, whose contents are compared further down.
            EXPECT_EQ(reader.readLeftJustified(justified.data(), 1), 0u);
            reader.seek(0);
            ASSERT_EQ(reader.readNative(native.data(), kFrames), kFrames);
            EXPECT_EQ(native, values);
            for (std::size_t i = 0; i < values.size(); ++i)
                ASSERT_EQ(justified[i], leftJustify(values[i], bits)) << "sample " << i;

            // libsndfile as an independent reader of the closed file.
            SF_INFO info {};
            SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
            ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
            EXPECT_EQ(info.frames, sf_count_t(kFrames));
            EXPECT_EQ(info.channels, 2);
            EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_CAF);
            const int subtype = bits == 16 ? SF_FORMAT_PCM_16 : bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_32;
            EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, subtype);
            // libsndfile reports the rate as an int, so 88200.5 has no exact counterpart to
            // compare with.
            if (rate == std::floor(rate)) {
                EXPECT_EQ(info.samplerate, int(rate));
            }
            // libsndfile also scales integer samples up to the full width of an int, which makes
            // its output directly comparable with readLeftJustified.
            std::vector<int> viaSndfile(kFrames * 2);
            EXPECT_EQ(sf_readf_int(sf, viaSndfile.data(), kFrames), sf_count_t(kFrames));
            sf_close(sf);
            EXPECT_TRUE(std::equal(viaSndfile.begin(), viaSndfile.end(), justified.begin()));
        }
    }
}

TEST_F(CafFileTest, PacksTheTopBitsOfEachSampleLittleEndian)
{
    struct Case {
        std::uint32_t bits;
        std::vector<std::uint8_t> frame; // left 0x12345678, right -65,536
    };
    // At 24 bits the left sample 0x12345678 loses its 0x78 and is stored lowest byte first as 56
    // 34 12; the right one, 0xFFFF0000, becomes 00 FF FF.
    const Case cases[] = {
        { 16, { 0x34, 0x12, 0xFF, 0xFF } },
        { 24, { 0x56, 0x34, 0x12, 0x00, 0xFF, 0xFF } },
        { 32, { 0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0xFF, 0xFF } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        const std::int32_t left = 0x12345678;
        const std::int32_t right = -65536;
        const fs::path planar = file("planar-" + std::to_string(c.bits) + ".caf");
        const fs::path interleaved = file("interleaved-" + std::to_string(c.bits) + ".caf");
        // Both append forms get the same frame, so the planar and the interleaved path must lead
        // to identical audio bytes.
        CafWriter a, b;
        a.open(planar, 48000.0, c.bits);
        b.open(interleaved, 48000.0, c.bits);
        ASSERT_EQ(a.appendPlanar(&left, &right, 1), 0);
        const std::int32_t pair[] = { left, right };
        ASSERT_EQ(b.appendInterleaved(pair, 1), 0);
        ASSERT_EQ(a.close(), 0);
        ASSERT_EQ(b.close(), 0);
        for (const fs::path& p : { planar, interleaved }) {
            const auto bytes = readFileBytes(p);
            // Checking the exact size also rules out padding or a further chunk behind the audio.
            ASSERT_EQ(bytes.size(), std::size_t(CafWriter::kAudioOffset) + c.frame.size());
            EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + CafWriter::kAudioOffset, bytes.end()), c.frame);
        }
    }
}

TEST_F(CafFileTest, HeaderIsOpenEndedWhileRecordingAndSizedAtClose)
{
    const fs::path path = file("header.caf");
    CafWriter writer;
    writer.open(path, 96000.0, 24);
    // Multi-byte header fields are big-endian, although the format flags value 2 declares
    // little-endian samples. After 'lpcm' and the flags come 6 bytes per packet, 1 frame per
    // packet, 2 channels and 24 bits.
    const std::vector<std::uint8_t> expected = {
        'c', 'a', 'f', 'f', 0, 1, 0, 0,                                        // file header
        'd', 'e', 's', 'c', 0, 0, 0, 0, 0, 0, 0, 32,                           // 'desc', 32 bytes
        0x40, 0xF7, 0x70, 0, 0, 0, 0, 0,                                       // 96000.0
        'l', 'p', 'c', 'm', 0, 0, 0, 2, 0, 0, 0, 6, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 24,
        'd', 'a', 't', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,   // open-ended
        0, 0, 0, 0,                                                            // edit count
    };
    // The writer is still open here, so the whole header has to be in the file as soon as open
    // returns; a take that is cut off early depends on that.
    EXPECT_EQ(readFileBytes(path), expected);

    const std::int32_t samples[6] = {};
    ASSERT_EQ(writer.appendInterleaved(samples, 3), 0);
    ASSERT_EQ(writer.close(), 0);
    const auto closed = readFileBytes(path);
    // Three frames of two 3-byte samples make 18 bytes.
    ASSERT_EQ(closed.size(), expected.size() + 18);
    const std::vector<std::uint8_t> size(closed.begin() + CafWriter::kDataSizeOffset,
        closed.begin() + CafWriter::kDataSizeOffset + 8);
    // The chunk size counts the 4-byte edit count as well as the audio: 4 + 18 = 22.
    EXPECT_EQ(size, (std::vector<std::uint8_t> { 0, 0, 0, 0, 0, 0, 0, 22 }));
}

TEST_F(CafFileTest, TakeCopiedBeforeCloseOpensWithEveryCompleteFrame)
{
    const fs::path path = file("running.caf");
    CafWriter writer;
    writer.open(path, 44100.0, 24);
    constexpr std::size_t kFrames = 10000;
    const auto values = writeTake(writer, kFrames, 24);

    // What a crash leaves: the header still says "to the end of the file", maybe with half a frame.
    for (std::size_t extra : { std::size_t(0), std::size_t(1), std::size_t(5) }) {
        SCOPED_TRACE(extra);
        const fs::path copy = file("copy-" + std::to_string(extra) + ".caf");
        // Read while the writer is open, so this also requires that appended frames reach the file
        // without waiting for close.
        auto bytes = readFileBytes(path);
        // A frame has 6 bytes here, so 5 is the longest possible incomplete frame; neither 1 nor 5
        // extra bytes may add to the frame count.
        bytes.insert(bytes.end(), extra, 0x7F);
        test::writeFileBytes(copy, bytes);

        auto reader = CafReader::open(copy);
        EXPECT_TRUE(reader.hasOpenEndedData());
        ASSERT_EQ(reader.frameCount(), std::int64_t(kFrames));
        // Has room for one frame more than the file holds, so the read below can ask for too much
        // and must come back with kFrames.
        std::vector<std::int32_t> native(kFrames * 2 + 2);
        EXPECT_EQ(reader.readNative(native.data(), kFrames + 1), kFrames);
        native.resize(kFrames * 2);
        EXPECT_EQ(native, values);
    }
    EXPECT_EQ(writer.close(), 0);
}

TEST_F(CafFileTest, ReadsBigEndianFilesWithForeignChunks)
{
    const auto values = cafTestSignal(3000, 2, 24, 7);
    CafFixture fixture;
    fixture.sampleRate = 88200.0;
    fixture.bits = 24;
    fixture.formatFlags = 0; // big-endian
    // With a chunk in front of 'desc' and another before 'data', the reader has to walk the chunks
    // by their sizes and can't rely on the fixed offsets that CafWriter uses.
    fixture.chunksBeforeDesc.push_back({ "free", std::vector<std::uint8_t>(16, 0), {} });
    fixture.chunksBeforeData.push_back({ "info", { 0, 0, 0, 0 }, {} });
    // If the audio were taken to run to the end of the file, this chunk's 12-byte header and 20
    // bytes would add five 6-byte frames to the 3,000.
    fixture.chunksAfterData.push_back({ "uuid", std::vector<std::uint8_t>(20, 0xEE), {} });
    fixture.withSamples(values);
    const fs::path path = file("big-endian.caf");
    fixture.write(path);

    auto reader = CafReader::open(path);
    EXPECT_FALSE(reader.format().isLittleEndian());
    ASSERT_EQ(reader.frameCount(), 3000);
    std::vector<std::int32_t> native(6000), justified(6000);
    ASSERT_EQ(reader.readNative(native.data(), 3000), 3000u);
    EXPECT_EQ(native, values);
    reader.seek(0);
    ASSERT_EQ(reader.readLeftJustified(justified.data(), 3000), 3000u);
    for (std::size_t i = 0; i < values.size(); ++i)
        ASSERT_EQ(justified[i], leftJustify(values[i], 24));
}

TEST_F(CafFileTest, SeeksAndReadsFloatsAndRangesOfFrames)
{
    CafFixture fixture;
    fixture.bits = 16;
    std::vector<std::int32_t> values;
    for (int i = 0; i < 20000; ++i) {
        // The left channel tells even frames from odd ones and the right one carries the frame
        // number less 10,000, so a read that starts one frame or one channel off shows at once.
        values.push_back(i % 2 == 0 ? -32768 : 16384);
        values.push_back(i - 10000);
    }
    fixture.withSamples(values);
    const fs::path path = file("ramp.caf");
    fixture.write(path);

    auto reader = CafReader::open(path);
    reader.seek(12345);
    std::vector<float> f(2 * 9000);
    // 20,000 - 12,345 = 7,655 frames are left, so a request for 9,000 comes back short without an
    // error.
    ASSERT_EQ(reader.readFloat(f.data(), 9000), 7655u); // only what remains
    EXPECT_EQ(reader.position(), 20000);
    EXPECT_EQ(f[0], 16384.0f / 32768.0f);              // frame 12345 is odd
    EXPECT_EQ(f[1], float(12345 - 10000) / 32768.0f);
    // Frame 12346 is even, and its -32768 is the full negative range, exactly -1.0.
    EXPECT_EQ(f[2], -1.0f);
    EXPECT_EQ(f[2 * 7654 + 1], float(19999 - 10000) / 32768.0f);

    // Seeking past the end stops at the end, and reads then return 0; a negative position is
    // refused with an exception instead.
    reader.seek(25000);
    EXPECT_EQ(reader.position(), 20000);
    EXPECT_EQ(reader.readFloat(f.data(), 10), 0u);
    EXPECT_THROW(reader.seek(-1), std::out_of_range);
}

// Blocks are decoded several samples at a time: every depth, byte order and output form has to give the
// per-sample result at block edges, in the few samples left after the last full group, after a seek
// into the middle of a block, and with channel counts that don't divide the group size.
TEST_F(CafFileTest, DecodesEveryLayoutExactlyAcrossBlockEdges)
{
    constexpr std::size_t kBlock = CafReader::kBufferFrames;
    constexpr std::size_t kFrames = 2 * kBlock + 5;
    // Frames per read: a single frame, ends one short of and just past a block edge, then the rest.
    const std::size_t reads[] = { 1, kBlock - 2, 3, kBlock + 1, 1000 };
    // Numbers the 18 layouts from 1. It varies the test signal, names the file and, by being odd
    // or even, decides whether the data chunk is sized or open-ended.
    int index = 0;
    for (std::uint32_t bits : { 16u, 24u, 32u }) {
        for (bool little : { true, false }) {
            for (std::uint32_t channels : { 1u, 2u, 3u }) {
                SCOPED_TRACE(::testing::Message() << bits << " bits, " << (little ? "little" : "big") << "-endian, "
                                                  << channels << " channels");
                auto values = cafTestSignal(kFrames, channels, bits, std::uint32_t(++index));
                // Calculated in 64 bits because 1 << 31 does not fit a signed 32-bit integer. At
                // 16 bits this gives 32,767, and `bottom` becomes -32,768.
                const std::int32_t top = std::int32_t((std::int64_t(1) << (bits - 1)) - 1);
                const std::int32_t bottom = -top - 1;
                // Extremes right at the block edge and in the last samples.
                values[kBlock * channels - 1] = bottom;
                // The first sample of the second block; the one before it ends the first block, so
                // the largest jump in value falls exactly on the edge.
                values[kBlock * channels] = top;
                values[values.size() - 1] = bottom;
                values[values.size() - 2] = top;

                CafFixture fixture;
                fixture.bits = bits;
                fixture.channels = channels;
                fixture.formatFlags = little ? CafAudioFormat::kFlagLittleEndian : 0;
                fixture.withSamples(values);
                // Each depth has six layouts, so the same ones are even every time: little-endian
                // stereo, and big-endian with one or three channels.
                if (index % 2 == 0) {
                    // An unclosed take with part of a frame after the last complete one.
                    fixture.dataSizeOverride = -1;
                    // One byte short of a frame, for example 5 bytes for 24-bit stereo, which the
                    // reader must not count.
                    fixture.audio.insert(fixture.audio.end(), bits / 8 * channels - 1, 0xA7);
                }
                const fs::path path = file("layout-" + std::to_string(index) + ".caf");
                fixture.write(path);

                std::vector<std::int32_t> justified(values.size());
                for (std::size_t i = 0; i < values.size(); ++i)
                    justified[i] = leftJustify(values[i], bits);

                auto reader = CafReader::open(path);
                ASSERT_EQ(reader.frameCount(), std::int64_t(kFrames));
                std::vector<std::int32_t> native(values.size() + channels), left(values.size() + channels);
                std::vector<float> floats(values.size() + channels);
                // Form 0 reads native values, 1 left-justified ones and 2 floats, all from the
                // same reader, so a seek to 0 must also drop whatever the previous form left
                // buffered.
                for (int form = 0; form < 3; ++form) {
                    reader.seek(0);
                    std::size_t at = 0;
                    // The reads end at frames 1, kBlock - 1, kBlock + 2 and 2 * kBlock + 3; the
                    // last one asks for 1,000 and gets the 2 that remain.
                    for (std::size_t i = 0; at < kFrames; ++i) {
                        const std::size_t want = reads[i % std::size(reads)];
                        const std::size_t got = form == 0 ? reader.readNative(native.data() + at * channels, want)
                            : form == 1 ? reader.readLeftJustified(left.data() + at * channels, want)
                                        : reader.readFloat(floats.data() + at * channels, want);
                        ASSERT_EQ(got, std::min(want, kFrames - at));
                        at += got;
                    }
                    EXPECT_EQ(reader.readNative(native.data(), 1), 0u);
                }
                native.resize(values.size());
                left.resize(values.size());
                floats.resize(values.size());
                EXPECT_EQ(native, values);
                EXPECT_EQ(left, justified);
                // Dividing by 2^31 is exact, so the conversion to float is the one place that
                // rounds, and it matters just at 32 bits, where 2,147,483,647 becomes 1.0. Samples
                // of 16 and 24 bits fit a float's significand.
                for (std::size_t i = 0; i < values.size(); ++i)
                    ASSERT_EQ(floats[i], float(justified[i]) / 2147483648.0f) << "sample " << i;

                // A seek into the middle of a block, reading across the next edge.
                const std::size_t from = kBlock - 3;
                // Seven frames from kBlock - 3 are three before the edge and four after it.
                reader.seek(std::int64_t(from));
                std::vector<std::int32_t> part(7 * channels);
                ASSERT_EQ(reader.readLeftJustified(part.data(), 7), 7u);
                EXPECT_TRUE(std::equal(part.begin(), part.end(), justified.begin() + std::ptrdiff_t(from * channels)));
                EXPECT_EQ(reader.position(), std::int64_t(from + 7));
            }
        }
    }
}

// A 'data' chunk that declares more than the file holds is still readable, unlike the 'free' chunk
// past the end in DamagedOrForeignFilesGiveClearErrors, which makes the file malformed.
TEST_F(CafFileTest, ClosedFileCutShortKeepsItsCompleteFrames)
{
    CafFixture fixture;
    fixture.bits = 24;
    fixture.withSamples(cafTestSignal(100, 2, 24));
    auto bytes = fixture.bytes();
    bytes.resize(bytes.size() - 6 * 40 - 2); // the copy lost 40 frames and a bit
    const fs::path path = file("cut.caf");
    test::writeFileBytes(path, bytes);
    auto reader = CafReader::open(path);
    EXPECT_FALSE(reader.hasOpenEndedData());
    // Of 600 audio bytes 242 are gone; the 358 left hold 59 frames of 6 bytes and 4 bytes of the
    // next.
    EXPECT_EQ(reader.frameCount(), 59);
}

TEST_F(CafFileTest, ClosedFileWithAFewBytesAfterItsAudioOpens)
{
    // Fewer bytes than a chunk header after the sized 'data' chunk: not a chunk, and no
    // reason to refuse the audio.
    const auto values = cafTestSignal(100, 2, 16);
    // The shortest and the longest such remainder, as a chunk header takes 12 bytes.
    for (std::size_t extra : { std::size_t(1), std::size_t(11) }) {
        SCOPED_TRACE(extra);
        CafFixture fixture;
        fixture.withSamples(values);
        fixture.trailing.assign(extra, 0x5C);
        const fs::path path = file("padded-" + std::to_string(extra) + ".caf");
        fixture.write(path);

        auto reader = CafReader::open(path);
        EXPECT_FALSE(reader.hasOpenEndedData());
        ASSERT_EQ(reader.frameCount(), 100);
        std::vector<std::int32_t> native(200);
        ASSERT_EQ(reader.readNative(native.data(), 100), 100u);
        EXPECT_EQ(native, values);
    }
}

TEST_F(CafFileTest, DamagedOrForeignFilesGiveClearErrors)
{
    CafFixture good;
    good.withSamples(cafTestSignal(10, 2, 16));
    const auto goodBytes = good.bytes();

    CafFixture noDesc = good;
    noDesc.includeDesc = false;
    CafFixture hugeChunk = good;
    // Declares 2^40 bytes but brings three, so the size has to be checked against the file before
    // it is used to skip ahead or to reserve memory.
    hugeChunk.chunksBeforeDesc.push_back({ "free", { 1, 2, 3 }, std::int64_t(1) << 40 });
    CafFixture negativeChunk = good;
    negativeChunk.chunksBeforeData.push_back({ "free", {}, -5 });
    CafFixture tinyData = good;
    // The size of a 'data' chunk includes its 4-byte edit count, so 2 would leave a negative
    // amount of audio.
    tinyData.dataSizeOverride = 2;
    // The 'desc' chunk's size field follows the file header and the chunk type.
    const auto withDescSize = [&goodBytes](std::uint64_t size) {
        auto bytes = goodBytes;
        for (int i = 0; i < 8; ++i)
            bytes[12 + i] = std::uint8_t(size >> (56 - 8 * i));
        return bytes;
    };
    // A 'desc' that declares 16 bytes, though 32 follow: its fields can't be trusted.
    auto shortDesc = goodBytes;
    // The last byte of the size field, offset 19; the bytes above it are zero, so the declared
    // size drops from 32 to 16.
    shortDesc[8 + 4 + 7] = 16;

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::int32_t status;
        const char* detail = nullptr; // what the message says is wrong, where one case must be told apart
    };
    // kNotCaf is for content that does not start as a version 1 CAF file, kMalformed for content
    // that does and then breaks off or contradicts itself. The size near the 64-bit limit would
    // overflow a signed sum of chunk start and size, as the chunk's content starts at byte 20 and
    // just 15 more would fit.
    const Case cases[] = {
        { "empty", {}, caf_status::kNotCaf },
        { "text", { 'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n' }, caf_status::kNotCaf },
        { "RIFF", { 'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E' }, caf_status::kNotCaf },
        { "version 2", { 'c', 'a', 'f', 'f', 0, 2, 0, 0 }, caf_status::kNotCaf },
        { "header cut", { 'c', 'a', 'f', 'f', 0, 1 }, caf_status::kMalformed },
        { "chunk header cut", std::vector<std::uint8_t>(goodBytes.begin(), goodBytes.begin() + 14), caf_status::kMalformed },
        { "desc cut", std::vector<std::uint8_t>(goodBytes.begin(), goodBytes.begin() + 30), caf_status::kMalformed },
        { "desc declared short", shortDesc, caf_status::kMalformed, "is damaged: the 'desc' chunk is cut short." },
        { "no desc", noDesc.bytes(), caf_status::kMalformed },
        { "chunk past the end", hugeChunk.bytes(), caf_status::kMalformed },
        { "negative chunk size", negativeChunk.bytes(), caf_status::kMalformed },
        { "data smaller than its edit count", tinyData.bytes(), caf_status::kMalformed },
        { "desc size near the 64-bit limit", withDescSize(0x7FFFFFFFFFFFFFF0), caf_status::kMalformed },
        { "desc running past the end", withDescSize(goodBytes.size()), caf_status::kMalformed },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = file("bad.caf");
        test::writeFileBytes(path, c.bytes);
        try {
            CafReader::open(path);
            // Reached just when open did not throw. The failure is recorded without leaving the
            // test, so the remaining cases still run.
            ADD_FAILURE() << "opened";
        } catch (const CafFileError& e) {
            EXPECT_EQ(e.status(), c.status) << e.what();
            // The message has to name the file, whatever is wrong with it.
            EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
            if (c.detail) {
                EXPECT_NE(std::string(e.what()).find(c.detail), std::string::npos) << e.what();
            }
        }
    }

    // An ordinary open of a FIFO for reading waits until something opens it for writing, which
    // nothing does here, so the reader must turn it down without blocking.
    const fs::path fifo = file("pipe.caf");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    try {
        CafReader::open(fifo);
        ADD_FAILURE() << "opened a FIFO";
    } catch (const CafFileError& e) {
        EXPECT_EQ(e.status(), caf_status::kNotCaf);
    }

    try {
        CafReader::open(file("missing.caf"));
        ADD_FAILURE() << "opened a missing file";
    } catch (const CafFileError& e) {
        EXPECT_EQ(e.status(), caf_status::kFileNotFound);
        // The system's error number is kept next to the reader's own status.
        EXPECT_EQ(e.osError(), ENOENT);
    }
}

TEST_F(CafFileTest, FormatsItCannotDecodeOpenButRefuseToRead)
{
    struct Case {
        const char* name;
        std::uint32_t formatId, flags, bits, channels;
        std::optional<std::uint32_t> bytesPerPacket;
    };
    // Each case differs from packed integer PCM in one respect. The last has 8 bytes per packet
    // where two packed 24-bit samples take 6, so the bit depth alone doesn't show that a format
    // can be read; "aac" has 0 bytes per packet, which gives no frame size to divide by.
    const Case cases[] = {
        { "float", CafAudioFormat::kLinearPcm, 3, 32, 2, {} },
        { "8-bit", CafAudioFormat::kLinearPcm, 2, 8, 2, {} },
        { "aac", 0x61616320, 0, 0, 2, 0u },
        { "24 bits in 4 bytes", CafAudioFormat::kLinearPcm, 2, 24, 2, 8u },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CafFixture fixture;
        fixture.formatId = c.formatId;
        fixture.formatFlags = c.flags;
        fixture.bits = c.bits;
        fixture.channels = c.channels;
        fixture.bytesPerPacket = c.bytesPerPacket;
        // There is audio to read, so a refusal comes from the format and not from an empty file.
        fixture.audio.assign(64, 0);
        const fs::path path = file("odd.caf");
        fixture.write(path);
        // Opening succeeds so that a caller can still look at the format and the reason; it is the
        // read that throws.
        auto reader = CafReader::open(path);
        EXPECT_EQ(reader.format().formatId, c.formatId);
        EXPECT_FALSE(reader.canReadFrames());
        EXPECT_FALSE(reader.unsupportedReason().empty());
        std::int32_t out[16];
        try {
            reader.readNative(out, 1);
            ADD_FAILURE() << "read";
        } catch (const CafFileError& e) {
            EXPECT_EQ(e.status(), caf_status::kUnsupportedFormat);
        }
    }
}

TEST_F(CafFileTest, WriterNeverReplacesAFileAndRefusesBadFormats)
{
    const fs::path existing = file("existing.caf");
    test::writeFileBytes(existing, { 'k', 'e', 'e', 'p' });
    CafWriter writer;
    EXPECT_THROW(writer.open(existing, 44100.0, 16), CafFileError);
    EXPECT_EQ(readFileBytes(existing), (std::vector<std::uint8_t> { 'k', 'e', 'e', 'p' }));
    EXPECT_FALSE(writer.isOpen());

    EXPECT_THROW(writer.open(file("20-bit.caf"), 44100.0, 20), CafFileError);
    // NaN compares false with everything, so a plain test for rate <= 0 would let it through.
    EXPECT_THROW(writer.open(file("nan.caf"), std::nan(""), 16), CafFileError);
    // The format is checked before the file is created, so a refused open leaves nothing behind.
    EXPECT_FALSE(fs::exists(file("20-bit.caf")));
    for (const double rate : { 0.0, -44100.0 }) {
        SCOPED_TRACE(rate);
        // Both rates use the same path, which works because the first refusal must not have
        // created the file.
        const fs::path path = file("rate.caf");
        try {
            writer.open(path, rate, 16);
            ADD_FAILURE() << "opened";
        } catch (const CafFileError& e) {
            EXPECT_EQ(std::string(e.what()), "A side master needs a positive, finite sample rate.");
        }
        EXPECT_FALSE(fs::exists(path));
        EXPECT_FALSE(writer.isOpen());
    }
    try {
        writer.open(file("no-such-folder") / "take.caf", 44100.0, 16);
        ADD_FAILURE() << "created";
    } catch (const CafFileError& e) {
        EXPECT_EQ(e.status(), caf_status::kFileNotFound);
    }
}

TEST_F(CafFileTest, ShortWriteStopsTheTakeAndKeepsCompleteFrames)
{
    // A file-size limit stands in for a full disk: the write stores part of a pass, then fails.
    const fs::path path = file("full.caf");
    CafWriter writer;
    writer.open(path, 48000.0, 16);

    // By default SIGXFSZ ends the process. With the signal ignored, a write beyond the limit fails
    // with an error that the writer can report.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    rlimit limited = previous;
    // Lowers just the soft limit, which a process may raise again up to the hard one without
    // privileges. The first 200 frames fit, and the next pass has room for 50 and a half.
    limited.rlim_cur = rlim_t(CafWriter::kAudioOffset + 4 * 250 + 2); // 250 frames and half a frame
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);

    std::vector<std::int32_t> samples(2 * 8192, leftJustify(1234, 16));
    // The results are kept and checked after the limit is restored, since it applies to every file
    // the process writes.
    const std::int32_t first = writer.appendInterleaved(samples.data(), 200);
    const std::int32_t status = writer.appendInterleaved(samples.data(), 8192);
    // A single frame after the failure gets the same status: the take stays stopped, so no audio
    // can follow a gap.
    const std::int32_t next = writer.appendInterleaved(samples.data(), 1);

    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &previous), 0);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(first, 0);
    EXPECT_EQ(status, caf_status::kShortWrite);
    EXPECT_EQ(next, caf_status::kShortWrite);
    EXPECT_EQ(writer.framesWritten(), 200); // the failing pass is not committed, not even in part
    // Closing still succeeds after the failed append and records the size of the 200 good frames.
    EXPECT_EQ(writer.close(), 0);

    auto reader = CafReader::open(path);
    EXPECT_FALSE(reader.hasOpenEndedData());
    EXPECT_EQ(reader.frameCount(), 200);
    // What the failing pass had already stored must be cut off again, leaving 800 bytes of audio
    // behind the header.
    EXPECT_EQ(fs::file_size(path), std::uintmax_t(CafWriter::kAudioOffset + 4 * 200));
    SF_INFO info {};
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(sf, nullptr);
    EXPECT_EQ(info.frames, 200);
    sf_close(sf);
}

TEST_F(CafFileTest, WriterLeftOpenIsClosedWithItsSizeWhenDestroyed)
{
    const fs::path path = file("dropped.caf");
    {
        CafWriter writer;
        writer.open(path, 44100.0, 32);
        // At 32 bits nothing is shifted or dropped, so these small values come back as they are.
        const std::int32_t frame[2] = { 7, -7 };
        ASSERT_EQ(writer.appendInterleaved(frame, 1), 0);
    }
    // The writer's scope has ended, so its destructor alone must have filled in the data size.
    auto reader = CafReader::open(path);
    EXPECT_FALSE(reader.hasOpenEndedData());
    std::int32_t out[2] = {};
    ASSERT_EQ(reader.readLeftJustified(out, 1), 1u);
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(out[1], -7);
}

} // namespace
} // namespace quorvel
