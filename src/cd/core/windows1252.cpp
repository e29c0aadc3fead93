/*
 * Two all-or-nothing decoders that turn page bytes into a QString or return nullopt at the first
 * byte they can't accept. The UTF-8 one checks every sequence by hand and leaves the conversion to
 * Qt; the Windows-1252 one maps each byte to one UTF-16 unit, through a table for the upper half.
 * Neither inserts replacement characters, and empty input decodes to an empty text, not to
 * nullopt.
 */
#include "cd/core/windows1252.h"

#include <array>
#include <cstdint>

namespace quorvel {

namespace {

// Code points of bytes 0x80…0xFF; 0 marks a byte the code page leaves undefined.
constexpr std::array<char16_t, 128> kHighHalf = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,      // 88
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178, // 98
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7, // A0
    0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF, // A8
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7, // B0
    0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF, // B8
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7, // C0
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF, // C8
    0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7, // D0
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF, // D8
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7, // E0
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, // E8
    0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7, // F0
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF, // F8
};

// Continuation bytes have the form 10xxxxxx, that is 0x80 to 0xBF.
bool isContinuation(std::uint8_t byte)
{
    return (byte & 0xC0) == 0x80;
}

} // namespace

std::optional<QString> decodeUtf8Strict(QByteArrayView bytes)
{
    // Validate first; Qt's own decoder then converts valid input quickly.
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    while (i < size) {
        const std::uint8_t lead = data[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        int length = 0;
        // Smallest code point that needs this sequence length; anything below it is an overlong
        // form. C0 80 yields code 0, under the minimum of 0x80, and is refused.
        char32_t minimum = 0;
        char32_t code = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            minimum = 0x80;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            minimum = 0x800;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            minimum = 0x10000;
            code = lead & 0x07;
        } else {
            // Reached by a stray continuation byte or a lead of 0xF8 and above.
            return std::nullopt;
        }
        // Must precede the loop below, which reads up to length - 1 bytes past the lead.
        if (size - i < length)
            return std::nullopt;
        for (int k = 1; k < length; ++k) {
            if (!isContinuation(data[i + k]))
                return std::nullopt;
            // Each continuation byte adds six bits. E2 82 AC goes from 0x02 to 0x82 to 0x20AC.
            code = (code << 6) | (data[i + k] & 0x3F);
        }
        // Leads F5 to F7 pass the length test above and are caught only here: F5 80 80 80 gives
        // 0x140000.
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return std::nullopt;
        i += length;
    }
    return QString::fromUtf8(bytes);
}

std::optional<QString> decodeWindows1252(QByteArrayView bytes)
{
    // The buffer starts uninitialised, so the loop has to write each position before the text is
    // returned.
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // The cast keeps the table index within 0 to 127 where plain char is signed.
        const auto byte = std::uint8_t(bytes[i]);
        if (byte < 0x80) {
            out[i] = QChar(char16_t(byte));
            continue;
        }
        const char16_t code = kHighHalf[byte - 0x80];
        // Zero can serve as the marker because a real NUL byte takes the ASCII branch. Byte 0x80
        // finds 0x20AC at index 0; byte 0x81 finds 0 at index 1 and ends the decoding.
        if (code == 0)
            return std::nullopt;
        out[i] = QChar(code);
    }
    return text;
}

} // namespace quorvel
