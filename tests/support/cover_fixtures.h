#pragma once

// Small encoded images for the cover tests. Header-only.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QSize>
#include <QtEndian>

#include <gtest/gtest.h>

namespace quorvel::test {

inline QByteArray encodedImage(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    EXPECT_TRUE(writer.write(image));
    return bytes;
}

// Inserts an EXIF APP1 segment with the given orientation right after the JPEG's SOI marker.
inline QByteArray withExifOrientation(const QByteArray& jpeg, quint16 orientation)
{
    QByteArray tiff("MM\x00\x2a\x00\x00\x00\x08", 8);       // big-endian header, IFD at 8
    tiff += QByteArray("\x00\x01", 2);                           // one entry
    tiff += QByteArray("\x01\x12\x00\x03\x00\x00\x00\x01", 8); // Orientation, SHORT, count 1
    tiff += char(orientation >> 8);
    tiff += char(orientation & 0xFF);
    tiff += QByteArray(2, '\0');
    tiff += QByteArray(4, '\0'); // no next IFD
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment("\xFF\xE1", 2);
    const int length = int(payload.size()) + 2;
    segment += char(length >> 8);
    segment += char(length & 0xFF);
    segment += payload;
    return jpeg.left(2) + segment + jpeg.mid(2);
}

// A GIF without colour tables whose logical screen and first frame have the given sizes; its one
// frame's data is a few bytes, so it is tiny whatever it declares.
inline QByteArray gifDeclaring(QSize screen, QSize frame)
{
    QByteArray gif("GIF89a");
    const auto put16 = [&gif](int value) {
        gif += char(value & 0xFF);
        gif += char((value >> 8) & 0xFF);
    };
    put16(screen.width());
    put16(screen.height());
    gif += QByteArray(3, '\0'); // no global colour table, background, aspect
    gif += ',';
    put16(0);
    put16(0);
    put16(frame.width());
    put16(frame.height());
    gif += '\0';                                  // no local colour table
    gif += QByteArray("\x02\x02\x4c\x01\x00", 5); // LZW: minimum code size 2, one sub-block
    gif += ';';
    return gif;
}

} // namespace quorvel::test
