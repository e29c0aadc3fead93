#include "monitoring/monitoring_engine.h"
#include "platform/audio_io_converter.h"
#include "platform/virtual/virtual_audio_io.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace quorvel;
using namespace quorvel::audio;

namespace {

constexpr double kPeriod = 4801.0;  // frames of the quadrature test signal

// Follows the input frame position carried by the quadrature signal through
// the output: each output frame must advance it by the conversion ratio,
// without a jump (dropped frames) or a step back (repeated frames).
struct ContentChecker {
    double expectedStep = 1.0;
    bool started = false;
    double lastPhase = 0.0;
    std::uint64_t frames = 0, checked = 0, badSteps = 0, quiet = 0;
    double worstStepError = 0.0;
    double settleFrames = 0.0;

    void add(const float* l, const float* r, std::uint32_t n)
    {
        for (std::uint32_t i = 0; i < n; ++i, ++frames) {
            const double amplitude = std::hypot(double(l[i]), double(r[i]));
            if (double(frames) < settleFrames)
                continue;
            if (std::abs(amplitude - 0.5) > 0.01) {
                ++quiet;
                started = false;
                continue;
            }
            const double phase = std::atan2(double(l[i]), double(r[i]));
            if (started) {
                double d = phase - lastPhase;
                d -= 2 * std::numbers::pi * std::round(d / (2 * std::numbers::pi));
                const double step = d * kPeriod / (2 * std::numbers::pi);
                const double error = std::abs(step - expectedStep);
                worstStepError = std::max(worstStepError, error);
                if (error > 0.01)
                    ++badSteps;
                ++checked;
            }
            lastPhase = phase;
            started = true;
        }
    }
};

struct DriftCase {
    double inRate, outRate;
    std::uint32_t inBlock, outBlock;
};

class MonitoringEngineDrift : public ::testing::TestWithParam<DriftCase> {};

} // namespace

// Ten simulated minutes with the input clock 150 ppm fast and the output
// 150 ppm slow.
TEST_P(MonitoringEngineDrift, TenMinutesWithoutLossAndTheRateSettlesOnTheDrift)
{
    const DriftCase k = GetParam();
    VirtualAudioSystem system;
    system.addInputDevice(VirtualInputDevice{1, k.inRate, +150, 2, k.inBlock, quadratureSignal(kPeriod)});
    system.addOutputDevice(VirtualOutputDevice{100, k.outRate, -150, k.outBlock, 0});
    // The cheapest sinc filter keeps ten minutes within seconds; drift and
    // frame accounting do not depend on the filter.
    system.setConverterQualityCap(0);
    ContentChecker checker;
    checker.expectedStep = k.inRate / k.outRate;
    checker.settleFrames = 2.0 * k.outRate;  // priming and fade-in
    system.setOutputTap([&](const float* l, const float* r, std::uint32_t n) { checker.add(l, r, n); });

    MonitoringConfiguration c;
    c.inputDeviceID = 1;
    c.channelPair = AudioChannelPair{0, 1, "Input 1", "Input 2"};
    c.inputSampleRate = k.inRate;
    c.inputBufferFrameSize = k.inBlock;
    c.outputDeviceID = 100;
    c.outputSampleRate = k.outRate;
    c.outputBufferFrameSize = k.outBlock;
    MonitoringEngine engine(system);
    engine.start(c, false);

    const double trueDriftPPM = ((1 + 150e-6) / (1 - 150e-6) - 1) * 1e6;
    std::int64_t worstFillError = 0;
    double ppmSum = 0;
    int ppmCount = 0;
    for (int tenth = 1; tenth <= 6000; ++tenth) {
        system.advance(0.1);
        const auto s = engine.snapshot();
        ASSERT_TRUE(s);
        ASSERT_FALSE(s->runtimeFailure);
        if (tenth > 20) {
            const auto error = std::int64_t(s->diagnostics.bufferedFrames) - std::int64_t(s->diagnostics.targetBufferedFrames);
            worstFillError = std::max(worstFillError, std::abs(error));
        }
        // The block phases of the two clocks beat slowly (tens of seconds),
        // so the rate is judged by its mean over the last five minutes.
        if (tenth > 3000) {
            ppmSum += s->diagnostics.rateCorrectionPPM;
            ++ppmCount;
        }
        if (tenth % 600 == 0) {
            EXPECT_EQ(s->diagnostics.underruns, 0u) << "at " << tenth / 10 << " s";
            EXPECT_EQ(s->diagnostics.overruns, 0u) << "at " << tenth / 10 << " s";
        }
    }
    const auto target = double(MonitoringEngine::sizeRoute(c).targetFrames);
    // Proportional steering holds 300 ppm with the fill 3 % above the target;
    // on top of that the fill moves by an input block and the converter's pulls.
    EXPECT_LT(double(worstFillError), 0.05 * target + k.inBlock + 2.0 * SampleRateConverter::kPullFrames);
    EXPECT_NEAR(ppmSum / ppmCount, trueDriftPPM, 15.0);
    EXPECT_EQ(checker.badSteps, 0u) << "worst step error " << checker.worstStepError;
    EXPECT_EQ(checker.quiet, 0u);
    EXPECT_GT(double(checker.checked), 597.0 * k.outRate);
    engine.stop();
}

INSTANTIATE_TEST_SUITE_P(Routes, MonitoringEngineDrift,
    ::testing::Values(DriftCase{48000, 48000, 512, 512}, DriftCase{44100, 48000, 441, 512},
        DriftCase{96000, 48000, 1024, 256}),
    [](const auto& info) {
        return std::to_string(int(info.param.inRate)) + "to" + std::to_string(int(info.param.outRate));
    });

TEST(MonitoringEngineDriftBestQuality, FullQualityFilterKeepsTheSignalInOrder)
{
    VirtualAudioSystem system;
    system.addInputDevice(VirtualInputDevice{1, 44100, +150, 2, 441, quadratureSignal(kPeriod)});
    system.addOutputDevice(VirtualOutputDevice{100, 48000, -150, 512, 0});
    ContentChecker checker;
    checker.expectedStep = 44100.0 / 48000.0;
    checker.settleFrames = 2.0 * 48000;
    system.setOutputTap([&](const float* l, const float* r, std::uint32_t n) { checker.add(l, r, n); });
    MonitoringConfiguration c;
    c.inputDeviceID = 1;
    c.channelPair = AudioChannelPair{0, 1, "Input 1", "Input 2"};
    c.inputSampleRate = 44100;
    c.inputBufferFrameSize = 441;
    c.outputDeviceID = 100;
    c.outputSampleRate = 48000;
    c.outputBufferFrameSize = 512;
    MonitoringEngine engine(system);
    engine.start(c, false);
    EXPECT_EQ(system.lastConverterQuality(), AudioRateConverter::kMaxQuality);
    system.advance(20.0);
    const auto s = engine.snapshot();
    EXPECT_EQ(s->diagnostics.underruns, 0u);
    EXPECT_EQ(s->diagnostics.overruns, 0u);
    EXPECT_EQ(checker.badSteps, 0u) << checker.worstStepError;
    EXPECT_EQ(checker.quiet, 0u);
    EXPECT_GT(checker.checked, 17u * 48000u);
}
