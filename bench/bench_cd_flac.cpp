// Encode plus full decode check of one 5-minute CD track, against the flac
// tool doing the same work on the same PCM (flac -5 -V, then flac -t), and the
// decode check alone against flac -t on the same file. The track is made once
// per run of the program in a temporary folder that goes with it.
#include "cd/core/cd_encoder.h"
#include "cd/core/digest.h"
#include "native/cd_flac.h"

#include "bench_support.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <vector>

using namespace quorvel;

namespace {

// Two benchmarks share one Material, built by makeMaterial before they dereference the global
// pointer to it. Our encoder takes the samples from memory, while the flac tool reads the same
// audio from a raw file. Both sides write into the Material's temporary folder, and the PCM's
// SHA-256 digest is handed to verifyFLAC with each decode check. Only our own time is set as the
// iteration time; the tool's time is summed separately for the comparison.
constexpr std::int64_t kFrames = 44100LL * 300;
// Counted in stereo frames, not samples. The track does not divide evenly: 1406 full chunks cover
// 13,227,648 frames and a last one carries 2,352.
constexpr std::uint32_t kChunk = 9408;

struct Material {
    QTemporaryDir dir;
    std::vector<std::int32_t> samples;
    QString rawPath;
    QString sha256;
};

// Null until makeMaterial runs. Deleting it also removes the temporary folder and the files in it.
Material* material = nullptr;

// Music-like signal: a few tones with slow amplitude change and some noise.
void makeMaterial()
{
    material = new Material;
    Material& out = *material;
    out.samples.resize(std::size_t(2 * kFrames));
    QByteArray pcm;
    pcm.resize(qsizetype(out.samples.size() * 2));
    std::uint32_t state = 1;
    for (std::int64_t i = 0; i < kFrames; ++i) {
        for (int c = 0; c < 2; ++c) {
            const std::int32_t v = bench::musicLikeSample(double(i) / 44100.0, c, state, 9000.0, 300.0);
            const std::size_t k = std::size_t(2 * i + c);
            out.samples[k] = v;
            // Low byte first, to match --endian=little in the tool's arguments. The cast to
            // unsigned keeps the two's complement bits, so -2 becomes 0xFFFE and is stored as FE,
            // FF.
            pcm[qsizetype(2 * k)] = char(std::uint16_t(v) & 0xFF);
            pcm[qsizetype(2 * k + 1)] = char(std::uint16_t(v) >> 8);
        }
    }
    out.sha256 = sha256DigestText(pcm);
    out.rawPath = out.dir.filePath("track.raw");
    QFile raw(out.rawPath);
    if (!raw.open(QIODevice::WriteOnly) || raw.write(pcm) != pcm.size())
        throw std::runtime_error("bench track not written");
}

void encode(const Material& m, const QString& path)
{
    CDEncoder encoder(path, kFrames, {"TITLE=Bench", "ARTIST=Bench", "TAGS=cd-rip"}, std::nullopt);
    // done counts frames, so the pointer into the interleaved samples moves by twice that.
    for (std::int64_t done = 0; done < kFrames; done += kChunk) {
        const auto n = std::uint32_t(std::min<std::int64_t>(kChunk, kFrames - done));
        if (!flac_track_encoder_write(encoder.handle(), m.samples.data() + 2 * done, n))
            throw OpticalProbeError(flac_track_encoder_error(encoder.handle()));
    }
    if (!flac_track_encoder_finish(encoder.handle()))
        throw OpticalProbeError("finish failed");
}

double ourEncodeAndCheck(const Material& m, const QString& path)
{
    // Removed before the stopwatch starts, so deleting the previous round's file is not timed.
    QFile::remove(path);
    const bench::Stopwatch timer;
    encode(m, path);
    CDExtraction::verifyFLAC(path, kFrames, m.sha256, {}, CancellationToken());
    return timer.seconds();
}

double toolEncodeAndCheck(const Material& m, const QString& flac, const QString& path)
{
    const bench::Stopwatch timer;
    // The raw file has no header, so its whole format must be given here. execute blocks until the
    // tool exits, so process start and file reading count in its time.
    const int encoded = QProcess::execute(flac, {"-5", "-V", "-s", "-f", "--force-raw-format", "--endian=little",
                                                 "--sign=signed", "--channels=2", "--bps=16", "--sample-rate=44100",
                                                 "-o", path, m.rawPath});
    const int tested = QProcess::execute(flac, {"-t", "-s", path});
    if (encoded != 0 || tested != 0)
        throw std::runtime_error("flac tool failed");
    return timer.seconds();
}

void BM_CDFlacEncodeAndCheckVersusFlacTool(benchmark::State& state)
{
    const QString flac = bench::flacToolOrSkip(state);
    if (flac.isEmpty())
        return;
    const Material& m = *material;
    const QTemporaryDir& dir = m.dir;
    double ours = 0, tool = 0;
    qint64 ourBytes = 0, toolBytes = 0;
    for (auto _ : state) {
        const double a = ourEncodeAndCheck(m, dir.filePath("ours.flac"));
        const double b = toolEncodeAndCheck(m, flac, dir.filePath("tool.flac"));
        // With UseManualTime the benchmark reports this value alone, which keeps the tool's run
        // out of our result.
        state.SetIterationTime(a);
        ours += a;
        tool += b;
        ourBytes = QFile(dir.filePath("ours.flac")).size();
        toolBytes = QFile(dir.filePath("tool.flac")).size();
    }
    const double mean = bench::reportVersusFlacTool(state, ours, tool);
    // Below 1 means our file is the smaller; the sizes are those of the last iteration.
    state.counters["size_ratio"] = double(ourBytes) / double(toolBytes);
    // Track seconds per second of work: a mean of 1.5 s gives 200.
    state.counters["realtime_x"] = 300.0 / mean;
}

BENCHMARK(BM_CDFlacEncodeAndCheckVersusFlacTool)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The decode check alone (decode, MD5, SHA-256 of the samples) against flac -t on the same file.
void BM_DecodeCheckVersusFlacTest(benchmark::State& state)
{
    const QString flac = bench::flacToolOrSkip(state);
    if (flac.isEmpty())
        return;
    const Material& m = *material;
    const QString path = m.dir.filePath("check.flac");
    // Encoded outside the timed loop, and reused if the file is already there.
    if (!QFile::exists(path))
        encode(m, path);
    double ours = 0, tool = 0;
    for (auto _ : state) {
        const bench::Stopwatch timer;
        CDExtraction::verifyFLAC(path, kFrames, m.sha256, {}, CancellationToken());
        const double a = timer.seconds();
        state.SetIterationTime(a);
        ours += a;
        tool += bench::timeCommand(flac, {"-t", "-s", path});
    }
    bench::reportVersusFlacTool(state, ours, tool);
}

BENCHMARK(BM_DecodeCheckVersusFlacTest)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    return bench::runWithQtApplication(argc, argv, makeMaterial, [] { delete material; });
}
