#include "support/widget_screenshot.h"

#include <QCoreApplication>
#include <QDir>
#include <QPainter>
#include <QWidget>

#include <algorithm>

namespace quorvel::test {

namespace {

void prepare(QWidget& widget)
{
    widget.ensurePolished();
    if (!widget.isVisible()) {
        widget.setAttribute(Qt::WA_DontShowOnScreen);
        widget.show();
    }
    // Let layouts settle before painting.
    QCoreApplication::processEvents();
}

} // namespace

QImage renderWidget(QWidget& widget, qreal scale)
{
    prepare(widget);
    if (scale == 1.0)
        return widget.grab().toImage();
    QImage image(widget.size() * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    widget.render(&image);
    return image;
}

QImage renderWidgetAlone(QWidget& widget)
{
    prepare(widget);
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

int lightenedPixels(const QImage& before, const QImage& after, int by)
{
    int count = 0;
    for (int y = 0; y < std::min(before.height(), after.height()); ++y)
        for (int x = 0; x < std::min(before.width(), after.width()); ++x)
            if (after.pixelColor(x, y).lightness() - before.pixelColor(x, y).lightness() > by)
                ++count;
    return count;
}

QString saveWidgetScreenshot(QWidget& widget, const QString& name, qreal scale)
{
    const QString folder = qEnvironmentVariable("QUORVEL_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return {};
    if (!QDir().mkpath(folder))
        return {};
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    if (!renderWidget(widget, scale).save(path, "PNG"))
        return {};
    return path;
}

} // namespace quorvel::test
