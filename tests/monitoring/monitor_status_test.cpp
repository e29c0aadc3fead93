/*
 * Checks the stateless logic behind the monitor screen: converting peaks to decibels, the meter's
 * rise, fall and hold, judging a route, and the words of the status line and main key. Inputs are
 * plain values, the time included, so no device, real clock or event loop takes part. Tables drive
 * much of it: a loop passes a row to one function and compares the result. The meter sequences
 * differ, because each reading and its hold deadline go back into the next call. The readiness
 * values produced in the route tests are what the status table later takes as input.
 */
#include "monitoring/monitor_status.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace quorvel;
using namespace std::chrono_literals;

namespace {

using Kind = MonitoringPhase::Kind;
using S = StatusSeverity;

// NaN compares unequal to everything, itself included. A row that expects it back therefore rests
// on how RouteReadiness defines equality, and a range check must count a failed comparison as
// unsupported.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A stereo input, alive unless told otherwise. Its id 7 and 256-frame buffer come back in the
// ready configuration of ReadinessIsCheckedOutputFirst, so a change here must be made there too.
AudioInputDevice inputAt(double rate, bool alive = true)
{
    AudioInputDevice d;
    d.id = 7;
    d.uid = "in";
    d.name = "Scarlett 2i2";
    d.channelPairs = {AudioChannelPair {0, 1, "", ""}};
    d.nominalSampleRate = rate;
    d.bufferFrameSize = 256;
    d.isAlive = alive;
    return d;
}

// Uses id 9 and 512 frames where inputAt has 7 and 256, so a configuration with the two sides
// swapped fails the comparison.
AudioOutputDevice outputAt(double rate, bool alive = true)
{
    AudioOutputDevice d;
    d.id = 9;
    d.uid = "out";
    d.name = "Speakers";
    d.nominalSampleRate = rate;
    d.bufferFrameSize = 512;
    d.isAlive = alive;
    return d;
}

} // namespace

TEST(MonitorMeterTest, DecibelsOfAPeak)
{
    // Peaks are linear, with 1.0 at 0 dB. Zero, negative values and NaN have no usable logarithm
    // and must land on the floor; 0.0005 has one, about -66 dB, and is raised to -60. At the top,
    // 2.0 gives about +6.02.
    const struct {
        float peak;
        double dB;
    } cases[] = {
        {0.0f, -60.0},
        {0.001f, -60.0},
        {-0.5f, -60.0},
        {std::numeric_limits<float>::quiet_NaN(), -60.0},
        {0.0005f, -60.0},
        {0.5f, 20.0 * std::log10(0.5)},
        {1.0f, 0.0},
        {2.0f, 20.0 * std::log10(2.0)}, // no upper clamp
    };
    // The tolerance also covers float rounding: 0.001f lies slightly above 0.001, which alone can
    // move the result by about 4e-7 dB.
    for (const auto& c : cases)
        EXPECT_NEAR(meterDecibels(c.peak), c.dB, 1e-6) << c.peak;
    // Just above the floor the logarithm must apply again: 20 * log10(0.0011) is about -59.17, so
    // a floor that cut in too early would show here.
    EXPECT_GT(meterDecibels(0.0011f), -60.0);
    EXPECT_LT(meterDecibels(0.0011f), -59.0);
}

