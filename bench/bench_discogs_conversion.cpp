// Turning a hostile 100,000-track Discogs release reply into what the user sees: the album
// capture's project draft (every track on a side of its own) and the CD's layout in both
// sub-track modes (every position a sub-track of one of 99 × 99 disc and track numbers).
// Decoding included. Then the confirmed draft made a project: its folder created, the manifest
// validated, encoded and written (what confirming the release does on the main thread), by the
// storage alone and through the model's confirm command. Target: under 0.5 s each. The peer is
// the same file read by Python's json module (`python3 -c 'import json…'`, skipped when python3
// is missing): what a general JSON reader spends on that reply alone.
//
// Each conversion case runs twice: once as it comes, when the process first touches the memory the
// records and the draft take (in a virtual machine a first-touch page fault can
// cost 15 µs, several times the conversion's own work), and once more, after a second of
// warm-up, over enough runs that the allocator reuses its pages: the conversion's own work.
#include "bench_support.h"

#include "capture/model/capture_json.h"
#include "capture/model/capture_storage.h"
#include "capture/workflow/capture_discogs_records.h"
#include "capture/workflow/capture_view_model.h"
#include "cd/identification/cd_discogs_records.h"
#include "cd/workflow/cd_discogs_layout.h"
#include "discogs/discogs_release_reader.h"
#include "platform/file_chooser.h"
#include "platform/settings_store.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <memory>

namespace {

using namespace quorvel;

constexpr int kTracks = 100'000;

std::unique_ptr<QTemporaryDir> folder;
QByteArray ownSides;
QByteArray subTracks;
QString ownSidesPath;
QString subTracksPath;

QByteArray release(const std::function<QByteArray(int)>& position)
{
    QByteArray body = R"j({"id":1,"title":"Hostile","artists":[{"name":"Artist"}],)j"
                      R"j("formats":[{"name":"CD","qty":"99"}],"tracklist":[)j";
    for (int i = 0; i < kTracks; ++i) {
        body += (i ? ",{\"position\":\"" : "{\"position\":\"") + position(i) + "\",\"title\":\"Title "
            + QByteArray::number(i) + "\",\"duration\":\"1:00\",\"artists\":[{\"name\":\"A\"}]}";
    }
    return body + "]}";
}

QString written(const QByteArray& bytes, const char* name)
{
    const QString path = folder->filePath(QString::fromLatin1(name));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("couldn't write the reply");
    return path;
}

void prepare()
{
    // "<record>-A": record 1 … 100,000, each its own side.
    ownSides = release([](int i) { return QByteArray::number(i + 1) + "-A"; });
    // "<disc>-<track><letter>": all 99 × 99 numbers in turn, each a sub-track of the first.
    subTracks = release([](int i) {
        return QByteArray::number(i / 99 % 99 + 1) + "-" + QByteArray::number(i % 99 + 1) + char('a' + i / 9801 % 26);
    });
    folder = std::make_unique<QTemporaryDir>();
    ownSidesPath = written(ownSides, "own-sides.json");
    subTracksPath = written(subTracks, "sub-tracks.json");
}

void captureProjectOfOwnSides(benchmark::State& state)
{
    std::size_t sides = 0;
    for (auto _ : state) {
        const CaptureProject project = makeDiscogsProject(decodeDiscogsRelease(ownSides));
        sides = project.sides.size();
        benchmark::DoNotOptimize(sides);
    }
    if (sides != kTracks)
        state.SkipWithError("every track should have its own side");
    state.counters["sides"] = double(sides);
    state.counters["bytes"] = double(ownSides.size());
}

class NoFolderChooser final : public FileChooser {
public:
    std::optional<QString> choose(const FileChooserRequest&) override { return std::nullopt; }
};

// Settings naming a fresh storage folder of this name; none when it can't be made.
std::unique_ptr<MemorySettingsStore> withLibrary(const char* name)
{
    const QString library = folder->filePath(QString::fromLatin1(name));
    if (!QDir().mkpath(library))
        return nullptr;
    auto defaults = std::make_unique<MemorySettingsStore>();
    defaults->setValue(CaptureStorage::kLibraryBookmarkKey, library);
    return defaults;
}

void captureProjectCreated(benchmark::State& state)
{
    const std::unique_ptr<MemorySettingsStore> defaults = withLibrary("Library");
    if (!defaults) {
        state.SkipWithError("couldn't make the library folder");
        return;
    }
    const CaptureProject draft = makeDiscogsProject(decodeDiscogsRelease(ownSides));
    NoFolderChooser chooser;
    CaptureStorage storage(*defaults, chooser);
    qint64 bytes = 0;
    for (auto _ : state) {
        QString made;
        {
            const CaptureDocument document = storage.createProject(draft, std::nullopt);
            made = document.directory;
            bytes = QFileInfo(QDir(made).filePath(QString::fromLatin1(kCaptureManifestName))).size();
            state.PauseTiming(); // the project's lock goes with the document
        }
        QDir(made).removeRecursively();
        state.ResumeTiming();
    }
    state.counters["manifestBytes"] = double(bytes);
}

// The same through the model's confirm command, with what the new document then publishes.
void captureProjectConfirmed(benchmark::State& state)
{
    const std::unique_ptr<MemorySettingsStore> defaults = withLibrary("Confirmed");
    if (!defaults) {
        state.SkipWithError("couldn't make the library folder");
        return;
    }
    NoFolderChooser chooser;
    CaptureViewModel model(nullptr, *defaults, chooser, CaptureViewModelServices{});
    CaptureProject draft = makeDiscogsProject(decodeDiscogsRelease(ownSides));
    for (auto _ : state) {
        state.PauseTiming();
        model.beginNewProject();
        draft.id = QUuid::createUuid(); // a folder of its own each time
        model.setDraft(draft);
        state.ResumeTiming();
        model.releaseLookup().confirmRelease();
        state.PauseTiming();
        if (!model.document() || model.document()->project.sides.size() != std::size_t(kTracks)) {
            const std::string why = model.error().value_or(QStringLiteral("no project")).toStdString();
            state.SkipWithError(why.c_str());
            return;
        }
        state.ResumeTiming();
    }
}

void cdLayoutsOfSubTracks(benchmark::State& state)
{
    qsizetype joined = 0;
    for (auto _ : state) {
        const CDDiscogsRelease decoded = decodeCDDiscogsRelease(subTracks);
        const CDDiscogsLayout together(decoded, false);
        const CDDiscogsLayout apart(decoded, true);
        joined = together.tracks.size();
        benchmark::DoNotOptimize(apart.tracks.size());
    }
    if (joined != 99 * 99)
        state.SkipWithError("the sub-tracks should join into 99 × 99 entries");
    state.counters["entries"] = double(joined);
    state.counters["bytes"] = double(subTracks.size());
}

// The same cases in phases: the JSON parse alone, the decoding (parse included; the direct reader,
// then through a Qt document as for a reply the direct reader leaves to it), the conversion of a
// decoded release alone.
void phaseJsonParse(benchmark::State& state, const QByteArray* body)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(QJsonDocument::fromJson(*body).isObject());
}

