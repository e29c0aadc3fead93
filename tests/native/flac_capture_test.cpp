/*
 * Encodes generated stereo samples through the flac_track_encoder functions, then reads the files
 * back with decodeFlac and, where metaflac is installed, compares the stored tags and picture as
 * well. The normal call order is create, one or more writes, finish, free; free also takes a null
 * handle or an encoder that was never finished. A frame is one left and right pair, so n frames
 * are 2n interleaved values. The refusal tests expect a null handle from create, and for bad
 * rates, incomplete covers and empty tracks also that no file appears.
 */
#include "native/flac_track_encoder.h"

// This program's include path has no tests folder: reach the shared header relatively.
#include "support/flac_decoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace quorvel;

namespace {

// Gives each test its own directory, named from the process id and the test name, so tests running
// in parallel processes do not touch each other's files.
class CaptureFlacTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path()
            / ("quorvel-captureflac-" + std::to_string(::getpid()) + "-" + info->name());
        // A directory left by an earlier process with the same id would make the "no file was
        // created" checks fail, so it is cleared first. Removing a path that does not exist is not
        // an error.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    // Runs even when an ASSERT ends the test body early, so no files stay behind.
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

using test::DecodedFlac;
using test::decodeFlac;

// Takes everything as plain arguments so that a test can spoil one value and keep the rest valid.
// The picture length is passed on even when png is null.
flac_track_encoder* createTrack(const std::string& file, std::uint32_t rate, std::uint32_t bits,
                                std::uint64_t frames, const char* const* comments, std::uint32_t count,
                                const unsigned char* png, std::uint32_t length, std::uint32_t width,
                                std::uint32_t height)
{
    return flac_track_encoder_create(file.c_str(), flac_track_format{rate, bits, frames, 0}, comments, count,
                                     flac_track_cover{png, length, width, height});
}

// Returns what the command printed to standard output. Neither the exit status nor standard error
// reaches the caller, and the result is also empty when the pipe cannot be opened.
std::string run(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 512> buffer{};
        while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr)
            out += buffer.data();
        ::pclose(pipe);
    }
    return out;
}

// Lets tests leave out the metadata checks on machines without the tool; the checks made through
// decodeFlac still run there.
bool haveMetaflac()
{
    return std::system("command -v metaflac >/dev/null 2>&1") == 0;
}

// Builds a sine at half of full scale with noise on top, the same for every call with the same
// arguments. At least one frame is needed, because the first and last frames are overwritten with
// the extremes.
std::vector<std::int32_t> makeSamples(std::uint32_t frames, std::uint32_t bits)
{
    // Worked out in 64 bits because at depth 32 the shift gives 2147483648, which does not fit a
    // 32-bit signed integer.
    const std::int64_t max = (std::int64_t{1} << (bits - 1)) - 1;
    const std::int64_t min = -(std::int64_t{1} << (bits - 1));
    std::vector<std::int32_t> samples(2 * static_cast<std::size_t>(frames));
    std::uint64_t state = 7;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const double wave = std::sin(static_cast<double>(i) * 0.01) * 0.5;
        const auto noise = static_cast<std::int64_t>(state >> 40) - (1 << 23);
        // The noise starts as a signed 24-bit value and is scaled to about a sixteenth of full
        // scale. At 16 bits it is shifted by 12, giving -2048 to 2047; at 24 bits by 4; at 32 bits
        // by 4 and then multiplied by 256.
        const std::int64_t value = static_cast<std::int64_t>(wave * static_cast<double>(max))
            + (noise >> (bits < 24 ? 24 - bits + 4 : 4)) * (bits > 24 ? 256 : 1);
        samples[i] = static_cast<std::int32_t>(std::clamp(value, min, max));
    }
    // The first frame holds maximum then minimum and the last one the reverse, so both channels
    // carry both limits of the depth.
    samples[0] = static_cast<std::int32_t>(max);
    samples[1] = static_cast<std::int32_t>(min);
    samples[samples.size() - 2] = static_cast<std::int32_t>(min);
    samples[samples.size() - 1] = static_cast<std::int32_t>(max);
    return samples;
}

} // namespace

