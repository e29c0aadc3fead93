#include "monitoring/monitoring_engine.h"
#include "platform/virtual/virtual_audio_io.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <thread>

using namespace quorvel;
using namespace quorvel::audio;

namespace {

MonitoringConfiguration route(double inRate = 48000, double outRate = 48000, std::uint32_t inBuffer = 512,
    std::uint32_t outBuffer = 512)
{
    MonitoringConfiguration c;
    c.inputDeviceID = 1;
    c.channelPair = AudioChannelPair{0, 1, "Input 1", "Input 2"};
    c.inputSampleRate = inRate;
    c.inputBufferFrameSize = inBuffer;
    c.outputDeviceID = 100;
    c.outputSampleRate = outRate;
    c.outputBufferFrameSize = outBuffer;
    return c;
}

struct World {
    VirtualAudioSystem system;
    MonitoringEngine engine{system};

    explicit World(double inRate = 48000, double outRate = 48000, double inPpm = 0, double outPpm = 0,
        std::uint32_t inBlock = 512, std::uint32_t outBlock = 512)
    {
        system.addInputDevice(VirtualInputDevice{1, inRate, inPpm, 4, inBlock, quadratureSignal()});
        system.addOutputDevice(VirtualOutputDevice{100, outRate, outPpm, outBlock, 48000 * 20});
    }
    void expectClosed() const
    {
        EXPECT_FALSE(engine.isRunning());
        EXPECT_EQ(engine.ring(), nullptr);
        EXPECT_FALSE(engine.configuration().has_value());
        EXPECT_FALSE(const_cast<MonitoringEngine&>(engine).snapshot().has_value());
        EXPECT_EQ(system.liveUnits(), 0);
        EXPECT_EQ(system.runningUnits(), 0);
    }
};

CoreAudioFailure startFailure(MonitoringEngine& engine, const MonitoringConfiguration& c)
{
    try {
        engine.start(c, false);
    } catch (const CoreAudioFailure& f) {
        return f;
    }
    ADD_FAILURE() << "start did not fail";
    return CoreAudioFailure("", 0);
}

float envelope(float l, float r) { return std::sqrt(l * l + r * r); }

// An input unit that reports larger blocks than the ones asked for, as a driver may.
class LargeBlockInput final : public AudioInputUnit {
public:
    LargeBlockInput(std::unique_ptr<AudioInputUnit> inner, std::uint32_t reported)
        : inner_(std::move(inner)), reported_(reported) {}
    Status setDevice(DeviceId device) override { return inner_->setDevice(device); }
    Status setChannelMap(std::int64_t left, std::int64_t right) override { return inner_->setChannelMap(left, right); }
    Status setMaximumFramesPerSlice(std::uint32_t frames) override { return inner_->setMaximumFramesPerSlice(frames); }
    Status maximumFramesPerSlice(std::uint32_t& frames) const override
    {
        const Status status = inner_->maximumFramesPerSlice(frames);
        frames = reported_;
        return status;
    }
    Status setStreamFormat(const StreamFormat& format) override { return inner_->setStreamFormat(format); }
    Status streamFormat(StreamFormat& format) const override { return inner_->streamFormat(format); }
    Status setInputCallback(InputCallback callback, void* context) override
    {
        return inner_->setInputCallback(callback, context);
    }
    Status initialize() override { return inner_->initialize(); }
    Status start() override { return inner_->start(); }
    Status stop() override { return inner_->stop(); }
    Status uninitialize() override { return inner_->uninitialize(); }
    Status render(std::uint32_t frames, AudioBufferList& into) override { return inner_->render(frames, into); }

private:
    std::unique_ptr<AudioInputUnit> inner_;
    std::uint32_t reported_;
};

// The virtual system, with input units that report `reported` frames per slice.
class LargeBlockSystem final : public AudioSystem {
public:
    LargeBlockSystem(VirtualAudioSystem& inner, std::uint32_t reported) : inner_(inner), reported_(reported) {}
    bool hasComponent(UnitKind kind) const override { return inner_.hasComponent(kind); }
    Status makeInputUnit(std::unique_ptr<AudioInputUnit>& unit) override
    {
        std::unique_ptr<AudioInputUnit> made;
        const Status status = inner_.makeInputUnit(made);
        if (made)
            unit = std::make_unique<LargeBlockInput>(std::move(made), reported_);
        return status;
    }
    Status makeConverter(std::unique_ptr<AudioRateConverter>& unit) override { return inner_.makeConverter(unit); }
    Status makeOutputUnit(std::unique_ptr<AudioOutputUnit>& unit) override { return inner_.makeOutputUnit(unit); }
    void sleepFor(std::chrono::nanoseconds duration) override { inner_.sleepFor(duration); }

private:
    VirtualAudioSystem& inner_;
    std::uint32_t reported_;
};

} // namespace

