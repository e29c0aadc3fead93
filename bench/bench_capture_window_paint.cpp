// Main-thread time the album capture window spends in layout and paint while a side records and
// then plays back: a 60 s take on simulated audio and a manual clock, then 60 s of review playback
// of that take, the capture poll every 33 ms, the window shown (offscreen). Every layout request,
// update request, paint, move and resize the application delivers is timed in the main thread's
// CPU time, outermost event only. Reported per second and as the share of one core, for the take
// and for the playback. Target: under 10 %.

#include "bench_support.h"
#include "app/audio_environment_factory.h"
#include "capture/media/native_recorder.h"
#include "capture/model/capture_document.h"
#include "capture/ui/capture_workspace_view.h"
#include "capture/workflow/capture_view_model.h"
#include "monitoring/monitor_view_model.h"
#include "native/recorder_ring.h"
#include "platform/file_chooser.h"
#include "platform/settings_store.h"
#include "platform/virtual/virtual_audio_io.h"
#include "support/virtual/virtual_clipboard.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <thread>

using namespace quorvel;
using namespace std::chrono_literals;

namespace {

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

class TimingApplication final : public QApplication {
public:
    using QApplication::QApplication;

    double seconds = 0.0;
    long paints = 0;
    long layouts = 0;

    bool notify(QObject* receiver, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        const bool drawing = type == QEvent::UpdateRequest || type == QEvent::Paint || type == QEvent::LayoutRequest
            || type == QEvent::Resize || type == QEvent::Move;
        if (!drawing || depth_ > 0)
            return QApplication::notify(receiver, event);
        paints += type == QEvent::Paint || type == QEvent::UpdateRequest;
        layouts += type == QEvent::LayoutRequest;
        ++depth_;
        const double before = threadCpuSeconds();
        const bool handled = QApplication::notify(receiver, event);
        seconds += threadCpuSeconds() - before;
        --depth_;
        return handled;
    }

private:
    int depth_ = 0;
};

class AnswerChooser final : public FileChooser {
public:
    std::optional<QString> answer;
    std::optional<QString> choose(const FileChooserRequest&) override { return answer; }
};

void BM_CaptureWindowDuringATake(benchmark::State& state)
{
    auto& app = static_cast<TimingApplication&>(*QCoreApplication::instance());
    AudioEnvironment env = makeVirtualAudioEnvironment(VirtualAudioClocking::simulated);
    auto clock = std::make_shared<ManualMonitorTimeSource>();
    auto settings = std::make_shared<MemorySettingsStore>();
    MonitorViewModel monitor(env, settings, clock);
    AnswerChooser chooser;
    QTemporaryDir folder;
    CaptureViewModelServices services;
    services.time = clock;
    CaptureViewModel capture(&monitor, *settings, chooser, services);

    QDir(folder.path()).mkpath(QStringLiteral("Masters"));
    CaptureProject project = CaptureProject::newDraft();
    project.artist = QStringLiteral("Artist");
    project.title = QStringLiteral("Album");
    CaptureDocument {project, folder.path()}.save();
    chooser.answer = folder.path();
    capture.openProject();

    RecordingClipboard clipboard;
    CaptureWorkspaceView view(capture, monitor, clipboard);
    view.resize(1200, 800);
    view.show();
    QApplication::processEvents();
    // The first layout and paint of the window, to show what the timing sees.
    const double firstShow = app.seconds;

    // Audio runs along with the clock; each step waits until the writer has stored what arrived.
    clock->setStepHook([&](std::chrono::nanoseconds d) {
        env.virtualAudioSystem->advance(std::chrono::duration<double>(d).count());
        recorder_ring* ring = capture.recorder() ? capture.recorder()->ring() : nullptr;
        if (!ring)
            return;
        const std::uint64_t produced = env.virtualAudioSystem->inputFramesProduced();
        const auto limit = std::chrono::steady_clock::now() + 5s;
        while (recorder_ring_written_frames(ring) + 48000 < produced && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(100us);
    });

    capture.startRecording(monitor);
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    if (!capture.isRecording()) {
        state.SkipWithError("the take did not start");
        return;
    }
    clock->advance(500ms);
    QApplication::processEvents();

    constexpr int kSeconds = 60;
    const auto run = [&](const char* phase) {
        app.seconds = 0.0;
        app.paints = 0;
        app.layouts = 0;
        for (int step = 0; step < kSeconds * 30; ++step) {
            clock->advance(std::chrono::microseconds(33'333));
            QApplication::processEvents();
        }
        const std::string name(phase);
        state.counters[name + "_core_percent"] = app.seconds / kSeconds * 100.0;
        state.counters[name + "_layout_paint_ms_per_s"] = app.seconds * 1e3 / kSeconds;
        state.counters[name + "_paints_per_s"] = double(app.paints) / kSeconds;
        state.counters[name + "_layouts_per_s"] = double(app.layouts) / kSeconds;
    };
    for (auto _ : state) {
        run("take");
        state.counters["recorded_seconds"] = capture.elapsed();
        capture.stopRecording();
        const auto limit = std::chrono::steady_clock::now() + 30s;
        while (capture.isFinalizing() && std::chrono::steady_clock::now() < limit) {
            QApplication::processEvents();
            std::this_thread::sleep_for(1ms);
        }
        capture.reviewPlayback().togglePlayback();
        QApplication::processEvents();
        state.counters["playing"] = capture.waveformEditor().isPlaying() ? 1 : 0;
        run("playback");
    }
    state.counters["first_show_ms"] = firstShow * 1e3;
    capture.shutdown();
}
BENCHMARK(BM_CaptureWindowDuringATake)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    return quorvel::bench::runWithQtApplication<TimingApplication>(argc, argv);
}
