/*
 * Checks CD tracks in both directions: flac_track_encoder writes them in the format from
 * cd_flac_track_format, and cd_flac_verify_file decodes them and hands the blocks to a sink
 * callback. Most tests go through writeWhole or createDefault to make a file, then through verify,
 * which gathers result, frame count, message and samples in one Verified. Some files are then
 * damaged, cut short or written in another format to see which message comes back. The encoder has
 * to be finished or freed before the file is verified, since that is what completes it.
 */
#include "native/cd_flac.h"

#include <FLAC/stream_encoder.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace quorvel;

namespace {

// Each test gets a fresh directory that is removed afterwards, even when an ASSERT stops the test.
// The prefix differs from the one in the capture tests, so equal test names cannot collide.
class CDFlacTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path()
            / ("quorvel-cdflac-" + std::to_string(::getpid()) + "-" + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string dir_string() { return dir_.string(); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

// Deterministic stereo test signal: noise plus a ramp, including both 16-bit extremes.
std::vector<std::int32_t> makePCM(std::uint32_t frames, std::uint32_t seed = 1)
{
    std::vector<std::int32_t> samples(2 * static_cast<std::size_t>(frames));
    std::uint32_t state = seed;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        // The cast applies before the division, so the noise lies between -8192 and 8191. With a
        // ramp of 0 to 1999 the sum stays between -8192 and 10190, which fits 16 bits without
        // clamping.
        samples[i] = static_cast<std::int16_t>((state >> 16) & 0xFFFF) / 4 + static_cast<std::int32_t>(i % 2000);
    }
    // These two writes need at least one frame.
    samples[0] = 32767;
    samples[1] = -32768;
    return samples;
}

const char* const kComments[] = {"TITLE=One", "ARTIST=Someone", "TAGS=cd-rip"};

// Takes the path as a raw pointer so that a test can pass null, which a std::string could not
// carry. The format depends on the frame count alone, so rate and depth cannot be varied through
// this helper.
flac_track_encoder* createCD(const char* path, std::uint64_t frames, const char* const* comments,
                             std::uint32_t count, const unsigned char* picture, std::uint32_t length,
                             std::uint32_t width, std::uint32_t height)
{
    return flac_track_encoder_create(path, cd_flac_track_format(frames), comments, count,
                                     flac_track_cover{picture, length, width, height});
}

flac_track_encoder* createDefault(const std::string& path, std::uint64_t frames)
{
    return createCD(path.c_str(), frames, kComments, 3, nullptr, 0, 0, 0);
}

// Announces exactly the frames it is given and returns true only if create, every write and finish
// succeed. The encoder is freed on the failure paths too.
bool writeWhole(const std::string& path, const std::vector<std::int32_t>& samples)
{
    const auto frames = static_cast<std::uint32_t>(samples.size() / 2);
    flac_track_encoder* handle = createDefault(path, frames);
    if (handle == nullptr)
        return false;
    // Uneven chunks, as the rip feeds them.
    std::uint32_t done = 0;
    bool ok = true;
    while (ok && done < frames) {
        // 20000 frames become six chunks of 3001 and a last one of 1994.
        const std::uint32_t n = std::min<std::uint32_t>(frames - done, 3001);
        ok = flac_track_encoder_write(handle, samples.data() + 2 * static_cast<std::size_t>(done), n);
        done += n;
    }
    // After a failed write finish is skipped, and the free that follows closes the file instead.
    ok = ok && flac_track_encoder_finish(handle);
    flac_track_encoder_free(handle);
    return ok;
}

// Receives the decoded blocks through the sink's context pointer. Only accepted calls are counted
// and stored.
struct Collected {
    std::vector<std::int32_t> samples;
    int calls = 0;
    int acceptCalls = -1; // refuse from this call on; -1 accepts all
};

bool collect(const std::int32_t* samples, std::uint32_t frames, void* context)
{
    auto* c = static_cast<Collected*>(context);
    // With acceptCalls at 1 the first block is taken and the second refused. A refusal changes
    // neither calls nor samples, so both describe just what was accepted.
    if (c->acceptCalls >= 0 && c->calls >= c->acceptCalls)
        return false;
    ++c->calls;
    c->samples.insert(c->samples.end(), samples, samples + 2 * static_cast<std::size_t>(frames));
    return true;
}

struct Verified {
    bool ok = false;
    std::uint64_t frames = 0;
    std::string text;
    Collected collected;
};

// Passes acceptCalls on to the sink, so a test can break off the decode after a chosen number of
// blocks.
Verified verify(const std::string& path, int acceptCalls = -1)
{
    Verified v;
    v.collected.acceptCalls = acceptCalls;
    char text[256];
    // Filled with 'x' so that an empty text can only come from the verifier having written it, not
    // from a buffer that happened to start with zero.
    std::memset(text, 'x', sizeof text);
    v.ok = cd_flac_verify_file(path.c_str(), collect, &v.collected, &v.frames, text, sizeof text);
    v.text = text;
    return v;
}

// Returns the raw status from std::system, not the exit code. On Linux exit code 1 arrives as 256,
// and for a pipeline the status is that of its last command.
int runTool(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str());
}

} // namespace

