// Cost of the monitoring route's rate converter per second of audio, and the
// latency the route adds (the drift ring's target plus one device block on
// each side).

#include "monitoring/monitoring_engine.h"
#include "platform/audio_io_converter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace quorvel;
using namespace quorvel::audio;

namespace {

// Stereo sine source for the converter's input callback. The phase lives here rather than in the
// callback, so consecutive pulls join without a jump, whatever their length.
struct Tone {
    double phase = 0.0;
    double step = 0.0;
    static Status render(void* self, RenderFlags&, std::uint32_t n, AudioBufferList& io)
    {
        auto* t = static_cast<Tone*>(self);
        auto* l = static_cast<float*>(io.buffers[0].data);
        auto* r = static_cast<float*>(io.buffers[1].data);
        for (std::uint32_t i = 0; i < n; ++i) {
            l[i] = r[i] = float(0.5 * std::sin(t->phase));
            t->phase += t->step;
        }
        // Dropping whole turns leaves the waveform unchanged and keeps the phase small, so adding
        // the step loses no precision over a long run.
        t->phase = std::fmod(t->phase, 2 * std::numbers::pi);
        return kNoErr;
    }
};

// One iteration converts one second of output audio at 48 kHz.
void ConverterSecondOfAudio(benchmark::State& state)
{
    const double inRate = double(state.range(0));
    const std::uint32_t quality = std::uint32_t(state.range(1));
    constexpr double outRate = 48000;
    constexpr std::uint32_t block = 512;
    SampleRateConverter unit;
    Tone tone;
    // Radians per input frame, hence the division by the input rate: about 0.142 at 44100 Hz.
    tone.step = 2 * std::numbers::pi * 997.0 / inRate;
    unit.setMaximumFramesPerSlice(block);
    unit.setRenderQuality(quality);
    unit.setInputFormat(stereoFloat(inRate));
    unit.setOutputFormat(stereoFloat(outRate));
    unit.setInputCallback(&Tone::render, &tone);
    if (unit.initialize() != kNoErr) {
        state.SkipWithError("converter did not initialize");
        return;
    }
    // 300 ppm off nominal, so even the 48000 Hz case has a ratio other than 1:1 to convert.
    unit.setPlaybackRate(1.0003f);
    std::vector<float> left(block), right(block);
    AudioBufferList io;
    io.count = 2;
    for (auto _ : state) {
        // 48000 is not a multiple of 512, so this runs 94 blocks, or 48128 frames, slightly over a
        // second.
        for (std::uint32_t done = 0; done < std::uint32_t(outRate); done += block) {
            io.buffers[0] = {left.data(), block * 4};
            io.buffers[1] = {right.data(), block * 4};
            RenderFlags flags;
            unit.render(flags, block, io);
        }
        benchmark::DoNotOptimize(left.data());
    }
    // Iterations divided by the measured time: a value of 50 means roughly fifty seconds of audio
    // converted per second.
    state.counters["realtime_x"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(ConverterSecondOfAudio)
    ->ArgNames({"in_hz", "quality"})
    ->Args({44100, AudioRateConverter::kMaxQuality})
    ->Args({96000, AudioRateConverter::kMaxQuality})
    ->Args({192000, AudioRateConverter::kMaxQuality})
    ->Args({48000, AudioRateConverter::kMaxQuality})
    ->Unit(benchmark::kMillisecond);

// Not a timing: reports the latency the route adds for typical device blocks.
void RouteAddedLatency(benchmark::State& state)
{
    MonitoringConfiguration c;
    c.inputSampleRate = double(state.range(0));
    c.outputSampleRate = 48000;
    c.inputBufferFrameSize = std::uint32_t(state.range(1));
    c.outputBufferFrameSize = std::uint32_t(state.range(1));
    MonitoringEngine::RouteSizing sizing;
    // Assigning inside the call keeps the last result for the counters below; the configuration
    // never changes, so each iteration yields the same sizing.
    for (auto _ : state)
        benchmark::DoNotOptimize(sizing = MonitoringEngine::sizeRoute(c));
    // The ring's target and the input block are counted at the input rate, the output block at the
    // output rate. With 512-frame blocks at 192000 Hz in, the blocks alone add 2.67 + 10.67 ms.
    const double ms = 1000.0
        * (sizing.targetFrames / c.inputSampleRate + c.inputBufferFrameSize / c.inputSampleRate
            + c.outputBufferFrameSize / c.outputSampleRate);
    state.counters["target_frames"] = sizing.targetFrames;
    state.counters["added_latency_ms"] = ms;
}

// The block size applies to both devices; the last two cases vary it at a fixed rate.
BENCHMARK(RouteAddedLatency)
    ->ArgNames({"in_hz", "block"})
    ->Args({48000, 512})
    ->Args({44100, 512})
    ->Args({96000, 512})
    ->Args({192000, 512})
    ->Args({48000, 128})
    ->Args({48000, 2048});

} // namespace

BENCHMARK_MAIN();
