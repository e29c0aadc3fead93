#pragma once

// The waveform editor of the capture model's selected side: the visible window onto the master and
// the selection in it, the selected boundary edge, the add-on-click mode, the review position and
// state of the model's player, the detail and overview drawings with the task that renders them,
// and the boundary and trim edits. Owned by the capture model for its whole life; views read, bind
// and edit through it directly. Every published property has a change signal emitted only on a real
// change. The drawings, the loading flag and the review state are the editor's own; views write the
// rest.
//
// Main thread only. The renderer works on its own thread; the rendering task waits for each answer
// on a worker of this object and resumes on the main thread. What it needs of the capture model
// (the selected side, the busy state, the document's save, the player, where a failure goes) it
// reaches through its host.

#include "capture/media/waveform_renderer.h"
#include "capture/model/capture_document.h"
#include "capture/model/capture_project.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace quorvel {

class BackgroundTasks;
class CaptureReviewPlayer;

// The renderer calls a cancellation left running; waiting for them belongs off the main thread.
struct WaveformWorkStopped {
    std::vector<std::shared_future<WaveformDrawing>> calls;
    // Run before each call is waited for (tests only).
    std::function<void()> beforeWait;
    // Any thread but the main one: returns once every call has answered.
    void wait() const;
};

// What the editor needs of the capture model, which owns the document and the player.
class CaptureWaveformEditorHost {
public:
    // The selected side of the open project.
    virtual std::optional<CaptureSide> selectedSide() const = 0;
    // A long operation runs; the edits and the gated window changes refuse.
    virtual bool isBusy() const = 0;
    // Saves a copy of the document with `change` applied to the selected side and publishes it
    // when saved; a failed save is reported by the host. Nothing while busy or without a side.
    virtual void editSelectedSide(const std::function<void(CaptureSide&)>& change) = 0;
    // Review playback, when it runs, continues under the selected side's current regions.
    virtual void restartPlaybackIfPlaying() = 0;
    virtual CaptureReviewPlayer& player() = 0;
    // A drawing of the current side failed.
    virtual void reportFailure(const QString& failure) = 0;

protected:
    ~CaptureWaveformEditorHost() = default;
};

class CaptureWaveformEditor final : public QObject {
    Q_OBJECT
public:
    static constexpr int defaultWaveformWidth = 1100;

    // The hooks are handed to every renderer and to every stop of the renderings (tests only).
    CaptureWaveformEditor(CaptureWaveformEditorHost& host, WaveformRenderer::CallHook renderHook = {},
        std::function<void()> stopWaitHook = {}, QObject* parent = nullptr);
    // Stops the rendering and waits until no renderer work of it runs.
    ~CaptureWaveformEditor() override;

    // ---- published state ----
    const std::optional<WaveformDrawing>& waveform() const { return waveform_; }
    const std::optional<WaveformDrawing>& waveformOverview() const { return waveformOverview_; }
    bool isLoadingWaveform() const { return isLoadingWaveform_; }
    const FrameRegion& visibleRange() const { return visibleRange_; }
    const std::optional<FrameRegion>& waveformSelection() const { return waveformSelection_; }
    std::int64_t playhead() const { return playhead_; }
    bool isPlaying() const { return isPlaying_; }
    const std::optional<std::int64_t>& selectedMarker() const { return selectedMarker_; }
    CaptureBoundaryEdge selectedMarkerEdge() const { return selectedMarkerEdge_; }
    bool addMarkersOnClick() const { return addMarkersOnClick_; }

    void setVisibleRange(FrameRegion range);
    void setWaveformSelection(std::optional<FrameRegion> selection);
    void setSelectedMarker(std::optional<std::int64_t> index);
    void setSelectedMarkerEdge(CaptureBoundaryEdge edge);
    void setAddMarkersOnClick(bool add);

    // ---- view state the waveform view sets ----
    int waveformWidth() const { return waveformWidth_; }
    void setWaveformWidth(int pixels) { waveformWidth_ = pixels; }
    bool isPanningWaveform() const { return isPanningWaveform_; }
    void setPanningWaveform(bool panning) { isPanningWaveform_ = panning; }
    const WaveformRenderer* waveformRenderer() const { return renderer_.get(); }
    const QUuid& reviewGeneration() const { return reviewGeneration_; }

    // ---- rendering ----
    // The detail drawing covers the visible range at the resolution the view needs (while panning,
    // a drawing of at least 2048 frames per peak also counts).
    bool isWaveformCurrent() const;
    // Starts the rendering task when the drawing is out of date and no task runs; a running task
    // picks up every change before it ends.
    void refreshWaveform();
    bool hasWaveformTask() const { return task_ != nullptr; }
    std::size_t pendingWaveformCount() const { return pending_.size(); }

    // ---- visible range ----
    // Each needs a selected side with a master; all but the slider refuse while busy. A window that
    // comes out unchanged publishes nothing and keeps the selection.
    // Zooms by `factor` (below 1 zooms in) around the playhead, or keeping the frame at fraction
    // `anchor` of the window where it is.
    void zoom(double factor, std::optional<double> anchor = std::nullopt);
    // Slides by a fraction of the window's length (positive: later).
    void scrollWaveformBy(double fraction);
    // Places the window at a position 0 … 1 of the side (the position slider).
    void scrollWaveformToFraction(double position);
    void zoomToFit();
    // Makes the selection the visible range and clears it; nothing while busy or without one.
    void zoomToSelection();
    // Selects the frames between `a` and `b` (either order), clamped to the master; empty clears.
    void setWaveformSelection(std::int64_t a, std::int64_t b);