// Each step is one poll 33 ms after the previous one.
TEST(MonitorMeterTest, BallisticsOverPollSequences)
{
    // The first two fields are the poll's input. The rest is the reading expected after it: the
    // bar, the held peak, the loudest value of the session and the latched clip flag.
    struct Step {
        float peak;
        bool clipped;
        double level, held, memory;
        bool clip;
    };
    // The numbers in start are the bar, the held peak and the session peak, in that order, as they
    // stand before the first step.
    struct Case {
        const char* name;
        MeterReading start;
        std::vector<Step> steps;
    };
    // About -6.02 and -12.04 dB. Both peaks are exact in float, so the steps can be compared
    // within 1e-9.
    const double half = 20.0 * std::log10(0.5);
    const double quarter = 20.0 * std::log10(0.25);
    // In the first case the bar goes -10, -10.6, -11.2 and the peak -10, -10.4, -10.8; 0.5 then
    // lifts both to -6.02 and starts a new hold, so the next silent poll lowers the bar alone. In
    // the third case 0.25 is quieter than the falling bar, which therefore keeps its 0.6 dB step
    // instead of dropping to the signal. In the last, -59.8 - 0.6 is cut to -60.
    const std::vector<Case> cases = {
        {"bar jumps up, falls 0.6 dB per poll; an expired hold lets the peak fall 0.4 dB",
            MeterReading {-10, -10, -10, false},
            {{0.0f, false, -10.6, -10.4, -10, false}, {0.0f, false, -11.2, -10.8, -10, false},
                {0.5f, false, half, half, half, false}, {0.0f, false, half - 0.6, half, half, false}}},
        {"clip latches and stays",
            MeterReading::reset(),
            {{1.0f, true, 0, 0, 0, true}, {0.0f, false, -0.6, 0, 0, true}, {0.0f, false, -1.2, 0, 0, true}}},
        {"memory keeps the loudest",
            MeterReading::reset(),
            {{0.25f, false, quarter, quarter, quarter, false}, {0.5f, false, half, half, half, false},
                {0.25f, false, half - 0.6, half, half, false}, {0.0f, false, half - 1.2, half, half, false}}},
        {"floor holds at -60",
            MeterReading {-59.8, -60, -60, false},
            {{0.0f, false, -60, -60, -60, false}, {0.0f, false, -60, -60, -60, false}}},
    };
    for (const auto& c : cases) {
        MonitorTimePoint now {1h};
        // A deadline long gone, so the peak of the start reading may fall at the very first poll.
        // The call writes a new deadline into this variable when a block reaches the held peak, so
        // it has to live as long as the reading it belongs to.
        MonitorTimePoint hold = kDistantPast;
        MeterReading r = c.start;
        int i = 0;
        for (const auto& s : c.steps) {
            now += 33ms;
            // The result is the next input, so one wrong step spoils the later ones of its case;
            // look at the lowest step number in the output first.
            r = nextMeterReading(r, s.peak, s.clipped, now, hold);
            EXPECT_NEAR(r.levelDBFS, s.level, 1e-9) << c.name << " step " << i;
            EXPECT_NEAR(r.peakDBFS, s.held, 1e-9) << c.name << " step " << i;
            EXPECT_NEAR(r.sessionPeakDBFS, s.memory, 1e-9) << c.name << " step " << i;
            EXPECT_EQ(r.isClipping, s.clip) << c.name << " step " << i;
            ++i;
        }
    }
}

// From -10 to -60 is 50 dB, and 50 / 0.6 is 83.3 polls: after 83 the bar stands at about -59.8,
// and poll 84 would give -60.4 and is cut to the floor.
TEST(MonitorMeterTest, SilenceFromMinusTenReachesTheFloorAtPoll84)
{
    MonitorTimePoint now {1h};
    MonitorTimePoint hold = kDistantPast;
    MeterReading r {-10, -60, -60, false};
    for (int poll = 1; poll <= 84; ++poll) {
        now += 33ms;
        r = nextMeterReading(r, 0.0f, false, now, hold);
        if (poll == 83) {
            EXPECT_GT(r.levelDBFS, -60.0);
        }
    }
    // Exact equality asks for the floor value itself; a sum of 0.6 dB steps would carry rounding
    // errors.
    EXPECT_EQ(r.levelDBFS, -60.0);
}

