#pragma once

// Small encoded pictures for cover tests.

#include <QBuffer>
#include <QByteArray>
#include <QImage>

namespace quorvel::test {

// A plain dark-cyan PNG of this size.
inline QByteArray pngOf(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace quorvel::test