TEST_F(CDFlacTest, RoundTripDecodesTheSameSamplesAndPassesFlacTest)
{
    // The length of 132317 frames is 44 full chunks of 3001 and a remainder of 273, so the track
    // ends on a partial write.
    const auto pcm = makePCM(44100 * 3 + 17);
    const std::string file = path("track.flac");
    ASSERT_TRUE(writeWhole(file, pcm));

    const Verified v = verify(file);
    EXPECT_TRUE(v.ok);
    EXPECT_EQ(v.text, "");
    EXPECT_EQ(v.frames, pcm.size() / 2);
    EXPECT_EQ(v.collected.samples, pcm);

    // Comes after the library checks, so those run even where the flac tool is absent.
    if (runTool("command -v flac") != 0)
        GTEST_SKIP() << "flac tool not installed";
    EXPECT_EQ(runTool("flac -t -s '" + file + "'"), 0);
}

// Each case spoils one argument and expects no handle and no file. An empty comment list is
// refused for the CD format, although the export format used further down accepts one.
TEST_F(CDFlacTest, CreateRefusesBadArguments)
{
    const unsigned char png[] = {0x89, 'P', 'N', 'G'};
    // The null entry lies inside the announced count of 3, so create has to look at every entry
    // and not just at the array pointer.
    const char* const withHole[] = {"TITLE=A", nullptr, "ARTIST=B"};
    struct Case {
        const char* name;
        std::uint64_t frames;
        const char* const* comments;
        std::uint32_t count;
        const unsigned char* picture;
        std::uint32_t width;
        std::uint32_t height;
        bool inMissingFolder;
    } cases[] = {
        {"no comments", 100, kComments, 0, nullptr, 0, 0, false},
        {"comments array absent", 100, nullptr, 3, nullptr, 0, 0, false},
        {"zero frames", 0, kComments, 3, nullptr, 0, 0, false},
        {"absent entry before the count", 100, withHole, 3, nullptr, 0, 0, false},
        {"picture width 0", 100, kComments, 3, png, 0, 10, false},
        {"picture height 0", 100, kComments, 3, png, 10, 0, false},
        {"folder missing", 100, kComments, 3, nullptr, 0, 0, true},
    };
    for (const Case& c : cases) {
        const std::string file = c.inMissingFolder ? path("missing/out.flac") : path("out.flac");
        flac_track_encoder* handle = createCD(file.c_str(), c.frames, c.comments, c.count, c.picture,
                                                         c.picture ? sizeof png : 0, c.width, c.height);
        EXPECT_EQ(handle, nullptr) << c.name;
        EXPECT_FALSE(fs::exists(file)) << c.name;
        // Does nothing for the expected null, but releases the encoder if a case is wrongly
        // accepted.
        flac_track_encoder_free(handle);
    }
    EXPECT_EQ(createCD(nullptr, 100, kComments, 3, nullptr, 0, 0, 0), nullptr);
}

// Follows the announced count of 4 through accepted and refused writes: two frames are accepted,
// the refusals leave two open, and the last accepted write fills them.
TEST_F(CDFlacTest, WriteChecksRangeAndAnnouncedCount)
{
    const std::string file = path("out.flac");
    flac_track_encoder* handle = createDefault(file, 4);
    ASSERT_NE(handle, nullptr);
    EXPECT_STREQ(flac_track_encoder_error(handle), "FLAC__STREAM_ENCODER_OK");

    const std::int32_t extremes[] = {32767, -32768, 0, 1};
    // The first frame is valid and the second is not, so the whole call must be refused without
    // storing the good frame.
    const std::int32_t tooHigh[] = {0, 0, 32768, 0};
    const std::int32_t tooLow[] = {-32769, 0};
    EXPECT_TRUE(flac_track_encoder_write(handle, extremes, 2));
    EXPECT_FALSE(flac_track_encoder_write(handle, tooHigh, 2));
    EXPECT_FALSE(flac_track_encoder_write(handle, tooLow, 1));
    EXPECT_FALSE(flac_track_encoder_write(handle, extremes, 0));
    EXPECT_FALSE(flac_track_encoder_write(handle, nullptr, 1));

    // Only two frames remain announced: three is an over-announce.
    const std::int32_t three[] = {1, 2, 3, 4, 5, 6};
    EXPECT_FALSE(flac_track_encoder_write(handle, three, 3));
    // The refusals wrote nothing, so exactly the two remaining frames complete the track.
    EXPECT_TRUE(flac_track_encoder_write(handle, three, 2));
    EXPECT_TRUE(flac_track_encoder_finish(handle));

    // Once finished, the encoder refuses further writes and a second finish, but the handle must
    // still be freed.
    EXPECT_FALSE(flac_track_encoder_write(handle, three, 1));
    EXPECT_FALSE(flac_track_encoder_finish(handle));
    flac_track_encoder_free(handle);

    const Verified v = verify(file);
    EXPECT_TRUE(v.ok) << v.text;
    EXPECT_EQ(v.collected.samples, (std::vector<std::int32_t>{32767, -32768, 0, 1, 1, 2, 3, 4}));
}

