// Opening a project puts its folder right off the main thread, and a cache folder someone deleted
// is made again by the first drawing.

#include "capture_files_world.h"
#include "support/run_events.h"

#include <QThread>

#include <atomic>
#include <chrono>
#include <thread>

using namespace quorvel;
using namespace quorvel::test;
using quorvel::testing::masterOf;

namespace {

constexpr std::int64_t kOpenedFrames = 100'000;

CaptureProject projectOnA()
{
    CaptureProject p = CaptureWorld::unrecordedProject();
    p.sides[0].master = masterOf(kOpenedFrames, kMasterA);
    p.sides[0].master->sampleRate = 44100;
    p.sides[0].master->bitDepth = 16;
    return p;
}

// A version clean-up killed after staging the current master: opening moves it back, on the file
// worker, while the main thread goes on delivering its events.
TEST(CaptureOpenRecovery, RecoveryRunsOffTheMainThreadWhileTheWindowKeepsItsEvents)
{
    CaptureFilesWorld w;
    const QString staged = QStringLiteral(".caf-cleanup-0A1B2C3D-0000-4000-8000-000000000001/0-")
        + QFileInfo(kMasterA).fileName();
    QDir(w.projectFolder()).mkpath(QFileInfo(staged).path());
    w.writeMaster(staged, kOpenedFrames);

    QThread* const mainThread = QThread::currentThread();
    std::atomic<bool> moved {false};
    std::atomic<bool> onMainThread {false};
    std::atomic<bool> mainTookAnEvent {false};
    w.beforeStep = [&](const QString& step) {
        if (step != QLatin1String("move"))
            return;
        moved = true;
        onMainThread = QThread::currentThread() == mainThread;
        if (onMainThread)
            return;
        // Held here until the main thread has run something posted meanwhile.
        QMetaObject::invokeMethod(qApp, [&] { mainTookAnEvent = true; }, Qt::QueuedConnection);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!mainTookAnEvent && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
    };
    w.open(projectOnA());

    EXPECT_TRUE(moved);
    EXPECT_FALSE(onMainThread);
    EXPECT_TRUE(mainTookAnEvent);
    ASSERT_TRUE(w.capture->document());
    EXPECT_EQ(w.capture->notice(), QString::fromUtf8(kProjectOpenedNotice));
    EXPECT_TRUE(w.exists(kMasterA));
    EXPECT_FALSE(w.exists(QFileInfo(staged).path()));
}

// The cache's own tests see the folder made again; here a project opened without it still draws.
TEST(CaptureOpenRecovery, AProjectOpenedWithoutItsWaveformsFolderStillDraws)
{
    CaptureFilesWorld w;
    w.writeMaster(kMasterA, kOpenedFrames);
    CaptureDocument {projectOnA(), w.projectFolder()}.save();
    ASSERT_FALSE(w.exists(QStringLiteral("Waveforms")));
    w.panels.scripted.answer(w.projectFolder());
    w.capture->openProject();

    CaptureWaveformEditor& editor = w.capture->waveformEditor();
    ASSERT_TRUE(runEventsUntil([&] { return !editor.isLoadingWaveform() && editor.pendingWaveformCount() == 0; }));
    EXPECT_FALSE(w.capture->error()) << w.capture->error()->toStdString();
    EXPECT_TRUE(editor.waveformOverview());
}

} // namespace
