#pragma once

// What a file name built from free text may not hold beyond Linux's own rules. An archive's copies
// go to USB sticks and Windows shares: FAT, exFAT and NTFS refuse " * : < > ? \ | and the control
// characters in a name, and drop or refuse its trailing dots and spaces.

#include <QString>

namespace quorvel {

inline bool isRefusedInPortableFileName(char32_t c)
{
    switch (c) {
    case U'"':
    case U'*':
    case U'/':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'\\':
    case U'|':
        return true;
    default:
        return c < 0x20 || (c >= 0x7F && c <= 0x9F);
    }
}

inline QString withoutTrailingDotsAndSpaces(QString name)
{
    qsizetype end = name.size();
    while (end > 0 && (name[end - 1] == u'.' || name[end - 1] == u' '))
        --end;
    name.truncate(end);
    return name;
}

// A name that starts with a dot is hidden by the file manager and by ls: the dot becomes "-". Only
// for the piece that starts a name ("...And You Will Know Us - Source Tags & Codes").
inline QString withoutLeadingDot(QString name)
{
    if (name.startsWith(u'.'))
        name[0] = u'-';
    return name;
}

} // namespace quorvel
