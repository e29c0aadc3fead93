#pragma once

// The waveform editor's arithmetic, free of widgets and models: frames to points and back, the trim
// positions as drawn, which drawing to show, the rendering width, the wheel's zoom factor and axis,
// the flags' placement and the panel's waveform height.

#include "capture/media/waveform_renderer.h"
#include "capture/model/capture_project.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace quorvel {

// The two trim handles.
enum class TrimEdge { start, end };
QString trimEdgeRawValue(TrimEdge edge);
std::optional<TrimEdge> trimEdgeFromRawValue(const QString& raw);

// The visible range laid across a view `width` points wide.
struct WaveformMapping {
    FrameRegion visible;
    double width = 0;

    // Not clamped: frames before the range give negative x, frames after it x beyond the width.
    double x(std::int64_t frame) const;
    // Always inside the visible range: any x left of the view gives its lower bound, right of it
    // its upper bound. Below 1 point of width x itself is the fraction; NaN counts as 0.
    std::int64_t frame(double x) const;
};

// The drag states the view keeps while a flag or handle moves.
struct WaveformDragState {
    std::optional<std::int64_t> draggedIndex;
    std::optional<CaptureBoundaryEdge> draggedEdge;
    std::optional<std::int64_t> dragFrame;
    std::optional<TrimEdge> draggedTrim;
    std::optional<std::int64_t> trimDragFrame;

    bool isBoundaryDrag() const { return draggedIndex && draggedEdge && dragFrame; }
    bool operator==(const WaveformDragState&) const = default;
};

// The trims as drawn, a running trim drag included.
std::int64_t displayedTrimStart(const CaptureSide& side, const WaveformDragState& drag);
std::int64_t displayedTrimEnd(const CaptureSide& side, const WaveformDragState& drag);
// The saved trims the handles start from (no trim: 0 and the master's length, no master: 0).
std::int64_t savedTrimFrame(const CaptureSide& side, TrimEdge edge);
// The side as a running boundary drag shows it.
CaptureSide boundaryPreview(const CaptureSide& side, const WaveformDragState& drag);

// The detail drawing when it covers the whole visible range, else the whole-side drawing (or none).
const WaveformDrawing* chooseEnvelope(const std::optional<WaveformDrawing>& detail,
    const std::optional<WaveformDrawing>& overview, FrameRegion visible);

inline constexpr int kMinimumWaveformPixels = 64;
inline constexpr int kMaximumWaveformPixels = 8192;
// ceil(width × scale), held to 64 … 8192.
int waveformPixelsFor(double width, double scale);

// The wheel's vertical movement d (points, already corrected for inverted devices) as a zoom
// factor: 2^(−d / 240), exactly 0.5 from d = 240 and 2.0 below d = −240.
double scrollZoomFactor(double d);

enum class ScrollAxis { horizontal, vertical };
// Mostly sideways slides; equal or mostly vertical zooms.
ScrollAxis scrollAxisFor(double dx, double dy);

// A flag's or handle's centre held inside the view: min(max(x, half), max(width − half, half)).
double keptInside(double x, double width, double half);

// The height of the waveform in a panel `available` points high.
double waveformHeightFor(double available, bool boundarySelected, bool reviewBannerShown);
inline constexpr double kTallPanelHeight = 340;

} // namespace quorvel
