// The review editor fingerprints the album details on every keystroke, and the import model
// validates the confirmation on the same change. With a 2000×2000 noisy PNG cover (the largest
// cover kind: noise does not compress) one keystroke must stay under one frame: target p95
// under 16 ms. The cover's own SHA-256 (paid once per cover) is compared with `sha256sum` on the
// same bytes: target at least half its speed.
#include "bench_support.h"

#include "cd/core/digest.h"
#include "cd/workflow/cd_discogs_review.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace quorvel;
using namespace Qt::Literals::StringLiterals;

constexpr int kTracks = 20;

std::unique_ptr<QTemporaryDir> folder;
QString coverPath;
QByteArray coverPNG;
std::optional<CDDiscogsReview> confirmedReview;
std::optional<CDAlbumMetadata> confirmedMetadata;
OpticalDisc disc;

void prepare()
{
    coverPNG = bench::noisyCoverPNG();
    folder = std::make_unique<QTemporaryDir>();
    coverPath = folder->filePath(u"cover.png"_s);
    QFile file(coverPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(coverPNG) != coverPNG.size())
        throw std::runtime_error("cover not written");
    file.close();

    CDDiscogsRelease release;
    release.id = 249504;
    release.title = u"Largest Release"_s;
    release.artists = QList<CDDiscogsRelease::Artist>{{u"Artist (2)"_s, u"&"_s}, {u"Other"_s, std::nullopt}};
    release.released = u"1999-03-00"_s;
    release.genres = QStringList{u"Electronic"_s, u"Rock"_s};
    release.formats = QList<CDDiscogsRelease::Format>{{u"CD"_s, u"1"_s, QStringList{u"Album"_s}}};
    for (int i = 1; i <= kTracks; ++i)
        release.tracklist.append({QString::number(i), u"Track title number %1 (Extended Mix)"_s.arg(i), u"track"_s,
                                  u"4:%1"_s.arg(10 + i), std::nullopt, std::nullopt});

    // A TOC reply of kTracks audio tracks: 4-byte header, 11-byte descriptors (A0, A1, A2, tracks).
    std::vector<std::uint8_t> toc{0, 0, 1, 1};
    const auto descriptor = [&](std::uint8_t point, std::uint8_t m, std::uint8_t s, std::uint8_t f) {
        toc.insert(toc.end(), {1, 0x10, 0, point, 0, 0, 0, 0, m, s, f});
    };
    descriptor(0xA0, 1, 0, 0);
    descriptor(0xA1, kTracks, 0, 0);
    descriptor(0xA2, 70, 0, 0);
    for (int i = 1; i <= kTracks; ++i)
        descriptor(std::uint8_t(i), std::uint8_t(i * 3), 2, 0);
    const std::uint16_t length = std::uint16_t(toc.size() - 2);
    toc[0] = std::uint8_t(length >> 8);
    toc[1] = std::uint8_t(length & 0xFF);
    disc = OpticalDisc::parse(toc);

    confirmedReview = CDDiscogsReview::make(release, disc, 42, CDAlbumMetadata{},
                                            CDArtwork{coverPNG, 2000, 2000, false}, std::nullopt);
    confirmedReview->checkedCopy = true;
    confirmedMetadata = confirmedReview->verification();
}

QByteArray rawTOC()
{
    return QByteArray(reinterpret_cast<const char*>(disc.rawTOC.data()), qsizetype(disc.rawTOC.size()));
}

// One keystroke in a track title: the edited review's state key (the fingerprint) and the
// validation of the confirmed details, as the editor and the import model run them.
void keystrokeFingerprintAndValidation(benchmark::State& state)
{
    CDDiscogsReview review = *confirmedReview;
    const QByteArray toc = rawTOC();
    std::vector<double> milliseconds;
    for (auto _ : state) {
        const bench::Stopwatch watch;
        review.metadata.tracks[0].title += u'x';
        const QString key = review.stateKey();
        CDDiscogsVerification::validate(*confirmedMetadata, toc, disc.tracks, 42);
        milliseconds.push_back(watch.seconds() * 1e3);
        benchmark::DoNotOptimize(key);
        if (review.metadata.tracks[0].title.size() > 200)
            review.metadata.tracks[0].title.chop(150);
    }
    std::sort(milliseconds.begin(), milliseconds.end());
    state.counters["p95_ms"] = milliseconds[std::size_t(double(milliseconds.size() - 1) * 0.95)];
    state.counters["max_ms"] = milliseconds.back();
    state.counters["cover_bytes"] = double(coverPNG.size());
}

// The first fingerprint after a new cover arrives: the cover is hashed once.
void fingerprintWithANewCover(benchmark::State& state)
{
    CDAlbumMetadata metadata = *confirmedMetadata;
    for (auto _ : state) {
        metadata.artwork->png = QByteArray(coverPNG.constData(), coverPNG.size()); // another buffer
        benchmark::DoNotOptimize(CDDiscogsVerification::metadataFingerprint(metadata));
    }
    state.SetBytesProcessed(state.iterations() * coverPNG.size());
}

// Our SHA-256 of the cover against `sha256sum` reading the same file from the page cache (its
// time includes starting the process).
void coverSHA256VersusSha256sum(benchmark::State& state)
{
    const QString tool = QStandardPaths::findExecutable(u"sha256sum"_s);
    if (tool.isEmpty()) {
        state.SkipWithError("sha256sum not installed");
        return;
    }
    double ours = 0;
    double theirs = 0;
    for (auto _ : state) {
        const bench::Stopwatch watch;
        benchmark::DoNotOptimize(sha256DigestText(coverPNG));
        ours += watch.seconds();
        theirs += bench::timeCommand(tool, {coverPath});
    }
    const double megabytes = double(coverPNG.size()) / 1e6 * double(state.iterations());
    state.counters["ours_MBps"] = megabytes / ours;
    state.counters["sha256sum_MBps"] = megabytes / theirs;
    state.counters["speed_ratio"] = theirs / ours;
}

BENCHMARK(keystrokeFingerprintAndValidation)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(2000);
BENCHMARK(fingerprintWithANewCover)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(coverSHA256VersusSha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

} // namespace

int main(int argc, char** argv)
{
    return quorvel::bench::runWithQtApplication(argc, argv, prepare, [] { folder.reset(); });
}
