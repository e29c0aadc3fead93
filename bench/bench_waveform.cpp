// Waveform cache build against a plain sequential read of the same master (the most a build can hope
// for on this machine) and against cat and dd reading it, with the build's peak memory; loading a
// valid cache and opening a side with one; and drawings of 2,000 and 8,000 pixels from the pyramid
// and from the master (detail); and through the capture model, a zoom or scroll until its drawing is
// published, and drawings published per second while panning.
//
// The master is a one-hour 96 kHz 24-bit stereo take (about 2 GB), written once per run into a
// temporary project folder and removed at the end. QUORVEL_BENCH_MINUTES sets another length. The
// renderer works on its own thread, so CPU times are the whole process's.

#include "capture/media/caf_file.h"
#include "capture/media/waveform_cache.h"
#include "capture/media/waveform_renderer.h"
#include "capture/model/capture_document.h"
#include "capture/workflow/capture_view_model.h"
#include "platform/file_chooser.h"
#include "platform/settings_store.h"
#include "support/capture_view_model_test_access.h"

#include "bench_master.h"
#include "bench_support.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

using namespace quorvel;

namespace {

constexpr double kRate = 96000.0;

std::unique_ptr<bench::BenchMaster> project;

void BM_PlainSequentialRead(benchmark::State& state)
{
    const QByteArray file = QFile::encodeName(project->document.resolve(project->master.path));
    std::vector<unsigned char> buffer(std::size_t(CafReader::kBufferFrames) * 6);
    for (auto _ : state) {
        const int fd = ::open(file.constData(), O_RDONLY | O_CLOEXEC);
        std::int64_t total = 0;
        for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;)
            total += n;
        ::close(fd);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * project->bytes);
}
BENCHMARK(BM_PlainSequentialRead)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reader's own share of a build: decoding the master without taking any extremes.
void BM_ReaderDecodeOnly(benchmark::State& state)
{
    const QString file = project->document.resolve(project->master.path);
    std::vector<std::int32_t> buffer(std::size_t(CafReader::kBufferFrames) * 2);
    for (auto _ : state) {
        CafReader reader = CafReader::open(QFile::encodeName(file).toStdString());
        std::int64_t total = 0;
        for (std::size_t n; (n = reader.readLeftJustified(buffer.data(), CafReader::kBufferFrames)) > 0;)
            total += std::int64_t(n);
        benchmark::DoNotOptimize(total);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * project->bytes);
}
BENCHMARK(BM_ReaderDecodeOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// The read part of a build: peaks per 2,048 frames over the whole master, no cache file.
void BM_ReadMasterPeaks(benchmark::State& state)
{
    const QString file = project->document.resolve(project->master.path);
    for (auto _ : state)
        benchmark::DoNotOptimize(WaveformCache::readMasterPeaks(file, 0, project->master.frameCount, 2048));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * project->bytes);
}
BENCHMARK(BM_ReadMasterPeaks)->Unit(benchmark::kMillisecond)->UseRealTime();