TEST(MonitoringEngineValidation, RatesAndBufferSizesAreCheckedInputFirst)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::string rateIn = "Use a standard PCM rate up to 192 kHz for the input route";
    const std::string rateOut = "Use a standard PCM rate up to 192 kHz for the output route";
    struct Case {
        MonitoringConfiguration c;
        std::string operation;  // empty: accepted
        std::int32_t status;
    };
    const Case cases[] = {
        {route(8000, 8000), "", 0},
        {route(192000, 192000), "", 0},
        {route(7999.9, 48000), rateIn, kUnsupportedFormatStatus},
        {route(192000.5, 48000), rateIn, kUnsupportedFormatStatus},
        {route(inf, 48000), rateIn, kUnsupportedFormatStatus},
        {route(nan, 48000), rateIn, kUnsupportedFormatStatus},
        {route(48000, 7999.9), rateOut, kUnsupportedFormatStatus},
        {route(48000, nan), rateOut, kUnsupportedFormatStatus},
        {route(nan, inf), rateIn, kUnsupportedFormatStatus},
        {route(48000, 48000, 65536, 512), "", 0},
        {route(48000, 48000, 512, 65536), "", 0},
        {route(48000, 48000, 65537, 512), "Use a valid audio buffer size for the input route", -50},
        {route(48000, 48000, 512, 65537), "Use a valid audio buffer size for the output route", -50},
        {route(48000, 48000, 65537, 65537), "Use a valid audio buffer size for the input route", -50},
        {route(nan, 48000, 65537, 512), rateIn, kUnsupportedFormatStatus},
    };
    for (const auto& k : cases) {
        World w(k.c.inputSampleRate, k.c.outputSampleRate);
        SCOPED_TRACE(k.c.inputSampleRate);
        SCOPED_TRACE(k.c.outputSampleRate);
        SCOPED_TRACE(k.c.inputBufferFrameSize);
        if (k.operation.empty()) {
            EXPECT_NO_THROW(w.engine.start(k.c, false));
            EXPECT_TRUE(w.engine.isRunning());
            w.engine.stop();
        } else {
            const auto f = startFailure(w.engine, k.c);
            EXPECT_EQ(f.operation, k.operation);
            EXPECT_EQ(f.status, k.status);
            EXPECT_TRUE(w.system.journal().empty());
        }
        w.expectClosed();
    }
}