// One frame of the announced 1001 is missing. Finish reports that by returning false, yet the file
// must be complete enough to verify with the 1000 frames it got.
TEST_F(CDFlacTest, ShortFinishFailsButClosesTheFile)
{
    const std::string file = path("short.flac");
    const auto pcm = makePCM(1000);
    flac_track_encoder* handle = createDefault(file, 1001);
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(flac_track_encoder_write(handle, pcm.data(), 1000));
    EXPECT_FALSE(flac_track_encoder_finish(handle));
    flac_track_encoder_free(handle);

    const Verified v = verify(file);
    EXPECT_TRUE(v.ok) << v.text;
    EXPECT_EQ(v.frames, 1000u);
}

// Free on an unfinished encoder has to complete the file, so the verifier counts the 5000 frames
// written and not the 10000 announced.
TEST_F(CDFlacTest, FreeFinishesAnAbandonedFileAndAcceptsNull)
{
    const std::string file = path("abandoned.flac");
    const auto pcm = makePCM(5000);
    flac_track_encoder* handle = createDefault(file, 10000);
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(flac_track_encoder_write(handle, pcm.data(), 5000));
    flac_track_encoder_free(handle);
    flac_track_encoder_free(nullptr);
    EXPECT_STREQ(flac_track_encoder_error(nullptr), "Encoder unavailable");
    EXPECT_EQ(verify(file).frames, 5000u);
}

TEST_F(CDFlacTest, PictureWithZeroLengthWritesOnlyTheCommentBlock)
{
    const unsigned char png[] = {0x89, 'P', 'N', 'G'};
    const std::string without = path("without.flac");
    const std::string with = path("with.flac");
    const auto pcm = makePCM(100);
    // The picture pointer is valid both times; only the length differs, so a length of 0 alone
    // must suppress the picture block.
    for (const auto& [file, length] : {std::pair{without, 0u}, std::pair{with, 4u}}) {
        flac_track_encoder* handle = createCD(file.c_str(), 100, kComments, 3, png, length, 1, 1);
        ASSERT_NE(handle, nullptr);
        ASSERT_TRUE(flac_track_encoder_write(handle, pcm.data(), 100));
        ASSERT_TRUE(flac_track_encoder_finish(handle));
        flac_track_encoder_free(handle);
    }
    if (runTool("command -v metaflac") != 0)
        GTEST_SKIP() << "metaflac not installed";
    // 256 is grep's exit code 1, meaning no match.
    EXPECT_EQ(runTool("metaflac --list --block-type=PICTURE '" + without + "' | grep -q PICTURE"), 256);
    EXPECT_EQ(runTool("metaflac --list --block-type=PICTURE '" + with + "' | grep -q 'MIME type: image/png'"), 0);
}

// Files in a format other than CD audio fail at their first block.
TEST_F(CDFlacTest, NonCDFormatsFailAtTheFirstBlock)
{
    const auto pcm = makePCM(8192);
    // Returns void because the ASSERT macros need it. A failed ASSERT leaves only the lambda, and
    // the test goes on with the next file.
    auto viaExportFormat = [&](const std::string& file, std::uint32_t rate, std::uint32_t bits) {
        flac_track_encoder* e = flac_track_encoder_create(file.c_str(), flac_track_format{rate, bits, 8192, 0},
                                                          nullptr, 0, flac_track_cover{});
        ASSERT_NE(e, nullptr);
        ASSERT_TRUE(flac_track_encoder_write(e, pcm.data(), 8192));
        ASSERT_TRUE(flac_track_encoder_finish(e));
        flac_track_encoder_free(e);
    };
    viaExportFormat(path("48k.flac"), 48000, 16);
    viaExportFormat(path("24bit.flac"), 44100, 24);
    {
        // The encoder functions above take two values per frame, so the mono file is made with
        // libFLAC directly. Its 8192 frames use just the first half of the pcm values.
        FLAC__StreamEncoder* e = FLAC__stream_encoder_new();
        ASSERT_NE(e, nullptr);
        FLAC__stream_encoder_set_channels(e, 1);
        FLAC__stream_encoder_set_bits_per_sample(e, 16);
        FLAC__stream_encoder_set_sample_rate(e, 44100);
        ASSERT_EQ(FLAC__stream_encoder_init_file(e, path("mono.flac").c_str(), nullptr, nullptr),
                  FLAC__STREAM_ENCODER_INIT_STATUS_OK);
        ASSERT_TRUE(FLAC__stream_encoder_process_interleaved(e, pcm.data(), 8192));
        ASSERT_TRUE(FLAC__stream_encoder_finish(e));
        FLAC__stream_encoder_delete(e);
    }
    for (const char* name : {"48k.flac", "24bit.flac", "mono.flac"}) {
        const Verified v = verify(path(name));
        EXPECT_FALSE(v.ok) << name;
        EXPECT_EQ(v.frames, 0u) << name;
        // The format is checked before the sink is called, so no sample in a wrong format reaches
        // the caller.
        EXPECT_EQ(v.collected.calls, 0) << name;
        EXPECT_EQ(v.text, "FLAC__STREAM_DECODER_ABORTED") << name;
    }
}

