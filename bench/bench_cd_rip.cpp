// A whole-disc rip of a 10-, 30- and 60-minute virtual disc (tracks of 4 minutes, the last
// shorter where the length asks) through the whole pipeline: secure read through the virtual drive's raw-device emulation with offset
// correction and AccurateRip checksums, scratch PCM, FLAC encode with verify, full decode
// check, report and publish. The drive answers at memory speed, so the time measured is the
// pipeline's own cost on one core; it is reported as a multiple of real time next to the
// 48x a fast drive reaches (about 8.5 MB/s). The peak resident memory of each length shows
// whether the rip keeps anything per track: it should not grow with the disc.
#include "cd/core/cd_extraction.h"
#include "cd/core/digest.h"
#include "cd/core/optical_discovery.h"
#include "platform/file_ops.h"
#include "platform/virtual/virtual_cd_drive.h"

#include "bench_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <span>
#include <vector>

using namespace quorvel;

namespace {

constexpr std::int64_t kTrackSectors = 18000; // 4 minutes
constexpr std::int64_t kFramesPerSector = 588;
constexpr int kReadOffset = 6;
constexpr double kBytesPerSecond = 44100.0 * 4.0;

// A disc of whole minutes cut into 4-minute tracks.
struct DiscLength {
    std::int64_t sectors = 0;
    int tracks = 0;

    static DiscLength ofMinutes(std::int64_t minutes)
    {
        const std::int64_t sectors = minutes * 60 * 75;
        return {sectors, int((sectors + kTrackSectors - 1) / kTrackSectors)};
    }
    double seconds() const { return double(sectors) / 75.0; }
};

// One 11-byte full-TOC descriptor of session 1, ADR 1, audio.
void descriptor(std::vector<std::uint8_t>& toc, int point, int pmin, int psec, int pframe)
{
    toc.insert(toc.end(), {1, 0x10, 0, std::uint8_t(point), 0, 0, 0, 0, std::uint8_t(pmin), std::uint8_t(psec),
                           std::uint8_t(pframe)});
}

void msfDescriptor(std::vector<std::uint8_t>& toc, int point, std::int64_t lba)
{
    const std::int64_t v = lba + 150;
    descriptor(toc, point, int(v / 4500), int(v / 75 % 60), int(v % 75));
}

std::vector<std::uint8_t> fullTOC(const DiscLength& disc)
{
    std::vector<std::uint8_t> toc{0, 0, 1, 1};
    descriptor(toc, 0xA0, 1, 0, 0);
    descriptor(toc, 0xA1, disc.tracks, 0, 0);
    msfDescriptor(toc, 0xA2, disc.sectors);
    for (int n = 1; n <= disc.tracks; ++n)
        msfDescriptor(toc, n, (n - 1) * kTrackSectors);
    const std::size_t length = toc.size() - 2;
    toc[0] = std::uint8_t(length >> 8);
    toc[1] = std::uint8_t(length & 0xFF);
    return toc;
}

// Music-like audio: a few tones under a slow envelope, tiled from a 7-second table, plus
// noise, so that FLAC has realistic work to do. The disc is made as it is read: the benchmark
// holds 2.5 MB of it, not an hour of PCM, so its memory is the rip's own.
class DiscAudio {
public:
    DiscAudio()
        : table_(std::size_t(2 * kTableFrames))
    {
        for (std::int64_t i = 0; i < kTableFrames; ++i) {
            const double t = double(i) / 44100.0;
            const double envelope = 0.5 + 0.4 * std::sin(t * 2 * M_PI / 7.0);
            for (int c = 0; c < 2; ++c) {
                const double tone = std::sin(t * 2 * M_PI * (220.0 + 110.0 * c))
                    + 0.5 * std::sin(t * 2 * M_PI * 331.0) + 0.25 * std::sin(t * 2 * M_PI * 1243.0);
                table_[std::size_t(2 * i + c)] = std::int16_t(std::lround(9000.0 * envelope * tone));
            }
        }
    }

    std::int16_t sample(std::int64_t index) const
    {
        // Noise from a hash of the position, so that any stretch can be made on its own.
        auto h = std::uint32_t(index) * 2654435761u;
        h ^= h >> 15;
        h *= 2246822519u;
        h ^= h >> 13;
        return std::int16_t(table_[std::size_t(index) % table_.size()] + (int(h >> 23) - 256));
    }

