// Throughput of the two real-time rings: one 512-frame write followed by one 512-frame
// read per iteration, reported as frames per second.

#include "native/monitor_ring.h"
#include "native/recorder_ring.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

using namespace quorvel;

namespace {

// Measures how fast audio frames pass through the monitor and recorder rings. Each benchmark fills
// its input once, then every iteration writes one block and reads the same count back, so the fill
// level should end where it began. Writer and reader share one thread, so contention between
// threads is not measured.
constexpr std::uint32_t kBlock = 512;

void BM_MonitorRingWriteRead(benchmark::State& state)
{
    // Target 0: the first read primes at once, so every read delivers.
    monitor_ring* ring = monitor_ring_create(65536, 0);
    std::vector<float> inLeft(kBlock), inRight(kBlock), outLeft(kBlock), outRight(kBlock);
    // The cast makes this a float division: i = 0 gives -0.5, 256 gives 0 and 511 about 0.498.
    for (std::uint32_t i = 0; i < kBlock; ++i) {
        inLeft[i] = static_cast<float>(i) / kBlock - 0.5f;
        inRight[i] = -inLeft[i];
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(monitor_ring_write(ring, inLeft.data(), inRight.data(), kBlock));
        benchmark::DoNotOptimize(monitor_ring_read(ring, outLeft.data(), outRight.data(), kBlock));
        benchmark::ClobberMemory();
    }
    // Checked after the loop, so it costs no measured time; a failure replaces the throughput
    // figure with an error.
    if (monitor_ring_underruns(ring) != 0 || monitor_ring_overruns(ring) != 0)
        state.SkipWithError("ring did not stay in steady state");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kBlock);
    monitor_ring_free(ring);
}
BENCHMARK(BM_MonitorRingWriteRead);

void BM_MonitorRingWriteReadGain(benchmark::State& state)
{
    monitor_ring* ring = monitor_ring_create(65536, 0);
    std::vector<float> inLeft(kBlock, 0.25f), inRight(kBlock, -0.25f), outLeft(kBlock), outRight(kBlock);
    for (auto _ : state) {
        monitor_ring_write(ring, inLeft.data(), inRight.data(), kBlock);
        monitor_ring_read(ring, outLeft.data(), outRight.data(), kBlock);
        // The next read refills these buffers, so gain does not build up across iterations.
        monitor_ring_apply_gain(ring, outLeft.data(), outRight.data(), kBlock, 48000.0);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kBlock);
    monitor_ring_free(ring);
}
BENCHMARK(BM_MonitorRingWriteReadGain);

void BM_RecorderRingWriteRead(benchmark::State& state)
{
    // The recorder's capacity: 4 x 48 kHz, not a power of two.
    recorder_ring* ring = recorder_ring_create(192000);
    std::vector<std::int32_t> inLeft(kBlock), inRight(kBlock), outLeft(kBlock), outRight(kBlock);
    for (std::uint32_t i = 0; i < kBlock; ++i) {
        // The largest product, 511 * 4000000 = 2044000000, still fits a signed 32-bit value; a
        // block above 537 frames would not. Samples run from -1000000000 to 1044000000, so
        // negating them is also in range.
        inLeft[i] = static_cast<std::int32_t>(i * 4000000u) - 1000000000;
        inRight[i] = -inLeft[i];
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(recorder_ring_write(ring, inLeft.data(), inRight.data(), kBlock));
        benchmark::DoNotOptimize(recorder_ring_read(ring, outLeft.data(), outRight.data(), kBlock));
        benchmark::ClobberMemory();
    }
    if (recorder_ring_status(ring) != 0)
        state.SkipWithError("ring overflowed");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kBlock);
    recorder_ring_free(ring);
}
BENCHMARK(BM_RecorderRingWriteRead);

} // namespace

// Stays outside the unnamed namespace because it defines the program's main.
BENCHMARK_MAIN();
