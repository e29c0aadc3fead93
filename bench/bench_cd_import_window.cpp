// What the CD Import window costs while it is open.
//
// BM_RipWithAndWithoutTheWindow: an import of one virtual disc (three tracks of one minute, read
// through the virtual drive with its read offset, FLAC encode and decode check, publish, eject),
// by the model alone and with the window shown (offscreen), the two alternating so that both see
// the same machine load. Reported: the median wall time of each, their ratio (and the median of
// each round's ratio), the main thread's CPU time during each (the window's own share) and the
// ratio of the job thread's CPU time (the rip's own work, to 10 ms). The virtual drive answers at
// memory speed, so the rip is bound by one core and any CPU the window takes on a busy machine
// shows; with a real drive the same work is spread over minutes. Target: the window within 2 % of
// the model alone.
//
// BM_IdleWithADiscIn: the window shown with a prepared disc in the drive, the disc watcher at its
// own 3 s pace, nothing else happening. Reported: the CPU time of the whole process (every
// thread) per wall second, with the paints and timer events delivered. Target: under 1 % of one
// core.
//
// The window is drawn offscreen unless QT_QPA_PLATFORM says otherwise.

#include "bench_support.h"

#include "cd/workflow/cd_import_model.h"
#include "cd/ui/cd_import_status_footer.h"
#include "cd/workflow/cd_import_texts.h"
#include "cd/ui/cd_import_window_view.h"
#include "cd/ui/cd_import_style.h"
#include "platform/settings_store.h"
#include "support/cd_import_model_test_access.h"
#include "support/scripted_file_chooser.h"
#include "platform/virtual/virtual_cd_drive.h"
#include "support/virtual_cd_import.h"
#include "support/virtual_disc_builder.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <map>
#include <string>
#include <unistd.h>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <ctime>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace quorvel;

namespace {

constexpr int kReadOffset = 30;
const std::string kDrive = "QUORVEL Virtual CD";

const VirtualDiscImage& benchDisc()
{
    static const VirtualDiscImage image = test::audioDisc({4500, 4500, 4500}, 7);
    return image;
}

double discBytes()
{
    return double(benchDisc().frameCount()) * 4.0;
}

// Runs the event loop until `done` holds (checked whenever the model changes); throws after a minute.
void waitFor(CDImportModel& model, const std::function<bool()>& done)
{
    if (done())
        return;
    QEventLoop loop;
    CDImportModelTestAccess::onAnyChange(model, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    if (!done())
        throw std::runtime_error("the CD import model did not get there: " + model.status().toStdString());
}

double mainThreadCPUSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// CPU seconds of this process's threads by name (/proc/self/task/*/stat, in clock ticks).
std::map<std::string, double> threadCPUSeconds()
{
    std::map<std::string, double> seconds;
    const double tick = double(sysconf(_SC_CLK_TCK));
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(QStringLiteral("/proc/self/task/%1/stat").arg(task));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray stat = file.readAll();
        const qsizetype open = stat.indexOf('(');
        const qsizetype close = stat.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        // After the name: state, then fields 4 onward; utime and stime are fields 14 and 15.
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() < 13)
            continue;
        seconds[stat.mid(open + 1, close - open - 1).toStdString()] +=
            (fields[11].toDouble() + fields[12].toDouble()) / tick;
    }
    return seconds;
}

double processCPUSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One virtual drive and its reading, the program's CD operations over them, the model and, when
// asked, the window; the disc is in and prepared once the rig is made.
class Rig {
public:
    explicit Rig(bool window) : drive_(system_.addDrive("sr0", "QUORVEL", "Virtual CD"))
    {
        // Not in AccurateRip: the import takes locally consistent files.
        const auto notListed = [](const OpticalDisc& disc, const CancellationToken&) {
            CDAccurateRipLookup lookup;
            lookup.discID = CDAccurateRipDiscID::fromLayout(disc);
            lookup.status = CDAccurateRipLookup::Status::notFound;
            return lookup;
        };
        CDImportOperations operations =
            CDImportOperations::onDrives(test::virtualJobEnvironment(system_, references_, notListed), ejects_);
        operations.lookupDriveTable = [](const CancellationToken&) -> CDDriveOffsetTable {
            throw std::runtime_error("offline");
        };
        CDImportPreferences::standard(settings_).saveDriveOffsetTable(
            CDDriveOffsetTable{QDateTime::currentDateTimeUtc(), {{kDrive, kReadOffset, 5, 100}}});
        operations.fileChooser = &chooser_;
        model_ = std::make_unique<CDImportModel>(CDImportPreferences::standard(settings_), operations);

        test::insertWithReading(system_, drive_, references_, benchDisc(), kReadOffset);

        if (window) {
            view_ = std::make_unique<CDImportWindowView>(*model_);
            view_->resize(1100, 720);
            view_->show();
        } else {
            model_->windowShown();
        }
        waitFor(*model_, [this] { return model_->status() == CDImportText::kAudioReady && !model_->busy(); });
        CDAlbumMetadata details = model_->metadata();
        details.artist = QStringLiteral("Artist");
        details.title = QStringLiteral("Album");
        model_->setMetadata(details);
        model_->setAllowUnverified(true);
        if (!model_->canExtract())
            throw std::runtime_error("the disc cannot be imported: " + model_->status().toStdString());
    }

