// The CAF reader's decoding per depth, byte order and output form, against a plain pread of the same
// bytes, on a file small enough to stay in the page cache (8 MiB of audio per depth). The difference
// between a decode and BM_PlainRead of the same depth is what the conversion costs. A peak pass over
// the 24-bit file shows the waveform's share on top of the decode.
//
// Arguments: bits (16, 24, 32) and byte order (1 little-endian, 0 big-endian).

#include "capture/media/caf_file.h"
#include "capture/media/waveform_cache.h"

#include "bench_support.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace quorvel;

namespace {

constexpr std::size_t kAudioBytes = std::size_t(8) << 20;
constexpr std::uint32_t kChannels = 2;

QTemporaryDir* folder = nullptr;
// Filled by the setup step in main before any benchmark runs; fileFor only looks paths up.
std::map<std::pair<int, int>, std::string> files; // (bits, little) → path

// Appends the lowest `bytes` bytes of v, most significant first, whatever the host's byte order:
// putBE(out, 32, 8) gives seven zero bytes and then 0x20.
void putBE(std::vector<unsigned char>& out, std::uint64_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// A closed stereo CAF with random samples, written byte by byte so both byte orders can be made.
std::string makeFile(int bits, bool little)
{
    const int bytes = bits / 8;
    // Rounds down to whole frames: 16-bit gives 8388608 / 4 = 2097152 frames, while 24-bit gives
    // 8388608 / 6 = 1398101 and leaves two bytes of the 8 MiB unused.
    const std::size_t frames = kAudioBytes / std::size_t(bytes * int(kChannels));
    std::vector<unsigned char> out;
    // File header with version 1 and no flags, followed directly by the description chunk, which
    // CAF requires to come first.
    out.insert(out.end(), { 'c', 'a', 'f', 'f', 0, 1, 0, 0, 'd', 'e', 's', 'c' });
    // The chunk size has to match the fields written next: one 8-byte sample rate and six 4-byte
    // integers, 8 + 24 = 32. Adding or dropping a field means changing this number.
    putBE(out, 32, 8);
    // The rate is stored as a big-endian double, so its bit pattern goes through the integer
    // writer; a plain conversion to an integer would store other bits.
    putBE(out, std::bit_cast<std::uint64_t>(96000.0), 8);
    putBE(out, CafAudioFormat::kLinearPcm, 4);
    // The flag describes the samples only; the header fields stay big-endian in both variants.
    putBE(out, little ? CafAudioFormat::kFlagLittleEndian : 0, 4);
    putBE(out, std::uint64_t(bytes) * kChannels, 4);
    putBE(out, 1, 4);
    putBE(out, kChannels, 4);
    putBE(out, std::uint64_t(bits), 4);
    out.insert(out.end(), { 'd', 'a', 't', 'a' });
    // The data chunk's size includes the 4-byte edit count written next, hence the + 4. For 24-bit
    // that is 1398101 * 6 + 4 = 8388610.
    putBE(out, frames * std::size_t(bytes) * kChannels + 4, 8);
    putBE(out, 0, 4);
    // Seeded with the depth, so every run gets the same bytes, and both byte orders of one depth
    // hold identical audio bytes that are merely read differently.
    std::minstd_rand noise { std::uint32_t(bits) };
    for (std::size_t i = 0; i < frames * kChannels * std::size_t(bytes); ++i)
        out.push_back(static_cast<unsigned char>(noise()));

    const std::string path = folder->filePath(QStringLiteral("b%1-%2.caf").arg(bits).arg(little ? "le" : "be")).toStdString();
    FILE* f = std::fopen(path.c_str(), "wb");
    // The close is checked too, because buffered data may reach the file only then and a full disk
    // would otherwise go unnoticed. Any failure ends the program, as the benchmarks cannot run
    // without their files.
    if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "writing %s failed\n", path.c_str());
        std::exit(1);
    }
    return path;
}