TEST(MonitoringEngineSizing, TargetRequestAndCapacityOfTheRoute)
{
    struct Case {
        double in, out;
        std::uint32_t outBuffer;
        std::uint32_t target, request;
        std::uint64_t capacity;
    };
    const Case cases[] = {
        {48000, 48000, 512, 8705, 48000, 65536},
        {44100, 48000, 512, 8663, 44100, 65536},
        {48000, 44100, 512, 8750, 48000, 65536},
        {96000, 48000, 1024, 10243, 96000, 131072},
        {48000, 48000, 0, 16393, 48000, 65536},
        {192000, 48000, 512, 13441, 192000, 262144},
        {32768, 48000, 512, 8542, 32768, 32768},  // a power-of-two request is its own capacity
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.in);
        const auto s = MonitoringEngine::sizeRoute(route(k.in, k.out, 512, k.outBuffer));
        EXPECT_EQ(s.targetFrames, k.target);
        EXPECT_EQ(s.requestFrames, k.request);
        EXPECT_EQ(s.capacityFrames, k.capacity);

        World w(k.in, k.out);
        w.engine.start(route(k.in, k.out, 512, k.outBuffer), false);
        EXPECT_EQ(monitor_ring_target_frames(w.engine.ring()), k.target);
    }
}

TEST(MonitoringEngineSizing, RingAlwaysHoldsTheTargetPlusTwoLargestInputBlocks)
{
    struct Case {
        MonitoringConfiguration c;
        std::uint32_t request;  // the plain request where its capacity already suffices
    };
    const Case cases[] = {
        {route(48000, 48000, 65536, 512), 8705 + 2 * 65536},
        {route(44100, 48000, 32768, 512), 8663 + 2 * 32768},
        {route(8000, 192000, 8192, 512), 16428},  // 32,768 frames already hold 8214 + 2 × 8192
        {route(192000, 48000, 65536, 512), 192000},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.c.inputBufferFrameSize);
        const auto s = MonitoringEngine::sizeRoute(k.c);
        const std::uint64_t largest = MonitoringEngine::sliceFrames(k.c.inputBufferFrameSize);
        EXPECT_GE(s.capacityFrames, std::uint64_t(s.targetFrames) + 2 * largest);
        EXPECT_EQ(s.requestFrames, k.request);
    }
}

TEST(MonitoringEngineSizing, InputUnitReportingLargerBlocksNeedsRoomForTwoAboveTheTarget)
{
    // The 48 kHz route's ring of 65,536 frames leaves 56,831 above its target of 8,705:
    // room for two blocks of 28,415 frames, not of 28,416.
    const struct {
        std::uint32_t reported;
        bool starts;
    } cases[] = {{28415, true}, {28416, false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.reported);
        World w;
        LargeBlockSystem system(w.system, k.reported);
        MonitoringEngine engine(system);
        if (k.starts) {
            EXPECT_NO_THROW(engine.start(route(), false));
            EXPECT_TRUE(engine.isRunning());
            engine.stop();
        } else {
            const auto f = startFailure(engine, route());
            EXPECT_EQ(f.operation, "Allocate a safe audio buffer for this route");
            EXPECT_EQ(f.status, kMemFullErr);
            EXPECT_FALSE(engine.isRunning());
        }
        EXPECT_EQ(w.system.liveUnits(), 0);
    }
}

TEST(MonitoringEngineSizing, HugeInputBlocksStillReachTheOutput)
{
    // 65,536-frame input blocks: a ring of 65,536 frames would refuse every
    // block once the target is buffered, and the route would stay silent.
    World w(48000, 48000, 0, 0, 65536, 512);
    w.system.setConverterQualityCap(0);
    w.engine.start(route(48000, 48000, 65536, 512), false);
    float loudest = 0;
    for (int i = 0; i < 20; ++i) {
        w.system.advance(1.0);
        loudest = std::max(loudest, w.engine.snapshot()->leftPeak);
    }
    const auto snap = w.engine.snapshot();
    EXPECT_EQ(snap->diagnostics.overruns, 0u);
    EXPECT_GT(loudest, 0.4f);
    const auto rec = w.system.recording();
    EXPECT_GT(*std::max_element(rec.left.begin(), rec.left.end()), 0.4f);
}

