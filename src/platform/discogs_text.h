#pragma once

// Small text rules shared by the capture and the CD Discogs records and clients.

#include <QChar>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace quorvel {

// An optional leading "+" or "-", then ASCII digits only, within 64 bits; nothing otherwise.
inline std::optional<std::int64_t> parseDecimalInt64(QStringView text)
{
    const bool negative = text.startsWith(QLatin1Char('-'));
    if (negative || text.startsWith(QLatin1Char('+')))
        text = text.mid(1);
    if (text.isEmpty())
        return std::nullopt;
    const std::uint64_t limit = negative ? std::uint64_t(1) << 63 : (std::uint64_t(1) << 63) - 1;
    std::uint64_t magnitude = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        const auto digit = std::uint64_t(c.unicode() - u'0');
        if (magnitude > (limit - digit) / 10)
            return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    return negative ? std::int64_t(0 - magnitude) : std::int64_t(magnitude);
}

// `text` without spaces (any Unicode space separator) and tabs at either end; line breaks stay.
inline QString trimmedSpacesAndTabs(const QString& text)
{
    const auto blank = [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

// A release's date text: "released" cut at a "00" month (to the year) or a "00" day (to year and
// month), a full date unchanged; without a release text the year when it is 1 or more; else empty.
inline QString discogsReleaseDateText(const std::optional<QString>& released, std::optional<std::int64_t> year)
{
    if (!released || released->isEmpty())
        return year && *year >= 1 ? QString::number(*year) : QString();
    const QStringList pieces = released->split(QLatin1Char('-'), Qt::SkipEmptyParts);
    if (pieces.size() >= 2 && pieces[1] == QLatin1String("00"))
        return pieces[0];
    if (pieces.size() == 3 && pieces[2] == QLatin1String("00"))
        return pieces[0] + QLatin1Char('-') + pieces[1];
    return *released;
}

} // namespace quorvel
