#include "capture_world.h"
#include "support/run_events.h"
#include "support/thread_state.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QSignalSpy>

using namespace quorvel;
using namespace quorvel::test;
using quorvel::testing::masterOf;

namespace {

constexpr std::int64_t kLongSide = 4'410'000;
constexpr std::int64_t kShortSide = 100'000;
const QString kMasterA = QStringLiteral("Masters/Record 1 - Side A - AAAAAAAA.caf");
const QString kMasterB = QStringLiteral("Masters/Record 1 - Side B - BBBBBBBB.caf");

CaptureMaster cdMaster(std::int64_t frames, const QString& path)
{
    CaptureMaster m = masterOf(frames, path);
    m.sampleRate = 44100;
    m.bitDepth = 16;
    return m;
}

// Side A: 100 s at 44.1 kHz; side B: a short one.
class CaptureWaveformTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        w.writeMaster(kMasterA, kLongSide);
        w.writeMaster(kMasterB, kShortSide);
        CaptureProject p = CaptureWorld::unrecordedProject();
        p.sides[0].master = cdMaster(kLongSide, kMasterA);
        p.sides[1].master = cdMaster(kShortSide, kMasterB);
        w.openProject(p);
    }

    // Runs the main thread until no rendering is left.
    bool settle()
    {
        QDeadlineTimer deadline(30'000);
        while ((c.isLoadingWaveform() || c.pendingWaveformCount() > 0) && !deadline.hasExpired()) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(1ms);
        }
        return !c.isLoadingWaveform() && c.pendingWaveformCount() == 0 && !c.hasWaveformTask();
    }

    QUuid sideB() const { return c.document()->project.sides[1].id; }

    CaptureWorld w;
    CaptureViewModel& c = *w.capture;
};

TEST_F(CaptureWaveformTest, TheFirstTaskPublishesTheOverviewAsBothDrawingsAndEnds)
{
    EXPECT_TRUE(c.isLoadingWaveform());
    EXPECT_TRUE(c.hasWaveformTask());
    EXPECT_EQ(c.pendingWaveformCount(), 1u);
    QSignalSpy drawings(&c, &CaptureViewModel::waveformChanged);
    QSignalSpy overviews(&c, &CaptureViewModel::waveformOverviewChanged);
    ASSERT_TRUE(settle());

    ASSERT_TRUE(c.waveformOverview());
    EXPECT_EQ(c.waveformOverview()->framesPerPeak, 2048); // 4 410 000 ÷ 1100 = 4009
    EXPECT_EQ(c.waveformOverview()->range, (FrameRegion {0, kLongSide}));
    EXPECT_EQ(c.waveform()->id, c.waveformOverview()->id);
    EXPECT_TRUE(c.isWaveformCurrent());
    // The whole side was current at once: no second drawing.
    EXPECT_EQ(drawings.count(), 1);
    EXPECT_EQ(overviews.count(), 1);
    EXPECT_FALSE(c.error());
}

