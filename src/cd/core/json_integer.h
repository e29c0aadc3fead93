#pragma once

#include <QJsonValue>

#include <cmath>
#include <cstdint>
#include <optional>

namespace quorvel {

// A JSON number that is a whole number within [minimum, maximum]; nothing for anything else
// (strings, fractions, out-of-range values, NaN).
inline std::optional<std::int64_t> jsonInteger(const QJsonValue& value, std::int64_t minimum, std::int64_t maximum)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (std::floor(number) != number || number < double(minimum) || number > double(maximum))
        return std::nullopt;
    return std::int64_t(number);
}

} // namespace quorvel
