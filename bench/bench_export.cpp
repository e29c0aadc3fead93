// Album export of a 40-minute 24-bit / 96 kHz album (two sides of five
// 4-minute tracks) with its two workers, against the flac tool doing the same
// work (flac -5 -V, two processes at once) on the same audio as raw PCM.
#include "capture/media/caf_file.h"
#include "capture/media/capture_export.h"
#include "platform/file_ops.h"

#include "bench_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <vector>

using namespace quorvel;

namespace {

// The rate and the bit depth are repeated as literals in the flac arguments (96000, 24), and the
// depth also in the 6 bytes per stereo frame and the 8-bit shift below, so they must change
// together.
constexpr double kRate = 96000;
constexpr std::uint32_t kBits = 24;
constexpr int kSides = 2;
constexpr int kTracksPerSide = 5;
constexpr std::int64_t kTrackFrames = std::int64_t(kRate) * 240;
constexpr std::int64_t kSideFrames = kTrackFrames * kTracksPerSide;
// 23,040,000 frames per track and 115,200,000 per side give 2,400 s for the album.
constexpr double kAlbumSeconds = double(kSides * kSideFrames) / kRate;

struct Album {
    QTemporaryDir dir;
    CaptureDocument document;
    QStringList rawTracks; // the same regions as little-endian 24-bit raw PCM
    // Raw PCM size at 6 bytes per stereo frame: ten tracks of 138,240,000 bytes make
    // 1,382,400,000.
    qint64 audioBytes = 0;
};

// Music-like 24-bit signal: a few tones with slow amplitude change and some noise.
std::int32_t sampleAt(std::int64_t frame, int channel, std::uint32_t& state)
{
    return bench::musicLikeSample(double(frame) / kRate, channel, state, 2'000'000.0, 20'000.0);
}

// Made once per run of the program in a temporary folder that goes with it.
Album* album = nullptr;

// Writes every sample twice in one pass, into the side's CAF master for our export and into a raw
// file per track for the flac tool, so both encode identical audio.
void makeAlbum()
{
    album = new Album;
    [&] {
        Album& out = *album;
        const QTemporaryDir& dir = out.dir;
        const QString project = dir.filePath("Project");
        QDir().mkpath(project + "/Masters");
        out.document.directory = project;
        CaptureProject& p = out.document.project;
        p.id = QUuid::createUuid();
        p.createdAt = QDateTime::currentDateTimeUtc();
        p.artist = "Bench Artist";
        p.title = "Bench Album";
        p.genres = {"Rock"};

        constexpr std::size_t kBlock = 8192;
        std::vector<std::int32_t> justified(2 * kBlock);
        QByteArray raw;
        std::uint32_t state = 1;
        for (int s = 0; s < kSides; ++s) {
            CaptureSide side;
            side.id = QUuid::createUuid();
            side.record = 1;
            side.label = QString(QChar('A' + s));
            for (int t = 0; t < kTracksPerSide; ++t) {
                side.tracks.push_back({QUuid::createUuid(), side.label + QString::number(t + 1),
                                       QString("Track %1%2").arg(side.label).arg(t + 1), QString()});
                // The first track starts with the side and gets no marker, so five tracks have
                // four; the second track's marker is at frame 23,040,000.
                if (t > 0)
                    side.markers.push_back({t * kTrackFrames, t * kTrackFrames});
            }
            CaptureMaster m;
            m.path = QString("Masters/%1.caf").arg(side.label);
            m.sampleRate = kRate;
            m.bitDepth = kBits;
            m.frameCount = kSideFrames;
            m.isComplete = true;
            side.master = m;

            // One writer stays open across the side's tracks. Their audio follows without gaps,
            // which puts each marker on the first frame of its track.
            CafWriter writer;
            writer.open(out.document.resolve(m.path).toStdString(), kRate, kBits);
            for (int t = 0; t < kTracksPerSide; ++t) {
                const QString rawPath = dir.filePath(QString("%1%2.raw").arg(side.label).arg(t + 1));
                QFile rawFile(rawPath);
                rawFile.open(QIODevice::WriteOnly);
                for (std::int64_t done = 0; done < kTrackFrames; done += kBlock) {
                    // A track isn't a whole number of blocks: after 2,812 full ones, 4,096 frames
                    // remain. The raw buffer is resized to match, or stale samples would follow
                    // the track's end.
                    const auto n = std::size_t(std::min<std::int64_t>(kBlock, kTrackFrames - done));
                    raw.resize(qsizetype(n * 6));
                    for (std::size_t i = 0; i < n; ++i)
                        for (int c = 0; c < 2; ++c) {
                            const std::int32_t v = sampleAt(t * kTrackFrames + done + std::int64_t(i), c, state);
                            // The master's writer gets the 24 bits at the top of a 32-bit word: -1
                            // becomes 0xFFFFFF00, which is -256. Shifting as unsigned keeps the
                            // sign bits from overflowing a signed type.
                            justified[2 * i + std::size_t(c)] = std::int32_t(std::uint32_t(v) << 8);
                            // Lowest byte first, as --endian=little tells flac: 0x123456 is stored
                            // as 56 34 12.
                            for (int b = 0; b < 3; ++b)
                                raw[qsizetype(6 * i + 3 * std::size_t(c) + std::size_t(b))]
                                    = char((std::uint32_t(v) >> (8 * b)) & 0xFF);
                        }
                    if (writer.appendInterleaved(justified.data(), n) != 0)
                        throw std::runtime_error("master not written");
                    rawFile.write(raw);
                }
                out.rawTracks << rawPath;
                out.audioBytes += kTrackFrames * 6;
            }
            if (writer.close() != 0)
                throw std::runtime_error("master not closed");
            p.sides.push_back(side);
        }
    }();
}

double ourExport(const Album& a, const QString& destination)
{
    const bench::Stopwatch timer;
    const CaptureExportResult result
        = CaptureExport::exportProject(a.document, destination, std::nullopt, {}, CancellationToken());
    // The clock is read before the exported folder is removed, so cleanup isn't timed and the next
    // iteration exports afresh.
    const double seconds = timer.seconds();
    removeTree(result.directory);
    return seconds;
}

// Two flac processes at once, each taking every other track, as the export's two workers do.
double toolExport(const Album& a, const QString& flac, const QString& destination)
{
    // Ten tracks split into A1, A3, A5, B2, B4 and A2, A4, B1, B3, B5, which is equal work as all
    // tracks are the same length.
    QStringList halves[2];
    for (int i = 0; i < a.rawTracks.size(); ++i)
        halves[i % 2] << a.rawTracks[i];
    const bench::Stopwatch timer;
    QProcess processes[2];
    for (int i = 0; i < 2; ++i) {
        // Raw files have no header, so the sample format must be spelt out here. The slash ending
        // the prefix makes it a folder.
        QStringList args = {"-5", "-V", "-s", "-f", "--force-raw-format", "--endian=little", "--sign=signed",
                            "--channels=2", "--bps=24", "--sample-rate=96000", "--output-prefix=" + destination + "/"};
        args << halves[i];
        processes[i].start(flac, args);
    }
    // Both processes are already running, so waiting for them in turn ends with the slower one,
    // and the time covers the whole album.
    for (QProcess& p : processes) {
        if (!p.waitForFinished(-1) || p.exitCode() != 0)
            throw std::runtime_error("flac tool failed");
    }
    const double seconds = timer.seconds();
    for (const QString& name : QDir(destination).entryList({"*.flac"}, QDir::Files))
        QFile::remove(QDir(destination).filePath(name));
    return seconds;
}

void BM_AlbumExportVersusFlacTool(benchmark::State& state)
{
    const QString flac = bench::flacToolOrSkip(state);
    if (flac.isEmpty())
        return;
    const Album& a = *album;
    const QTemporaryDir& dir = a.dir;
    QDir().mkpath(dir.filePath("ours"));
    QDir().mkpath(dir.filePath("tool"));
    double ours = 0, tool = 0;
    for (auto _ : state) {
        const double x = ourExport(a, dir.filePath("ours"));
        const double y = toolExport(a, flac, dir.filePath("tool"));
        // Only our export counts as the iteration's time; the tool's is summed separately for the
        // comparison.
        state.SetIterationTime(x);
        ours += x;
        tool += y;
    }
    const double mean = bench::reportVersusFlacTool(state, ours, tool);
    // With a mean of 4 s, this would be 600 times real time and about 346 MB/s.
    state.counters["realtime_x"] = kAlbumSeconds / mean;
    state.counters["MB_per_s"] = double(a.audioBytes) / 1e6 / mean;
}

// Manual time is needed because the loop also runs the tool. Process CPU time includes the
// export's worker threads, but not the flac child processes.
BENCHMARK(BM_AlbumExportVersusFlacTool)
    ->UseManualTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

} // namespace

int main(int argc, char** argv)
{
    // Deleting the album also removes its temporary folder with the masters, raw files and output
    // folders; a plain global pointer wouldn't do that at exit.
    return bench::runWithQtApplication(argc, argv, makeAlbum, [] { delete album; });
}