TEST(MonitoringEngineSteering, RateFollowsTheSignedFillError)
{
    EXPECT_DOUBLE_EQ(MonitoringEngine::steeringRate(8705, 8705), 1.0);
    EXPECT_DOUBLE_EQ(MonitoringEngine::steeringRate(17410, 8705), 1.001);
    // Below the target the converter slows down, so the ring refills.
    EXPECT_DOUBLE_EQ(MonitoringEngine::steeringRate(0, 8705), 0.999);
    EXPECT_NEAR(MonitoringEngine::steeringRate(8705 - 435, 8705), 1.0 - 0.01 * 435 / 8705, 1e-12);
    EXPECT_NEAR(MonitoringEngine::steeringRate(8705 + 435, 8705), 1.0 + 0.01 * 435 / 8705, 1e-12);
}

TEST(MonitoringEngineSteering, AnEmptyRingRefillsInsteadOfDraining)
{
    // The input runs 800 ppm slow: the fill sinks below the target and the
    // playback rate must go below 1 to hold it.
    World w(48000, 48000, -400, 400);
    w.system.setConverterQualityCap(0);
    w.engine.start(route(), false);
    for (int i = 0; i < 120; ++i)
        w.system.advance(1.0);
    const auto s = w.engine.snapshot();
    ASSERT_TRUE(s);
    EXPECT_LT(s->diagnostics.rateCorrectionPPM, -600.0);
    EXPECT_EQ(s->diagnostics.underruns, 0u);
}

// A dropout leaves the ring 5,120 frames short, so the steering asks for the slowest rate at once;
// the correction follows with its 5-second time constant: within a second it has moved less than
// a fifth of the way (1 − e^(−1/5) ≈ 18 %), and it has started to move.
TEST(MonitoringEngineSteering, ASuddenStepReachesTheCorrectionOnlyGradually)
{
    World w;
    w.system.setConverterQualityCap(0);
    w.engine.start(route(), false);
    w.system.advance(20.0);
    const double settled = w.engine.snapshot()->diagnostics.rateCorrectionPPM;
    ASSERT_LT(std::abs(settled), 60.0);

    w.system.dropInputBlocks(10);
    double furthest = 0.0;
    double last = 0.0;
    for (int poll = 0; poll < 30; ++poll) {
        w.system.advance(1.0 / 30.0);
        last = w.engine.snapshot()->diagnostics.rateCorrectionPPM - settled;
        furthest = std::min(furthest, last);
    }
    EXPECT_GT(furthest, -1000.0 * (1.0 - std::exp(-1.0 / 5.0)) - 40.0);
    EXPECT_LT(last, -100.0);
}

struct SetupFault {
    VirtualStep step;
    std::string operation;
    std::int32_t injected;
    std::int32_t reported;
};