void phaseDecodeCapture(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(decodeDiscogsRelease(ownSides).tracklist.size());
}

void phaseDecodeCaptureByDocument(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(decodeDiscogsReleaseDocument(ownSides, kCaptureDiscogsKeys).tracklist.size());
}

void phaseDecodeCD(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(decodeCDDiscogsRelease(subTracks).tracklist.size());
}

void phaseCaptureProject(benchmark::State& state)
{
    const DiscogsRelease decoded = decodeDiscogsRelease(ownSides);
    for (auto _ : state)
        benchmark::DoNotOptimize(makeDiscogsProject(decoded).sides.size());
}

void phaseCDLayout(benchmark::State& state, bool separateSubtracks)
{
    const CDDiscogsRelease decoded = decodeCDDiscogsRelease(subTracks);
    for (auto _ : state)
        benchmark::DoNotOptimize(CDDiscogsLayout(decoded, separateSubtracks).tracks.size());
}

// The confirmed draft's project in phases: validating it, writing its manifest text.
void phaseValidateProject(benchmark::State& state)
{
    const CaptureProject draft = makeDiscogsProject(decodeDiscogsRelease(ownSides));
    for (auto _ : state)
        draft.validate();
}

void phaseManifestText(benchmark::State& state)
{
    const CaptureProject draft = makeDiscogsProject(decodeDiscogsRelease(ownSides));
    for (auto _ : state)
        benchmark::DoNotOptimize(writeCaptureProjectJson(draft).size());
}

void pythonJsonLoad(benchmark::State& state, const QString* path)
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty()) {
        state.SkipWithError("python3 not installed");
        return;
    }
    const QStringList arguments{QStringLiteral("-c"),
                                QStringLiteral("import json, sys; json.load(open(sys.argv[1], 'rb'))"), *path};
    // The interpreter's own start, measured apart and taken off.
    const QStringList empty{QStringLiteral("-c"), QStringLiteral("pass")};
    for (auto _ : state) {
        const double load = bench::timeCommand(python, arguments);
        const double start = bench::timeCommand(python, empty);
        state.SetIterationTime(std::max(0.0, load - start));
    }
}

BENCHMARK(captureProjectOfOwnSides)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(pythonJsonLoad, ownSides, &ownSidesPath)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(captureProjectCreated)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(captureProjectConfirmed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(cdLayoutsOfSubTracks)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(pythonJsonLoad, subTracks, &subTracksPath)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(captureProjectOfOwnSides)->Name("captureProjectOfOwnSides/steady")->MinWarmUpTime(1.0)->MinTime(3.0)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(cdLayoutsOfSubTracks)->Name("cdLayoutsOfSubTracks/steady")->MinWarmUpTime(1.0)->MinTime(3.0)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(phaseJsonParse, ownSides, &ownSides)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(phaseDecodeCapture)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(phaseDecodeCaptureByDocument)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(phaseCaptureProject)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(phaseValidateProject)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(phaseManifestText)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(phaseJsonParse, subTracks, &subTracks)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(phaseDecodeCD)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(phaseCDLayout, together, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(phaseCDLayout, apart, true)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return bench::runWithQtApplication(argc, argv, prepare, [] { folder.reset(); });
}