TEST(MonitorMeterTest, HeldPeakWaitsThreeSecondsThenFallsNeverBelowTheBar)
{
    const double half = 20.0 * std::log10(0.5);
    const MonitorTimePoint start {1h};
    MonitorTimePoint hold = kDistantPast;
    MeterReading r = nextMeterReading(MeterReading::reset(), 0.5f, false, start, hold);
    // The first block is louder than the reset reading, so it sets the deadline three seconds
    // after its own time.
    EXPECT_EQ(hold, start + 3s);

    // Silence: held for 3 s (polls before the deadline), then 0.4 dB per poll.
    MonitorTimePoint now = start;
    // Runs 90 polls, the last at 2.970 s. Testing now + 33ms instead of now keeps the poll at
    // 3.003 s, which releases the peak, out of the loop.
    for (int poll = 1; now + 33ms < start + 3s; ++poll) {
        now += 33ms;
        r = nextMeterReading(r, 0.0f, false, now, hold);
        ASSERT_DOUBLE_EQ(r.peakDBFS, half) << "poll " << poll;
    }
    now += 33ms; // 3.003 s: past the deadline
    r = nextMeterReading(r, 0.0f, false, now, hold);
    EXPECT_NEAR(r.peakDBFS, half - 0.4, 1e-9);
    now += 33ms;
    r = nextMeterReading(r, 0.0f, false, now, hold);
    EXPECT_NEAR(r.peakDBFS, half - 0.8, 1e-9);

    // A steady quieter signal: the falling peak stops at the bar, and meeting it renews the hold.
    const double quiet = 20.0 * std::log10(double(0.4f));
    // The bar jumps to about -7.96 at once while the peak comes down from about -6.82: -7.22,
    // -7.62, and then -8.02 would pass the bar, so the third poll stops at it. The remaining polls
    // must keep the two together.
    for (int poll = 0; poll < 10; ++poll) {
        now += 33ms;
        r = nextMeterReading(r, 0.4f, false, now, hold);
        EXPECT_GE(r.peakDBFS, r.levelDBFS);
    }
    EXPECT_NEAR(r.peakDBFS, quiet, 1e-9);
    // Without a renewal the deadline would still be start + 3s, which now has already passed.
    EXPECT_GT(hold, now);
}

// A block that reaches the held peak counts three seconds from its own time: the one at 2 s moves
// the deadline to 5 s, the one at 4 s to 7 s. The quieter block at 6.9 s neither extends nor ends
// the hold.
TEST(MonitorMeterTest, LouderOrEqualBlockDuringTheHoldRestartsIt)
{
    const MonitorTimePoint start {1h};
    MonitorTimePoint hold = kDistantPast;
    MeterReading r = nextMeterReading(MeterReading::reset(), 0.5f, false, start, hold);
    r = nextMeterReading(r, 0.5f, false, start + 2s, hold); // equal: renews
    EXPECT_EQ(hold, start + 5s);
    r = nextMeterReading(r, 0.8f, false, start + 4s, hold); // louder: raises and renews
    EXPECT_EQ(hold, start + 7s);
    EXPECT_NEAR(r.peakDBFS, 20.0 * std::log10(0.8), 1e-6);
    r = nextMeterReading(r, 0.1f, false, start + 6900ms, hold); // quieter, still held
    EXPECT_NEAR(r.peakDBFS, 20.0 * std::log10(0.8), 1e-6);
    r = nextMeterReading(r, 0.1f, false, start + 7s, hold); // the deadline itself releases
    EXPECT_NEAR(r.peakDBFS, 20.0 * std::log10(0.8) - 0.4, 1e-6);
}

