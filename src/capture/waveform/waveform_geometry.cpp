/*
 * Pure functions that turn a side, its drag state and the view's size into what is drawn, and
 * pointer positions back into frames. A running drag overrides the saved trims and boundaries only
 * in the values returned here; the side passed in stays unchanged. Nothing is kept between calls,
 * so they can run in any order.
 */
#include "capture/waveform/waveform_geometry.h"

#include <algorithm>
#include <cmath>

namespace quorvel {

QString trimEdgeRawValue(TrimEdge edge)
{
    return edge == TrimEdge::start ? QStringLiteral("START") : QStringLiteral("END");
}

std::optional<TrimEdge> trimEdgeFromRawValue(const QString& raw)
{
    if (raw == QStringLiteral("START"))
        return TrimEdge::start;
    if (raw == QStringLiteral("END"))
        return TrimEdge::end;
    return std::nullopt;
}

double WaveformMapping::x(std::int64_t frame) const
{
    const std::int64_t length = visible.upper - visible.lower;
    // The floor of 1 keeps an empty range from dividing by zero.
    return width * (double(frame - visible.lower) / double(std::max<std::int64_t>(length, 1)));
}

std::int64_t WaveformMapping::frame(double at) const
{
    double fraction = width >= 1 ? at / width : at;
    // Clamping lets NaN through, and converting NaN to an integer is undefined.
    if (std::isnan(fraction))
        fraction = 0;
    fraction = std::clamp(fraction, 0.0, 1.0);
    const std::int64_t length = visible.upper - visible.lower;
    // Rounds down: range 1000 to 2000, width 400, x 101 gives 1000 + 252 = 1252.
    return visible.lower + std::int64_t(double(length) * fraction);
}

std::int64_t displayedTrimStart(const CaptureSide& side, const WaveformDragState& drag)
{
    if (drag.draggedTrim == TrimEdge::start && drag.trimDragFrame)
        return *drag.trimDragFrame;
    return side.trimStartFrame.value_or(0);
}

std::int64_t displayedTrimEnd(const CaptureSide& side, const WaveformDragState& drag)
{
    if (drag.draggedTrim == TrimEdge::end && drag.trimDragFrame)
        return *drag.trimDragFrame;
    return savedTrimFrame(side, TrimEdge::end);
}

std::int64_t savedTrimFrame(const CaptureSide& side, TrimEdge edge)
{
    if (edge == TrimEdge::start)
        return side.trimStartFrame.value_or(0);
    if (side.trimEndFrame)
        return *side.trimEndFrame;
    return side.master ? side.master->frameCount : 0;
}

CaptureSide boundaryPreview(const CaptureSide& side, const WaveformDragState& drag)
{
    CaptureSide copy = side;
    if (drag.isBoundaryDrag())
        copy.moveBoundary(*drag.draggedIndex, *drag.draggedEdge, *drag.dragFrame);
    return copy;
}

const WaveformDrawing* chooseEnvelope(const std::optional<WaveformDrawing>& detail,
    const std::optional<WaveformDrawing>& overview, FrameRegion visible)
{
    // The result points into the caller's optional, so it lasts only as long as that drawing.
    if (detail && detail->range.lower <= visible.lower && detail->range.upper >= visible.upper)
        return &*detail;
    return overview ? &*overview : nullptr;
}

int waveformPixelsFor(double width, double scale)
{
    const double pixels = std::ceil(width * scale);
    // Written negated so that NaN also takes the minimum.
    if (!(pixels >= kMinimumWaveformPixels))
        return kMinimumWaveformPixels;
    // Capped while still a double, since an oversized value would overflow int.
    return int(std::min<double>(pixels, kMaximumWaveformPixels));
}

double scrollZoomFactor(double d)
{
    if (d >= 240)
        return 0.5;
    if (d < -240)
        return 2.0;
    return std::exp2(-d / 240);
}

ScrollAxis scrollAxisFor(double dx, double dy)
{
    return std::abs(dx) > std::abs(dy) ? ScrollAxis::horizontal : ScrollAxis::vertical;
}

double keptInside(double x, double width, double half)
{
    // In a view narrower than two halves the lower bound wins: width 30, half 22 gives 22.
    return std::min(std::max(x, half), std::max(width - half, half));
}

double waveformHeightFor(double available, bool boundarySelected, bool reviewBannerShown)
{
    const double a = available >= kTallPanelHeight ? 200 : 176;
    const double b = boundarySelected ? 138 : 82;
    const double c = reviewBannerShown ? 80 : 0;
    // For example, 500 with a boundary selected and the banner shown leaves 500 − 200 − 218 = 82.
    return std::max(80.0, available - a - (b + c));
}

} // namespace quorvel