TEST_F(CDFlacTest, FlippedStreamInfoMD5FailsTheCheck)
{
    const auto pcm = makePCM(20000);
    const std::string file = path("md5.flac");
    ASSERT_TRUE(writeWhole(file, pcm));
    {
        // "fLaC", the 4-byte block header, then STREAMINFO whose MD5 starts at byte 18.
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        // Lands on byte 26. Flipping one bit is sure to change the stored checksum and leaves the
        // audio untouched, so all 20000 frames decode and the mismatch shows only at the end.
        f.seekg(4 + 4 + 18);
        char byte = 0;
        f.read(&byte, 1);
        byte = static_cast<char>(byte ^ 0x01);
        // The read moved the position on by one, and a file stream needs a seek between reading
        // and writing.
        f.seekp(4 + 4 + 18);
        f.write(&byte, 1);
    }
    const Verified v = verify(file);
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(v.text, "FLAC stream MD5 verification failed");
    EXPECT_EQ(v.frames, 20000u);
}

TEST_F(CDFlacTest, CorruptAudioReportsTheDecoderStateNotTheMD5Text)
{
    const auto pcm = makePCM(44100);
    const std::string file = path("corrupt.flac");
    ASSERT_TRUE(writeWhole(file, pcm));
    {
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(0, std::ios::end);
        const auto middle = static_cast<std::streamoff>(f.tellg()) / 2;
        char bytes[16];
        f.seekg(middle);
        f.read(bytes, sizeof bytes);
        // Inverting every bit guarantees that all 16 bytes differ from before.
        for (char& b : bytes)
            b = static_cast<char>(~b);
        f.seekp(middle);
        f.write(bytes, sizeof bytes);
    }
    const Verified v = verify(file);
    EXPECT_FALSE(v.ok);
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix. The decoder's own state must take precedence over the MD5 message.
    EXPECT_EQ(v.text.rfind("FLAC__STREAM_DECODER_", 0), 0u) << v.text;
}

// The refused second block must not be counted: the reported frames have to equal those the sink
// stored, and stay below the full 20000.
TEST_F(CDFlacTest, SinkRefusalStopsTheDecodeAndCountsOnlyAcceptedBlocks)
{
    const auto pcm = makePCM(20000);
    const std::string file = path("refuse.flac");
    ASSERT_TRUE(writeWhole(file, pcm));
    const Verified v = verify(file, 1);
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(v.collected.calls, 1);
    EXPECT_EQ(v.frames, v.collected.samples.size() / 2);
    EXPECT_LT(v.frames, 20000u);
    EXPECT_EQ(v.text, "FLAC__STREAM_DECODER_ABORTED");
}

TEST_F(CDFlacTest, VerifyRefusesMissingArgumentsAndReportsAMissingFile)
{
    Collected c;
    // A marker value: calls refused for their arguments must leave it at 7, while a real attempt
    // to open the file resets it to 0.
    std::uint64_t frames = 7;
    char text[8] = "unset";
    EXPECT_FALSE(cd_flac_verify_file(path("x.flac").c_str(), collect, &c, &frames, text, 0));
    EXPECT_FALSE(cd_flac_verify_file(path("x.flac").c_str(), nullptr, &c, &frames, text, sizeof text));
    EXPECT_EQ(frames, 7u);

    // A missing file fails with the decoder's text, cut to the buffer.
    EXPECT_FALSE(cd_flac_verify_file(path("x.flac").c_str(), collect, &c, &frames, text, sizeof text));
    EXPECT_EQ(frames, 0u);
    EXPECT_EQ(std::string(text).size(), sizeof text - 1);
    // Seven characters and the terminator fit the 8-byte buffer, so the text ends up as "FLAC__S".
    EXPECT_EQ(std::string(text), std::string("FLAC__STREAM_DECODER_").substr(0, sizeof text - 1));
}
