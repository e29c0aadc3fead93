#include "capture_world.h"
#include "support/run_events.h"
#include "support/thread_state.h"

#include "support/capture_view_model_test_access.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QSignalSpy>

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>

using namespace quorvel;
using namespace quorvel::test;
using quorvel::testing::masterOf;

namespace {

constexpr std::int64_t kLongSide = 4'410'000;
constexpr std::int64_t kShortSide = 100'000;

CaptureMaster cdMaster(std::int64_t frames, const QString& path)
{
    CaptureMaster m = masterOf(frames, path);
    m.sampleRate = 44100;
    m.bitDepth = 16;
    return m;
}

// Side A: 100 s at 44.1 kHz; side B: a short one. Their masters are written into the world's folder.
CaptureProject longAndShortSides(const CaptureWorld& w)
{
    w.writeMaster(kMasterA, kLongSide);
    w.writeMaster(kMasterB, kShortSide);
    CaptureProject p = CaptureWorld::unrecordedProject();
    p.sides[0].master = cdMaster(kLongSide, kMasterA);
    p.sides[1].master = cdMaster(kShortSide, kMasterB);
    return p;
}

class CaptureWaveformTest : public ::testing::Test {
protected:
    void SetUp() override { w.openProject(longAndShortSides(w)); }

    // Runs the main thread until no rendering is left.
    bool settle()
    {
        QDeadlineTimer deadline(30'000);
        while ((e.isLoadingWaveform() || e.pendingWaveformCount() > 0) && !deadline.hasExpired()) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(1ms);
        }
        return !e.isLoadingWaveform() && e.pendingWaveformCount() == 0 && !e.hasWaveformTask();
    }

    QUuid sideB() const { return c.document()->project.sides[1].id; }

