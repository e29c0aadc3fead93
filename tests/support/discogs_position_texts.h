#pragma once

// Tricky Discogs position texts for checking the hand-written position readers against the
// patterns they replace: every text of up to three pieces, then longer ones drawn with a fixed
// seed. Pieces cover ASCII and other Unicode digits (one outside the BMP), letters that change
// length or stay lower when upper-cased, separators, Unicode spaces and line breaks, a lone
// surrogate and 64-bit overflow.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <random>
#include <string>

namespace quorvel::test {

using namespace Qt::Literals::StringLiterals;

inline QStringList discogsPositionPieces()
{
    return {
        QString(), u"1"_s, u"12"_s, u"0"_s, u"99999999999999999999"_s, u"9223372036854775807"_s,
        QString(QChar(0x0661)), QString::fromUcs4(U"\U0001D7CF"), QString(QChar(0xFF11)),
        u"A"_s, u"b"_s, u"Z"_s, u"CD"_s, u"cd"_s, u"Cd"_s, u"DISC"_s, u"ZZZZZZZZZZZZZZ"_s,
        QString(QChar(0x00DF)), QString(QChar(0xFB00)), QString(QChar(0x0131)), QString(QChar(0x00E9)),
        QString(QChar(0x24B6)), u"x"_s, u"-"_s, u"."_s, u" "_s, u"\t"_s, u"\n"_s, u"\r"_s, u"\v"_s,
        QString(QChar(0x00A0)), QString(QChar(0x0085)), QString(QChar(0x2003)), QString(QChar(0x2028)),
        QString(QChar(0x3000)), QString(QChar(0x180E)), QString(QChar(0x200B)), QString(QChar(0xD800)),
    };
}

inline QStringList discogsPositionTexts()
{
    const QStringList pieces = discogsPositionPieces();
    QStringList texts;
    for (const QString& a : pieces) {
        for (const QString& b : pieces) {
            for (const QString& c : pieces)
                texts.append(a + b + c);
        }
    }
    std::mt19937 draw(20261217);
    std::uniform_int_distribution<qsizetype> piece(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(4, 7);
    for (int i = 0; i < 40'000; ++i) {
        QString text;
        for (int n = length(draw); n > 0; --n)
            text += pieces[piece(draw)];
        texts.append(text);
    }
    return texts;
}

// The text's UTF-16 units in hex, for a failure message.
inline std::string describedPosition(const QString& text)
{
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2).toHex(' ').toStdString();
}

} // namespace quorvel::test
