// Cost of one capture poll pass while a take records: two counters, two peaks, the status word,
// the meters and the review position, every 33 ms on the main thread. Target: under 0.2 ms.

#include "app/audio_environment_factory.h"
#include "capture/model/capture_document.h"
#include "capture/workflow/capture_view_model.h"
#include "monitoring/monitor_view_model.h"
#include "platform/file_chooser.h"
#include "platform/settings_store.h"
#include "platform/virtual/virtual_audio_hardware.h"
#include "platform/virtual/virtual_audio_io.h"
#include "support/capture_view_model_test_access.h"

#include "bench_support.h"

#include <QDir>
#include <QTemporaryDir>

using namespace quorvel;

namespace {

// Stands in for the folder dialog by returning a preset answer at once, so openProject can run
// with nobody present; an empty answer means cancelled.
class NoChooser final : public FileChooser {
public:
    std::optional<QString> answer;
    std::optional<QString> choose(const FileChooserRequest&) override { return answer; }
};

// Builds everything needed for a running take. Member order matters: the monitor is built from the
// members above it, and capture comes last so that it is destroyed first, while the monitor,
// settings, chooser and folder it works with still exist.
struct RecordingModel {
    AudioEnvironment env = makeVirtualAudioEnvironment(VirtualAudioClocking::simulated);
    std::shared_ptr<ManualMonitorTimeSource> clock = std::make_shared<ManualMonitorTimeSource>();
    std::shared_ptr<MemorySettingsStore> settings = std::make_shared<MemorySettingsStore>();
    MonitorViewModel monitor {env, settings, clock};
    NoChooser chooser;
    QTemporaryDir folder;
    std::unique_ptr<CaptureViewModel> capture;

    RecordingModel()
    {
        CaptureViewModelServices services;
        // The capture model and the monitor share one manual clock, so both see the same time.
        services.time = clock;
        capture = std::make_unique<CaptureViewModel>(&monitor, *settings, chooser, services);
        QDir(folder.path()).mkpath(QStringLiteral("Masters"));
        CaptureProject project = CaptureProject::newDraft();
        project.artist = QStringLiteral("Artist");
        project.title = QStringLiteral("Album");
        // The project must be on disk, and the chooser must hold its folder, before openProject is
        // called.
        CaptureDocument {project, folder.path()}.save();
        chooser.answer = folder.path();
        capture->openProject();
        capture->startRecording(monitor);
        // Gives work queued by the start a few turns of the event loop; the fixed count keeps
        // setup from hanging if the take does not start.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        // Supplies half a second of simulated input before the polls are timed; the benchmark loop
        // itself does not advance audio or clock.
        env.virtualAudioSystem->advance(0.5);
    }
};

void BM_CapturePollDuringATake(benchmark::State& state)
{
    RecordingModel running;
    // Polling an idle model would give a meaninglessly low figure, so the run is skipped with an
    // error instead.
    if (!running.capture->isRecording()) {
        state.SkipWithError("the take did not start");
        return;
    }
    for (auto _ : state) {
        CaptureViewModelTestAccess::pollRecorder(*running.capture);
        benchmark::DoNotOptimize(running.capture->leftMeter());
    }
    // Read after the loop, so a 0 reveals that the take ended while it was being measured.
    state.counters["isRecording"] = running.capture->isRecording() ? 1 : 0;
}
BENCHMARK(BM_CapturePollDuringATake)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return bench::runWithQtApplication(argc, argv);
}
