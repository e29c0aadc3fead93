/*
 * Turns ranges of a recorded master into closed outlines of its peaks. Public calls are queued
 * through submit on one worker, which is why the levels and drawings kept between calls need no
 * lock. On that worker drawingNow looks for a kept drawing, then takes peaks from the pyramid or,
 * for finer zooms, from kept detail levels or the master itself. The pyramid is built on first
 * need and stays for the renderer's life. Errors and cancellation reach the caller through the
 * future.
 */
#include "capture/media/waveform_renderer.h"

#include "capture/model/capture_error.h"

#include <algorithm>
#include <bit>

namespace quorvel {

WaveformLevel WaveformLevel::slice(std::int64_t lower, std::int64_t upper) const
{
    const auto count = static_cast<std::int64_t>(peaks.size());
    // With 4 frames per peak from frame 0, slice(5, 13) takes peaks 1 to 3 and spans frames 4 to
    // 16: partly covered peaks are kept whole.
    const std::int64_t first = std::clamp<std::int64_t>((lower - range.lower) / framesPerPeak, 0, count);
    // Using first as the lower bound keeps the iterator pair below in order; a span past the end
    // gives no peaks.
    const std::int64_t last = std::clamp<std::int64_t>(ceilDiv(upper - range.lower, framesPerPeak), first, count);
    WaveformLevel result;
    result.range = {range.lower + first * framesPerPeak,
        std::min(saturatingAdd(range.lower, saturatingMultiply(last, framesPerPeak)), range.upper)};
    result.framesPerPeak = framesPerPeak;
    result.peaks.assign(peaks.begin() + first, peaks.begin() + last);
    return result;
}

WaveformLevel WaveformLevel::coarser() const
{
    WaveformLevel next;
    // The start must also be a multiple of the doubled framesPerPeak; the renderer's base starts
    // at 0, so this holds at every level.
    next.range = range;
    next.framesPerPeak = framesPerPeak * 2;
    next.peaks.reserve((peaks.size() + 1) / 2);
    for (std::size_t i = 0; i < peaks.size(); i += 2) {
        WaveformPeak peak = peaks[i];
        if (i + 1 < peaks.size()) {
            peak.minimum = std::min(peak.minimum, peaks[i + 1].minimum);
            peak.maximum = std::max(peak.maximum, peaks[i + 1].maximum);
        }
        next.peaks.push_back(peak);
    }
    return next;
}

std::vector<WaveformLevel> waveformPyramid(WaveformLevel base, const CancellationToken& cancel)
{
    std::vector<WaveformLevel> levels;
    levels.push_back(std::move(base));
    // Five peaks give levels of 5, 3, 2 and 1. An empty base stays as the sole level, so the
    // result is never empty.
    while (levels.back().peaks.size() > 1) {
        cancel.throwIfCancelled();
        levels.push_back(levels.back().coarser());
    }
    return levels;
}

WaveformDrawing::WaveformDrawing(FrameRegion range_, std::int64_t framesPerPeak_, const std::vector<WaveformPeak>& peaks)
    : id(QUuid::createUuid()), range(range_), framesPerPeak(framesPerPeak_)
{
    // An empty drawing still has its id and range, but an empty path.
    if (peaks.empty())
        return;
    const std::int64_t length = range.upper - range.lower;
    const std::size_t n = peaks.size();
    std::vector<double> xs(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t start = std::int64_t(i) * framesPerPeak;
        // The last peak may be short, and its point sits in the middle of what it really covers:
        // 10 frames at 4 per peak give x = 0.2, 0.6 and 0.9.
        const std::int64_t end = std::min(start + framesPerPeak, length);
        xs[i] = length > 0 ? (double(start) + double(end)) / 2.0 / double(length) : 0.0;
    }
    // Points lie at peak centres, so the first and last values are carried out to x = 0 and 1 to
    // fill the full width.
    path.moveTo(0.0, y(peaks.front().maximum));
    for (std::size_t i = 0; i < n; ++i)
        path.lineTo(xs[i], y(peaks[i].maximum));
    path.lineTo(1.0, y(peaks.back().maximum));
    path.lineTo(1.0, y(peaks.back().minimum));
    for (std::size_t i = n; i-- > 0;)
        path.lineTo(xs[i], y(peaks[i].minimum));
    path.lineTo(0.0, y(peaks.front().minimum));
    path.closeSubpath();
}

WaveformRenderer::WaveformRenderer(CaptureDocument document, CaptureMaster master, CallHook hook)
    : document_(std::move(document))
    , master_(std::move(master))
    , hook_(std::move(hook))
    , worker_("com.marlowick.quorvel.waveform")
{
}

WaveformRenderer::~WaveformRenderer()
{
    // Cancelling has to come before the wait below, or the destructor would sit through every
    // queued build.
    shutdown_.cancel();
    // Queued calls still run: they fail at their first check, so every future is answered.
    worker_.sync([] {});
}

// The packaged task stores a result or exception for the future. It cannot be copied, so the
// queued lambda shares it by pointer. Capturing this is sound because the destructor drains the
// queue first.
template <typename Result>
std::future<Result> WaveformRenderer::submit(
    std::function<Result(const CancellationToken&)> work, const CancellationToken& cancel)
{
    // Stops when either the caller cancels or the renderer goes away.
    auto task = std::make_shared<std::packaged_task<Result()>>(
        [this, work = std::move(work), job = CancellationToken::either(cancel, shutdown_)]() -> Result {
            if (hook_)
                hook_(job);
            return work(job);
        });
    std::future<Result> result = task->get_future();
    worker_.async([task] { (*task)(); });
    return result;
}

std::int64_t WaveformRenderer::framesPerPeak(std::int64_t lower, std::int64_t upper, std::int64_t width,
    std::int64_t minimumFramesPerPeak)
{
    // 100,000 frames at 800 pixels give 125, rounded down to 64. Rounding to powers of two lets
    // nearby zooms share kept drawings and levels.
    const std::int64_t perPixel = (upper - lower) / std::max<std::int64_t>(width, 1);
    const std::int64_t target = std::max(perPixel, minimumFramesPerPeak);
    // Also keeps zero and negative targets from the unsigned cast; a result of 0 would make
    // drawingNow divide by zero.
    if (target <= 1)
        return 1;
    return static_cast<std::int64_t>(std::bit_floor(static_cast<std::uint64_t>(target)));
}

std::future<void> WaveformRenderer::ensureLevels(const CancellationToken& cancel)
{
    return submit<void>([this](const CancellationToken& job) { ensureLevelsNow(job); }, cancel);
}

std::future<WaveformDrawing> WaveformRenderer::drawing(FrameRegion range, std::int64_t width, bool withMargins,
    std::int64_t minimumFramesPerPeak, const CancellationToken& cancel)
{
    return submit<WaveformDrawing>(
        [this, range, width, withMargins, minimumFramesPerPeak](const CancellationToken& job) {
            return drawingNow(range, width, withMargins, minimumFramesPerPeak, job);
        },
        cancel);
}

std::future<WaveformDrawing> WaveformRenderer::overview(std::int64_t width, const CancellationToken& cancel)
{
    return submit<WaveformDrawing>(
        [this, width](const CancellationToken& job) {
            ensureLevelsNow(job);
            return drawingNow({0, master_.frameCount}, width, false, 1, job);
        },
        cancel);
}

void WaveformRenderer::ensureLevelsNow(const CancellationToken& cancel)
{
    // A failed or cancelled build leaves this empty, so the next call tries again.
    if (!levels_.empty())
        return;
    WaveformCache cache = WaveformCache::loadOrBuild(document_, master_, {}, cancel);
    WaveformLevel base{{0, cache.frameCount}, cache.framesPerPeak, std::move(cache.peaks)};
    // Assigned only when complete, so a cancelled build leaves no half pyramid behind.
    levels_ = waveformPyramid(std::move(base), cancel);
}

WaveformDrawing WaveformRenderer::drawingNow(FrameRegion range, std::int64_t width, bool withMargins,
    std::int64_t minimumFramesPerPeak, const CancellationToken& cancel)
{
    cancel.throwIfCancelled();
    const std::int64_t l = range.lower;
    const std::int64_t u = range.upper;
    // Besides refusing bad input, this bounds l and u so that the subtractions below cannot
    // overflow.
    if (l >= u || l < 0 || u > master_.frameCount || width < 1)
        throw CaptureError(kWaveformRangeOutsideMaster);

    const std::int64_t f = framesPerPeak(l, u, width, minimumFramesPerPeak);
    // A drawing of 1000 to 2000 with margins spans 0 to 3000, so sliding to 1800 to 2800 at the
    // same zoom returns it with its id unchanged.
    for (auto it = drawings_.begin(); it != drawings_.end(); ++it) {
        if (it->range.lower <= l && u <= it->range.upper && it->framesPerPeak == f) {
            // Copied first, since erasing invalidates the iterator; the copy then goes to the back
            // as most recently used.
            WaveformDrawing hit = *it;
            drawings_.erase(it);
            drawings_.push_back(hit);
            return hit;
        }
    }

    // Widened and aligned without overflowing next to a frame count near the 64-bit limit.
    const std::int64_t spanStart = withMargins ? l - (u - l) : l;
    const std::int64_t spanEnd = withMargins ? saturatingAdd(u, u - l) : u;
    // Clamped before the division, which would round a negative start towards zero. Aligned starts
    // keep peak boundaries the same from one range to the next.
    const std::int64_t s = std::max<std::int64_t>(spanStart, 0) / f * f;
    const std::int64_t e
        = std::min(saturatingMultiply(ceilDiv(std::min(spanEnd, master_.frameCount), f), f), master_.frameCount);

    WaveformLevel source;
    if (f < WaveformCache::kFramesPerPeak) {
        const auto cached = std::find_if(detailLevels_.begin(), detailLevels_.end(), [&](const WaveformLevel& level) {
            return level.framesPerPeak == f && level.range.lower <= s && e <= level.range.upper;
        });
        if (cached != detailLevels_.end()) {
            source = cached->slice(s, e);
        } else {
            const QString masterFile = document_.resolve(master_.path);
            source = WaveformLevel{{s, e}, f, WaveformCache::readMasterPeaks(masterFile, s, e, f, {}, cancel)};
            // Hits don't reorder this list, so the level read longest ago goes, unlike drawings_,
            // where use counts.
            if (detailLevels_.size() >= kMaxDetailLevels)
                detailLevels_.pop_front();
            detailLevels_.push_back(source);
        }
    } else {
        ensureLevelsNow(cancel);
        // Searching from the coarse end finds the level with the fewest peaks that is still as
        // fine as f. The result is used unchecked, so the finest level must not be coarser than f.
        const auto coarsest = std::find_if(levels_.rbegin(), levels_.rend(),
            [f](const WaveformLevel& level) { return level.framesPerPeak <= f; });
        source = coarsest->slice(s, e);
    }

    cancel.throwIfCancelled();
    // Takes the source's own range, which may be wider than the one asked for because it holds
    // whole peaks.
    WaveformDrawing drawing(source.range, source.framesPerPeak, source.peaks);
    if (drawings_.size() >= kMaxDrawings)
        drawings_.pop_front();
    drawings_.push_back(drawing);
    return drawing;
}

} // namespace quorvel
