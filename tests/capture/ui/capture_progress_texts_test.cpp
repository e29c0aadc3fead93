/*
 * Pins the wording and arithmetic of the progress shown during an export and while a side's master
 * is replaced or restored, plus the elapsed-time line. Progress values are built by hand and
 * passed straight to the text functions, so no export or recording runs. The tables concentrate on
 * the edges: zero totals, counts outside their range, rounding, and the stage at which 100% may
 * appear.
 */
#include "capture/ui/capture_progress_texts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quorvel;

namespace {

using ExportStage = CaptureExportProgress::Stage;
using TrackStage = CaptureExportTrackProgress::Stage;

// Sets only the three fields that the overall fraction is tested against; the track counts keep
// their defaults.
CaptureExportProgress overall(ExportStage stage, std::int64_t done, std::int64_t total)
{
    CaptureExportProgress p;
    p.stage = stage;
    p.completedFrames = done;
    p.totalFrames = total;
    return p;
}

TEST(CaptureExportCardTexts, OverallFractionIsCappedUntilTheExportIsComplete)
{
    // The stage, not the frame count, decides when 100% appears: 1000 of 1000 frames still gives
    // 0.99 while encoding or publishing, and complete gives 1.0 even at 999 of 1000 or with no
    // frames at all. A zero total or a negative count gives 0.
    struct Case {
        ExportStage stage;
        std::int64_t done, total;
        double fraction;
        const char* percent;
    } cases[] = {
        {ExportStage::preparing, 0, 0, 0.0, "0%"},
        {ExportStage::encoding, 999, 1000, 0.99, "99%"},
        {ExportStage::complete, 999, 1000, 1.0, "100%"},
        {ExportStage::encoding, 1000, 1000, 0.99, "99%"},
        {ExportStage::publishing, 1000, 1000, 0.99, "99%"},
        {ExportStage::encoding, 1500, 1000, 0.99, "99%"},
        {ExportStage::encoding, 989, 1000, 0.989, "98%"},
        {ExportStage::encoding, -5, 1000, 0.0, "0%"},
        {ExportStage::encoding, 5, 0, 0.0, "0%"},
        {ExportStage::complete, 0, 0, 1.0, "100%"},
        {ExportStage::encoding, 1, 3, 1.0 / 3.0, "33%"},
        {ExportStage::encoding, 29, 100, 0.29, "29%"},
        {ExportStage::encoding, 57, 100, 0.57, "57%"},
        {ExportStage::encoding, 2899, 10000, 0.2899, "28%"},
    };
    for (const Case& c : cases) {
        // The percent is cut down, not rounded, so 0.989 reads 98%. In binary floating point 0.29
        // * 100 comes out just under 29, and 0.57 * 100 just under 57, so a bare floor would show
        // 28% and 56%. Any correction must stay small enough that 0.2899 still reads 28%.
        const double f = exportOverallFraction(overall(c.stage, c.done, c.total));
        EXPECT_DOUBLE_EQ(f, c.fraction) << c.done << "/" << c.total << " stage " << int(c.stage);
        EXPECT_EQ(exportPercentText(f), QString::fromUtf8(c.percent)) << c.done << "/" << c.total;
    }
}

TEST(CaptureExportCardTexts, TrackRowsNumberFromOneAndShowVerifyingOnceWritten)
{
    // Track ids count from zero, so id 3 is headed "Track 4 of 7". Unlike the overall fraction, a
    // track may reach 1.0 while still encoding: 9000 of 4410 frames is capped at 100%. The
    // verifying stage replaces the percentage with a word, and a zero total gives 0.
    struct Case {
        int id;
        std::int64_t done, total;
        TrackStage stage;
        const char* heading;
        const char* state;
        double fraction;
    } cases[] = {
        {0, 0, 4410, TrackStage::encoding, "Track 1 of 7 · Record 1 · Side A", "0%", 0.0},
        {3, 2205, 4410, TrackStage::encoding, "Track 4 of 7 · Record 1 · Side A", "50%", 0.5},
        {6, 4410, 4410, TrackStage::verifying, "Track 7 of 7 · Record 1 · Side A", "Verifying…", 1.0},
        {1, 9000, 4410, TrackStage::encoding, "Track 2 of 7 · Record 1 · Side A", "100%", 1.0},
        {2, 0, 0, TrackStage::encoding, "Track 3 of 7 · Record 1 · Side A", "0%", 0.0},
        {2, -3, 10, TrackStage::encoding, "Track 3 of 7 · Record 1 · Side A", "0%", 0.0},
    };
    for (const Case& c : cases) {
        CaptureExportTrackProgress t;
        t.id = c.id;
        t.sideTitle = QStringLiteral("Record 1 · Side A");
        t.trackTitle = QStringLiteral("Song");
        t.completedFrames = c.done;
        t.totalFrames = c.total;
        t.stage = c.stage;
        EXPECT_EQ(exportTrackHeading(t, 7), QString::fromUtf8(c.heading));
        EXPECT_EQ(exportTrackStateText(t), QString::fromUtf8(c.state)) << c.done << "/" << c.total;
        EXPECT_DOUBLE_EQ(exportTrackFraction(t), c.fraction);
    }
}

TEST(CaptureExportCardTexts, StageAndCounterLines)
{
    EXPECT_EQ(exportStageText(ExportStage::preparing), QStringLiteral("Preparing tagged FLAC files…"));
    EXPECT_EQ(exportStageText(ExportStage::encoding), QStringLiteral("Encoding FLAC files…"));
    EXPECT_EQ(exportStageText(ExportStage::publishing), QStringLiteral("Finishing export folder…"));
    EXPECT_EQ(exportStageText(ExportStage::complete), QStringLiteral("Export complete"));

    // With no tracks counted yet the line says it is getting ready, which avoids showing "0 of 0".
    CaptureExportProgress p;
    EXPECT_EQ(exportCounterText(p), QStringLiteral("Getting ready…"));
    p.totalTracks = 12;
    EXPECT_EQ(exportCounterText(p), QStringLiteral("0 of 12 tracks complete"));
    p.completedTracks = 12;
    EXPECT_EQ(exportCounterText(p), QStringLiteral("12 of 12 tracks complete"));
    // A side of one track: the noun follows the total.
    p.totalTracks = 1;
    p.completedTracks = 0;
    EXPECT_EQ(exportCounterText(p), QStringLiteral("0 of 1 track complete"));
    p.completedTracks = 1;
    EXPECT_EQ(exportCounterText(p), QStringLiteral("1 of 1 track complete"));
}

TEST(CaptureSideMasterCardTexts, StepsCountThreeForARestoreAndFourForAReplacement)
{
    using P = CaptureRecordingProgress;
    // A restore has no checking or copying step, so the same stage gets a different number: the
    // waveform is step 3 of 4 for a replacement but 2 of 3 for a restore. Preparing comes before
    // the numbered steps and reads the same in both.
    struct Case {
        P progress;
        bool restoring;
        const char* step;
        const char* counter;
    } cases[] = {
        {P::preparing(), false, "Preparing side audio…", "Getting ready…"},
        {P::preparing(), true, "Preparing side audio…", "Getting ready…"},
        {P::checking(), false, "Checking the CAF format…", "Step 1 of 4"},
        {P::copying(), false, "Copying CAF into the project…", "Step 2 of 4"},
        {P::waveform(0.5), false, "Reading audio and building the waveform…", "Step 3 of 4 · Building waveform"},
        {P::waveform(0.5), true, "Reading audio and building the waveform…", "Step 2 of 3 · Building waveform"},
        {P::saving(), false, "Saving the updated project…", "Step 4 of 4"},
        {P::saving(), true, "Saving the updated project…", "Step 3 of 3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(recordingStepText(c.progress), QString::fromUtf8(c.step));
        EXPECT_EQ(recordingCounterText(c.progress, c.restoring), QString::fromUtf8(c.counter))
            << c.step << (c.restoring ? " restoring" : " replacing");
    }
}

TEST(CaptureSideMasterCardTexts, WaveformPercentRoundsHalvesAwayFromZero)
{
    // Here the percent is rounded, unlike the export's: 0.125 is 12.5% and becomes 13%, 0.005
    // becomes 1%, and 0.9949 is 99.49% and stays at 99%. NaN reads as 0%.
    struct Case {
        double fraction;
        const char* text;
    } cases[] = {
        {0.125, "13%"}, {0.124, "12%"}, {1.0, "100%"}, {0.0, "0%"}, {0.005, "1%"}, {0.9949, "99%"},
        {std::numeric_limits<double>::quiet_NaN(), "0%"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(recordingPercentText(c.fraction), QString::fromUtf8(c.text)) << c.fraction;
}

TEST(CaptureCardClock, CountsWholeSecondsAndHoursPastADayAndNeverGoesNegative)
{
    // A fixed start keeps the test independent of the real time. Part seconds are dropped, so 999
    // ms still reads zero, and an end before the start is held at zero. Hours do not wrap into
    // days: 25 hours and 2 seconds reads 25:00:02.
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
    struct Case {
        qint64 afterMs;
        const char* text;
    } cases[] = {
        {0, "Elapsed 00:00:00"},
        {999, "Elapsed 00:00:00"},
        {61'500, "Elapsed 00:01:01"},
        {-30'000, "Elapsed 00:00:00"},
        {(25 * 3600 + 2) * 1000LL, "Elapsed 25:00:02"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(elapsedText(start, start.addMSecs(c.afterMs)), QString::fromUtf8(c.text)) << c.afterMs;
}

} // namespace
