// Cost of one monitor poll (snapshot, two meter readings, diagnostics) with a route open,
// and of the status console's text: both run on the main thread every 33 ms and must stay
// far below a frame.

#include "app/audio_environment_factory.h"
#include "monitoring/monitor_view_model.h"
#include "platform/virtual/virtual_audio_io.h"

#include "bench_support.h"

using namespace quorvel;

namespace {

struct RunningModel {
    AudioEnvironment env = makeVirtualAudioEnvironment(VirtualAudioClocking::simulated);
    std::shared_ptr<ManualMonitorTimeSource> clock = std::make_shared<ManualMonitorTimeSource>();
    MonitorViewModel model {env, std::make_shared<MemorySettingsStore>(), clock};

    RunningModel()
    {
        model.startMonitoring();
        env.virtualAudioSystem->advance(0.5);
    }
};

void BM_MonitorPoll(benchmark::State& state)
{
    RunningModel running;
    for (auto _ : state) {
        running.model.poll();
        benchmark::DoNotOptimize(running.model.leftMeter());
    }
}
BENCHMARK(BM_MonitorPoll);

void BM_MonitorStatus(benchmark::State& state)
{
    RunningModel running;
    for (auto _ : state) {
        auto status = running.model.status();
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(BM_MonitorStatus);

} // namespace

int main(int argc, char** argv)
{
    return bench::runWithQtApplication(argc, argv);
}
