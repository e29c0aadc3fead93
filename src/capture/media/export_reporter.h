#pragma once

// Keeps the export's progress consistent across the workers and hands every
// change to the progress callback.

#include "capture/media/capture_export_progress.h"

#include <mutex>

namespace quorvel {

class CaptureExportReporter {
public:
    CaptureExportReporter(CaptureExportProgress initial, CaptureExportProgressCallback report);

    CaptureExportReporter(const CaptureExportReporter&) = delete;
    CaptureExportReporter& operator=(const CaptureExportReporter&) = delete;

    void trackStarted(const CaptureExportTrackProgress& track);
    void trackProgress(int id, std::int64_t completedFrames);
    void trackFinished(const CaptureExportTrackProgress& track);
    void setStage(CaptureExportProgress::Stage stage);

    CaptureExportProgress progress() const;

private:
    struct State {
        CaptureExportProgress progress;
        std::int64_t finishedFrames = 0; // summed totals of finished tracks
    };

    // Recomputes the overall frame count and reports; called with the lock held.
    void publishLocked();

    mutable std::mutex lock_;
    State state_;
    CaptureExportProgressCallback report_;
};

} // namespace quorvel