TEST(MonitoringEngineFailures, EverySetupStepFailsWithItsOwnTextAndLeavesNothingOpen)
{
    const SetupFault cases[] = {
        {VirtualStep::FindInput, "Find a required audio component", -1, -4},
        {VirtualStep::CreateInput, "Create an audio component", -10, -10},
        {VirtualStep::CreateInput, "Create an audio component", 0, -108},
        {VirtualStep::InputSetDevice, "Select the audio input", -11, -11},
        {VirtualStep::InputSetMaximumFrames, "Configure the input buffer size", -12, -12},
        {VirtualStep::InputGetMaximumFrames, "Read the input buffer size", -13, -13},
        {VirtualStep::InputSetChannelMap, "Select the stereo input channels", -14, -14},
        {VirtualStep::InputSetFormat, "Configure the input audio format", -15, -15},
        {VirtualStep::InputSetCallback, "Install the input callback", -16, -16},
        {VirtualStep::FindConverter, "Find a required audio component", -1, -4},
        {VirtualStep::CreateConverter, "Create an audio component", -17, -17},
        {VirtualStep::ConverterSetMaximumFrames, "Configure rate compensation buffers", -18, -18},
        {VirtualStep::ConverterSetQuality, "Configure high-quality sample-rate conversion", -19, -19},
        {VirtualStep::ConverterSetInputFormat, "Configure the rate-compensation input", -20, -20},
        {VirtualStep::ConverterSetOutputFormat, "Configure the rate-compensation output", -21, -21},
        {VirtualStep::ConverterSetCallback, "Connect the drift buffer", -22, -22},
        {VirtualStep::ConverterSetRate, "Set the initial playback rate", -23, -23},
        {VirtualStep::FindOutput, "Find a required audio component", -1, -4},
        {VirtualStep::CreateOutput, "Create an audio component", 0, -108},
        {VirtualStep::OutputSetDevice, "Select the system audio output", -24, -24},
        {VirtualStep::OutputSetMaximumFrames, "Configure the output buffer size", -25, -25},
        {VirtualStep::OutputSetFormat, "Configure the output audio format", -26, -26},
        {VirtualStep::OutputSetCallback, "Connect the system audio output", -27, -27},
        {VirtualStep::InputInitialize, "Initialize the selected input", -28, -28},
        {VirtualStep::ConverterInitialize, "Initialize sample-rate compensation", -29, -29},
        {VirtualStep::OutputInitialize, "Initialize the system output", -30, -30},
        {VirtualStep::InputStart, "Start the selected input", -31, -31},
        {VirtualStep::OutputStart, "Start the system output", -50, -50},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.operation);
        World w;
        w.system.setFault(k.step, VirtualFault{k.injected});
        const auto f = startFailure(w.engine, route());
        EXPECT_EQ(f.operation, k.operation);
        EXPECT_EQ(f.status, k.reported);
        w.expectClosed();
        // The engine is usable again once the fault is gone.
        w.system.clearFaults();
        EXPECT_NO_THROW(w.engine.start(route(), false));
        EXPECT_TRUE(w.engine.isRunning());
    }
}

TEST(MonitoringEngineFailures, FailingOutputStartStopsTheInputFirst)
{
    World w;
    w.system.setFault(VirtualStep::OutputStart, VirtualFault{-50});
    const auto f = startFailure(w.engine, route());
    EXPECT_EQ(f.errorDescription(), "Start the system output failed (Invalid argument).");
    const std::vector<std::string> expected = {"input.initialize", "converter.initialize", "output.initialize",
        "input.start", "input.stop", "output.uninitialize", "converter.uninitialize", "input.uninitialize"};
    EXPECT_EQ(w.system.journal(), expected);
    w.expectClosed();
}

TEST(MonitoringEngineFailures, DescriptionsOfTheEnginesFailures)
{
    World w;
    const auto f = startFailure(w.engine, route(48000, 1e9));
    EXPECT_EQ(f.errorDescription(),
        "Use a standard PCM rate up to 192 kHz for the output route failed ('!dat', 560226676).");
    EXPECT_EQ(CoreAudioFailure("The real-time audio stream", 0x617F6263).errorDescription(),
        "The real-time audio stream failed (status 1635738211).");
}

TEST(MonitoringEngineFailures, CallbackFaultSurfacesOnceAsTheRealTimeStream)
{
    struct Case {
        VirtualStep step;
        std::int32_t status;
    };
    const Case cases[] = {
        {VirtualStep::InputRender, -19},
        {VirtualStep::ConverterRender, -5},
        {VirtualStep::OutputDevice, -32},
        {VirtualStep::ConverterSetRate, -66},  // reported, but audio keeps flowing
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.status);
        World w;
        w.engine.start(route(), false);
        w.system.advance(0.5);
        ASSERT_FALSE(w.engine.snapshot()->runtimeFailure);
        // Fails from now on; a later, different status must not replace the first.
        w.system.setFault(k.step, VirtualFault{k.status, 0, true});
        w.system.advance(0.1);
        w.system.setFault(k.step, VirtualFault{-1234});
        w.system.advance(0.1);
        auto s = w.engine.snapshot();
        ASSERT_TRUE(s);
        ASSERT_TRUE(s->runtimeFailure);
        EXPECT_EQ(s->runtimeFailure->operation, "The real-time audio stream");
        EXPECT_EQ(s->runtimeFailure->status, k.status);
        w.system.clearFaults();
        w.system.advance(0.1);
        EXPECT_FALSE(w.engine.snapshot()->runtimeFailure);
    }
}