TEST_F(CaptureWaveformTest, ZoomingRendersTheVisibleRangeAtTheViewsResolution)
{
    ASSERT_TRUE(settle());
    const QUuid overview = c.waveformOverview()->id;

    c.zoom(0.1); // around the playhead at 0
    EXPECT_EQ(c.visibleRange(), (FrameRegion {0, 441'000}));
    EXPECT_FALSE(c.isWaveformCurrent());
    ASSERT_TRUE(settle());
    ASSERT_TRUE(c.waveform());
    EXPECT_EQ(c.waveform()->framesPerPeak, 256); // 441 000 ÷ 1100 = 400
    EXPECT_EQ(c.waveform()->range.lower, 0);
    EXPECT_GE(c.waveform()->range.upper, 882'000); // widened by one visible length
    EXPECT_EQ(c.waveformOverview()->id, overview) << "the whole-side drawing is made once per side";

    // Refreshes while a task runs start no second one; the running task ends on the newest view.
    c.zoom(0.5);
    c.scrollWaveformBy(3);
    c.scrollWaveformBy(3);
    EXPECT_EQ(c.pendingWaveformCount(), 1u);
    ASSERT_TRUE(settle());
    const FrameRegion newest = c.visibleRange();
    EXPECT_EQ(newest, (FrameRegion {1'323'000, 1'543'500}));
    EXPECT_TRUE(c.isWaveformCurrent());
    EXPECT_EQ(c.waveform()->framesPerPeak, 128);
    EXPECT_LE(c.waveform()->range.lower, newest.lower);
    EXPECT_GE(c.waveform()->range.upper, newest.upper);

    // A wider view in pixels asks for a finer drawing of the same range.
    c.setWaveformWidth(2200);
    EXPECT_FALSE(c.isWaveformCurrent());
    c.refreshWaveform();
    ASSERT_TRUE(settle());
    EXPECT_EQ(c.waveform()->framesPerPeak, 64);
}

TEST_F(CaptureWaveformTest, ALateResultOfThePreviousSideIsNeverPublished)
{
    ASSERT_TRUE(settle());
    // A's detail drawing is still being made when B is selected; its master is gone too, so the
    // old task fails as well, which must not reach the new side's error either.
    c.zoom(0.1);
    ASSERT_TRUE(QFile::remove(QString::fromStdString(w.fileOf(kMasterA).string())));
    std::vector<FrameRegion> published;
    QObject::connect(&c, &CaptureViewModel::waveformChanged, [&] {
        if (c.waveform())
            published.push_back(c.waveform()->range);
    });
    c.setSelectedSideID(sideB());
    EXPECT_TRUE(c.isLoadingWaveform()) << "the flag follows the new side's task";
    EXPECT_EQ(c.pendingWaveformCount(), 2u);
    ASSERT_TRUE(settle());

    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published.front(), (FrameRegion {0, kShortSide}));
    EXPECT_EQ(c.waveformOverview()->range, (FrameRegion {0, kShortSide}));
    EXPECT_FALSE(c.error());
}

TEST_F(CaptureWaveformTest, PanningDrawsFromTheCacheLevelsOnlyAndTheFineDrawingFollows)
{
    // A narrow view: the whole-side drawing (4096 frames per peak) is too coarse for the zoomed gesture.
    c.setWaveformWidth(550);
    c.setSelectedSideID(sideB());
    c.setSelectedSideID(c.document()->project.sides[0].id);
    ASSERT_TRUE(settle());
    EXPECT_EQ(c.waveformOverview()->framesPerPeak, 4096);
    // Without its master every read fails, so a gesture that drew anything from it would show.
    ASSERT_TRUE(QFile::remove(QString::fromStdString(w.fileOf(kMasterA).string())));
    c.setPanningWaveform(true);
    c.zoom(0.05);
    QSignalSpy drawings(&c, &CaptureViewModel::waveformChanged);
    for (int step = 0; step < 12; ++step) {
        c.scrollWaveformBy(step % 2 ? 0.4 : 0.9);
        ASSERT_TRUE(settle());
        EXPECT_TRUE(c.isWaveformCurrent()) << step;
        EXPECT_EQ(c.waveform()->framesPerPeak, 2048) << step;
    }
    EXPECT_GE(drawings.count(), 2);
    EXPECT_FALSE(c.error());

    // The gesture ends: the fine drawing needs the master, and its failure is reported.
    const QUuid coarse = c.waveform()->id;
    c.setPanningWaveform(false);
    EXPECT_FALSE(c.isWaveformCurrent());
    c.refreshWaveform();
    ASSERT_TRUE(settle());
    ASSERT_TRUE(c.error());
    EXPECT_EQ(c.waveform()->id, coarse) << "a failure leaves the drawings as they were";
}

TEST_F(CaptureWaveformTest, CancellingTheWorkEndsEveryRenderingBeforeFilesMove)
{
    ASSERT_TRUE(settle());
    c.zoom(0.1);
    c.setSelectedSideID(sideB());
    c.setSelectedSideID(c.document()->project.sides[0].id);
    c.zoom(0.1);
    ASSERT_GE(c.pendingWaveformCount(), 2u);
    const QUuid generation = c.reviewGeneration();
    const auto before = c.waveform() ? std::optional(c.waveform()->id) : std::nullopt;

    c.cancelWaveformWork();
    EXPECT_EQ(c.pendingWaveformCount(), 0u);
    EXPECT_FALSE(c.hasWaveformTask());
    EXPECT_FALSE(c.isLoadingWaveform());
    EXPECT_NE(c.reviewGeneration(), generation);
    // The masters may go now: nothing of the cancelled tasks reads or publishes any more.
    ASSERT_TRUE(QFile::remove(QString::fromStdString(w.fileOf(kMasterA).string())));
    QSignalSpy drawings(&c, &CaptureViewModel::waveformChanged);
    // Every answer was in before the cancel returned: once the thread waiting for them is idle,
    // what it handed back is delivered here, and a stale task that still published would show.
    waitUntilWorkersIdle("waveform-wait");
    drainPostedEvents();
    EXPECT_EQ(drawings.count(), 0);
    EXPECT_EQ(c.waveform() ? std::optional(c.waveform()->id) : std::nullopt, before);
    EXPECT_FALSE(c.error());

    // The next refresh starts afresh.
    w.writeMaster(kMasterA, kLongSide);
    c.refreshWaveform();
    EXPECT_TRUE(c.hasWaveformTask());
    ASSERT_TRUE(settle());
    EXPECT_TRUE(c.isWaveformCurrent());
    EXPECT_FALSE(c.error());
}

TEST_F(CaptureWaveformTest, WindowOperationsClearTheSelectionAndPublishOnlyChanges)
{
    ASSERT_TRUE(settle());
    QSignalSpy ranges(&c, &CaptureViewModel::visibleRangeChanged);
    QSignalSpy selections(&c, &CaptureViewModel::waveformSelectionChanged);

    c.setWaveformSelection(500, 200);
    EXPECT_EQ(c.waveformSelection(), (FrameRegion {200, 500}));
    c.setWaveformSelection(200, 500);
    EXPECT_EQ(selections.count(), 1) << "the same selection is not stored again";
    c.scrollWaveformBy(-1); // already at the start
    c.zoom(1.0);            // the same window
    c.scrollWaveformToFraction(0.5);
    EXPECT_EQ(ranges.count(), 0);
    EXPECT_TRUE(c.waveformSelection()) << "an unchanged window keeps the selection";

    c.setWaveformSelection(-50, kLongSide + 10);
    EXPECT_EQ(c.waveformSelection(), (FrameRegion {0, kLongSide}));
    c.zoom(0.5, 0.5);
    EXPECT_EQ(c.visibleRange(), (FrameRegion {1'102'500, 3'307'500}));
    EXPECT_FALSE(c.waveformSelection());
    EXPECT_TRUE(c.hasWaveformTask());

    // Busy: only the slider moves the window.
    c.setWaveformSelection(10, 20);
    c.setExporting(true);
    const FrameRegion held = c.visibleRange();
    c.zoom(0.5);
    c.scrollWaveformBy(0.5);
    c.zoomToFit();
    c.setWaveformSelection(30, 40);
    EXPECT_EQ(c.visibleRange(), held);
    EXPECT_EQ(c.waveformSelection(), (FrameRegion {10, 20}));
    c.scrollWaveformToFraction(1);
    EXPECT_EQ(c.visibleRange(), (FrameRegion {kLongSide - 2'205'000, kLongSide}));
    EXPECT_FALSE(c.waveformSelection());
    c.setExporting(false);

    // Zoom to fit acts on a window that already shows the whole side.
    c.zoomToFit();
    ASSERT_TRUE(settle());
    c.setWaveformSelection(300, 300);
    EXPECT_FALSE(c.waveformSelection());
    c.setWaveformSelection(100, 900);
    c.zoomToFit();
    EXPECT_FALSE(c.waveformSelection());
    EXPECT_EQ(c.visibleRange(), (FrameRegion {0, kLongSide}));
}

TEST_F(CaptureWaveformTest, WithoutAMasterTheWindowStaysPut)
{
    ASSERT_TRUE(settle());
    CaptureDocument doc = *c.document();
    doc.project.sides[1].master.reset();
    c.setDocument(doc);
    c.setSelectedSideID(sideB());
    EXPECT_FALSE(c.hasWaveformTask());
    c.zoom(0.5);
    c.scrollWaveformBy(0.5);
    c.scrollWaveformToFraction(0.5);
    c.zoomToFit();
    c.setWaveformSelection(0, 10);
    c.refreshWaveform();
    EXPECT_EQ(c.visibleRange(), (FrameRegion {0, 1}));
    EXPECT_FALSE(c.waveformSelection());
    EXPECT_FALSE(c.hasWaveformTask());
}

} // namespace