// A whole build: the master read and the cache written. Also the peers reading the same file once
// per iteration (cat and dd to /dev/null), and the peak memory of the process during the build and
// its growth over the memory held before it.
void BM_CacheBuild(benchmark::State& state)
{
    const QString cacheFile = project->document.resolve(project->master.waveformPath());
    const QString master = project->document.resolve(project->master.path);
    double ours = 0, cat = 0, dd = 0, growth = 0, peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(cacheFile);
        const double before = bench::residentMB();
        bench::resetPeakMemory();
        state.ResumeTiming();
        const bench::Stopwatch timer;
        benchmark::DoNotOptimize(WaveformCache::loadOrBuild(project->document, project->master));
        ours += timer.seconds();
        state.PauseTiming();
        growth = std::max(growth, bench::residentMB("VmHWM") - before);
        peak = std::max(peak, bench::residentMB("VmHWM"));
        cat += bench::timeCommand(QStringLiteral("cat"), {master});
        dd += bench::timeCommand(QStringLiteral("dd"), {QStringLiteral("if=") + master, QStringLiteral("of=/dev/null"),
                                                        QStringLiteral("bs=1M")});
        state.ResumeTiming();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * project->bytes);
    state.counters["realtime_x"] = benchmark::Counter(
        double(state.iterations()) * double(project->master.frameCount) / kRate, benchmark::Counter::kIsRate);
    state.counters["vs_cat"] = ours / cat;
    state.counters["vs_dd"] = ours / dd;
    state.counters["peak_growth_MB"] = growth;
    state.counters["peak_MB"] = peak;
    state.counters["minutes"] = double(project->master.frameCount) / kRate / 60.0;
}
BENCHMARK(BM_CacheBuild)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// Reading a valid cache file: what every later opening of the side costs before drawing.
void BM_CacheLoad(benchmark::State& state)
{
    WaveformCache::loadOrBuild(project->document, project->master);
    double growth = 0;
    for (auto _ : state) {
        const double before = bench::residentMB();
        bench::resetPeakMemory();
        benchmark::DoNotOptimize(WaveformCache::loadOrBuild(project->document, project->master));
        growth = std::max(growth, bench::residentMB("VmHWM") - before);
    }
    state.counters["peak_growth_MB"] = growth;
}
BENCHMARK(BM_CacheLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// Opening a side with a valid cache: a new renderer and its overview of the whole master.
void BM_OpenSideWithCachedWaveform(benchmark::State& state)
{
    WaveformCache::loadOrBuild(project->document, project->master);
    for (auto _ : state) {
        WaveformRenderer renderer(project->document, project->master);
        benchmark::DoNotOptimize(renderer.drawing({0, project->master.frameCount}, 2000, false, 1).get());
    }
}
BENCHMARK(BM_OpenSideWithCachedWaveform)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_DrawingFromThePyramid(benchmark::State& state)
{
    const auto width = std::int64_t(state.range(0));
    const std::int64_t frames = project->master.frameCount;
    if (frames <= width * 2048) {
        state.SkipWithError("the master is too short for this width");
        return;
    }
    WaveformRenderer renderer(project->document, project->master);
    renderer.ensureLevels().get();
    std::minstd_rand pick(3);
    for (auto _ : state) {
        // A new range every time, at least 2,048 frames per pixel, so no drawing is reused.
        const std::int64_t length = width * 2048 + std::int64_t(pick() % std::uint64_t(frames - width * 2048));
        const std::int64_t lower = std::int64_t(pick() % std::uint64_t(frames - length + 1));
        benchmark::DoNotOptimize(renderer.drawing({lower, lower + length}, width, false, 2048).get());
    }
}
BENCHMARK(BM_DrawingFromThePyramid)->ArgName("px")->Arg(2000)->Arg(8000)->Unit(benchmark::kMicrosecond)
    ->UseRealTime()->MeasureProcessCPUTime();

// Zoomed in to 256 frames a pixel with margins: three widths read from the master for every drawing,
// at a new place each time so that no detail level is reused.
void BM_DetailDrawingFromTheMaster(benchmark::State& state)
{
    const auto width = std::int64_t(state.range(0));
    constexpr std::int64_t kFramesPerPixel = 256;
    const std::int64_t frames = project->master.frameCount;
    const std::int64_t length = width * kFramesPerPixel;
    if (frames <= length) {
        state.SkipWithError("the master is too short for this width");
        return;
    }
    WaveformRenderer renderer(project->document, project->master);
    std::minstd_rand pick(5);
    for (auto _ : state) {
        const std::int64_t lower = std::int64_t(pick() % std::uint64_t(frames - length + 1));
        benchmark::DoNotOptimize(renderer.drawing({lower, lower + length}, width, true, 1).get());
    }
}
BENCHMARK(BM_DetailDrawingFromTheMaster)->ArgName("px")->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond)
    ->UseRealTime()->MeasureProcessCPUTime();

// The capture model with the bench master as its selected side, its overview drawn.
class ModelOnMaster {
public:
    ModelOnMaster() : model(nullptr, settings, chooser)
    {
        const CaptureDocument document = project->withSide();
        CaptureViewModelTestAccess::setDocument(model, document);
        model.setSelectedSideID(document.project.sides.front().id);
        settle();
    }