// The first problem found is the one reported: a missing or dead output, then a missing or dead
// input, then the pair and the formats. The user thus gets one thing to mend at a time, and
// reordering the checks changes which message appears.
TEST(MonitorRouteTest, ReadinessIsCheckedOutputFirst)
{
    const AudioChannelPair pair {0, 1, "", ""};
    // The saved flag shows up in the result only through inputUnavailable, where the status table
    // turns it into either waiting for a known device or asking for a choice.
    struct Case {
        std::optional<AudioOutputDevice> output;
        std::optional<AudioInputDevice> input;
        std::optional<AudioChannelPair> pair;
        bool saved;
        RouteReadiness expected;
    };
    // What the last row must produce. Ids and buffer sizes come from inputAt and outputAt, the
    // rates from the row, which uses both ends of the accepted range: 8000 and 192000.
    MonitoringConfiguration ready;
    ready.inputDeviceID = 7;
    ready.channelPair = pair;
    ready.inputSampleRate = 8000;
    ready.inputBufferFrameSize = 256;
    ready.outputDeviceID = 9;
    ready.outputSampleRate = 192000;
    ready.outputBufferFrameSize = 512;
    // Several rows break more than one thing to prove the order. With output rate 0 and input rate
    // 384000 the input is named, so its format is judged before the output's. 7999 and 192001 lie
    // one hertz outside the range.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, std::nullopt, false, RouteReadiness::outputUnavailable()},
        {outputAt(48000, false), inputAt(48000), pair, true, RouteReadiness::outputUnavailable()},
        {outputAt(48000), std::nullopt, std::nullopt, true, RouteReadiness::inputUnavailable(true)},
        {outputAt(48000), std::nullopt, std::nullopt, false, RouteReadiness::inputUnavailable(false)},
        {outputAt(48000), inputAt(48000, false), pair, true, RouteReadiness::inputUnavailable(true)},
        {outputAt(48000), inputAt(48000), std::nullopt, true, RouteReadiness::invalidChannelPair()},
        {outputAt(48000), inputAt(7999), pair, true, RouteReadiness::unsupportedFormat("input", 7999)},
        {outputAt(48000), inputAt(192001), pair, true, RouteReadiness::unsupportedFormat("input", 192001)},
        {outputAt(48000), inputAt(kNaN), pair, true, RouteReadiness::unsupportedFormat("input", kNaN)},
        {outputAt(0), inputAt(384000), pair, true, RouteReadiness::unsupportedFormat("input", 384000)},
        {outputAt(0), inputAt(48000), pair, true, RouteReadiness::unsupportedFormat("output", 0)},
        {outputAt(192000), inputAt(8000), pair, true, RouteReadiness::ready(ready)},
    };
    int i = 0;
    for (const auto& c : cases)
        EXPECT_EQ(evaluateRouteReadiness(c.output, c.input, c.pair, c.saved), c.expected) << "case " << i++;
}

// An invalid pair has no waiting phase of its own and shares the one for a missing input. The
// status line can still tell them apart, because it looks at the readiness before the phase.
TEST(MonitorRouteTest, WaitingPhaseOfEachReadiness)
{
    EXPECT_EQ(waitingPhase(RouteReadiness::inputUnavailable(true)).kind, Kind::waitingForInput);
    EXPECT_EQ(waitingPhase(RouteReadiness::invalidChannelPair()).kind, Kind::waitingForInput);
    EXPECT_EQ(waitingPhase(RouteReadiness::unsupportedFormat("output", 1)).kind, Kind::waitingForFormat);
    EXPECT_EQ(waitingPhase(RouteReadiness::outputUnavailable()).kind, Kind::waitingForOutput);
}

// The summary needs both devices and is absent if either is missing. Rates are shown in kilohertz
// with one decimal, 44100 as 44.1, and a rate that is not finite becomes a dash.
TEST(MonitorRouteTest, RouteSummaryAndRateText)
{
    EXPECT_EQ(monitorRouteSummary(inputAt(48000), outputAt(44100)),
        std::optional<QString>("48.0 kHz input \u2192 44.1 kHz system output."));
    EXPECT_EQ(monitorRouteSummary(std::nullopt, outputAt(44100)), std::nullopt);
    EXPECT_EQ(monitorRouteSummary(inputAt(48000), std::nullopt), std::nullopt);
    EXPECT_EQ(kilohertzText(kNaN), "\u2014");
    EXPECT_EQ(kilohertzText(std::numeric_limits<double>::infinity()), "\u2014");
    EXPECT_EQ(kilohertzText(88200), "88.2");
}

