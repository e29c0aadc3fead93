#pragma once

// Reading Discogs position texts by hand, character by character as ICU-style patterns read
// them: a digit is any Unicode decimal digit, a space any Unicode space or line break, "any
// character" anything but a line feed, and the end of the text may come before one final line
// feed. A text that is not valid UTF-16 matches no pattern. Indices are in UTF-16 units; a
// character outside the BMP counts as one.

#include <QChar>
#include <QStringView>

namespace quorvel::discogs_position_text {

// The character at `i` and its length in UTF-16 units.
inline char32_t characterAt(QStringView text, qsizetype i, qsizetype& length)
{
    if (QChar::isHighSurrogate(text[i].unicode()) && i + 1 < text.size()
        && QChar::isLowSurrogate(text[i + 1].unicode())) {
        length = 2;
        return QChar::surrogateToUcs4(text[i], text[i + 1]);
    }
    length = 1;
    return text[i].unicode();
}

inline bool isDigit(char32_t c)
{
    return c >= U'0' && c <= U'9' ? true : c >= 0x80 && QChar::category(c) == QChar::Number_DecimalDigit;
}

inline bool isSpace(char32_t c)
{
    if (c == U' ' || (c >= U'\t' && c <= U'\r') || c == 0x85 || c == 0x180E)
        return true;
    if (c < 0xA0)
        return false;
    const QChar::Category category = QChar::category(c);
    return category == QChar::Separator_Space || category == QChar::Separator_Line
        || category == QChar::Separator_Paragraph;
}

// The index after the run of characters from `i` that `accepts` takes.
template <typename Accepts>
qsizetype skipWhile(QStringView text, qsizetype i, Accepts accepts)
{
    qsizetype length = 1;
    while (i < text.size() && accepts(characterAt(text, i, length)))
        i += length;
    return i;
}

inline qsizetype skipDigits(QStringView text, qsizetype i)
{
    return skipWhile(text, i, &isDigit);
}

inline qsizetype skipSpaces(QStringView text, qsizetype i)
{
    return skipWhile(text, i, &isSpace);
}

// The end of the text, or the place before its final line feed.
inline bool atEnd(QStringView text, qsizetype i)
{
    return i == text.size() || (i + 1 == text.size() && text[i] == QLatin1Char('\n'));
}

// Any characters from `i` up to the end: no line feed but a final one.
inline bool restOfLine(QStringView text, qsizetype i)
{
    const qsizetype feed = text.indexOf(QLatin1Char('\n'), i);
    return feed < 0 || feed + 1 == text.size();
}

inline bool isAsciiUpper(QChar c)
{
    return c >= QLatin1Char('A') && c <= QLatin1Char('Z');
}

} // namespace quorvel::discogs_position_text
