#pragma once

// The arithmetic of the waveform editor's window onto a side master: zooming, sliding and the
// position slider. Fractions and factors are doubles; every double is clamped to the frames it may
// name before it becomes a frame number, so extreme, infinite or undefined inputs stay defined.

#include "capture/model/capture_project.h"

#include <cstdint>
#include <optional>

namespace quorvel {

// x clamped to lo … hi (undefined: lo), then rounded to the nearest frame, halves away from zero.
std::int64_t roundedFrame(double x, std::int64_t lo, std::int64_t hi);
// x clamped to lo … hi (undefined: lo), then truncated toward zero.
std::int64_t truncatedFrame(double x, std::int64_t lo, std::int64_t hi);

// The window after zooming `visible` of a master of `frameCount` frames by `factor`, centred on
// `playhead` (held inside the window) or keeping the frame at fraction `anchor` in place. The new
// length is never below 32 frames unless the window already is, nor above the master. None for a
// factor that is not finite or not above 0, or an empty master.
std::optional<FrameRegion> zoomedWindow(FrameRegion visible, std::int64_t frameCount, std::int64_t playhead,
    double factor, std::optional<double> anchor);

// The window slid by `fraction` of its length and held inside the master; none for a fraction that
// is not finite or an empty master.
std::optional<FrameRegion> slidWindow(FrameRegion visible, std::int64_t frameCount, double fraction);

// The window of the same length placed at `position` (0 … 1) of the room the master leaves it.
FrameRegion windowAtFraction(FrameRegion visible, std::int64_t frameCount, double position);

} // namespace quorvel