// The rows fix an order of precedence. A refused permission hides even a failed phase, a failed
// phase hides an unavailable output, and a readiness other than ready hides the phase, so a
// running phase with an invalid pair shows the pair's warning. The phase chooses the text once the
// route is ready.
TEST(MonitorStatusTest, EveryRowOfTheStatusTable)
{
    // An empty configuration will do, since the expected texts take their rates from the separate
    // summary argument.
    const auto ready = RouteReadiness::ready(MonitoringConfiguration {});
    const std::optional<QString> summary = "48.0 kHz input \u2192 48.0 kHz system output.";
    const auto authorized = MicrophonePermission::authorized;
    // The first five fields are the arguments of monitorStatus in call order.
    struct Case {
        MicrophonePermission permission;
        MonitoringPhase phase;
        RouteReadiness readiness;
        bool muted;
        std::optional<QString> summary;
        StatusPresentation expected;
    };
    const QString accessDetail = "Allow MARLOWICK QUORVEL to open the audio input devices (for example through the audio group), then try again.";
    // The summary is used in two places: with a ready, stopped route it precedes "Monitoring is
    // off.", and with a running, unmuted one it is the whole detail. Where it is absent, the first
    // shrinks to the plain sentence and the second has no detail. A NaN rate goes through the same
    // sentence as 384000, with a dash for the number.
    const std::vector<Case> cases = {
        {MicrophonePermission::denied, MonitoringPhase::failed("x"), RouteReadiness::outputUnavailable(), false,
            summary, {"Audio input access is off", accessDetail, S::error}},
        {MicrophonePermission::restricted, MonitoringPhase::of(Kind::running), ready, false, summary,
            {"Audio input access is off", accessDetail, S::error}},
        {authorized, MonitoringPhase::failed(kStreamStoppedMessage), RouteReadiness::outputUnavailable(), false,
            summary,
            {"Monitoring couldn't start",
                "The audio stream stopped unexpectedly. Check the connected devices, then retry.", S::error}},
        {authorized, MonitoringPhase::of(Kind::waitingForInput), RouteReadiness::inputUnavailable(true), false,
            std::nullopt,
            {"Waiting for the selected input", "Reconnect the interface; the saved selection will be restored.",
                S::warning}},
        {authorized, MonitoringPhase::of(Kind::stopped), RouteReadiness::inputUnavailable(false), false,
            std::nullopt,
            {"Choose an audio input", "Select the Scarlett or another stereo input device.", S::neutral}},
        {authorized, MonitoringPhase::of(Kind::waitingForFormat), RouteReadiness::unsupportedFormat("input", 384000),
            false, summary,
            {"Unsupported input sample rate",
                "The audio system reported 384.0 kHz for the input. MARLOWICK QUORVEL accepts standard PCM rates through "
                "192 kHz.",
                S::warning}},
        {authorized, MonitoringPhase::of(Kind::stopped), RouteReadiness::unsupportedFormat("output", kNaN), false,
            summary,
            {"Unsupported output sample rate",
                "The audio system reported \u2014 kHz for the output. MARLOWICK QUORVEL accepts standard PCM rates through "
                "192 kHz.",
                S::warning}},
        {authorized, MonitoringPhase::of(Kind::running), RouteReadiness::invalidChannelPair(), false, summary,
            {"Choose a valid stereo pair", "The saved channel layout is no longer available on this device.",
                S::warning}},
        {authorized, MonitoringPhase::of(Kind::waitingForOutput), RouteReadiness::outputUnavailable(), false,
            summary, {"System output unavailable", "Choose an audio output in the system sound settings.", S::error}},
        {authorized, MonitoringPhase::of(Kind::stopped), ready, false, summary,
            {"Ready", "48.0 kHz input \u2192 48.0 kHz system output. Monitoring is off.", S::neutral}},
        {authorized, MonitoringPhase::of(Kind::stopped), ready, false, std::nullopt,
            {"Ready", "Monitoring is off.", S::neutral}},
        {authorized, MonitoringPhase::of(Kind::requestingPermission), ready, false, summary,
            {"Requesting audio input access\u2026", std::nullopt, S::neutral}},
        {authorized, MonitoringPhase::of(Kind::starting), ready, false, summary,
            {"Starting monitoring\u2026", std::nullopt, S::neutral}},
        {authorized, MonitoringPhase::of(Kind::running), ready, true, summary,
            {"Monitoring \u00b7 Muted", "Input is active, but output is muted.", S::active}},
        {authorized, MonitoringPhase::of(Kind::running), ready, false, summary,
            {"Monitoring", summary, S::active}},
        {authorized, MonitoringPhase::of(Kind::running), ready, false, std::nullopt,
            {"Monitoring", std::nullopt, S::active}},
        {authorized, MonitoringPhase::of(Kind::reconfiguring), ready, false, summary,
            {"Following the new system output\u2026", "Network and Bluetooth outputs may take a moment to become ready.",
                S::neutral}},
        {authorized, MonitoringPhase::of(Kind::stopping), ready, false, summary,
            {"Stopping\u2026", std::nullopt, S::neutral}},
        {authorized, MonitoringPhase::of(Kind::waitingForInput), ready, false, summary,
            {"Waiting for the selected input",
                "Monitoring will resume when the exact device and channel pair return.", S::warning}},
        {authorized, MonitoringPhase::of(Kind::waitingForOutput), ready, false, summary,
            {"Waiting for the system output", "Monitoring will resume when the system output is ready.",
                S::warning}},
        {authorized, MonitoringPhase::of(Kind::waitingForFormat), ready, false, summary,
            {"Waiting for a supported format", "Monitoring will resume when the audio system reports a usable PCM format.",
                S::warning}},
        // Not determined yet is no refusal: the phase rows apply.
        {MicrophonePermission::notDetermined, MonitoringPhase::of(Kind::stopped), ready, false, std::nullopt,
            {"Ready", "Monitoring is off.", S::neutral}},
    };
    int i = 0;
    for (const auto& c : cases) {
        const auto status = monitorStatus(c.permission, c.phase, c.readiness, c.muted, c.summary);
        // Compared field by field so that a failure names the part that differs; rows count from 0
        // in table order.
        EXPECT_EQ(status.title, c.expected.title) << "row " << i;
        EXPECT_EQ(status.detail, c.expected.detail) << "row " << i;
        EXPECT_EQ(status.severity, c.expected.severity) << "row " << i;
        ++i;
    }
}

