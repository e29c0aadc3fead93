// The capture model's waveform rendering: one task at a time asks the side's renderer for drawings
// until the published detail drawing fits the view. The renderer works on its own thread; the task
// waits for each answer off the main thread and resumes on it, re-reading the view before it
// publishes, so a drawing made for a view that changed meanwhile is dropped.

#include "capture/workflow/capture_view_model.h"

#include "capture/media/waveform_cache.h"
#include "capture/workflow/waveform_window.h"
#include "platform/background_task.h"
#include "platform/cancellation.h"

#include <algorithm>
#include <future>

namespace quorvel {

namespace {

constexpr std::int64_t kPanningFramesPerPeak = WaveformCache::kFramesPerPeak;

bool covers(const WaveformDrawing& drawing, const FrameRegion& range)
{
    return drawing.range.lower <= range.lower && drawing.range.upper >= range.upper;
}

} // namespace

struct CaptureViewModel::WaveformTask {
    QUuid request;
    QUuid generation;
    std::shared_ptr<WaveformRenderer> renderer;
    CaptureMaster master;
    CancellationToken cancel;
    // The renderer call being waited for; invalid between calls.
    std::shared_future<WaveformDrawing> call;
    bool ended = false;
};

bool CaptureViewModel::isWaveformCurrent() const
{
    if (!waveform_ || !covers(*waveform_, visibleRange_))
        return false;
    const auto needed = [this](std::int64_t minimum) {
        return WaveformRenderer::framesPerPeak(visibleRange_.lower, visibleRange_.upper, waveformWidth_, minimum);
    };
    return waveform_->framesPerPeak == needed(1)
        || (isPanningWaveform_ && waveform_->framesPerPeak == needed(kPanningFramesPerPeak));
}

void CaptureViewModel::refreshWaveform()
{
    if (!waveformRenderer_)
        return;
    const auto side = selectedSide();
    if (!side || !side->master)
        return;
    if (isWaveformCurrent() || waveformTask_)
        return;
    auto task = std::make_shared<WaveformTask>();
    task->request = QUuid::createUuid();
    task->generation = reviewGeneration_;
    task->renderer = waveformRenderer_;
    task->master = *side->master;
    setLoadingWaveform(true);
    waveformTask_ = task;
    pendingWaveforms_[task->request] = task;
    stepWaveformTask(task);
}

void CaptureViewModel::stepWaveformTask(const std::shared_ptr<WaveformTask>& task)
{
    if (task->generation != reviewGeneration_ || task->cancel.isCancelled())
        return endWaveformTask(task);
    if (!waveformOverview_)
        return awaitWaveformDrawing(task, {0, task->master.frameCount}, true);
    if (isWaveformCurrent())
        return endWaveformTask(task);
    awaitWaveformDrawing(task, visibleRange_, false);
}

void CaptureViewModel::awaitWaveformDrawing(const std::shared_ptr<WaveformTask>& task, FrameRegion range, bool overview)
{
    const std::int64_t minimum = !overview && isPanningWaveform_ ? kPanningFramesPerPeak : 1;
    task->call = task->renderer->drawing(range, waveformWidth_, !overview, minimum, task->cancel).share();
    if (!waveformWaits_)
        waveformWaits_ = std::make_unique<BackgroundTasks>("com.marlowick.quorvel.waveform-wait");
    waveformWaits_->run([call = task->call](const CancellationToken&) { return call.get(); },
        [this, task, overview](TaskResult<WaveformDrawing> result) {
            task->call = {};
            if (task->ended)
                return;
            const bool current = task->generation == reviewGeneration_;
            try {
                WaveformDrawing drawing = result.get();
                if (task->cancel.isCancelled() || !current)
                    return endWaveformTask(task);
                if (overview) {
                    setWaveformOverview(drawing);
                    setWaveform(std::move(drawing));
                } else {
                    // Published only when it still fits the view of this moment.
                    const std::int64_t minimum = isPanningWaveform_ ? kPanningFramesPerPeak : 1;
                    if (covers(drawing, visibleRange_)
                        && drawing.framesPerPeak
                            == WaveformRenderer::framesPerPeak(
                                visibleRange_.lower, visibleRange_.upper, waveformWidth_, minimum))
                        setWaveform(std::move(drawing));
                }
            } catch (const CancellationError&) {
                return endWaveformTask(task);
            } catch (const std::exception& failure) {
                if (current)
                    setError(QString::fromUtf8(failure.what()));
                return endWaveformTask(task);
            }
            stepWaveformTask(task);
        });
}

void CaptureViewModel::endWaveformTask(const std::shared_ptr<WaveformTask>& task)
{
    if (task->ended)
        return;
    task->ended = true;
    pendingWaveforms_.erase(task->request);
    // A task of an older context leaves the handle and the flag to the current one.
    if (task->generation == reviewGeneration_) {
        if (waveformTask_ == task)
            waveformTask_.reset();
        setLoadingWaveform(false);
    }
}

void CaptureViewModel::cancelCurrentWaveformTask()
{
    if (waveformTask_)
        waveformTask_->cancel.cancel();
}

void CaptureViewModel::stopWaveformTasks()
{
    for (const auto& [request, task] : pendingWaveforms_)
        task->cancel.cancel();
    // A cancelled renderer call answers at its next check; once answered nothing of the task
    // touches the master or its cache any more.
    for (const auto& [request, task] : pendingWaveforms_) {
        if (task->call.valid())
            task->call.wait();
        task->ended = true;
    }
    pendingWaveforms_.clear();
    waveformTask_.reset();
}

void CaptureViewModel::cancelWaveformWork()
{
    stopWaveformTasks();
    reviewGeneration_ = QUuid::createUuid();
    setLoadingWaveform(false);
}

// ---- visible range ----

std::optional<std::int64_t> CaptureViewModel::selectedMasterFrames() const
{
    const auto side = selectedSide();
    if (!side || !side->master)
        return std::nullopt;
    return side->master->frameCount;
}

void CaptureViewModel::showWaveformRange(FrameRegion range)
{
    setWaveformSelection(std::nullopt);
    setVisibleRange(range);
    refreshWaveform();
}

void CaptureViewModel::zoom(double factor, std::optional<double> anchor)
{
    const auto frames = selectedMasterFrames();
    if (isBusy() || !frames)
        return;
    const auto window = zoomedWindow(visibleRange_, *frames, playhead_, factor, anchor);
    if (window && *window != visibleRange_)
        showWaveformRange(*window);
}

void CaptureViewModel::scrollWaveformBy(double fraction)
{
    const auto frames = selectedMasterFrames();
    if (isBusy() || !frames)
        return;
    const auto window = slidWindow(visibleRange_, *frames, fraction);
    if (window && *window != visibleRange_)
        showWaveformRange(*window);
}

void CaptureViewModel::scrollWaveformToFraction(double position)
{
    // The slider stays usable while the model is busy.
    const auto frames = selectedMasterFrames();
    if (!frames)
        return;
    const FrameRegion window = windowAtFraction(visibleRange_, *frames, position);
    if (window != visibleRange_)
        showWaveformRange(window);
}

void CaptureViewModel::zoomToFit()
{
    const auto frames = selectedMasterFrames();
    if (isBusy() || !frames || *frames < 1)
        return;
    // Also when the whole side already shows: the selection goes and the drawing is checked.
    showWaveformRange({0, *frames});
}

void CaptureViewModel::setWaveformSelection(std::int64_t a, std::int64_t b)
{
    const auto frames = selectedMasterFrames();
    if (isBusy() || !frames || *frames < 1)
        return;
    const std::int64_t lo = std::clamp<std::int64_t>(std::min(a, b), 0, *frames);
    const std::int64_t hi = std::clamp<std::int64_t>(std::max(a, b), 0, *frames);
    setWaveformSelection(lo < hi ? std::optional(FrameRegion {lo, hi}) : std::nullopt);
}

} // namespace quorvel
