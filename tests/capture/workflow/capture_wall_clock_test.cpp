#include "capture_world.h"
#include "wall_clock_shift.h"

#include "support/run_events.h"

#include <QDateTime>
#include <QTest>

using namespace quorvel;
using namespace quorvel::test;

namespace {

struct ShiftReset {
    ~ShiftReset() { setWallClockShift(0); }
};

// Real audio threads, Qt timers and the system clocks: the one test that lets the wall clock move.
TEST(CaptureWallClockTest, SettingTheWallClockDuringATakeChangesNothing)
{
    ShiftReset reset;
    CaptureWorld w(true);
    w.openProject(CaptureWorld::unrecordedProject());
    w.startTake();
    ASSERT_TRUE(w.capture->isRecording()) << w.capture->error().value_or(QString()).toStdString();
    // The take's clock moves on each poll; waiting for that, not for a time, keeps slow machines in step.
    ASSERT_TRUE(runEventsUntil([&] { return w.capture->elapsed() > 0.0; }));
    double elapsed = w.capture->elapsed();

    for (const long long shift : {3600LL, 0LL, -3600LL}) {
        const QDateTime before = QDateTime::currentDateTimeUtc();
        const auto chronoBefore = std::chrono::system_clock::now();
        setWallClockShift(shift);
        const double expected = shift == 0 ? -3600.0 : double(shift);
        ASSERT_NEAR(double(before.secsTo(QDateTime::currentDateTimeUtc())), expected, 5.0) << "the wall clock moved";
        ASSERT_NEAR(std::chrono::duration<double>(std::chrono::system_clock::now() - chronoBefore).count(), expected, 5.0);
        // A third of a second of the take, counted in recorded frames, with its polls run: a poll
        // or a stall limit that followed the wall clock would have stopped or ended the take.
        EXPECT_TRUE(runEventsUntil([&] { return w.capture->elapsed() >= elapsed + 0.3; })) << "shift " << shift;
        EXPECT_TRUE(w.capture->isRecording()) << "shift " << shift;
        EXPECT_FALSE(w.capture->isFinalizing()) << "shift " << shift;
        EXPECT_GT(w.capture->elapsed(), elapsed) << "shift " << shift;
        elapsed = w.capture->elapsed();
    }

    w.capture->stopRecording();
    ASSERT_TRUE(w.settleUntilIdle());
    const CaptureMaster master = *w.capture->selectedSide()->master;
    EXPECT_TRUE(master.isComplete);
    EXPECT_FALSE(master.interruption.has_value());
    EXPECT_FALSE(w.capture->error().has_value());
}

} // namespace