    // ---- boundary and trim edits ----
    // Each refuses while busy, is saved through the host (also when nothing changed) and published
    // only when saved, and then lets a running playback continue under the side's new regions.
    void removeBoundary(std::int64_t index);
    // At `frame`, or at the playhead; only strictly inside a track region. Selects its start edge.
    void insertBoundary(std::optional<std::int64_t> frame = std::nullopt);
    // Selects the edge, also when the save fails.
    void moveBoundary(std::int64_t index, CaptureBoundaryEdge edge, std::int64_t frame);
    // The gap after the boundary's end returns to the earlier track.
    void closeGap(std::int64_t index);
    void setTrimStart(std::int64_t frame);
    void setTrimEnd(std::int64_t frame);
    // The trim start or end at the review position (the handle's keyboard equivalent), clamped as
    // a dragged handle is.
    void setTrimStartAtPlayhead() { setTrimStart(playhead_); }
    void setTrimEndAtPlayhead() { setTrimEnd(playhead_); }
    void clearTrim();
    // Removes the selected boundary and clears the selection.
    void removeSelectedBoundary();

    // ---- driven by the capture model ----
    void cancelCurrentTask();
    // Cancels every pending task, waits until their renderer calls have answered and lets the
    // renderer go.
    void stopRendering();

signals:
    void waveformChanged();
    void waveformOverviewChanged();
    void isLoadingWaveformChanged();
    void visibleRangeChanged();
    void waveformSelectionChanged();
    void playheadChanged();
    void isPlayingChanged();
    void selectedMarkerChanged();
    void selectedMarkerEdgeChanged();
    void addMarkersOnClickChanged();

private:
    // The capture model and its parts drive the side, the player's mirror and the file work's stop.
    friend class CaptureViewModel;
    friend class CaptureSideMasterChanges;
    friend class CaptureReviewPlayback;
    friend struct CaptureViewModelTestAccess;

    // Publishes the player's position and whether it plays.
    void followPlayer();
    // Drops the previous side's drawings, renderer and review state; a drawing still being made for
    // it is dropped by the new review generation.
    void closeSide();
    // Makes a renderer for the side's master, shows the whole side and asks for its drawing.
    void openSide(const CaptureDocument& document, const CaptureMaster& master);
    // Cancels every rendering still in flight and starts a new review generation, at once. The
    // result's wait() (for the file work's own thread) returns once no renderer work of those
    // tasks runs any more, so the master files may then be moved or removed.
    WaveformWorkStopped cancelWaveformWork();

    void setWaveform(std::optional<WaveformDrawing> drawing);
    void setWaveformOverview(std::optional<WaveformDrawing> drawing);
    void setLoadingWaveform(bool loading);
    void setPlayhead(std::int64_t frame);
    void setPlaying(bool playing);
    // An edit of the selected side through the host, unless busy; a running playback follows it.
    void editSide(const std::function<void(CaptureSide&)>& change);

    template <typename T>
    void publish(T& member, T value, void (CaptureWaveformEditor::*changed)());
    void publishDrawing(std::optional<WaveformDrawing>& member, std::optional<WaveformDrawing> drawing,
        void (CaptureWaveformEditor::*changed)());

    struct Task;
    void stepTask(const std::shared_ptr<Task>& task);
    void awaitDrawing(const std::shared_ptr<Task>& task, FrameRegion range, bool overview);
    void endTask(const std::shared_ptr<Task>& task);
    void stopTasks();
    WaveformWorkStopped cancelTasks();
    // Clears the selection, publishes the window and asks for its drawing.
    void showRange(FrameRegion range);
    // The selected side's master's frame count, when the side has a master.
    std::optional<std::int64_t> selectedMasterFrames() const;

    CaptureWaveformEditorHost& host_;
    WaveformRenderer::CallHook renderHook_;
    std::function<void()> stopWaitHook_;

    // Published.
    std::optional<WaveformDrawing> waveform_;
    std::optional<WaveformDrawing> waveformOverview_;
    bool isLoadingWaveform_ = false;
    FrameRegion visibleRange_ {0, 1};
    std::optional<FrameRegion> waveformSelection_;
    std::int64_t playhead_ = 0;
    bool isPlaying_ = false;
    std::optional<std::int64_t> selectedMarker_;
    CaptureBoundaryEdge selectedMarkerEdge_ = CaptureBoundaryEdge::start;
    bool addMarkersOnClick_ = false;

    // Private.
    int waveformWidth_ = defaultWaveformWidth;
    bool isPanningWaveform_ = false;
    QUuid reviewGeneration_ = QUuid::createUuid();
    // Shared with the rendering tasks, which may outlive a side change.
    std::shared_ptr<WaveformRenderer> renderer_;
    std::shared_ptr<Task> task_;
    std::map<QUuid, std::shared_ptr<Task>> pending_;
    // Waits for the renderer's answers off the main thread; declared after the tasks so that it
    // goes first.
    std::unique_ptr<BackgroundTasks> waits_;
};

} // namespace quorvel