TEST(MonitoringEngineSnapshot, TakesPeaksStatusAndDiagnostics)
{
    World w(44100, 48000);
    EXPECT_FALSE(w.engine.snapshot());
    w.engine.start(route(44100, 48000), false);
    w.system.advance(1.0);
    auto first = w.engine.snapshot();
    ASSERT_TRUE(first);
    EXPECT_NEAR(first->leftPeak, 0.5f, 1e-3);
    EXPECT_NEAR(first->rightPeak, 0.5f, 1e-3);
    EXPECT_FALSE(first->leftClipped);
    EXPECT_EQ(first->diagnostics.inputSampleRate, 44100.0);
    EXPECT_EQ(first->diagnostics.outputSampleRate, 48000.0);
    EXPECT_EQ(first->diagnostics.targetBufferedFrames, 8663u);
    EXPECT_GT(first->diagnostics.bufferedFrames, 0u);
    EXPECT_FALSE(first->runtimeFailure);
    // Taken: nothing new arrived since.
    auto second = w.engine.snapshot();
    EXPECT_EQ(second->leftPeak, 0.0f);
    EXPECT_EQ(second->rightPeak, 0.0f);
    w.engine.stop();
    EXPECT_FALSE(w.engine.snapshot());
}

TEST(MonitoringEngineMute, RampsDownAndBackUp)
{
    std::vector<float> env;  // outlives the engine, whose destructor still fades
    World w;
    w.system.setOutputTap([&](const float* l, const float* r, std::uint32_t n) {
        for (std::uint32_t i = 0; i < n; ++i)
            env.push_back(envelope(l[i], r[i]));
    });
    w.engine.start(route(), true);
    w.system.advance(2.0);
    // Muted from the start: primed, but silent.
    EXPECT_LT(*std::max_element(env.end() - 4800, env.end()), 1e-4f);

    monitor_ring_set_muted(w.engine.ring(), false);
    std::size_t from = env.size();
    w.system.advance(0.2);
    EXPECT_LT(env[from], 0.01f);
    EXPECT_NEAR(env[from + 384], 0.5f * (1 - std::exp(-1.0f)), 0.02f);
    EXPECT_NEAR(env.back(), 0.5f, 1e-3f);

    monitor_ring_set_muted(w.engine.ring(), true);
    from = env.size();
    w.system.advance(0.2);
    EXPECT_NEAR(env[from + 384], 0.5f * std::exp(-1.0f), 0.02f);
    EXPECT_LT(env[from + 1920], 0.5f * 0.01f);
    EXPECT_LT(env.back(), 1e-5f);
}

TEST(MonitoringEngineStop, FadesFortyMillisecondsThenStopsOutputBeforeInput)
{
    std::vector<float> env;  // outlives the engine, whose destructor still fades
    World w;
    w.system.setOutputTap([&](const float* l, const float* r, std::uint32_t n) {
        for (std::uint32_t i = 0; i < n; ++i)
            env.push_back(envelope(l[i], r[i]));
    });
    w.engine.start(route(), false);
    w.system.advance(2.0);
    EXPECT_NEAR(env.back(), 0.5f, 1e-3f);
    w.system.clearJournal();
    const double before = w.system.now();
    const std::size_t from = env.size();
    w.engine.stop();
    EXPECT_NEAR(w.system.now() - before, 0.040, 1e-9);
    // The fade ran while audio kept flowing: about 40 ms of blocks, ending near silence.
    EXPECT_GE(env.size() - from, 1536u);
    EXPECT_LT(env.back(), 0.5f * 0.02f);
    const std::vector<std::string> expected
        = {"output.stop", "input.stop", "output.uninitialize", "converter.uninitialize", "input.uninitialize"};
    EXPECT_EQ(w.system.journal(), expected);
    w.expectClosed();

    // Stopping again does nothing and does not wait.
    const double now = w.system.now();
    w.engine.stop();
    EXPECT_EQ(w.system.now(), now);
    EXPECT_TRUE(w.system.journal() == expected);
}

