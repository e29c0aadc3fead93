#pragma once

#include <QString>

#include <cstdint>

namespace quorvel {

// A count and its noun in the right number: "1 track", "-1 frame", "0 tracks", "2 tracks".
inline QString countedText(std::int64_t count, const QString& one, const QString& many)
{
    return QString::number(count) + QLatin1Char(' ') + (count == 1 || count == -1 ? one : many);
}

} // namespace quorvel
