#pragma once

// The judge of file names meant for USB sticks and Windows shares, written from those file
// systems' own rules rather than from the program's: FAT (long names), exFAT and NTFS refuse
// " * / : < > ? \ | and U+0000…U+001F, and a name that ends in a dot or a space; a name holds
// at most 255 UTF-16 units. Hostile titles to feed the names with come along.

#include <QString>
#include <QStringList>

#include <optional>

namespace quorvel::test {

// Why `name` is no valid name there, or nothing when it is.
inline std::optional<QString> portableFileNameFault(const QString& name)
{
    if (name.isEmpty())
        return QStringLiteral("empty");
    if (name.size() > 255)
        return QStringLiteral("longer than 255 UTF-16 units");
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || QStringLiteral("\"*/:<>?\\|").contains(c))
            return QStringLiteral("holds U+%1").arg(int(c.unicode()), 4, 16, QLatin1Char('0'));
    }
    if (name.endsWith(u'.') || name.endsWith(u' '))
        return QStringLiteral("ends in a dot or a space");
    return std::nullopt;
}

inline QStringList hostileTitles()
{
    QStringList titles{QString::fromUtf8("Harrow Gate / \xC3\xB8" "degaard: \xE5\xA4\x9C\xE6\x98\x8E\xE3\x81\x91 \"Live\"?"),
                       "What? *Yes* <No> | \\ /", "Ends with dots...", "Ends with space. . ", "...", ". .",
                       "Tab\there", QString(300, u'.'), QString(130, u'x') + "?"};
    QString everyAscii;
    for (char16_t c = 1; c < 0x80; ++c)
        everyAscii += QChar(c);
    titles << everyAscii << QString::fromUtf16(u"\u0085 C1 \u009F");
    return titles;
}

} // namespace quorvel::test