    CaptureWorld w;
    CaptureViewModel& c = *w.capture;
    CaptureWaveformEditor& e = c.waveformEditor();
};

TEST_F(CaptureWaveformTest, TheFirstTaskPublishesTheOverviewAsBothDrawingsAndEnds)
{
    EXPECT_TRUE(e.isLoadingWaveform());
    EXPECT_TRUE(e.hasWaveformTask());
    EXPECT_EQ(e.pendingWaveformCount(), 1u);
    QSignalSpy drawings(&e, &CaptureWaveformEditor::waveformChanged);
    QSignalSpy overviews(&e, &CaptureWaveformEditor::waveformOverviewChanged);
    ASSERT_TRUE(settle());

    ASSERT_TRUE(e.waveformOverview());
    EXPECT_EQ(e.waveformOverview()->framesPerPeak, 2048); // 4 410 000 ÷ 1100 = 4009
    EXPECT_EQ(e.waveformOverview()->range, (FrameRegion {0, kLongSide}));
    EXPECT_EQ(e.waveform()->id, e.waveformOverview()->id);
    EXPECT_TRUE(e.isWaveformCurrent());
    // The whole side was current at once: no second drawing.
    EXPECT_EQ(drawings.count(), 1);
    EXPECT_EQ(overviews.count(), 1);
    EXPECT_FALSE(c.error());
}

TEST_F(CaptureWaveformTest, ZoomingRendersTheVisibleRangeAtTheViewsResolution)
{
    ASSERT_TRUE(settle());
    const QUuid overview = e.waveformOverview()->id;

    e.zoom(0.1); // around the playhead at 0
    EXPECT_EQ(e.visibleRange(), (FrameRegion {0, 441'000}));
    EXPECT_FALSE(e.isWaveformCurrent());
    ASSERT_TRUE(settle());
    ASSERT_TRUE(e.waveform());
    EXPECT_EQ(e.waveform()->framesPerPeak, 256); // 441 000 ÷ 1100 = 400
    EXPECT_EQ(e.waveform()->range.lower, 0);
    EXPECT_GE(e.waveform()->range.upper, 882'000); // widened by one visible length
    EXPECT_EQ(e.waveformOverview()->id, overview) << "the whole-side drawing is made once per side";

    // Refreshes while a task runs start no second one; the running task ends on the newest view.
    e.zoom(0.5);
    e.scrollWaveformBy(3);
    e.scrollWaveformBy(3);
    EXPECT_EQ(e.pendingWaveformCount(), 1u);
    ASSERT_TRUE(settle());
    const FrameRegion newest = e.visibleRange();
    EXPECT_EQ(newest, (FrameRegion {1'323'000, 1'543'500}));
    EXPECT_TRUE(e.isWaveformCurrent());
    EXPECT_EQ(e.waveform()->framesPerPeak, 128);
    EXPECT_LE(e.waveform()->range.lower, newest.lower);
    EXPECT_GE(e.waveform()->range.upper, newest.upper);

    // A wider view in pixels asks for a finer drawing of the same range.
    e.setWaveformWidth(2200);
    EXPECT_FALSE(e.isWaveformCurrent());
    e.refreshWaveform();
    ASSERT_TRUE(settle());
    EXPECT_EQ(e.waveform()->framesPerPeak, 64);
}

TEST_F(CaptureWaveformTest, ALateResultOfThePreviousSideIsNeverPublished)
{
    ASSERT_TRUE(settle());
    // A's detail drawing is still being made when B is selected; its master is gone too, so the
    // old task fails as well, which must not reach the new side's error either.
    e.zoom(0.1);
    ASSERT_TRUE(QFile::remove(QString::fromStdString(w.fileOf(kMasterA).string())));
    std::vector<FrameRegion> published;
    QObject::connect(&e, &CaptureWaveformEditor::waveformChanged, [&] {
        if (e.waveform())
            published.push_back(e.waveform()->range);
    });
    c.setSelectedSideID(sideB());
    EXPECT_TRUE(e.isLoadingWaveform()) << "the flag follows the new side's task";
    EXPECT_EQ(e.pendingWaveformCount(), 2u);
    ASSERT_TRUE(settle());

    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published.front(), (FrameRegion {0, kShortSide}));
    EXPECT_EQ(e.waveformOverview()->range, (FrameRegion {0, kShortSide}));
    EXPECT_FALSE(c.error());
}

TEST_F(CaptureWaveformTest, PanningDrawsFromTheCacheLevelsOnlyAndTheFineDrawingFollows)
{
    // A narrow view: the whole-side drawing (4096 frames per peak) is too coarse for the zoomed gesture.
    e.setWaveformWidth(550);
    c.setSelectedSideID(sideB());
    c.setSelectedSideID(c.document()->project.sides[0].id);
    ASSERT_TRUE(settle());
    EXPECT_EQ(e.waveformOverview()->framesPerPeak, 4096);
    // Without its master every read fails, so a gesture that drew anything from it would show.
    ASSERT_TRUE(QFile::remove(QString::fromStdString(w.fileOf(kMasterA).string())));
    e.setPanningWaveform(true);
    e.zoom(0.05);
    QSignalSpy drawings(&e, &CaptureWaveformEditor::waveformChanged);
    for (int step = 0; step < 12; ++step) {
        e.scrollWaveformBy(step % 2 ? 0.4 : 0.9);
        ASSERT_TRUE(settle());
        EXPECT_TRUE(e.isWaveformCurrent()) << step;
        EXPECT_EQ(e.waveform()->framesPerPeak, 2048) << step;
    }
    EXPECT_GE(drawings.count(), 2);
    EXPECT_FALSE(c.error());

    // The gesture ends: the fine drawing needs the master, and its failure is reported.
    const QUuid coarse = e.waveform()->id;
    e.setPanningWaveform(false);
    EXPECT_FALSE(e.isWaveformCurrent());
    e.refreshWaveform();
    ASSERT_TRUE(settle());
    ASSERT_TRUE(c.error());
    EXPECT_EQ(e.waveform()->id, coarse) << "a failure leaves the drawings as they were";
}

TEST_F(CaptureWaveformTest, CancellingTheWorkEndsEveryRenderingBeforeFilesMove)
{
    ASSERT_TRUE(settle());
    e.zoom(0.1);
    c.setSelectedSideID(sideB());
    c.setSelectedSideID(c.document()->project.sides[0].id);
    e.zoom(0.1);
    ASSERT_GE(e.pendingWaveformCount(), 2u);
    const QUuid generation = e.reviewGeneration();
    const auto before = e.waveform() ? std::optional(e.waveform()->id) : std::nullopt;

    CaptureViewModelTestAccess::cancelWaveformWork(e);
    EXPECT_EQ(e.pendingWaveformCount(), 0u);
    EXPECT_FALSE(e.hasWaveformTask());
    EXPECT_FALSE(e.isLoadingWaveform());
    EXPECT_NE(e.reviewGeneration(), generation);
    // The masters may go now: nothing of the cancelled tasks reads or publishes any more.
    ASSERT_TRUE(QFile::remove(QString::fromStdString(w.fileOf(kMasterA).string())));
    QSignalSpy drawings(&e, &CaptureWaveformEditor::waveformChanged);
    // Every answer was in before the cancel returned: once the thread waiting for them is idle,
    // what it handed back is delivered here, and a stale task that still published would show.
    waitUntilWorkersIdle("waveform-wait");
    drainPostedEvents();
    EXPECT_EQ(drawings.count(), 0);
    EXPECT_EQ(e.waveform() ? std::optional(e.waveform()->id) : std::nullopt, before);
    EXPECT_FALSE(c.error());

    // The next refresh starts afresh.
    w.writeMaster(kMasterA, kLongSide);
    e.refreshWaveform();
    EXPECT_TRUE(e.hasWaveformTask());
    ASSERT_TRUE(settle());
    EXPECT_TRUE(e.isWaveformCurrent());
    EXPECT_FALSE(c.error());
}

TEST_F(CaptureWaveformTest, WindowOperationsClearTheSelectionAndPublishOnlyChanges)
{
    ASSERT_TRUE(settle());
    QSignalSpy ranges(&e, &CaptureWaveformEditor::visibleRangeChanged);
    QSignalSpy selections(&e, &CaptureWaveformEditor::waveformSelectionChanged);

    e.setWaveformSelection(500, 200);
    EXPECT_EQ(e.waveformSelection(), (FrameRegion {200, 500}));
    e.setWaveformSelection(200, 500);
    EXPECT_EQ(selections.count(), 1) << "the same selection is not stored again";
    e.scrollWaveformBy(-1); // already at the start
    e.zoom(1.0);            // the same window
    e.scrollWaveformToFraction(0.5);
    EXPECT_EQ(ranges.count(), 0);
    EXPECT_TRUE(e.waveformSelection()) << "an unchanged window keeps the selection";

    e.setWaveformSelection(-50, kLongSide + 10);
    EXPECT_EQ(e.waveformSelection(), (FrameRegion {0, kLongSide}));
    e.zoom(0.5, 0.5);
    EXPECT_EQ(e.visibleRange(), (FrameRegion {1'102'500, 3'307'500}));
    EXPECT_FALSE(e.waveformSelection());
    EXPECT_TRUE(e.hasWaveformTask());

    // Busy: only the slider moves the window.
    e.setWaveformSelection(10, 20);
    CaptureViewModelTestAccess::setExporting(c, true);
    const FrameRegion held = e.visibleRange();
    e.zoom(0.5);
    e.scrollWaveformBy(0.5);
    e.zoomToFit();
    e.setWaveformSelection(30, 40);
    EXPECT_EQ(e.visibleRange(), held);
    EXPECT_EQ(e.waveformSelection(), (FrameRegion {10, 20}));
    e.scrollWaveformToFraction(1);
    EXPECT_EQ(e.visibleRange(), (FrameRegion {kLongSide - 2'205'000, kLongSide}));
    EXPECT_FALSE(e.waveformSelection());
    CaptureViewModelTestAccess::setExporting(c, false);

    // Zoom to fit acts on a window that already shows the whole side.
    e.zoomToFit();
    ASSERT_TRUE(settle());
    e.setWaveformSelection(300, 300);
    EXPECT_FALSE(e.waveformSelection());
    e.setWaveformSelection(100, 900);
    e.zoomToFit();
    EXPECT_FALSE(e.waveformSelection());
    EXPECT_EQ(e.visibleRange(), (FrameRegion {0, kLongSide}));
}

TEST_F(CaptureWaveformTest, ZoomingToTheSelectionShowsItAndClearsIt)
{
    ASSERT_TRUE(settle());
    const FrameRegion whole = e.visibleRange();
    e.zoomToSelection();
    EXPECT_EQ(e.visibleRange(), whole) << "nothing is selected";

    e.setWaveformSelection(900'000, 100'000);
    e.zoomToSelection();
    EXPECT_EQ(e.visibleRange(), (FrameRegion {100'000, 900'000}));
    EXPECT_FALSE(e.waveformSelection());
    EXPECT_TRUE(e.hasWaveformTask()) << "the new window is drawn";
}

TEST_F(CaptureWaveformTest, WithoutAMasterTheWindowStaysPut)
{
    ASSERT_TRUE(settle());
    CaptureDocument doc = *c.document();
    doc.project.sides[1].master.reset();
    CaptureViewModelTestAccess::setDocument(c, doc);
    c.setSelectedSideID(sideB());
    EXPECT_FALSE(e.hasWaveformTask());
    e.zoom(0.5);
    e.scrollWaveformBy(0.5);
    e.scrollWaveformToFraction(0.5);
    e.zoomToFit();
    e.setWaveformSelection(0, 10);
    e.refreshWaveform();
    EXPECT_EQ(e.visibleRange(), (FrameRegion {0, 1}));
    EXPECT_FALSE(e.waveformSelection());
    EXPECT_FALSE(e.hasWaveformTask());
}

// Holds the n-th renderer call (counted from 0) until the test lets it through.
class CallsInTurn {
public:
    void pass()
    {
        std::unique_lock lock(mutex_);
        const int call = entered_++;
        changed_.notify_all();
        changed_.wait(lock, [&] { return call < allowed_; });
    }
    void allowThrough(int call)
    {
        std::lock_guard lock(mutex_);
        allowed_ = std::max(allowed_, call + 1);
        changed_.notify_all();
    }
    void allowAll() { allowThrough(std::numeric_limits<int>::max() - 1); }
    void awaitEntered(int calls)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return entered_ >= calls; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int entered_ = 0;
    int allowed_ = 0;
};

// Side A's drawing answers only once side B's has begun: the indicator is B's, and A's late answer
// leaves it on until B's drawing is in.
TEST(CaptureWaveformLoading, ALateAnswerOfThePreviousSideLeavesTheNewSidesIndicatorOn)
{
    CaptureWorld w;
    const auto turns = std::make_shared<CallsInTurn>();
    CaptureViewModelServices services;
    services.time = w.clock;
    services.waveformHook = [turns](const CancellationToken&) { turns->pass(); };
    w.capture = std::make_unique<CaptureViewModel>(w.monitor.get(), *w.settings, w.chooser, services);
    // Every call goes through before the model goes, also after a failed assertion.
    const std::shared_ptr<void> releaseAtEnd(nullptr, [turns](void*) { turns->allowAll(); });
    CallsInTurn& calls = *turns;
    CaptureViewModel& c = *w.capture;
    CaptureWaveformEditor& e = c.waveformEditor();
    w.openProject(longAndShortSides(w));
    calls.awaitEntered(1);

    c.setSelectedSideID(c.document()->project.sides[1].id);
    calls.awaitEntered(2);
    ASSERT_TRUE(e.isLoadingWaveform());
    calls.allowThrough(0);
    ASSERT_TRUE(runEventsUntil([&] { return e.pendingWaveformCount() == 1; }));
    EXPECT_TRUE(e.isLoadingWaveform()) << "side B's drawing is still on its way";
    EXPECT_FALSE(e.waveform());

    calls.allowThrough(1);
    ASSERT_TRUE(runEventsUntil([&] { return !e.isLoadingWaveform(); }));
    ASSERT_TRUE(e.waveform());
    EXPECT_EQ(e.waveform()->range, (FrameRegion {0, kShortSide}));
    EXPECT_EQ(e.waveformOverview()->range, (FrameRegion {0, kShortSide}));
    EXPECT_FALSE(c.error());
}

} // namespace
