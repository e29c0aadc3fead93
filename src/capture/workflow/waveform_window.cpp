/*
 * Computes new windows onto a master without touching any state: each function takes the visible
 * window and returns another. Positions are worked out in doubles and pass through clampedFrame,
 * which bounds them before they become frame numbers.
 */
#include "capture/workflow/waveform_window.h"

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

// Only called with lo ≤ hi. Comparing in doubles first keeps the cast within the 64-bit range: a
// value that made it past both tests lies strictly between two representable frames.
template <typename Round>
std::int64_t clampedFrame(double x, std::int64_t lo, std::int64_t hi, Round round)
{
    // Written as a negation so that NaN, which fails every comparison, also ends up at lo.
    if (!(x > double(lo)))
        return lo;
    if (!(x < double(hi)))
        return hi;
    const double r = round(x);
    // Rounding can reach a bound that x itself had not: 9.7 with hi 10 rounds to 10.
    if (r <= double(lo))
        return lo;
    if (r >= double(hi))
        return hi;
    return static_cast<std::int64_t>(r);
}

} // namespace

std::int64_t roundedFrame(double x, std::int64_t lo, std::int64_t hi)
{
    return clampedFrame(x, lo, hi, [](double v) { return std::round(v); });
}

std::int64_t truncatedFrame(double x, std::int64_t lo, std::int64_t hi)
{
    return clampedFrame(x, lo, hi, [](double v) { return std::trunc(v); });
}

std::optional<FrameRegion> zoomedWindow(FrameRegion visible, std::int64_t frameCount, std::int64_t playhead,
    double factor, std::optional<double> anchor)
{
    if (frameCount <= 0 || !std::isfinite(factor) || !(factor > 0))
        return std::nullopt;
    const std::int64_t length = visible.upper - visible.lower;
    const std::int64_t shortest = std::min<std::int64_t>(length, 32);
    // Zooming 1000 frames by 0.01 asks for 10 and gets 32; a 20-frame window never shrinks below
    // 20. The inner min keeps the lower bound from exceeding frameCount.
    const std::int64_t n = roundedFrame(factor * double(length), std::min(shortest, frameCount), frameCount);
    std::int64_t start = 0;
    if (anchor) {
        const double a = std::isnan(*anchor) ? 0.0 : std::clamp(*anchor, 0.0, 1.0);
        // Window 1000 to 2000 halved at anchor 0.25 starts at 1125, so frame 1250 stays a quarter
        // of the way in.
        start = roundedFrame(double(visible.lower) + double(length - n) * a, 0, frameCount - n);
    } else {
        const std::int64_t centre = std::min(visible.upper, std::max(visible.lower, playhead));
        start = std::clamp<std::int64_t>(centre - n / 2, 0, frameCount - n);
    }
    return FrameRegion {start, start + n};
}

std::optional<FrameRegion> slidWindow(FrameRegion visible, std::int64_t frameCount, double fraction)
{
    if (frameCount <= 0 || !std::isfinite(fraction))
        return std::nullopt;
    const std::int64_t length = visible.upper - visible.lower;
    // A window longer than the master leaves no room, so its start is held at 0.
    const std::int64_t start = roundedFrame(
        double(visible.lower) + fraction * double(length), 0, std::max<std::int64_t>(frameCount - length, 0));
    return FrameRegion {start, start + length};
}

FrameRegion windowAtFraction(FrameRegion visible, std::int64_t frameCount, double position)
{
    const std::int64_t length = visible.upper - visible.lower;
    const std::int64_t room = std::max<std::int64_t>(frameCount - length, 0);
    const double p = std::isnan(position) ? 0.0 : std::clamp(position, 0.0, 1.0);
    // With 999 frames of room, position 0.5 gives 499.
    const std::int64_t start = truncatedFrame(p * double(room), 0, room);
    return FrameRegion {start, start + length};
}

} // namespace quorvel
