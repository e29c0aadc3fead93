#pragma once

#include <QString>

namespace quorvel {

// "HH:MM:SS" (hours may have more digits) or, with milliseconds, "HH:MM:SS.mmm" rounded to the
// nearest millisecond. Negative and non-finite inputs show as zero.
QString captureClockText(double seconds, bool milliseconds = false);

} // namespace quorvel
