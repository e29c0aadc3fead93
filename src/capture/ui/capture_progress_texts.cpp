/*
 * Derives card texts and bar fractions from the arguments of one call and keeps no state, so
 * callers may ask in any order. Frame counts pass through one guarded division, whose result the
 * two export fractions cap differently. Export percentages are floored, while recording
 * percentages are rounded.
 */
#include "capture/ui/capture_progress_texts.h"

#include "capture/workflow/capture_clock_text.h"

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

double ratio(std::int64_t completed, std::int64_t total)
{
    // A total of zero or less gives nothing to measure against; leaving here keeps a division by
    // zero out of the next line.
    if (total < 1)
        return 0.0;
    const double f = double(completed) / double(total);
    // A negative count becomes 0, but a count past the total stays above 1, as 150 of 100 gives
    // 1.5: the callers set the upper limit.
    return std::isnan(f) || f < 0.0 ? 0.0 : f;
}

} // namespace

double exportOverallFraction(const CaptureExportProgress& progress)
{
    if (progress.stage == CaptureExportProgress::Stage::complete)
        return 1.0;
    // All frames can be in before the stage is complete: 1000 of 1000 gives 0.99 here, shown as
    // 99%.
    return std::min(ratio(progress.completedFrames, progress.totalFrames), 0.99);
}

double exportTrackFraction(const CaptureExportTrackProgress& track)
{
    return std::min(ratio(track.completedFrames, track.totalFrames), 1.0);
}

QString exportPercentText(double fraction)
{
    // 29 of 100 is 0.29, whose product with 100 falls just short of 29 in binary: the small nudge
    // keeps whole percentages whole without rounding anything else up.
    return QString::number(static_cast<long long>(std::floor(fraction * 100.0 + 1e-9))) + QLatin1Char('%');
}

QString exportStageText(CaptureExportProgress::Stage stage)
{
    switch (stage) {
    case CaptureExportProgress::Stage::preparing:
        return QStringLiteral("Preparing tagged FLAC files…");
    case CaptureExportProgress::Stage::encoding:
        return QStringLiteral("Encoding FLAC files…");
    case CaptureExportProgress::Stage::publishing:
        return QStringLiteral("Finishing export folder…");
    case CaptureExportProgress::Stage::complete:
        return QStringLiteral("Export complete");
    }
    return {};
}

QString exportCounterText(const CaptureExportProgress& progress)
{
    if (progress.totalTracks < 1)
        return QStringLiteral("Getting ready…");
    // The noun agrees with the total: "0 of 1 track complete".
    return QString::number(progress.completedTracks) + QStringLiteral(" of ")
        + countedText(progress.totalTracks, QStringLiteral("track"), QStringLiteral("tracks"))
        + QStringLiteral(" complete");
}

QString exportTrackHeading(const CaptureExportTrackProgress& track, int totalTracks)
{
    // The id counts from zero, so id 0 reads as track 1. The side title is joined on after both
    // arg() calls, so a %1 inside it is not taken for a placeholder.
    return QStringLiteral("Track %1 of %2 · ").arg(track.id + 1).arg(totalTracks) + track.sideTitle;
}

QString exportTrackStateText(const CaptureExportTrackProgress& track)
{
    if (track.stage == CaptureExportTrackProgress::Stage::verifying)
        return QStringLiteral("Verifying…");
    return exportPercentText(exportTrackFraction(track));
}

QString recordingStepText(const CaptureRecordingProgress& progress)
{
    using Stage = CaptureRecordingProgress::Stage;
    switch (progress.stage) {
    case Stage::preparing:
        return QStringLiteral("Preparing side audio…");
    case Stage::checking:
        return QStringLiteral("Checking the CAF format…");
    case Stage::copying:
        return QStringLiteral("Copying CAF into the project…");
    case Stage::waveform:
        return QStringLiteral("Reading audio and building the waveform…");
    case Stage::saving:
        return QStringLiteral("Saving the updated project…");
    }
    return {};
}

QString recordingCounterText(const CaptureRecordingProgress& progress, bool isRestoring)
{
    using Stage = CaptureRecordingProgress::Stage;
    // A restore has no checking or copying of a new file, only the waveform and the save.
    const int total = isRestoring ? 3 : 4;
    const auto step = [total](int number) { return QStringLiteral("Step %1 of %2").arg(number).arg(total); };
    switch (progress.stage) {
    case Stage::preparing:
        return QStringLiteral("Getting ready…");
    case Stage::checking:
        return step(1);
    case Stage::copying:
        return step(2);
    case Stage::waveform:
        // Counted back from the last step: step 3 of 4 for a replacement, step 2 of 3 for a
        // restore.
        return step(total - 1) + QStringLiteral(" · Building waveform");
    case Stage::saving:
        return step(total);
    }
    return {};
}

QString recordingPercentText(double fraction)
{
    // std::llround has no defined result for NaN or infinity, so these count as 0. For 0.125 this
    // function says 13%, where exportPercentText says 12%.
    const double percent = std::isfinite(fraction) ? fraction * 100.0 : 0.0;
    return QString::number(std::llround(percent)) + QLatin1Char('%');
}

QString elapsedText(const QDateTime& startedAt, const QDateTime& now)
{
    // msecsTo is signed, so a clock set back gives negative seconds here; it returns 0 if either
    // time is invalid.
    const double seconds = double(startedAt.msecsTo(now)) / 1000.0;
    return QStringLiteral("Elapsed ") + captureClockText(seconds);
}

} // namespace quorvel