    void fill(std::int64_t firstFrame, std::span<std::int16_t> samples) const
    {
        for (std::size_t k = 0; k < samples.size(); ++k)
            samples[k] = sample(2 * firstFrame + std::int64_t(k));
    }

private:
    static constexpr std::int64_t kTableFrames = 44100 * 7;
    std::vector<std::int16_t> table_;
};

VirtualDiscImage discImage(const std::shared_ptr<const DiscAudio>& audio, const DiscLength& disc)
{
    VirtualDiscImage image;
    image.fullTOC = fullTOC(disc);
    image.generatedFrames = disc.sectors * kFramesPerSector;
    image.generate = [audio](std::int64_t firstFrame, std::span<std::int16_t> samples) {
        audio->fill(firstFrame, samples);
    };
    return image;
}

// What AccurateRip would hold for this pressing: the v2 checksums of the true audio (the
// corrected read zero-fills the last kReadOffset frames, which lie past the disc's audio).
CDAccurateRipLookup lookupFor(const DiscAudio& audio, const OpticalDisc& disc, const DiscLength& length)
{
    CDAccurateRipLookup lookup;
    lookup.discID = CDAccurateRipDiscID::fromLayout(disc);
    lookup.status = CDAccurateRipLookup::Status::found;
    lookup.detail = "Found.";
    lookup.fetchedAt = QDateTime::currentDateTimeUtc();
    const std::int64_t audioEnd = length.sectors * kFramesPerSector;
    std::vector<std::int32_t> block;
    for (const OpticalTrack& track : disc.tracks) {
        const std::int64_t first = track.startSector * kFramesPerSector;
        const std::int64_t last = track.endSector * kFramesPerSector;
        auto accumulator = CDAccurateRipAccumulator::forTrack(last - first, track.number == 1,
                                                              track.number == length.tracks);
        for (std::int64_t frame = first; frame < last; frame += 9408) {
            const std::int64_t end = std::min(last, frame + 9408);
            block.clear();
            for (std::int64_t f = frame; f < end; ++f)
                for (int c = 0; c < 2; ++c)
                    block.push_back(f + kReadOffset < audioEnd ? audio.sample(2 * f + c) : 0);
            accumulator.accumulate(block);
        }
        lookup.records.push_back({track.number, 12, accumulator.checksums.v2, 0});
    }
    return lookup;
}

// Scratch and FLAC files go to memory, like the drive, when a RAM-backed folder exists.
QString scratchRoot()
{
    return QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm/quorvel-bench-XXXXXX")
                                                             : QDir::tempPath() + QStringLiteral("/quorvel-bench-XXXXXX");
}

void BM_CDWholeDiscRip(benchmark::State& state)
{
    const DiscLength length = DiscLength::ofMinutes(state.range(0));
    VirtualOpticalSystem system;
    VirtualCDDrive& drive = system.addDrive("sr0", "QUORVEL", "Bench Drive");
    const auto audio = std::make_shared<const DiscAudio>();
    drive.insert(discImage(audio, length));
    drive.setReadOffset(kReadOffset);
    NativeCDSource source(opticalDiscovery::discover(system).media.at(0), system);
    const QByteArray rawTOC(reinterpret_cast<const char*>(source.disc().rawTOC.data()),
                            qsizetype(source.disc().rawTOC.size()));

    CDPCMConfirmation confirmation;
    confirmation.mediaID = source.media().id;
    confirmation.tocSHA256 = sha256DigestText(rawTOC).toStdString();
    CDAlbumMetadata metadata;
    metadata.artist = "Bench Artist";
    metadata.title = "Sixty Minutes";
    std::set<int> selection;
    for (int n = 1; n <= length.tracks; ++n) {
        metadata.tracks.append({n, QStringLiteral("Track %1").arg(n), {}});
        selection.insert(n);
    }
    const CDSecureRipOptions options{CDDriveOffset{source.media().name, kReadOffset, "Bench", {}, {}, {}}, false};
    const CDAccurateRipLookup lookup = lookupFor(*audio, source.disc(), length);

    QTemporaryDir destination(scratchRoot());
    double seconds = 0;
    std::size_t progressReports = 0;
    const double residentBefore = bench::residentMB();
    bench::resetPeakMemory();
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const CDExtractionResult result = CDExtraction::extract(
            source, confirmation, metadata, selection, destination.path(), options, lookup,
            [&](const CDExtractionProgress&) { ++progressReports; });
        const double elapsed = double(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(elapsed);
        seconds += elapsed;
        if (!result.report.isFullyVerified())
            state.SkipWithError("the rip was not fully verified");
        removeTree(result.directory);
    }
    const double perRip = seconds / double(state.iterations());
    state.counters["rip_s"] = perRip;
    state.counters["tracks"] = length.tracks;
    state.counters["realtime_x"] = length.seconds() / perRip;
    state.counters["MB_per_s"] = length.seconds() * kBytesPerSecond / perRip / 1e6;
    state.counters["vs_48x_drive"] = length.seconds() / perRip / 48.0;
    state.counters["progress_reports"] = double(progressReports) / double(state.iterations());
    state.counters["peak_MB"] = bench::residentMB("VmHWM");
    state.counters["peak_growth_MB"] = bench::residentMB("VmHWM") - residentBefore;
}

BENCHMARK(BM_CDWholeDiscRip)->ArgName("minutes")->Arg(10)->Arg(30)->Arg(60)->UseManualTime()->MeasureProcessCPUTime()->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    return bench::runWithQtApplication(argc, argv);
}
