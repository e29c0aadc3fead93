// The identification sheet's review pane. First paint: building the sheet around a review of 99
// physical tracks (every row with its picker of 99 entries) until it has painted once; target
// under 200 ms offscreen. Keystroke to repaint: one character typed into the album title with a
// 2000×2000 noisy cover in the review, through the lookup's setter, the editor's refresh and a
// synchronous repaint of the sheet; target p95 under 16 ms.
#include "bench_support.h"

#include "cd/ui/cd_discogs_review_editor.h"
#include "cd/ui/cd_discogs_sheet.h"
#include "platform/file_chooser.h"
#include "platform/secret_store.h"
#include "support/virtual/memory_secret_store.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

using namespace quorvel;
using namespace Qt::Literals::StringLiterals;

// The highest track number a CD can have, used for both the disc and the release so that each
// physical track has a matching entry.
constexpr int kTracks = 99;

MemorySecretStore secrets;
class NoChooser final : public FileChooser {
public:
    std::optional<QString> choose(const FileChooserRequest&) override { return std::nullopt; }
} chooser;
OpticalDisc disc;
// Both reviews are made once in prepare() and differ only in the cover, so the first-paint figure
// contains no cover work.
std::optional<CDDiscogsReview> plainReview;
std::optional<CDDiscogsReview> coveredReview;

// A full TOC reply of kTracks audio tracks, 40 seconds each.
OpticalDisc ninetyNineTracks()
{
    // The first two bytes are the reply's length, filled in once all descriptors are present; the
    // two ones are the first and last session.
    std::vector<std::uint8_t> toc{0, 0, 1, 1};
    const auto descriptor = [&](std::uint8_t point, std::uint8_t m, std::uint8_t s, std::uint8_t f) {
        toc.insert(toc.end(), {1, 0x10, 0, point, 0, 0, 0, 0, m, s, f});
    };
    // These three entries are not tracks: A0 carries the first track number, A1 the last one, and
    // A2 the start of the lead-out, here 70:00.
    descriptor(0xA0, 1, 0, 0);
    descriptor(0xA1, kTracks, 0, 0);
    descriptor(0xA2, 70, 0, 0);
    for (int i = 1; i <= kTracks; ++i) {
        // Track 99 starts at 2 + 98 * 40 = 3922 s, or 65:22, which is still before the lead-out. A
        // longer spacing could push the last tracks past it.
        const int start = 2 + (i - 1) * 40; // seconds, after the two-second pregap
        descriptor(std::uint8_t(i), std::uint8_t(start / 60), std::uint8_t(start % 60), 0);
    }
    // The length leaves out its own two bytes: 4 + 102 * 11 = 1126 bytes in all, so 1124 is stored
    // as 0x04, 0x64.
    const auto length = std::uint16_t(toc.size() - 2);
    toc[0] = std::uint8_t(length >> 8);
    toc[1] = std::uint8_t(length & 0xFF);
    return OpticalDisc::parse(toc);
}

void prepare()
{
    disc = ninetyNineTracks();
    CDDiscogsRelease release;
    release.id = 249504;
    release.title = u"Largest Release"_s;
    release.artists = QList<CDDiscogsRelease::Artist>{{u"Artist"_s, std::nullopt}};
    release.genres = QStringList{u"Electronic"_s};
    release.formats = QList<CDDiscogsRelease::Format>{{u"CD"_s, u"1"_s, std::nullopt}};
    // Durations cycle through 0:40, 0:41 and 0:39, within a second of the 40-second track spacing.
    for (int i = 1; i <= kTracks; ++i)
        release.tracklist.append({QString::number(i), u"Track title number %1 (Extended Mix)"_s.arg(i), u"track"_s,
                                  u"0:%1"_s.arg(39 + i % 3), std::nullopt, std::nullopt});
    plainReview = CDDiscogsReview::make(release, disc, 42, CDAlbumMetadata{}, std::nullopt, std::nullopt);
    coveredReview =
        CDDiscogsReview::make(release, disc, 42, CDAlbumMetadata{}, CDArtwork{bench::noisyCoverPNG(), 2000, 2000, false}, std::nullopt);
}