// Pairs each depth with a different rate and compares the decoded samples value by value, so a
// lossy conversion at one depth shows up under its own trace.
TEST_F(CaptureFlacTest, DepthsRoundTripExactlyWithCommentsInOrder)
{
    const unsigned char png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 1, 2, 3};
    const char* const comments[] = {"TITLE=Zed", "ARTIST=AC/DC", "ALBUM=Ünïcode", "TRACKNUMBER=2", "GENRE=Rock"};
    struct Case {
        std::uint32_t bits;
        std::uint32_t rate;
        bool cover;
    } cases[] = {{16, 44100, false}, {24, 96000, true}, {32, 192000, true}};

    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        const std::uint32_t frames = 20000;
        const auto samples = makeSamples(frames, c.bits);
        const std::string file = path("track-" + std::to_string(c.bits) + ".flac");
        // Without a cover the pointer is null while the length is still 11, so this case also
        // shows that a null pointer alone means no picture.
        flac_track_encoder* e =
            createTrack(file, c.rate, c.bits, frames, comments, 5, c.cover ? png : nullptr, sizeof png, 600, 400);
        ASSERT_NE(e, nullptr);
        ASSERT_TRUE(flac_track_encoder_write(e, samples.data(), 12345));
        // The second write continues at value 24690, two values for each of the 12345 frames
        // already written, and supplies the other 7655 frames.
        ASSERT_TRUE(flac_track_encoder_write(e, samples.data() + 2 * 12345, frames - 12345));
        ASSERT_TRUE(flac_track_encoder_finish(e));
        flac_track_encoder_free(e);

        const DecodedFlac d = decodeFlac(file);
        EXPECT_TRUE(d.ok);
        EXPECT_EQ(d.channels, 2u);
        EXPECT_EQ(d.bits, c.bits);
        EXPECT_EQ(d.rate, c.rate);
        EXPECT_EQ(d.totalSamples, frames);
        EXPECT_EQ(d.samples, samples);

        if (!haveMetaflac())
            continue;
        // Without --no-utf8-convert, metaflac would convert the tags to the locale's character
        // set, and the comparison of "Ünïcode" would depend on the machine.
        EXPECT_EQ(run("metaflac --no-utf8-convert --export-tags-to=- '" + file + "'"),
                  "TITLE=Zed\nARTIST=AC/DC\nALBUM=Ünïcode\nTRACKNUMBER=2\nGENRE=Rock\n");
        const std::string pictures = run("metaflac --list --block-type=PICTURE '" + file + "'");
        if (c.cover) {
            EXPECT_NE(pictures.find("type: 3 (Cover (front))"), std::string::npos) << pictures;
            EXPECT_NE(pictures.find("MIME type: image/png"), std::string::npos);
            // The 11 picture bytes carry no image header, so 600 and 400 can only come from the
            // arguments given to create.
            EXPECT_NE(pictures.find("width: 600"), std::string::npos);
            EXPECT_NE(pictures.find("height: 400"), std::string::npos);
            EXPECT_NE(pictures.find("depth: 32"), std::string::npos);
            EXPECT_NE(pictures.find("data length: 11"), std::string::npos);
        } else {
            EXPECT_EQ(pictures, "");
        }
    }
}

// Both cases pass a length of 0, once with a null pointer and once with a real one. The comment
// block must be there with zero entries, and no picture block may appear.
TEST_F(CaptureFlacTest, NoCoverOrNoCommentsStillWritesAnEmptyCommentBlock)
{
    const unsigned char png[] = {1, 2, 3};
    const auto samples = makeSamples(100, 16);
    const std::string nullCover = path("null.flac");
    const std::string zeroLength = path("zero.flac");
    // The cast on nullptr gives both pairs the same type, which the braced list in a range-for
    // requires.
    for (const auto& [file, bytes] : {std::pair{nullCover, static_cast<const unsigned char*>(nullptr)},
                                      std::pair{zeroLength, static_cast<const unsigned char*>(png)}}) {
        flac_track_encoder* e = createTrack(file, 44100, 16, 100, nullptr, 0, bytes, 0, 10, 10);
        ASSERT_NE(e, nullptr);
        ASSERT_TRUE(flac_track_encoder_write(e, samples.data(), 100));
        ASSERT_TRUE(flac_track_encoder_finish(e));
        flac_track_encoder_free(e);
        EXPECT_TRUE(decodeFlac(file).ok);
        if (haveMetaflac()) {
            const std::string list = run("metaflac --list '" + file + "'");
            EXPECT_NE(list.find("type: 4 (VORBIS_COMMENT)"), std::string::npos) << list;
            EXPECT_NE(list.find("comments: 0"), std::string::npos);
            EXPECT_EQ(list.find("PICTURE"), std::string::npos);
        }
    }
}

// Whole rates up to 65535 pass as they are; above that only multiples of 10 up to 655350 do. So
// 88200 is accepted, while 88201 and 705600 are refused.
TEST_F(CaptureFlacTest, UnsupportedRatesAreRefusedBeforeAnythingIsCreated)
{
    // NaN, infinity and 1e30 have no integer equivalent, and converting them in C++ is undefined,
    // so they must be refused while still a double.
    for (double rate : {0.0, -44100.0, 0.5, 65537.0, 88201.0, 705600.0, 1048575.0, 1048576.0, 4.0e9, 1.0e30, std::nan(""),
                        std::numeric_limits<double>::infinity()}) {
        const char* problem = flac_track_sample_rate_problem(rate);
        // Must be an ASSERT, since the next line builds a string from the pointer.
        ASSERT_NE(problem, nullptr) << rate;
        EXPECT_NE(std::string(problem).find("sample rate"), std::string::npos);
    }
    // Fractions count as if dropped: 88200.5 passes like 88200 and 655350.9 like 655350, whereas
    // 0.5 above is refused like 0.
    for (double rate : {1.0, 44100.0, 65535.0, 88200.0, 88200.5, 192000.0, 655350.0, 655350.9})
        EXPECT_EQ(flac_track_sample_rate_problem(rate), nullptr) << rate;

    const char* const comments[] = {"TITLE=x"};
    for (std::uint32_t rate : {0u, 88201u, 1048576u, 4000000000u}) {
        const std::string file = path("rate-" + std::to_string(rate) + ".flac");
        EXPECT_EQ(createTrack(file, rate, 24, 10, comments, 1, nullptr, 0, 0, 0), nullptr);
        EXPECT_FALSE(fs::exists(file));
    }
}

