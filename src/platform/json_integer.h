#pragma once

// The one reader for whole numbers in JSON documents the program reads back.
// Qt parses every JSON number as a double, so only integers a double holds
// without a neighbour collapsing onto them are trusted.

#include <QJsonValue>

#include <cmath>
#include <cstdint>
#include <optional>

namespace quorvel {

// 2^53 - 1: above it doubles are no longer consecutive integers, so 2^53 + 1
// in a file would silently read as 2^53.
inline constexpr std::int64_t kJsonSafeInteger = (std::int64_t(1) << 53) - 1;

// Absent or null both mean "not given".
inline bool jsonIsMissing(const QJsonValue& value)
{
    return value.isUndefined() || value.isNull();
}

// A JSON number that is a whole number within [minimum, maximum]; nothing for anything else
// (strings, fractions, out-of-range values, NaN, infinities). The double form is for readers that
// parse numbers themselves.
inline std::optional<std::int64_t> jsonInteger(double number, std::int64_t minimum = -kJsonSafeInteger,
                                               std::int64_t maximum = kJsonSafeInteger)
{
    if (!std::isfinite(number) || std::trunc(number) != number || number < double(minimum)
        || number > double(maximum) || std::fabs(number) > double(kJsonSafeInteger))
        return std::nullopt;
    return std::int64_t(number);
}

inline std::optional<std::int64_t> jsonInteger(const QJsonValue& value, std::int64_t minimum = -kJsonSafeInteger,
                                               std::int64_t maximum = kJsonSafeInteger)
{
    if (!value.isDouble())
        return std::nullopt;
    return jsonInteger(value.toDouble(), minimum, maximum);
}

// Any whole number of 64 bits, exact: Qt keeps an integer written without fraction or exponent as a
// 64-bit integer, so what writeJson wrote as a qint64 reads back unchanged. Fractions and numbers
// outside 64 bits give nothing.
inline std::optional<std::int64_t> jsonInteger64(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const qint64 number = value.toInteger(0);
    if (number != value.toInteger(1))
        return std::nullopt; // toInteger fell back to its default: not a whole 64-bit number
    return number;
}

} // namespace quorvel
