#pragma once

// One channel's level meter as the meter view draws it.

namespace quorvel {

struct MeterReading {
    // The quietest level a meter shows; every field is kept at or above it.
    static constexpr double floorDBFS = -60.0;

    double levelDBFS = floorDBFS;       // the falling bar
    double peakDBFS = floorDBFS;        // the held peak
    double sessionPeakDBFS = floorDBFS; // the peak memory since the last release or reset
    bool isClipping = false;            // latched clip lamp

    // {−60, −60, −60, false}.
    static constexpr MeterReading reset() { return {}; }

    bool operator==(const MeterReading&) const = default;
};

} // namespace quorvel