TEST(MonitoringEngineStop, StartOnARunningEngineClosesTheOldRouteFirst)
{
    World w;
    w.engine.start(route(), false);
    w.system.advance(0.5);
    w.system.clearJournal();
    w.engine.start(route(), true);
    const auto j = w.system.journal();
    ASSERT_GE(j.size(), 6u);
    EXPECT_EQ(j[0], "output.stop");
    EXPECT_EQ(j[1], "input.stop");
    EXPECT_EQ(w.system.liveUnits(), 3);
    EXPECT_TRUE(w.engine.isRunning());
}

TEST(MonitoringEngineRealTime, VirtualDevicesOnTheirOwnThreads)
{
    VirtualAudioSystem system(VirtualAudioSystem::Clocking::RealTime);
    system.addInputDevice(VirtualInputDevice{1, 48000, 0, 2, 256, quadratureSignal()});
    system.addOutputDevice(VirtualOutputDevice{100, 48000, 0, 256, 48000 * 5});
    system.setConverterQualityCap(0);
    MonitoringEngine engine(system);
    engine.start(route(48000, 48000, 256, 256), false);
    // Priming takes the target (about 0.18 s); wait until sound arrives (bounded at 30 s for slow runs).
    float peak = 0;
    for (int i = 0; i < 3000 && peak < 0.4f; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto rec = system.recording();
        for (std::size_t k = 0; k < rec.left.size(); ++k)
            peak = std::max(peak, envelope(rec.left[k], rec.right[k]));
    }
    EXPECT_GT(peak, 0.4f);
    EXPECT_FALSE(engine.snapshot()->runtimeFailure);
    engine.stop();
    EXPECT_EQ(system.runningUnits(), 0);
}

// The engine belongs to the main thread. The sanitizer builds keep Q_ASSERT, so there a start from
// any other thread stops the process; release builds compile the check out.
TEST(MonitoringEngineDeathTest, AStartFromAnotherThreadStopsTheProcessWhereAssertionsAreKept)
{
#if defined(QT_NO_DEBUG) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "this build compiles Q_ASSERT out";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            World w;
            std::thread([&] { w.engine.start(route(), false); }).join();
        },
        "onMainThread");
}

// Each channel of a four-channel input carries its own level; the output must carry the two the
// route selects, left and right as chosen.
TEST(MonitoringEngineRoute, OutputCarriesTheSelectedPair)
{
    struct Case {
        std::uint32_t left, right;
    };
    for (const Case c : {Case{0, 1}, Case{2, 3}, Case{3, 0}, Case{1, 2}}) {
        VirtualAudioSystem system;
        const auto level = [](std::uint32_t channel) { return 0.1f * float(channel + 1); };
        system.addInputDevice(VirtualInputDevice{1, 48000, 0, 4, 512,
            [&](std::uint32_t channel, std::uint64_t, float* out, std::uint32_t n) {
                std::fill(out, out + n, level(channel));
            }});
        system.addOutputDevice(VirtualOutputDevice{100, 48000, 0, 512, 48000 * 5});
        MonitoringEngine engine(system);
        MonitoringConfiguration config = route();
        config.channelPair = AudioChannelPair{c.left, c.right, "Input", "Input"};
        engine.start(config, false);
        system.advance(1.0);
        const auto rec = system.recording();
        ASSERT_GT(rec.left.size(), 4800u);
        EXPECT_NEAR(rec.left.back(), level(c.left), 1e-3f) << c.left << "/" << c.right;
        EXPECT_NEAR(rec.right.back(), level(c.right), 1e-3f) << c.left << "/" << c.right;
        engine.stop();
    }
}
