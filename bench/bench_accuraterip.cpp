// AccurateRip checksum accumulation speed, in frames per second on one core.
#include "cd/core/accurate_rip.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Each iteration adds the same prepared block to a running track pass, so the timed cost is one
// block of accumulation plus a rare restart of the pass.
void accumulateBlocks(benchmark::State& state)
{
    constexpr std::int64_t kBlockFrames = 9408; // the secure reader's block size
    constexpr std::int64_t kTrackFrames = kBlockFrames * 1000;
    std::vector<std::int32_t> block(kBlockFrames * 2);
    // The modulus and offset keep samples in the signed 16-bit range: i = 0 gives -32768 and i = 1
    // gives 31153 - 32768 = -1615.
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = std::int32_t((i * 2654435761u) % 65536) - 32768;

    auto pass = quorvel::CDAccurateRipAccumulator::forTrack(kTrackFrames, true, true);
    for (auto _ : state) {
        // Starts a new pass when another block would run past the track's end; from position 0,
        // exactly 1000 blocks fit.
        if (pass.position + kBlockFrames > kTrackFrames)
            pass = quorvel::CDAccurateRipAccumulator::forTrack(kTrackFrames, true, true);
        pass.accumulate(block);
        benchmark::DoNotOptimize(pass.checksums);
    }
    state.SetItemsProcessed(state.iterations() * kBlockFrames);
    state.SetLabel("items = stereo frames");
}
BENCHMARK(accumulateBlocks);

} // namespace

BENCHMARK_MAIN();
