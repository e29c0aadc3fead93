// Waveform cache build against a plain sequential read of the same master (the most a build can hope
// for on this machine), and the time to draw 2,000 pixels from the pyramid.
//
// The master is a one-hour 96 kHz 24-bit stereo take (about 2 GB), written once into a temporary
// project folder and removed at the end. QUORVEL_BENCH_MINUTES shortens it.

#include "capture/media/caf_file.h"
#include "capture/media/waveform_cache.h"
#include "capture/media/waveform_renderer.h"
#include "capture/model/capture_document.h"

#include "bench_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

using namespace quorvel;

namespace {

constexpr double kRate = 96000.0;

struct BenchProject {
    QTemporaryDir dir;
    CaptureDocument document;
    CaptureMaster master;
    std::int64_t bytes = 0;
};

BenchProject* project = nullptr;

void makeProject()
{
    project = new BenchProject;
    const char* minutesText = std::getenv("QUORVEL_BENCH_MINUTES");
    const double minutes = minutesText ? std::atof(minutesText) : 60.0;
    const auto frames = static_cast<std::int64_t>(minutes * 60.0 * kRate);

    QDir(project->dir.path()).mkpath(QStringLiteral("Masters"));
    QDir(project->dir.path()).mkpath(QStringLiteral("Waveforms"));
    project->document.directory = project->dir.path();
    project->master.path = QStringLiteral("Masters/Record 1 - Side A.caf");
    project->master.sampleRate = kRate;
    project->master.bitDepth = 24;
    project->master.frameCount = frames;
    project->master.isComplete = true;

    // A slow sweep with noise, so the peaks are not constant.
    CafWriter writer;
    writer.open(QFile::encodeName(project->document.resolve(project->master.path)).toStdString(), kRate, 24);
    std::vector<std::int32_t> block(2 * CafWriter::kMaxFramesPerWrite);
    std::minstd_rand noise(7);
    for (std::int64_t done = 0; done < frames;) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(frames - done, CafWriter::kMaxFramesPerWrite));
        for (std::size_t i = 0; i < n; ++i) {
            const auto envelope = static_cast<std::int32_t>(((done + std::int64_t(i)) / 4800) % 1000);
            const auto value = static_cast<std::int32_t>((noise() % 2001) - 1000) * envelope * 2000;
            block[2 * i] = value;
            block[2 * i + 1] = -value / 2;
        }
        if (writer.appendInterleaved(block.data(), n) != 0) {
            std::fprintf(stderr, "writing the bench master failed\n");
            std::exit(1);
        }
        done += std::int64_t(n);
    }
    writer.close();
    project->bytes = frames * 6;
}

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

void BM_CacheBuild(benchmark::State& state)
{
    const QString cacheFile = project->document.resolve(project->master.waveformPath());
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(cacheFile);
        state.ResumeTiming();
        benchmark::DoNotOptimize(WaveformCache::loadOrBuild(project->document, project->master));
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * project->bytes);
    state.counters["realtime_x"] = benchmark::Counter(
        double(state.iterations()) * double(project->master.frameCount) / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CacheBuild)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Drawing2000PixelsFromThePyramid(benchmark::State& state)
{
    WaveformRenderer renderer(project->document, project->master);
    renderer.ensureLevels().get();
    const std::int64_t frames = project->master.frameCount;
    std::minstd_rand pick(3);
    for (auto _ : state) {
        // A new range every time, at least 2,048 frames per pixel, so no drawing is reused.
        const std::int64_t length = 2000 * 2048 + std::int64_t(pick() % std::uint64_t(frames - 2000 * 2048));
        const std::int64_t lower = std::int64_t(pick() % std::uint64_t(frames - length + 1));
        benchmark::DoNotOptimize(renderer.drawing({lower, lower + length}, 2000, false, 2048).get());
    }
}
BENCHMARK(BM_Drawing2000PixelsFromThePyramid)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return quorvel::bench::runWithQtApplication(argc, argv, makeProject, [] { delete project; });
}
