#pragma once

#include "platform/counted_text.h"

#include <QString>

#include <cstdint>

namespace quorvel {

// "HH:MM:SS" (hours may have more digits) or, with milliseconds, "HH:MM:SS.mmm" rounded to the
// nearest millisecond. Negative and non-finite inputs show as zero.
QString captureClockText(double seconds, bool milliseconds = false);

// A size on disk in decimal units, as file managers show it ("3.5 MB").
QString captureByteCountText(std::int64_t bytes);

} // namespace quorvel
