// Main-thread cost of the monitor window while monitoring: each 33 ms poll updates the meters and
// the window repaints what changed. Measured as the main thread's CPU time for the poll and the
// repaint it causes (the simulated audio clock's own work is left out), shown as the share of one
// core it takes at 30 polls a second. Run with the window shown (argument 1) and hidden, as when
// minimised (argument 0); under QT_QPA_PLATFORM=offscreen the paint goes into the offscreen
// backing store, under a real or virtual X server (Xvfb) through xcb.

#include "bench_support.h"
#include "app/audio_environment_factory.h"
#include "monitoring/monitor_view_model.h"
#include "monitoring/ui/monitor_view.h"
#include "platform/virtual/virtual_audio_io.h"
#include "support/virtual/virtual_desktop_services.h"

#include <QApplication>
#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>

using namespace quorvel;

namespace {

constexpr double kPollSeconds = 0.033;

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void BM_MonitorWindowWhileMonitoring(benchmark::State& state)
{
    const bool shown = state.range(0) != 0;
    AudioEnvironment env = makeVirtualAudioEnvironment(VirtualAudioClocking::simulated);
    auto clock = std::make_shared<ManualMonitorTimeSource>();
    MonitorViewModel model(env, std::make_shared<MemorySettingsStore>(), clock);
    RecordingDesktopServices desktop;
    MonitorView view(model, desktop, {});
    view.resize(view.sizeHint());
    // Hidden stands for minimised: the offscreen platform keeps painting a minimised window.
    if (shown)
        view.show();
    model.startMonitoring();
    env.virtualAudioSystem->advance(0.5);
    QApplication::processEvents();

    double cpu = 0.0;
    for (auto _ : state) {
        env.virtualAudioSystem->advance(kPollSeconds);
        const double before = threadCpuSeconds();
        model.poll();
        QApplication::processEvents();
        cpu += threadCpuSeconds() - before;
    }
    const double perPoll = cpu / double(state.iterations());
    state.counters["cpu_ms_per_poll"] = perPoll * 1e3;
    state.counters["core_percent"] = perPoll / kPollSeconds * 100.0;
    model.shutdown();
}
BENCHMARK(BM_MonitorWindowWhileMonitoring)->Arg(1)->Arg(0)->Iterations(600)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return quorvel::bench::runWithQtApplication<QApplication>(argc, argv);
}