const std::string& fileFor(const benchmark::State& state)
{
    // Throws if the benchmark was registered with a depth and byte order that the setup in main
    // did not generate, so the two lists must agree.
    return files.at({ int(state.range(0)), int(state.range(1)) });
}

void BM_PlainRead(benchmark::State& state)
{
    const std::string& path = fileFor(state);
    // Holds the file bytes of kBufferFrames frames, so a full read here covers as much audio as
    // one read call in BM_Decode.
    std::vector<unsigned char> buffer(CafReader::kBufferFrames * std::size_t(state.range(0)) / 8 * kChannels);
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        std::int64_t total = 0;
        for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;)
            total += n;
        ::close(fd);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kAudioBytes));
}

// The read method is a template argument, so one loop serves all three output forms and the method
// is fixed at compile time.
template <typename Sample, std::size_t (CafReader::*Read)(Sample*, std::size_t)>
void BM_Decode(benchmark::State& state)
{
    CafReader reader = CafReader::open(fileFor(state));
    std::vector<Sample> buffer(CafReader::kBufferFrames * kChannels);
    for (auto _ : state) {
        // Goes back to the first frame, since the previous iteration read to the end and the loop
        // below would otherwise stop at once.
        reader.seek(0);
        std::int64_t total = 0;
        // Requests are counted in frames, while the buffer has room for kChannels samples per
        // frame.
        for (std::size_t n; (n = (reader.*Read)(buffer.data(), CafReader::kBufferFrames)) > 0;)
            total += std::int64_t(n);
        benchmark::DoNotOptimize(total);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kAudioBytes));
    // kIsRate divides the total by the elapsed time, so this reports samples per second, which
    // allows comparison across depths where bytes per second does not.
    state.counters["samples"] = benchmark::Counter(
        double(state.iterations()) * double(reader.frameCount() * kChannels), benchmark::Counter::kIsRate);
}

void depthsAndOrders(benchmark::internal::Benchmark* b)
{
    b->ArgNames({ "bits", "little" });
    for (int bits : { 16, 24, 32 })
        for (int little : { 1, 0 })
            b->Args({ bits, little });
}

BENCHMARK(BM_PlainRead)->Apply(depthsAndOrders);
BENCHMARK(BM_Decode<std::int32_t, &CafReader::readLeftJustified>)->Name("BM_ReadLeftJustified")->Apply(depthsAndOrders);
BENCHMARK(BM_Decode<std::int32_t, &CafReader::readNative>)->Name("BM_ReadNative")->Apply(depthsAndOrders);
BENCHMARK(BM_Decode<float, &CafReader::readFloat>)->Name("BM_ReadFloat")->Apply(depthsAndOrders);

void BM_MasterPeaks(benchmark::State& state)
{
    const QString path = QFile::decodeName(QByteArray::fromStdString(fileFor(state)));
    // Has to give the same frame count as makeFile: 8388608 / (24 / 8 * 2) = 1398101.
    const std::int64_t frames = std::int64_t(kAudioBytes) / (state.range(0) / 8 * kChannels);
    for (auto _ : state)
        benchmark::DoNotOptimize(WaveformCache::readMasterPeaks(path, 0, frames, WaveformCache::kFramesPerPeak));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kAudioBytes));
}
BENCHMARK(BM_MasterPeaks)->ArgNames({ "bits", "little" })->Args({ 24, 1 });

} // namespace

int main(int argc, char** argv)
{
    return quorvel::bench::runWithQtApplication(
        argc, argv,
        [] {
            // The folder has to exist before makeFile asks it for a path. Deleting it in the last
            // step also removes the generated files from disk.
            folder = new QTemporaryDir;
            for (int bits : { 16, 24, 32 })
                for (int little : { 1, 0 })
                    files[{ bits, little }] = makeFile(bits, little != 0);
        },
        [] { delete folder; });
}
