// The waveform editor's state, its boundary and trim edits (saved through the host, which owns the
// document) and its rendering: one task at a time asks the side's renderer for drawings until the
// published detail drawing fits the view. The renderer works on its own thread; the task waits for
// each answer off the main thread and resumes on it, re-reading the view before it publishes, so a
// drawing made for a view that changed meanwhile is dropped.

#include "capture/workflow/capture_waveform_editor.h"

#include "capture/media/capture_review_player.h"
#include "capture/media/waveform_cache.h"
#include "capture/workflow/waveform_window.h"
#include "platform/background_task.h"
#include "platform/published_value.h"
#include "platform/cancellation.h"

#include <algorithm>
#include <future>

namespace quorvel {

namespace {

// The minimum handed to framesPerPeak while panning; outside panning the minimum is 1.
constexpr std::int64_t kPanningFramesPerPeak = WaveformCache::kFramesPerPeak;

// Both ends are inclusive: a drawing of 0–1000 covers 200–1000 but not 200–1001.
bool covers(const WaveformDrawing& drawing, const FrameRegion& range)
{
    return drawing.range.lower <= range.lower && drawing.range.upper >= range.upper;
}

// The index stays signed so that a negative one is rejected here, before closeGap casts it to
// size_t. With no markers every index fails.
bool isBoundaryIndex(const CaptureSide& side, std::int64_t index)
{
    return index >= 0 && index < std::int64_t(side.markers.size());
}

// Two absent drawings count as the same, one absent and one present do not. Once has_value agrees,
// testing a alone is enough to dereference both.
bool sameDrawing(const std::optional<WaveformDrawing>& a, const std::optional<WaveformDrawing>& b)
{
    return a.has_value() == b.has_value() && (!a || a->id == b->id);
}

} // namespace

// Shared by task_, pending_ and the completion callback, so it outlives its removal from either.
// It holds its own reference to the renderer, which lets closeSide drop renderer_ while a call is
// still running.
struct CaptureWaveformEditor::Task {
    QUuid request;
    // Copy of reviewGeneration_ taken at creation; once the two differ, the task may no longer
    // publish.
    QUuid generation;
    std::shared_ptr<WaveformRenderer> renderer;
    CaptureMaster master;
    CancellationToken cancel;
    // The renderer call being waited for; invalid between calls.
    std::shared_future<WaveformDrawing> call;
    // Set by endTask or cancelTasks, and checked by the completion before it touches the editor.
    bool ended = false;
};

CaptureWaveformEditor::CaptureWaveformEditor(CaptureWaveformEditorHost& host, WaveformRenderer::CallHook renderHook,
    std::function<void()> stopWaitHook, QObject* parent)
    : QObject(parent), host_(host), renderHook_(std::move(renderHook)), stopWaitHook_(std::move(stopWaitHook))
{
}

// Blocks until the pending renderer calls have answered, because their completions capture this.
CaptureWaveformEditor::~CaptureWaveformEditor()
{
    stopRendering();
}

// ---- published properties ----

template <typename T>
void CaptureWaveformEditor::publish(T& member, T value, void (CaptureWaveformEditor::*changed)())
{
    publishValue(*this, member, std::move(value), changed);
}

void CaptureWaveformEditor::publishDrawing(std::optional<WaveformDrawing>& member,
    std::optional<WaveformDrawing> drawing, void (CaptureWaveformEditor::*changed)())
{
    // Drawings are told apart by their id.
    if (sameDrawing(member, drawing))
        return;
    // Stored before the signal, so that slots read the new drawing.
    member = std::move(drawing);
    (this->*changed)();
}

void CaptureWaveformEditor::setWaveform(std::optional<WaveformDrawing> drawing)
{
    publishDrawing(waveform_, std::move(drawing), &CaptureWaveformEditor::waveformChanged);
}

void CaptureWaveformEditor::setWaveformOverview(std::optional<WaveformDrawing> drawing)
{
    publishDrawing(waveformOverview_, std::move(drawing), &CaptureWaveformEditor::waveformOverviewChanged);
}

void CaptureWaveformEditor::setLoadingWaveform(bool loading)
{
    publish(isLoadingWaveform_, loading, &CaptureWaveformEditor::isLoadingWaveformChanged);
}

void CaptureWaveformEditor::setVisibleRange(FrameRegion range)
{
    publish(visibleRange_, range, &CaptureWaveformEditor::visibleRangeChanged);
}

void CaptureWaveformEditor::setWaveformSelection(std::optional<FrameRegion> selection)
{
    publish(waveformSelection_, selection, &CaptureWaveformEditor::waveformSelectionChanged);
}

void CaptureWaveformEditor::setPlayhead(std::int64_t frame)
{
    publish(playhead_, frame, &CaptureWaveformEditor::playheadChanged);
}

void CaptureWaveformEditor::setPlaying(bool playing)
{
    publish(isPlaying_, playing, &CaptureWaveformEditor::isPlayingChanged);
}

// Copies the player's state. zoom, and insertBoundary without a frame, work from this copied
// playhead and do not ask the player.
void CaptureWaveformEditor::followPlayer()
{
    const CaptureReviewPlayer& player = host_.player();
    setPlaying(player.isPlaying());
    setPlayhead(player.currentFrame());
}

void CaptureWaveformEditor::setSelectedMarker(std::optional<std::int64_t> index)
{
    publish(selectedMarker_, index, &CaptureWaveformEditor::selectedMarkerChanged);
}

void CaptureWaveformEditor::setSelectedMarkerEdge(CaptureBoundaryEdge edge)
{
    publish(selectedMarkerEdge_, edge, &CaptureWaveformEditor::selectedMarkerEdgeChanged);
}

void CaptureWaveformEditor::setAddMarkersOnClick(bool add)
{
    publish(addMarkersOnClick_, add, &CaptureWaveformEditor::addMarkersOnClickChanged);
}

// ---- the selected side ----

void CaptureWaveformEditor::closeSide()
{
    // Only cancels and does not wait. The task stays in pending_ until its completion runs, so
    // cancelTasks can still find its call.
    cancelCurrentTask();
    task_.reset();
    // Makes the old task stale. endTask leaves the loading flag alone for a stale task, which is
    // why the flag is lowered here.
    reviewGeneration_ = QUuid::createUuid();
    setLoadingWaveform(false);
    renderer_.reset();
    setWaveform(std::nullopt);
    setWaveformOverview(std::nullopt);
    isPanningWaveform_ = false;
    setWaveformSelection(std::nullopt);
    setSelectedMarker(std::nullopt);
    setPlayhead(0);
    setPlaying(false);
    // A one-frame range stands in until openSide sets the whole master.
    setVisibleRange({0, 1});
}

// Expects closeSide to have run: a leftover task_ would keep refreshWaveform from starting, and a
// leftover overview would be taken for this side's. The host must already return the new side as
// selected, since the task copies its master from there.
void CaptureWaveformEditor::openSide(const CaptureDocument& document, const CaptureMaster& master)
{
    renderer_ = std::make_shared<WaveformRenderer>(document, master, renderHook_);
    setVisibleRange({0, master.frameCount});
    refreshWaveform();
}

// ---- rendering ----

bool CaptureWaveformEditor::isWaveformCurrent() const
{
    if (!waveform_ || !covers(*waveform_, visibleRange_))
        return false;
    // Covering the view is not enough: a drawing of a million frames also covers a zoom to 0–1000,
    // but its peaks may be too coarse. Panning accepts either resolution; once it ends only the
    // one for minimum 1 counts, so the next refresh replaces a coarser drawing.
    const auto needed = [this](std::int64_t minimum) {
        return WaveformRenderer::framesPerPeak(visibleRange_.lower, visibleRange_.upper, waveformWidth_, minimum);
    };
    return waveform_->framesPerPeak == needed(1)
        || (isPanningWaveform_ && waveform_->framesPerPeak == needed(kPanningFramesPerPeak));
}

void CaptureWaveformEditor::refreshWaveform()
{
    if (!renderer_)
        return;
    const auto side = host_.selectedSide();
    if (!side || !side->master)
        return;
    // A running task is left to pick up the new view, since it re-reads visibleRange_ at each
    // step.
    if (isWaveformCurrent() || task_)
        return;
    auto task = std::make_shared<Task>();
    task->request = QUuid::createUuid();
    task->generation = reviewGeneration_;
    task->renderer = renderer_;
    task->master = *side->master;
    setLoadingWaveform(true);
    task_ = task;
    // May hold cancelled tasks of earlier sides next to the one in task_.
    pending_[task->request] = task;
    stepTask(task);
}

// Runs once at the start and again after each answer, until the task ends. The overview comes
// first whatever the view is; as it is also published as the waveform, a fully zoomed-out view may
// need no detail call.
void CaptureWaveformEditor::stepTask(const std::shared_ptr<Task>& task)
{
    if (task->generation != reviewGeneration_ || task->cancel.isCancelled())
        return endTask(task);
    if (!waveformOverview_)
        return awaitDrawing(task, {0, task->master.frameCount}, true);
    if (isWaveformCurrent())
        return endTask(task);
    awaitDrawing(task, visibleRange_, false);
}

void CaptureWaveformEditor::awaitDrawing(const std::shared_ptr<Task>& task, FrameRegion range, bool overview)
{
    // Only a detail call made while panning gets the coarser minimum; the overview call takes
    // neither range nor minimum.
    const std::int64_t minimum = !overview && isPanningWaveform_ ? kPanningFramesPerPeak : 1;
    // Shared because the background job and cancelTasks may both wait on the same answer.
    task->call = (overview ? task->renderer->overview(waveformWidth_, task->cancel)
                           : task->renderer->drawing(range, waveformWidth_, true, minimum, task->cancel))
                     .share();
    if (!waits_)
        waits_ = std::make_unique<BackgroundTasks>("com.marlowick.quorvel.waveform-wait");
    // The job captures a copy of the future, not the task, so it never reads fields the main
    // thread changes. A renderer exception comes out again at result.get() below.
    waits_->run([call = task->call](const CancellationToken&) { return call.get(); },
        [this, task, overview](TaskResult<WaveformDrawing> result) {
            // Emptied first, so that cancelTasks does not collect a call already answered.
            task->call = {};
            if (task->ended)
                return;
            const bool current = task->generation == reviewGeneration_;
            try {
                WaveformDrawing drawing = result.get();
                // Checked even after a successful answer, because a call may finish before it
                // notices the cancellation.
                if (task->cancel.isCancelled() || !current)
                    return endTask(task);
                if (overview) {
                    // Takes a copy, as the next line moves the drawing away; the order matters.
                    setWaveformOverview(drawing);
                    setWaveform(std::move(drawing));
                } else {
                    // Published only when it still fits the view of this moment.
                    const std::int64_t minimum = isPanningWaveform_ ? kPanningFramesPerPeak : 1;
                    // If 0–1000 was asked for and the view has moved to 500–1500, the drawing is
                    // dropped and the step below asks for 500–1500.
                    if (covers(drawing, visibleRange_)
                        && drawing.framesPerPeak
                            == WaveformRenderer::framesPerPeak(
                                visibleRange_.lower, visibleRange_.upper, waveformWidth_, minimum))
                        setWaveform(std::move(drawing));
                }
            } catch (const CancellationError&) {
                // Cancellation ends the task without a report to the host.
                return endTask(task);
            } catch (const std::exception& failure) {
                // A failure is reported only for the current generation. There is no retry; a
                // later refreshWaveform starts a new task.
                if (current)
                    host_.reportFailure(QString::fromUtf8(failure.what()));
                return endTask(task);
            }
            stepTask(task);
        });
}

// Pass a shared_ptr held outside pending_ and task_: both entries are released here, and a
// reference into them would dangle.
void CaptureWaveformEditor::endTask(const std::shared_ptr<Task>& task)
{
    if (task->ended)
        return;
    task->ended = true;
    pending_.erase(task->request);
    // A task of an older context leaves the handle and the flag to the current one.
    if (task->generation == reviewGeneration_) {
        if (task_ == task)
            task_.reset();
        setLoadingWaveform(false);
    }
}

// Only raises the token; the task ends itself when its call has answered.
void CaptureWaveformEditor::cancelCurrentTask()
{
    if (task_)
        task_->cancel.cancel();
}

// Runs the hook before each call, so not at all when there are none. wait() does not rethrow a
// renderer failure, as get() would.
void WaveformWorkStopped::wait() const
{
    for (const std::shared_future<WaveformDrawing>& call : calls) {
        if (beforeWait)
            beforeWait();
        call.wait();
    }
}

// Leaves the waiting to the caller. Until the returned calls have answered, the renderer may still
// be reading the master.
WaveformWorkStopped CaptureWaveformEditor::cancelTasks()
{
    // A cancelled renderer call answers at its next check; once answered nothing of the task
    // touches the master or its cache any more.
    WaveformWorkStopped stopped;
    for (const auto& [request, task] : pending_) {
        task->cancel.cancel();
        if (task->call.valid())
            stopped.calls.push_back(task->call);
        // Set directly because endTask would erase from pending_ during this loop. The loading
        // flag is therefore left to the caller.
        task->ended = true;
    }
    pending_.clear();
    task_.reset();
    return stopped;
}

void CaptureWaveformEditor::stopTasks()
{
    cancelTasks().wait();
}

void CaptureWaveformEditor::stopRendering()
{
    // The background jobs block on these calls, so the calls are waited for before their runner is
    // dropped.
    stopTasks();
    waits_.reset();
    renderer_.reset();
}

// Keeps the renderer and the published drawings, so refreshWaveform can start afresh. The caller
// must wait on the result before it changes the master or its cache.
WaveformWorkStopped CaptureWaveformEditor::cancelWaveformWork()
{
    WaveformWorkStopped stopped = cancelTasks();
    stopped.beforeWait = stopWaitHook_;
    reviewGeneration_ = QUuid::createUuid();
    setLoadingWaveform(false);
    return stopped;
}

// ---- visible range ----

std::optional<std::int64_t> CaptureWaveformEditor::selectedMasterFrames() const
{
    const auto side = host_.selectedSide();
    if (!side || !side->master)
        return std::nullopt;
    return side->master->frameCount;
}

void CaptureWaveformEditor::showRange(FrameRegion range)
{
    setWaveformSelection(std::nullopt);
    // Set before the refresh, which compares the drawing with this range.
    setVisibleRange(range);
    refreshWaveform();
}

void CaptureWaveformEditor::zoom(double factor, std::optional<double> anchor)
{
    const auto frames = selectedMasterFrames();
    if (host_.isBusy() || !frames)
        return;
    const auto window = zoomedWindow(visibleRange_, *frames, playhead_, factor, anchor);
    // An unchanged window is skipped because showRange would clear the selection for nothing.
    if (window && *window != visibleRange_)
        showRange(*window);
}

void CaptureWaveformEditor::scrollWaveformBy(double fraction)
{
    const auto frames = selectedMasterFrames();
    if (host_.isBusy() || !frames)
        return;
    const auto window = slidWindow(visibleRange_, *frames, fraction);
    if (window && *window != visibleRange_)
        showRange(*window);
}

void CaptureWaveformEditor::scrollWaveformToFraction(double position)
{
    // The slider stays usable while the model is busy.
    const auto frames = selectedMasterFrames();
    if (!frames)
        return;
    const FrameRegion window = windowAtFraction(visibleRange_, *frames, position);
    if (window != visibleRange_)
        showRange(window);
}

void CaptureWaveformEditor::zoomToFit()
{
    const auto frames = selectedMasterFrames();
    // A master without frames would give the empty range 0–0.
    if (host_.isBusy() || !frames || *frames < 1)
        return;
    // Also when the whole side already shows: the selection goes and the drawing is checked.
    showRange({0, *frames});
}

void CaptureWaveformEditor::zoomToSelection()
{
    if (host_.isBusy() || !waveformSelection_)
        return;
    // showRange takes the range by value, so it survives the clearing of the selection it came
    // from.
    showRange(*waveformSelection_);
}

void CaptureWaveformEditor::setWaveformSelection(std::int64_t a, std::int64_t b)
{
    const auto frames = selectedMasterFrames();
    if (host_.isBusy() || !frames || *frames < 1)
        return;
    // The ends may come in either order and lie outside the master: with 1000 frames, 900 and -50
    // select 0–900. 1200 and 1500 both clamp to 1000, which clears the selection, as two equal
    // frames do.
    const std::int64_t lo = std::clamp<std::int64_t>(std::min(a, b), 0, *frames);
    const std::int64_t hi = std::clamp<std::int64_t>(std::max(a, b), 0, *frames);
    setWaveformSelection(lo < hi ? std::optional(FrameRegion {lo, hi}) : std::nullopt);
}

// ---- boundary and trim edits ----

void CaptureWaveformEditor::editSide(const std::function<void(CaptureSide&)>& change)
{
    // A busy host drops the edit silently, so callers that also change the selection check isBusy
    // themselves.
    if (host_.isBusy())
        return;
    host_.editSelectedSide(change);
    host_.restartPlaybackIfPlaying();
}

void CaptureWaveformEditor::removeBoundary(std::int64_t index)
{
    // The index is checked against the side being edited; one out of range changes nothing.
    editSide([index](CaptureSide& side) {
        if (isBoundaryIndex(side, index))
            side.markers.erase(side.markers.begin() + index);
    });
}

void CaptureWaveformEditor::insertBoundary(std::optional<std::int64_t> frame)
{
    // The playhead is read before the edit starts.
    const std::int64_t at = frame.value_or(playhead_);
    editSide([this, at](CaptureSide& side) {
        // Selected before the save, and kept when the save fails.
        if (const auto index = side.insertBoundary(at)) {
            setSelectedMarker(*index);
            setSelectedMarkerEdge(CaptureBoundaryEdge::start);
        }
    });
}

void CaptureWaveformEditor::moveBoundary(std::int64_t index, CaptureBoundaryEdge edge, std::int64_t frame)
{
    // Checked ahead of editSide, or a busy host would leave the marker selected without moving it.
    if (host_.isBusy())
        return;
    const auto side = host_.selectedSide();
    if (!side || !isBoundaryIndex(*side, index))
        return;
    setSelectedMarker(index);
    setSelectedMarkerEdge(edge);
    // Captures by reference, so the host has to run the change before editSelectedSide returns.
    editSide([&](CaptureSide& edited) { edited.moveBoundary(index, edge, frame); });
}

void CaptureWaveformEditor::closeGap(std::int64_t index)
{
    editSide([index](CaptureSide& side) {
        if (isBoundaryIndex(side, index)) {
            CaptureBoundary& boundary = side.markers[std::size_t(index)];
            // The boundary stays as a marker without a gap: 400–460 becomes 400–400.
            boundary.endFrame = boundary.startFrame;
        }
    });
}

void CaptureWaveformEditor::setTrimStart(std::int64_t frame)
{
    editSide([frame](CaptureSide& side) { side.setTrimStart(frame); });
}

void CaptureWaveformEditor::setTrimEnd(std::int64_t frame)
{
    editSide([frame](CaptureSide& side) { side.setTrimEnd(frame); });
}

void CaptureWaveformEditor::clearTrim()
{
    // Both ends go in one edit, so playback restarts at most once.
    editSide([](CaptureSide& side) {
        side.trimStartFrame.reset();
        side.trimEndFrame.reset();
    });
}

void CaptureWaveformEditor::removeSelectedBoundary()
{
    // Without the busy check the selection would be cleared while the boundary stayed.
    if (!selectedMarker_ || host_.isBusy())
        return;
    removeBoundary(*selectedMarker_);
    setSelectedMarker(std::nullopt);
}

} // namespace quorvel
