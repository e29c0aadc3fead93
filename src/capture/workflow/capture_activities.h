#pragma once

// The long side-master and export runs as the capture window shows them: while one of them is
// published in the capture view model, the model is busy.

#include "capture/media/capture_export_progress.h"
#include "capture/media/side_master.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

namespace quorvel {

// A running replace or restore of a side master; only `progress` changes during a run.
struct CaptureRecordingActivity {
    QUuid id;
    QString title;
    QString sideTitle;
    QDateTime startedAt;
    CaptureRecordingProgress progress = CaptureRecordingProgress::preparing();
    bool isRestoringRecording = false;

    bool operator==(const CaptureRecordingActivity&) const = default;
};

// A running album or side export; only `progress` changes during a run.
struct CaptureExportActivity {
    QUuid id;
    QString title;
    QString albumTitle;
    QDateTime startedAt;
    CaptureExportProgress progress;

    bool operator==(const CaptureExportActivity&) const = default;
};

} // namespace quorvel
