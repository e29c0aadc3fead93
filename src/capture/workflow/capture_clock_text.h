#pragma once

#include <QString>

#include <cstdint>

namespace quorvel {

// "HH:MM:SS" (hours may have more digits) or, with milliseconds, "HH:MM:SS.mmm" rounded to the
// nearest millisecond. Negative and non-finite inputs show as zero.
QString captureClockText(double seconds, bool milliseconds = false);

// "1 track", "2 tracks": the count and its noun, singular for one.
QString countedText(std::int64_t count, const QString& one, const QString& many);

// A size on disk in decimal units, as file managers show it ("3.5 MB").
QString captureByteCountText(std::int64_t bytes);

} // namespace quorvel