TEST_F(CaptureFlacTest, FailuresLeaveNothingBehindAndNullIsSafe)
{
    const char* const comments[] = {"TITLE=x"};
    const std::string missing = path("no-such-folder/out.flac");
    EXPECT_EQ(createTrack(missing, 44100, 16, 10, comments, 1, nullptr, 0, 0, 0), nullptr);
    EXPECT_EQ(createTrack(path("bits.flac"), 44100, 33, 10, comments, 1, nullptr, 0, 0, 0), nullptr);
    EXPECT_FALSE(flac_track_encoder_write(nullptr, nullptr, 0));
    EXPECT_FALSE(flac_track_encoder_finish(nullptr));
    flac_track_encoder_free(nullptr);

    // Given up early: free finishes and closes the file with what was written.
    const auto samples = makeSamples(5000, 16);
    const std::string file = path("partial.flac");
    flac_track_encoder* e = createTrack(file, 44100, 16, 10000, comments, 1, nullptr, 0, 0, 0);
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(flac_track_encoder_write(e, samples.data(), 5000));
    flac_track_encoder_free(e);
    const DecodedFlac d = decodeFlac(file);
    // Keeps std::equal within bounds: it walks the whole decoded range and would read past the
    // 10000 source values if more came back.
    ASSERT_LE(d.samples.size(), samples.size());
    EXPECT_TRUE(std::equal(d.samples.begin(), d.samples.end(), samples.begin()));
}

// Each depth has its own sample range; a refused write leaves the stream as it was.
TEST_F(CaptureFlacTest, WritesKeepToTheDepthAndTheAnnouncedFrames)
{
    struct Case {
        std::uint32_t bits;
        // The largest positive value of the depth; the smallest is -largest - 1. Depth 32 cannot
        // be listed, because largest + 1 would overflow the 32-bit sample type.
        std::int32_t largest;
    } cases[] = {{16, 32767}, {20, 524287}, {24, 8388607}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        const std::string file = path("range-" + std::to_string(c.bits) + ".flac");
        flac_track_encoder* e = createTrack(file, 48000, c.bits, 3, nullptr, 0, nullptr, 0, 0, 0);
        ASSERT_NE(e, nullptr);
        const std::int32_t extremes[] = {c.largest, -c.largest - 1};
        // The bad value sits in the second channel here and in the first channel in tooLow, so a
        // check of just one channel would be noticed.
        const std::int32_t tooHigh[] = {0, c.largest + 1};
        const std::int32_t tooLow[] = {-c.largest - 2, 0};
        const std::int32_t two[] = {1, 2, 3, 4};
        // Refused frames must not use up the announced three: after both refusals, one frame and
        // then two more still fit.
        EXPECT_FALSE(flac_track_encoder_write(e, tooHigh, 1));
        EXPECT_FALSE(flac_track_encoder_write(e, tooLow, 1));
        EXPECT_TRUE(flac_track_encoder_write(e, extremes, 1));
        EXPECT_FALSE(flac_track_encoder_write(e, two, 3)); // one more than remains announced
        EXPECT_TRUE(flac_track_encoder_write(e, two, 2));
        EXPECT_TRUE(flac_track_encoder_finish(e));
        flac_track_encoder_free(e);

        const DecodedFlac d = decodeFlac(file);
        EXPECT_TRUE(d.ok);
        EXPECT_EQ(d.bits, c.bits);
        EXPECT_EQ(d.samples, (std::vector<std::int32_t>{c.largest, -c.largest - 1, 1, 2, 3, 4}));
    }
}

// Every case has a single zero among otherwise valid arguments, so the refusal can be tied to that
// value.
TEST_F(CaptureFlacTest, ACoverWithoutASizeOrAnEmptyTrackIsRefused)
{
    const unsigned char png[] = {0x89, 'P', 'N', 'G'};
    const char* const comments[] = {"TITLE=x"};
    struct Case {
        const char* name;
        std::uint64_t frames;
        std::uint32_t width;
        std::uint32_t height;
    } cases[] = {{"no width", 10, 0, 10}, {"no height", 10, 10, 0}, {"no frames", 0, 10, 10}};
    for (const Case& c : cases) {
        // The cases can share one name because none of them may leave a file.
        const std::string file = path("refused.flac");
        EXPECT_EQ(createTrack(file, 96000, 24, c.frames, comments, 1, png, sizeof png, c.width, c.height), nullptr)
            << c.name;
        EXPECT_FALSE(fs::exists(file)) << c.name;
    }
}
