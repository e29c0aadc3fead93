#pragma once

// Progress of an album export: the overall figures and the tracks being
// encoded right now. Plain values, handed to the export's progress callback.

#include <QString>

class QObject;

#include <cstdint>
#include <functional>
#include <vector>

namespace quorvel {

struct CaptureExportTrackProgress {
    enum class Stage { encoding, verifying };

    int id = 0; // position in the export order, from 0
    QString sideTitle;
    QString trackTitle;
    std::int64_t totalFrames = 0;
    std::int64_t completedFrames = 0; // frames fed to the encoder so far
    Stage stage = Stage::encoding;

    bool operator==(const CaptureExportTrackProgress&) const = default;
};

struct CaptureExportProgress {
    enum class Stage { preparing, encoding, publishing, complete };

    Stage stage = Stage::preparing;
    std::int64_t completedFrames = 0; // finished tracks plus the active tracks' fed frames
    std::int64_t totalFrames = 0;
    int completedTracks = 0;
    int totalTracks = 0;
    std::vector<CaptureExportTrackProgress> activeTracks; // sorted by id

    bool operator==(const CaptureExportProgress&) const = default;
};

// Called one call at a time, from the export's thread or a worker, while the
// reporter's lock is held: it must return at once (hand the value on with a
// queued signal or keep only the newest one) and must not call back into the
// export.
using CaptureExportProgressCallback = std::function<void(const CaptureExportProgress&)>;

// A progress callback that posts each value to `receiver`'s thread as a
// queued call of `deliver` and returns at once. The receiver must outlive the
// export; calls still queued when it is destroyed are dropped.
CaptureExportProgressCallback queuedExportProgress(QObject* receiver,
                                                   std::function<void(const CaptureExportProgress&)> deliver);

} // namespace quorvel
