/*
 * Collects progress from export workers under one mutex and passes a full snapshot to the callback
 * after every change. Finished tracks live on only as a frame sum, active ones as entries in the
 * snapshot, and publishLocked adds the two on each report. The callback runs with the lock held,
 * so reports arrive one by one in the order of the changes.
 */
#include "capture/media/export_reporter.h"

#include <algorithm>
#include <utility>

namespace quorvel {

CaptureExportReporter::CaptureExportReporter(CaptureExportProgress initial, CaptureExportProgressCallback report)
    : report_(std::move(report))
{
    state_.progress = std::move(initial);
    // Splits off what the active tracks contribute, since publishLocked adds it again: 1500
    // completed with 500 in an active track leaves 1000.
    state_.finishedFrames = state_.progress.completedFrames;
    for (const CaptureExportTrackProgress& t : state_.progress.activeTracks)
        state_.finishedFrames -= t.completedFrames;
}

void CaptureExportReporter::trackStarted(const CaptureExportTrackProgress& track)
{
    std::lock_guard guard(lock_);
    auto& active = state_.progress.activeTracks;
    state_.progress.stage = CaptureExportProgress::Stage::encoding;
    active.push_back(track);
    std::stable_sort(active.begin(), active.end(),
                     [](const CaptureExportTrackProgress& a, const CaptureExportTrackProgress& b) { return a.id < b.id; });
    publishLocked();
}

void CaptureExportReporter::trackProgress(int id, std::int64_t completedFrames)
{
    std::lock_guard guard(lock_);
    auto& active = state_.progress.activeTracks;
    const auto found = std::find_if(active.begin(), active.end(),
                                    [id](const CaptureExportTrackProgress& t) { return t.id == id; });
    // An unknown id changes nothing but still sends a report.
    if (found != active.end()) {
        found->completedFrames = completedFrames;
        if (found->completedFrames == found->totalFrames)
            found->stage = CaptureExportTrackProgress::Stage::verifying;
    }
    publishLocked();
}

void CaptureExportReporter::trackFinished(const CaptureExportTrackProgress& track)
{
    std::lock_guard guard(lock_);
    auto& active = state_.progress.activeTracks;
    // The track's full total replaces its active share under the same lock, so no report shows the
    // overall count dropping between the two steps.
    state_.finishedFrames += track.totalFrames;
    state_.progress.completedTracks += 1;
    active.erase(std::remove_if(active.begin(), active.end(),
                                [&](const CaptureExportTrackProgress& t) { return t.id == track.id; }),
                 active.end());
    publishLocked();
}

void CaptureExportReporter::setStage(CaptureExportProgress::Stage stage)
{
    std::lock_guard guard(lock_);
    state_.progress.stage = stage;
    publishLocked();
}

CaptureExportProgress CaptureExportReporter::progress() const
{
    std::lock_guard guard(lock_);
    return state_.progress;
}

void CaptureExportReporter::publishLocked()
{
    std::int64_t completed = state_.finishedFrames;
    for (const CaptureExportTrackProgress& t : state_.progress.activeTracks)
        completed += t.completedFrames;
    state_.progress.completedFrames = completed;
    if (report_)
        report_(state_.progress);
}

} // namespace quorvel
