#pragma once

// The recording meters of the capture window. They fall faster than the monitor's meters: level
// and held peak both drop 0.6 dB per poll, and the peak is held for 3 s after it was reached. A click
// on a meter resets its session peak or clip lamp through the model (releaseMeterPeak, clearMeterClip).

#include "platform/meter_reading.h"
#include "platform/monitor_clock.h"

#include <chrono>

namespace quorvel {

inline constexpr double kCaptureMeterFallPerPoll = 0.6; // dB
inline constexpr std::chrono::seconds kCapturePeakHold {3};

// One poll of a channel: `peak` is the largest magnitude since the previous poll (full scale 1.0),
// `holdUntil` the channel's hold deadline, renewed when the peak is reached or passed.
MeterReading nextCaptureMeterReading(const MeterReading& previous, float peak, MonitorTimePoint now,
    MonitorTimePoint& holdUntil);

} // namespace quorvel
