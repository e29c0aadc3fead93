#pragma once

// Waveform drawings of one side master at any zoom. Coarse views come from a pyramid built in memory
// from the master's cache; views finer than the cache (below 2,048 frames per peak) read only the frames
// they need from the master. A renderer serialises its own calls on one worker thread and keeps a few
// detail levels and drawings so that sliding within the margins of a drawing builds nothing.

#include "capture/media/waveform_cache.h"
#include "capture/model/capture_document.h"
#include "capture/model/capture_project.h"
#include "platform/serial_queue.h"

#include <QPainterPath>
#include <QUuid>

#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <vector>

namespace quorvel {

// A run of peaks: peak i covers frames range.lower + i × framesPerPeak up to the next multiple, clipped
// to range.upper. range.lower is a multiple of framesPerPeak.
struct WaveformLevel {
    FrameRegion range;
    std::int64_t framesPerPeak = 1;
    std::vector<WaveformPeak> peaks;

    bool operator==(const WaveformLevel&) const = default;

    // The peaks that cover [lower, upper), with the frames they span.
    WaveformLevel slice(std::int64_t lower, std::int64_t upper) const;
    // Twice as coarse: pairs from the start merged, an odd last peak taken over unchanged.
    WaveformLevel coarser() const;
};

// The level itself, then each coarser level until one has a single peak (or none).
// Throws CancellationError before each new level once `cancel` was cancelled.
std::vector<WaveformLevel> waveformPyramid(WaveformLevel base, const CancellationToken& cancel = {});

// A closed envelope outline in unit coordinates: x 0 … 1 from range.lower to range.upper, y downward
// with y = 0.5 − 0.45 × value (full scale at 0.05 and 0.95). A new id for every drawing built; the view
// redraws when it changes.
struct WaveformDrawing {
    QUuid id;
    FrameRegion range;
    std::int64_t framesPerPeak = 1;
    QPainterPath path;

    WaveformDrawing() = default;
    WaveformDrawing(FrameRegion range, std::int64_t framesPerPeak, const std::vector<WaveformPeak>& peaks);

    static double y(float value) { return 0.5 - 0.45 * double(value); }
};

class WaveformRenderer {
public:
    static constexpr std::size_t kMaxDetailLevels = 4;
    static constexpr std::size_t kMaxDrawings = 8;

    // Runs on the renderer's thread before each call's own work (tests only).
    using CallHook = std::function<void(const CancellationToken&)>;

    WaveformRenderer(CaptureDocument document, CaptureMaster master, CallHook hook = {});
    // Cancels queued and running calls (their futures get CancellationError) and joins the worker.
    ~WaveformRenderer();
    WaveformRenderer(const WaveformRenderer&) = delete;
    WaveformRenderer& operator=(const WaveformRenderer&) = delete;

    const CaptureMaster& master() const { return master_; }

    // The largest power of two not above max((upper − lower) ÷ max(width, 1), minimum), and 1 when
    // that is 1 or less.
    static std::int64_t framesPerPeak(std::int64_t lower, std::int64_t upper, std::int64_t width,
        std::int64_t minimumFramesPerPeak);

    // Builds the pyramid from the cache (loading or rebuilding it) unless already built.
    std::future<void> ensureLevels(const CancellationToken& cancel = {});

    // The whole master at `width` pixels, after the pyramid: a side's first drawing builds its
    // cache (and writes it, as a replaced master's is) however short the side.
    std::future<WaveformDrawing> overview(std::int64_t width, const CancellationToken& cancel = {});

    // An outline of [range.lower, range.upper) at `width` pixels; with margins it reaches one range
    // width further on each side, clipped to the master. Throws (through the future) CaptureError
    // "The waveform range is outside the recorded master." for an empty or reversed range, one outside
    // [0, frameCount] or a width below 1; the reader's and the cache's errors; CancellationError.
    std::future<WaveformDrawing> drawing(FrameRegion range, std::int64_t width, bool withMargins,
        std::int64_t minimumFramesPerPeak, const CancellationToken& cancel = {});

private:
    template <typename Result>
    std::future<Result> submit(std::function<Result(const CancellationToken&)> work, const CancellationToken& cancel);

    // Worker-only.
    void ensureLevelsNow(const CancellationToken& cancel);
    WaveformDrawing drawingNow(FrameRegion range, std::int64_t width, bool withMargins,
        std::int64_t minimumFramesPerPeak, const CancellationToken& cancel);

    const CaptureDocument document_;
    const CaptureMaster master_;
    const CallHook hook_;
    std::vector<WaveformLevel> levels_;
    std::deque<WaveformLevel> detailLevels_; // oldest first
    std::deque<WaveformDrawing> drawings_;   // least recently used first

    CancellationToken shutdown_; // cancelled when the renderer goes away
    SerialQueue worker_;         // last: it stops before the state its calls use
};

inline constexpr const char* kWaveformRangeOutsideMaster = "The waveform range is outside the recorded master.";

} // namespace quorvel
