/*
 * Turns the largest magnitude of one poll into the next meter reading, while the caller keeps the
 * reading and the hold deadline between polls. The two model methods republish one channel's
 * reading with a single field reset.
 */
#include "capture/workflow/capture_meter.h"

#include "capture/workflow/capture_view_model.h"

#include <algorithm>
#include <cmath>

namespace quorvel {

MeterReading nextCaptureMeterReading(const MeterReading& previous, float peak, MonitorTimePoint now,
    MonitorTimePoint& holdUntil)
{
    constexpr double floor = MeterReading::floorDBFS;
    // Zero has no logarithm, so silence reads as the floor; a peak of 0.5 gives about -6 dB.
    const double level = peak > 0 ? std::max(20.0 * std::log10(double(peak)), floor) : floor;
    MeterReading next = previous;
    next.levelDBFS = std::max(level, previous.levelDBFS - kCaptureMeterFallPerPoll);
    next.sessionPeakDBFS = std::max(level, previous.sessionPeakDBFS);
    next.isClipping = previous.isClipping || peak >= 1.0f;
    if (level >= previous.peakDBFS) {
        next.peakDBFS = level;
        holdUntil = now + kCapturePeakHold;
    } else if (now > holdUntil) {
        // With the hold over, a peak at -10 falls to -10.6 but never below the current level.
        next.peakDBFS = std::max(level, previous.peakDBFS - kCaptureMeterFallPerPoll);
    }
    return next;
}

void CaptureViewModel::releaseMeterPeak(bool left)
{
    MeterReading reading = left ? leftMeter_ : rightMeter_;
    reading.sessionPeakDBFS = MeterReading::floorDBFS;
    left ? setLeftMeter(reading) : setRightMeter(reading);
}

void CaptureViewModel::clearMeterClip(bool left)
{
    MeterReading reading = left ? leftMeter_ : rightMeter_;
    reading.isClipping = false;
    left ? setLeftMeter(reading) : setRightMeter(reading);
}

} // namespace quorvel
