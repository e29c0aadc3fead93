// How fast a take's writer drains its ring into a CAF master, in frames per second; it must stay
// far ahead of 192 kHz. The writer has a thread of its own: CPU times are the whole process's.
#include "capture/media/master_writer.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <vector>

namespace {

std::filesystem::path scratchFile()
{
    return std::filesystem::temp_directory_path() / "quorvel-bench-master.caf";
}

void writerDrain(benchmark::State& state)
{
    const auto bits = std::uint32_t(state.range(0));
    constexpr std::uint32_t kBlock = 512;
    constexpr std::uint32_t kBlocksPerTake = 1400; // 716,800 frames: the take fits in the 4 s ring at 192 kHz
    std::vector<std::int32_t> left(kBlock), right(kBlock);
    for (std::uint32_t i = 0; i < kBlock; ++i) {
        left[i] = std::int32_t(i * 2654435761u);
        right[i] = -left[i];
    }
    for (auto _ : state) {
        std::filesystem::remove(scratchFile());
        quorvel::MasterWriter writer(scratchFile(), bits, 192000.0);
        for (std::uint32_t b = 0; b < kBlocksPerTake; ++b)
            if (!quorvel::recorder_ring_write(writer.ring(), left.data(), right.data(), kBlock))
                state.SkipWithError("ring refused a block");
        quorvel::recorder_ring_finish(writer.ring());
        writer.waitUntilFinished();
    }
    std::filesystem::remove(scratchFile());
    state.SetItemsProcessed(state.iterations() * std::int64_t(kBlock) * kBlocksPerTake);
    state.SetLabel("items = stereo frames written");
}
BENCHMARK(writerDrain)->Arg(16)->Arg(24)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

} // namespace

BENCHMARK_MAIN();