    ~Rig()
    {
        view_.reset();
        model_.reset();
    }

    struct Import {
        double seconds;     // wall time
        double mainThread;  // of it, the main thread's CPU time
        double ripThread;   // the CPU time of the job's thread: the rip's own work
    };
    // One import into a fresh folder, started as the user would.
    Import importOnce()
    {
        QTemporaryDir destination;
        chooser_.answer(destination.path());
        const double mainBefore = mainThreadCPUSeconds();
        const double ripBefore = threadCPUSeconds()["cd-job"];
        bench::Stopwatch clock;
        if (view_)
            view_->actionBar()->importButton()->click();
        else
            model_->chooseDestinationAndExtract();
        waitFor(*model_, [this] { return !model_->busy(); });
        const double mainThread = mainThreadCPUSeconds() - mainBefore;
        const Import import{clock.seconds(), mainThread, threadCPUSeconds()["cd-job"] - ripBefore};
        if (!model_->result() || model_->result()->report.tracks.size() != 3)
            throw std::runtime_error("the import failed: " + model_->status().toStdString());
        return import;
    }

    CDImportModel& model() { return *model_; }

private:
    VirtualOpticalSystem system_;
    VirtualCDDrive& drive_;
    VirtualReferenceTrackSource references_;
    VirtualDiscEject ejects_{system_};
    MemorySettingsStore settings_;
    ScriptedFileChooser chooser_;
    std::unique_ptr<CDImportModel> model_;
    std::unique_ptr<CDImportWindowView> view_;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_RipWithAndWithoutTheWindow(benchmark::State& state)
{
    const int rounds = int(state.range(0));
    benchDisc();
    std::vector<double> headless, window, headlessMain, windowMain, headlessRip, windowRip;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            // Each rip on a fresh rig, so that neither sees the other's leftovers.
            for (const bool shown : {round % 2 == 0, round % 2 != 0}) {
                Rig rig(shown);
                const Rig::Import import = rig.importOnce();
                (shown ? window : headless).push_back(import.seconds);
                (shown ? windowMain : headlessMain).push_back(import.mainThread);
                (shown ? windowRip : headlessRip).push_back(import.ripThread);
            }
        }
    }
    const double plain = median(headless);
    const double shown = median(window);
    state.counters["headless_s"] = plain;
    state.counters["window_s"] = shown;
    state.counters["window_to_headless"] = shown / plain;
    // Each round's two rips ran back to back: the median of their ratios is the steadier figure
    // on a busy machine.
    std::vector<double> ratios;
    for (std::size_t i = 0; i < window.size(); ++i)
        ratios.push_back(window[i] / headless[i]);
    state.counters["paired_window_to_headless"] = median(ratios);
    state.counters["headless_MBps"] = discBytes() / plain / 1e6;
    state.counters["window_MBps"] = discBytes() / shown / 1e6;
    state.counters["headless_main_thread_s"] = median(headlessMain);
    state.counters["window_main_thread_s"] = median(windowMain);
    // Whether the rip itself works harder with the window open, apart from waiting for a core.
    state.counters["rip_cpu_window_to_headless"] = median(windowRip) / median(headlessRip);
}
BENCHMARK(BM_RipWithAndWithoutTheWindow)->Arg(15)->Iterations(1)->Unit(benchmark::kSecond);

// Counts what the application delivers while nothing should happen.
class EventCounter final : public QObject {
public:
    long paints = 0;
    long timers = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        paints += event->type() == QEvent::Paint;
        timers += event->type() == QEvent::Timer;
        return false;
    }
};

void BM_IdleWithADiscIn(benchmark::State& state)
{
    const double seconds = double(state.range(0));
    Rig rig(true);
    // Let the first layout and paint pass settle before measuring.
    QEventLoop settle;
    QTimer::singleShot(500, &settle, &QEventLoop::quit);
    settle.exec();

    EventCounter counter;
    qApp->installEventFilter(&counter);
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        const double before = processCPUSeconds();
        bench::Stopwatch clock;
        QEventLoop idle;
        QTimer::singleShot(int(seconds * 1000), &idle, &QEventLoop::quit);
        idle.exec();
        cpu += processCPUSeconds() - before;
        wall += clock.seconds();
    }
    qApp->removeEventFilter(&counter);
    state.counters["cpu_percent_of_one_core"] = cpu / wall * 100.0;
    state.counters["paints_per_s"] = double(counter.paints) / wall;
    state.counters["timer_events_per_s"] = double(counter.timers) / wall;
    state.counters["status_is_audio_ready"] = rig.model().status() == CDImportText::kAudioReady ? 1 : 0;
}
BENCHMARK(BM_IdleWithADiscIn)->Arg(6)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return bench::runWithQtApplication<QApplication>(argc, argv);
}
