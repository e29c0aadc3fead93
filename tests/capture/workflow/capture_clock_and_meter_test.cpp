/*
 * Checks two pure calculations: turning seconds into clock text, and stepping a level meter from
 * one poll to the next. The meter tests use no real clock; MeterRun carries the reading, the time
 * and the end of the peak hold from pass to pass, so each result depends on the passes before it.
 */
#include "capture/workflow/capture_clock_text.h"
#include "capture/workflow/capture_meter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quorvel;
using namespace std::chrono_literals;

TEST(CaptureClockTextTest, FormatsSecondsWithAndWithoutMilliseconds)
{
    struct Case {
        double seconds;
        const char* plain;
        const char* precise;
    };
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Plain text cuts the fraction off while precise text rounds to the millisecond, so 3599.9999
    // gives 00:59:59 in one and 01:00:00.000 in the other. Negative, infinite and NaN input reads
    // as zero, and hours may grow past two digits.
    const Case cases[] = {
        {0, "00:00:00", "00:00:00.000"},
        {-0.0, "00:00:00", "00:00:00.000"},
        {0.0004, "00:00:00", "00:00:00.000"},
        {0.0005, "00:00:00", "00:00:00.001"}, // halves round away from zero
        {59.9996, "00:00:59", "00:01:00.000"}, // the rounding carries into the seconds
        {3599.9999, "00:59:59", "01:00:00.000"},
        {3661.5, "01:01:01", "01:01:01.500"},
        {360000, "100:00:00", "100:00:00.000"},
        {-0.001, "00:00:00", "00:00:00.000"},
        {inf, "00:00:00", "00:00:00.000"},
        {-inf, "00:00:00", "00:00:00.000"},
        {std::nan(""), "00:00:00", "00:00:00.000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(captureClockText(c.seconds), QString::fromLatin1(c.plain)) << c.seconds;
        EXPECT_EQ(captureClockText(c.seconds, true), QString::fromLatin1(c.precise)) << c.seconds;
    }
}

namespace {

// The hold is updated by the call in pass(), so it must outlive a single pass.
struct MeterRun {
    MeterReading reading;
    MonitorTimePoint now = MonitorTimePoint(1h);
    MonitorTimePoint hold = kDistantPast;

    // One 33 ms poll with this peak.
    void pass(float peak)
    {
        now += 33ms;
        reading = nextCaptureMeterReading(reading, peak, now, hold);
    }
};

} // namespace

TEST(CaptureMeterTest, SilenceLetsTheLevelFallSixTenthsOfADecibelPerPass)
{
    MeterRun m;
    m.pass(0.0f);
    EXPECT_EQ(m.reading, MeterReading::reset());

    m.pass(std::pow(10.0f, -0.5f)); // −10 dBFS
    EXPECT_NEAR(m.reading.levelDBFS, -10.0, 1e-5);
    for (int i = 1; i <= 5; ++i) {
        m.pass(0.0f);
        EXPECT_NEAR(m.reading.levelDBFS, -10.0 - 0.6 * i, 1e-5);
    }
    // From −13 dB it takes 79 passes of 0.6 dB to reach the floor of −60, so 100 are enough.
    for (int i = 0; i < 100; ++i)
        m.pass(0.0f);
    EXPECT_EQ(m.reading.levelDBFS, -60.0);
    EXPECT_NEAR(m.reading.sessionPeakDBFS, -10.0, 1e-5) << "the session peak never falls";
    EXPECT_FALSE(m.reading.isClipping);
}

TEST(CaptureMeterTest, APeakIsHeldForThreeSecondsThenFalls)
{
    MeterRun m;
    m.pass(0.5f); // −6.02 dBFS
    const double peak = m.reading.peakDBFS;
    EXPECT_NEAR(peak, -6.0206, 1e-3);
    const MonitorTimePoint reached = m.now;
    // 90 passes make 2970 ms and still fit; the next one, at 3003 ms, is past the hold.
    while (m.now + 33ms <= reached + 3s) {
        m.pass(0.0f);
        EXPECT_EQ(m.reading.peakDBFS, peak);
    }
    // At the hold's very end the peak still holds.
    MonitorTimePoint hold = m.hold;
    // Works on a copy of the hold and drops the new reading, so the run itself does not move on.
    EXPECT_EQ(nextCaptureMeterReading(m.reading, 0.0f, m.hold, hold).peakDBFS, peak);
    m.pass(0.0f); // later than the hold
    EXPECT_NEAR(m.reading.peakDBFS, peak - 0.6, 1e-9);
    m.pass(0.0f);
    EXPECT_NEAR(m.reading.peakDBFS, peak - 1.2, 1e-9);

    // A peak at or above the falling one is held again.
    m.pass(0.25f);
    // The 0.25 before it, about −12 dB, lies below the falling peak and does not stop it; 0.5 lies
    // above and starts a new hold.
    m.pass(0.5f);
    EXPECT_NEAR(m.reading.peakDBFS, peak, 1e-9);
    m.pass(0.0f);
    EXPECT_NEAR(m.reading.peakDBFS, peak, 1e-9);
}

TEST(CaptureMeterTest, AFullScalePeakLatchesTheClipLamp)
{
    struct Case {
        float peak;
        bool clips;
    };
    for (const Case c : {Case {0.999f, false}, Case {1.0f, true}, Case {1.5f, true}}) {
        MeterRun m;
        m.pass(c.peak);
        // 200 passes are 6.6 seconds, long enough for the level to reach the floor, yet the clip
        // lamp must stay lit.
        for (int i = 0; i < 200; ++i)
            m.pass(0.0f);
        EXPECT_EQ(m.reading.isClipping, c.clips) << c.peak;
        EXPECT_EQ(m.reading.levelDBFS, -60.0);
    }
}
