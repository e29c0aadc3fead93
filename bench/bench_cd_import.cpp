// The CD import model's main-thread costs. A disc watcher pass over an unchanged drive (the
// discovery plus taking its answer over): target under 50 ms, and no SCSI command at all.
// Applying a rip's progress events on the main thread: target under 1 ms each, none lost.

#include "cd/core/optical_discovery.h"
#include "cd/workflow/cd_import_model.h"
#include "platform/settings_store.h"
#include "platform/virtual/virtual_cd_drive.h"

#include "bench_support.h"
#include "support/cd_import_model_test_access.h"

#include <QCoreApplication>

using namespace quorvel;
using Access = CDImportModelTestAccess;

namespace {

// One audio track of 7500 sectors: the first track, the last track and the lead-out, then
// track 1 at the start of the disc.
VirtualDiscImage oneTrackDisc()
{
    VirtualDiscImage image;
    image.fullTOC = {0, 46, 1, 1,
                     1, 0x10, 0, 0xA0, 0, 0, 0, 0, 1, 0, 0,
                     1, 0x10, 0, 0xA1, 0, 0, 0, 0, 1, 0, 0,
                     1, 0x10, 0, 0xA2, 0, 0, 0, 0, 1, 42, 0,
                     1, 0x10, 0, 1, 0, 0, 0, 0, 0, 2, 0};
    image.generatedFrames = 7500 * 588;
    image.generate = [](std::int64_t, std::span<std::int16_t> samples) { std::fill(samples.begin(), samples.end(), 0); };
    return image;
}

CDImportOperations idleOperations(VirtualOpticalSystem& system)
{
    CDImportOperations operations;
    operations.lookupDriveTable = [](const CancellationToken&) -> CDDriveOffsetTable {
        throw std::runtime_error("offline");
    };
    operations.ejectDisc = [](const OpticalMedia&, std::function<void(std::exception_ptr)> done) { done({}); };
    operations.discoverDrives = [&system] { return opticalDiscovery::discover(system); };
    return operations;
}

void BM_WatcherPassOnUnchangedDisc(benchmark::State& state)
{
    VirtualOpticalSystem system;
    VirtualCDDrive& drive = system.addDrive("sr0");
    drive.insert(oneTrackDisc());
    MemorySettingsStore settings;
    const CDImportOperations operations = idleOperations(system);
    CDImportModel model(CDImportPreferences::standard(settings), operations);
    const OpticalDiscovery first = operations.discoverDrives();
    Access::setDiscovery(model, first);
    Access::setSelectedID(model, first.media.at(0).id);

    int changes = 0;
    CDImportModelTestAccess::onAnyChange(model, &model, [&] { ++changes; });
    const int commandsBefore = drive.tocRequests() + drive.readRequests();
    for (auto _ : state)
        Access::handleDiscovery(model, operations.discoverDrives());
    state.counters["scsiCommands"] = drive.tocRequests() + drive.readRequests() - commandsBefore;
    state.counters["modelChanges"] = changes;
    state.counters["jobsStarted"] = model.busy() ? 1 : 0;
}
BENCHMARK(BM_WatcherPassOnUnchangedDisc)->Unit(benchmark::kMillisecond);

// A job that sends 10,000 progress events, applied on the main thread before its outcome.
void BM_ApplyTenThousandProgressEvents(benchmark::State& state)
{
    constexpr int kEvents = 10000;
    VirtualOpticalSystem system;
    MemorySettingsStore settings;
    CDImportOperations operations = idleOperations(system);
    operations.performJob = [](const CDJob&, const CDJobEventSink& sink, const CancellationToken&) -> CDJobResult {
        CDExtractionProgress progress;
        progress.phase = CDExtractionProgress::Phase::reading;
        progress.title = "Track 01";
        progress.totalFrames = kEvents;
        for (int i = 1; i <= kEvents; ++i) {
            progress.completedFrames = i;
            sink(CDJobEvent::progress(progress));
        }
        throw OpticalProbeError("done");
    };
    CDImportModel model(CDImportPreferences::standard(settings), operations);
    int applied = 0;
    QObject::connect(&model, &CDImportModel::statusChanged, [&] { ++applied; });
    bool allSeen = true;
    double seconds = 0;
    for (auto _ : state) {
        bench::Stopwatch clock;
        Access::start(model, CDJob{CDJob::Artwork{"/cover.png"}});
        while (model.busy())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        seconds += clock.seconds();
        allSeen = allSeen && model.progress() && model.progress()->completedFrames == kEvents;
    }
    state.counters["lastEventApplied"] = allSeen ? 1 : 0;
    state.counters["usPerEvent"] = seconds * 1e6 / double(kEvents) / double(state.iterations());
}
BENCHMARK(BM_ApplyTenThousandProgressEvents)->Unit(benchmark::kMillisecond);

// One event applied straight on the main thread: the model's own share.
void BM_ApplyOneProgressEvent(benchmark::State& state)
{
    VirtualOpticalSystem system;
    MemorySettingsStore settings;
    CDImportModel model(CDImportPreferences::standard(settings), idleOperations(system));
    CDExtractionProgress progress;
    progress.title = "Track 01";
    std::int64_t frame = 0;
    for (auto _ : state) {
        progress.completedFrames = ++frame;
        Access::applyJobEvent(model, CDJobEvent::progress(progress));
    }
}
BENCHMARK(BM_ApplyOneProgressEvent)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return bench::runWithQtApplication(argc, argv);
}