    // Runs the main thread until the drawing fits the view and no rendering is left.
    bool settle()
    {
        QDeadlineTimer deadline(60'000);
        const CaptureWaveformEditor& editor = model.waveformEditor();
        while ((editor.isLoadingWaveform() || editor.pendingWaveformCount() > 0) && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        return editor.isWaveformCurrent() && !model.error();
    }

    // A window of `frames` frames.
    void zoomTo(std::int64_t frames)
    {
        model.waveformEditor().zoomToFit();
        model.waveformEditor().zoom(double(frames) / double(project->master.frameCount));
        settle();
    }

    struct NoChooser final : FileChooser {
        std::optional<QString> choose(const FileChooserRequest&) override { return std::nullopt; }
    };
    MemorySettingsStore settings;
    NoChooser chooser;
    CaptureViewModel model;
};

// From a slider move to a window of `seconds` at a new place until the drawing for it is published:
// detail drawings read three windows of the master.
void BM_ScrollToPublishedDrawing(benchmark::State& state)
{
    ModelOnMaster m;
    const auto frames = std::int64_t(double(state.range(0)) * kRate);
    m.zoomTo(frames);
    std::minstd_rand pick(11);
    std::uniform_real_distribution<double> place(0.0, 1.0);
    for (auto _ : state) {
        m.model.waveformEditor().scrollWaveformToFraction(place(pick));
        if (!m.settle()) {
            state.SkipWithError("the drawing was not published");
            return;
        }
    }
    state.counters["frames_per_peak"] = double(m.model.waveformEditor().waveform()->framesPerPeak);
}
BENCHMARK(BM_ScrollToPublishedDrawing)->ArgName("s")->Arg(1)->Arg(5)->Arg(9)->Arg(60)->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// From a zoom in by half around the playhead, at a new place each time, until its drawing is published.
void BM_ZoomToPublishedDrawing(benchmark::State& state)
{
    ModelOnMaster m;
    const auto frames = std::int64_t(double(state.range(0)) * kRate);
    std::minstd_rand pick(13);
    for (auto _ : state) {
        // A new place on the side every time, so that no detail level read before can serve.
        state.PauseTiming();
        m.model.reviewPlayback().play(std::int64_t(pick() % std::uint64_t(project->master.frameCount)));
        m.zoomTo(frames * 2);
        state.ResumeTiming();
        m.model.waveformEditor().zoom(0.5);
        if (!m.settle()) {
            state.SkipWithError("the drawing was not published");
            return;
        }
    }
    state.counters["frames_per_peak"] = double(m.model.waveformEditor().waveform()->framesPerPeak);
    const FrameRegion window = m.model.waveformEditor().visibleRange();
    state.counters["window_s"] = double(window.upper - window.lower) / kRate;
}
BENCHMARK(BM_ZoomToPublishedDrawing)->ArgName("s")->Arg(1)->Arg(9)->Unit(benchmark::kMillisecond)->UseRealTime();

// A pan gesture over a 60 s window: slides of 1.5 windows (beyond the drawing's margins), each one
// drawn from the cache levels before the next; items are published drawings.
void BM_PanDrawingsPerSecond(benchmark::State& state)
{
    ModelOnMaster m;
    m.zoomTo(std::int64_t(60 * kRate));
    m.model.waveformEditor().setPanningWaveform(true);
    std::int64_t published = 0;
    QObject::connect(&m.model.waveformEditor(), &CaptureWaveformEditor::waveformChanged, [&] { ++published; });
    double direction = 1.5;
    for (auto _ : state) {
        const FrameRegion before = m.model.waveformEditor().visibleRange();
        m.model.waveformEditor().scrollWaveformBy(direction);
        if (m.model.waveformEditor().visibleRange() == before) {
            direction = -direction;
            m.model.waveformEditor().scrollWaveformBy(direction);
        }
        m.settle();
    }
    state.SetItemsProcessed(published);
    if (m.model.error())
        state.SkipWithError("the pan read the master");
}
BENCHMARK(BM_PanDrawingsPerSecond)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return quorvel::bench::runWithQtApplication(
        argc, argv, [] { project = bench::writeBenchMaster(60.0, kRate); }, [] { project.reset(); });
}
