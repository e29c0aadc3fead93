#pragma once

// What the export and side-master cards say and how full their bars are, from one progress value.

#include "capture/media/capture_export_progress.h"
#include "capture/media/side_master.h"

#include <QDateTime>
#include <QString>

namespace quorvel {

// The overall bar: full only once the export is complete, never above 0.99 before.
double exportOverallFraction(const CaptureExportProgress& progress);
// One track's bar, 0 … 1.
double exportTrackFraction(const CaptureExportTrackProgress& track);
// The whole part of fraction × 100 and "%".
QString exportPercentText(double fraction);
QString exportStageText(CaptureExportProgress::Stage stage);
// "Getting ready…" or "n of m tracks complete".
QString exportCounterText(const CaptureExportProgress& progress);
// "Track n of m · Side".
QString exportTrackHeading(const CaptureExportTrackProgress& track, int totalTracks);
// "Verifying…" or the track's percentage.
QString exportTrackStateText(const CaptureExportTrackProgress& track);

QString recordingStepText(const CaptureRecordingProgress& progress);
// "Getting ready…", "Step s of t" or, for the waveform, "Step s of t · Building waveform".
QString recordingCounterText(const CaptureRecordingProgress& progress, bool isRestoring);
// fraction × 100 rounded half away from zero, and "%".
QString recordingPercentText(double fraction);

// "Elapsed HH:MM:SS" from `startedAt` to `now`; a clock set back shows zero.
QString elapsedText(const QDateTime& startedAt, const QDateTime& now);

} // namespace quorvel
