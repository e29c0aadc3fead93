// Clean-up on opening a project whose "Masters" and "Waveforms" hold many files that are not ours
// (half in each, half of them named like our own masters and caches so that the name check reads
// them to the end): 10,000 and 50,000 files. Nothing is removed, so every iteration looks at the same
// folder. The opened window no longer waits for this work (it runs on the file worker); the figure
// is how long the project takes to appear.

#include "capture/media/project_recovery.h"
#include "capture/model/capture_document.h"
#include "capture/model/capture_fixtures.h"

#include "bench_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

using namespace quorvel;

namespace {

struct CrowdedProject {
    QTemporaryDir root;
    CaptureDocument document;
};

std::map<int, std::unique_ptr<CrowdedProject>> projects;

CrowdedProject& crowdedProject(int files)
{
    std::unique_ptr<CrowdedProject>& made = projects[files];
    if (made)
        return *made;
    made = std::make_unique<CrowdedProject>();
    CaptureDocument& document = made->document;
    document.directory = made->root.path() + QStringLiteral("/Project");
    for (const char* folder : {"Masters", "Waveforms", "Artwork"})
        QDir(document.directory).mkpath(QString::fromLatin1(folder));
    for (int i = 0; i < files; ++i) {
        const bool master = i % 2 == 0;
        const QString number = QString::number(i).rightJustified(8, u'0');
        const QString name = (i / 2) % 2 == 0
            ? QStringLiteral("Record ") + QString::number(i) + QStringLiteral(" - Side A - ") + number
            : QStringLiteral("take ") + number;
        QFile file(document.directory + (master ? QStringLiteral("/Masters/") : QStringLiteral("/Waveforms/")) + name
            + (master ? QStringLiteral(".caf") : QStringLiteral(".json")));
        if (!file.open(QIODevice::WriteOnly))
            throw std::runtime_error("could not create the crowded project");
    }
    CaptureProject& p = document.project;
    p.id = testing::idOf(QStringLiteral("crowded project"));
    p.createdAt = QDateTime::currentDateTimeUtc();
    p.artist = QStringLiteral("Bench Artist");
    p.title = QStringLiteral("Bench Album");
    p.sides = {testing::sideOf(1, QStringLiteral("A"))};
    p.sides[0].master = testing::master16(QStringLiteral("Masters/Record 1 - Side A - 00000000.caf"), 44100);
    document.save();
    return *made;
}

void BM_RecoverCrowdedProject(benchmark::State& state)
{
    CrowdedProject& project = crowdedProject(int(state.range(0)));
    for (auto _ : state) {
        CaptureDocument opened = CaptureDocument::open(project.document.directory);
        const CaptureProjectRecovery recovery = recoverInterruptedProject(opened);
        benchmark::DoNotOptimize(recovery.removedLeftovers);
    }
    state.counters["files/s"] = benchmark::Counter(double(state.range(0)) * double(state.iterations()),
        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RecoverCrowdedProject)->ArgName("files")->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return quorvel::bench::runWithQtApplication(argc, argv, {}, [] { projects.clear(); });
}