std::unique_ptr<CDDiscogsSheet> sheetFor(const CDDiscogsReview& review)
{
    // The sheet takes the lookup by reference, so the lookup has to exist first and has no owner
    // until setParent below. As a child it is deleted only after the sheet's own destructor body
    // has run.
    auto* lookup = new CDDiscogsLookup(disc, 42, review.metadata, CDDiscogsClient(), secrets, chooser, nullptr,
                                       review);
    auto sheet = std::make_unique<CDDiscogsSheet>(
        *lookup, [](const CDDiscogsReview&) {});
    // Goes with the sheet, as the CD model's lookup goes when its sheet closes.
    lookup->setParent(sheet.get());
    sheet->setAttribute(Qt::WA_DontShowOnScreen);
    return sheet;
}

// Sorts the caller's vector in place and takes the element at the rounded-down index (n - 1) *
// 0.95: index 8 of 10 samples, index 284 of 300. The vector must not be empty.
double percentile95(std::vector<double>& values)
{
    std::sort(values.begin(), values.end());
    return values[std::size_t(double(values.size() - 1) * 0.95)];
}

void firstPaintOfNinetyNineRows(benchmark::State& state)
{
    std::vector<double> milliseconds;
    for (auto _ : state) {
        // Started before the sheet is built, so each sample covers construction, show, layout and
        // paint.
        const bench::Stopwatch watch;
        auto sheet = sheetFor(*plainReview);
        sheet->show();
        QApplication::processEvents();
        // repaint() paints before it returns, so the stopwatch cannot stop ahead of the painting.
        sheet->repaint();
        milliseconds.push_back(watch.seconds() * 1e3);
        // Closing the sheet and handling the events that follow are kept out of the reported time;
        // the sample above is already taken.
        state.PauseTiming();
        sheet.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["p95_ms"] = percentile95(milliseconds);
    // Builds one more sheet after the loop just to count its rows, as a check that the full list
    // was shown.
    state.counters["rows"] = double(sheetFor(*plainReview)->editor()->rows().size());
}

void keystrokeToRepaintWithALargeCover(benchmark::State& state)
{
    auto sheet = sheetFor(*coveredReview);
    sheet->show();
    // Gets the first layout and paint out of the way, so that the samples hold keystrokes only.
    QApplication::processEvents();
    QLineEdit* album = sheet->editor()->field(u"Album"_s);
    album->setFocus();
    std::vector<double> milliseconds;
    for (auto _ : state) {
        const bench::Stopwatch watch;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, u"x"_s);
        // sendEvent hands the key straight to the field and returns once it is handled, so the
        // repaint that follows shows the new text.
        QApplication::sendEvent(album, &press);
        sheet->repaint();
        milliseconds.push_back(watch.seconds() * 1e3);
        // Keeps the title's length bounded so that late samples stay comparable with early ones.
        // From 15 characters, the 186th added character makes 201 and triggers the reset, which is
        // not timed.
        if (album->text().size() > 200) {
            state.PauseTiming();
            album->setText(u"Largest Release"_s);
            state.ResumeTiming();
        }
    }
    state.counters["p95_ms"] = percentile95(milliseconds);
}

// The iteration count is fixed because p95 needs a known number of samples; left open, the library
// would choose it from the run time.
BENCHMARK(firstPaintOfNinetyNineRows)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(keystrokeToRepaintWithALargeCover)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(300);

} // namespace

int main(int argc, char** argv)
{
    // Must come before the QApplication, which picks its platform plugin on construction. A value
    // already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Qt has already removed its own options from argv and this call removes the library's, so
    // whatever remains is unknown and ends the run.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Runs after the argument check, so a mistyped option fails before the large cover is
    // generated, and before the benchmarks, which dereference the reviews made here.
    prepare();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
