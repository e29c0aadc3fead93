/*
 * Formats a length in seconds as clock digits and a byte count as a decimal size in the default
 * locale's number style.
 */
#include "capture/workflow/capture_clock_text.h"

#include <QLocale>

#include <cmath>
#include <cstdint>

namespace quorvel {

QString captureClockText(double seconds, bool milliseconds)
{
    std::int64_t whole = 0;
    std::int64_t millis = 0;
    if (std::isfinite(seconds) && seconds > 0) {
        if (milliseconds) {
            // std::llround rounds halves away from zero; a carry reaches the seconds.
            const std::int64_t t = std::llround(seconds * 1000.0);
            // 3599.9996 s becomes 3600000 ms, which splits into 3600 and 0 and shows 01:00:00.000.
            whole = t / 1000;
            millis = t % 1000;
        } else {
            // Whole seconds are cut, not rounded: 59.9 stays 00:00:59.
            whole = static_cast<std::int64_t>(seconds);
        }
    }
    QString text = QString::asprintf("%02lld:%02lld:%02lld", static_cast<long long>(whole / 3600),
        static_cast<long long>(whole / 60 % 60), static_cast<long long>(whole % 60));
    if (milliseconds)
        text += QString::asprintf(".%03lld", static_cast<long long>(millis));
    return text;
}

QString captureByteCountText(std::int64_t bytes)
{
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

} // namespace quorvel