// Intent means monitoring is still wanted although it may not be playing. With it, a failed phase
// offers to cancel the retry and the three waiting phases offer to cancel the auto-resume; without
// it those phases offer a start. A running phase offers a stop even without intent.
TEST(MonitorStatusTest, MainKeyWords)
{
    struct Case {
        Kind phase;
        bool intent;
        const char* title;
    };
    const Case cases[] = {
        {Kind::running, false, "Stop Monitoring"},
        {Kind::reconfiguring, true, "Stop Monitoring"},
        {Kind::stopped, false, "Start Monitoring"},
        {Kind::failed, false, "Start Monitoring"},
        {Kind::waitingForInput, false, "Start Monitoring"},
        {Kind::failed, true, "Cancel Retry"},
        {Kind::waitingForInput, true, "Cancel Auto-Resume"},
        {Kind::waitingForOutput, true, "Cancel Auto-Resume"},
        {Kind::waitingForFormat, true, "Cancel Auto-Resume"},
        {Kind::starting, true, "Stop Monitoring"},
        {Kind::requestingPermission, true, "Stop Monitoring"},
        {Kind::stopping, true, "Stop Monitoring"},
        {Kind::stopped, true, "Stop Monitoring"},
    };
    for (const auto& c : cases) {
        // The failed phase carries a message, so it has a maker of its own.
        const auto phase = c.phase == Kind::failed ? MonitoringPhase::failed("m") : MonitoringPhase::of(c.phase);
        EXPECT_EQ(monitorPrimaryActionTitle(phase, c.intent), c.title)
            << monitoringPhaseName(c.phase) << " intent " << c.intent;
    }
}
