/*
 * Checks a pulling stereo sample-rate converter against a constant-level source, and a simulated
 * clock against two streams of slightly different rates. Rendering output makes the converter call
 * the source back; the source counts the frames it hands over and can be told to fail. The tests
 * compare that count with the rate arithmetic and check which settings, sizes and states are
 * refused.
 */
#include "platform/audio_io_converter.h"
#include "platform/core_audio_failure.h"
#include "platform/virtual/sim_clock.h"

#include <gtest/gtest.h>

#include <samplerate.h>

#include <cmath>
#include <vector>

using namespace quorvel;
using namespace quorvel::audio;

namespace {

struct Source {
    std::uint64_t pulled = 0;
    Status fail = kNoErr;
    static Status render(void* self, RenderFlags&, std::uint32_t n, AudioBufferList& io)
    {
        auto* s = static_cast<Source*>(self);
        // A failing pull returns before it writes or counts, so pulled holds just the frames
        // delivered.
        if (s->fail != kNoErr)
            return s->fail;
        for (std::uint32_t c = 0; c < 2; ++c) {
            auto* out = static_cast<float*>(io.buffers[c].data);
            for (std::uint32_t i = 0; i < n; ++i)
                out[i] = 0.25f;
        }
        s->pulled += n;
        return kNoErr;
    }
};

struct Converter {
    SampleRateConverter unit;
    Source source;
    std::vector<float> left = std::vector<float>(512), right = std::vector<float>(512);

    // Formats go in before initialize, because a format change afterwards is refused. The callback
    // is given the address of source, so a Converter must stay where it was built.
    Converter(double in, double out, std::uint32_t quality = 0)
    {
        EXPECT_EQ(unit.setMaximumFramesPerSlice(512), kNoErr);
        EXPECT_EQ(unit.setRenderQuality(quality), kNoErr);
        EXPECT_EQ(unit.setInputFormat(stereoFloat(in)), kNoErr);
        EXPECT_EQ(unit.setOutputFormat(stereoFloat(out)), kNoErr);
        EXPECT_EQ(unit.setInputCallback(&Source::render, &source), kNoErr);
        EXPECT_EQ(unit.initialize(), kNoErr);
    }
    Status render(std::uint32_t n = 512)
    {
        AudioBufferList io;
        io.count = 2;
        // Sizes are in bytes, 4 to a float. A request above 512 describes more than the vectors
        // hold, so it has to be refused before anything is written.
        io.buffers[0] = {left.data(), n * 4};
        io.buffers[1] = {right.data(), n * 4};
        RenderFlags flags;
        return unit.render(flags, n, io);
    }
};

} // namespace

TEST(SampleRateConverter, PlaybackRateScalesTheInputConsumed)
{
    struct Case {
        double in, out;
        float rate;
    };
    for (const Case k : {Case{48000, 48000, 1.001f}, Case{44100, 48000, 1.0f}, Case{96000, 48000, 0.999f},
             Case{192000, 48000, 1.0f}}) {
        for (const std::uint32_t quality : {0u, AudioRateConverter::kMaxQuality}) {
            SCOPED_TRACE(testing::Message() << k.in << " quality " << quality);
            Converter c(k.in, k.out, quality);
            ASSERT_EQ(c.unit.setPlaybackRate(k.rate), kNoErr);
            const std::uint64_t outFrames = 512 * 2000;
            for (int i = 0; i < 2000; ++i)
                ASSERT_EQ(c.render(), kNoErr);
            // 1,024,000 frames out from 44100 to 48000 take 940,800 frames in; at equal rates with
            // playback rate 1.001 they take about 1,025,024.
            const double expected = double(outFrames) * k.in * double(k.rate) / k.out;
            // Up to one pull ahead, plus the filters' look-ahead (under 3.5 ms of input).
            EXPECT_NEAR(double(c.source.pulled), expected, 2.0 * SampleRateConverter::kPullFrames + 0.0035 * k.in);
            // The last sample of the last block is long past the filter's start, so a constant
            // input must come out at its own level.
            EXPECT_NEAR(c.left[511], 0.25f, 1e-3f);
        }
    }
}

TEST(SampleRateConverter, RefusesWhatItCannotDoAndPassesOnPullFailures)
{
    SampleRateConverter unit;
    EXPECT_EQ(unit.setInputFormat(StreamFormat{48000, 1, SampleFormat::Float32}), kUnsupportedFormatStatus);
    EXPECT_EQ(unit.setOutputFormat(StreamFormat{48000, 2, SampleFormat::Int32}), kUnsupportedFormatStatus);
    EXPECT_EQ(unit.setInputFormat(stereoFloat(std::nan(""))), kUnsupportedFormatStatus);
    EXPECT_EQ(unit.setRenderQuality(128), kParamErr);
    EXPECT_EQ(unit.setPlaybackRate(0.0f), kParamErr);
    EXPECT_EQ(unit.initialize(), kUnsupportedFormatStatus);

    for (const std::uint32_t quality : {0u, AudioRateConverter::kMaxQuality}) {
        SCOPED_TRACE(quality);
        Converter c(44100, 48000, quality);
        EXPECT_EQ(c.unit.setInputFormat(stereoFloat(48000)), kInvalidProperty);  // only before initialize
        EXPECT_EQ(c.render(513), kParamErr);  // above the maximum frames per slice
        // An arbitrary status from the source must come back unchanged, and the next render must
        // work again without a new initialize.
        c.source.fail = -7;
        EXPECT_EQ(c.render(), -7);
        c.source.fail = kNoErr;
        EXPECT_EQ(c.render(), kNoErr);
        EXPECT_EQ(c.unit.uninitialize(), kNoErr);
        EXPECT_EQ(c.render(), kUninitialized);
    }

    EXPECT_EQ(SampleRateConverter::converterTypeForQuality(AudioRateConverter::kMaxQuality), SRC_SINC_BEST_QUALITY);
    EXPECT_EQ(SampleRateConverter::converterTypeForQuality(64), SRC_SINC_MEDIUM_QUALITY);
    EXPECT_EQ(SampleRateConverter::converterTypeForQuality(0), SRC_SINC_FASTEST);
}

TEST(SimClock, FiresEachStreamAtItsOwnRateInTimeOrder)
{
    SimClock clock;
    std::vector<std::pair<int, double>> events;
    // 150 parts per million either way gives 48007.2 and 47992.8 Hz.
    const double fast = 48000 * (1 + 150e-6), slow = 48000 * (1 - 150e-6);
    const int a = clock.add(fast, 512, [&] { events.emplace_back(0, clock.now()); });
    clock.add(slow, 512, [&] { events.emplace_back(1, clock.now()); });
    clock.advance(100.0);
    std::uint64_t counts[2] = {0, 0};
    for (std::size_t i = 0; i < events.size(); ++i) {
        ++counts[events[i].first];
        if (i > 0) {
            EXPECT_LE(events[i - 1].second, events[i].second);
        }
    }
    // A stream first fires after one whole period, not at time zero, so the count rounds down:
    // 4,800,720 / 512 is 9376.4, which gives 9376 firings; the slow stream gives 9373.
    EXPECT_EQ(counts[0], std::uint64_t(std::floor(100.0 * fast / 512)));
    EXPECT_EQ(counts[1], std::uint64_t(std::floor(100.0 * slow / 512)));
    EXPECT_DOUBLE_EQ(clock.now(), 100.0);

    clock.remove(a);
    events.clear();
    clock.advance(1.0);
    for (const auto& e : events)
        EXPECT_EQ(e.first, 1);
}
