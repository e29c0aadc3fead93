/*
 * Lays out widgets without showing hidden ones on screen, paints them into images and compares two
 * such images pixel by pixel. Both render functions run prepare first, and the counting functions
 * differ only in the condition they hand to countPixels. Saving depends on an environment
 * variable, so no file is written without it.
 */
#include "support/widget_screenshot.h"

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace quorvel::test {

namespace {

void prepare(QWidget& widget)
{
    widget.ensurePolished();
    if (!widget.isVisible()) {
        // Has to be set before show, or the window would appear. A widget that is already visible
        // is left as it is.
        widget.setAttribute(Qt::WA_DontShowOnScreen);
        widget.show();
    }
    // Let layouts settle before painting.
    QCoreApplication::processEvents();
}

// The pixels of the pictures' common area where `differs(before's colour, after's colour)` holds.
template <typename Differs>
int countPixels(const QImage& before, const QImage& after, Differs differs)
{
    // Pixels outside the common area are not counted, so an empty picture gives 0 rather than a
    // failure.
    int count = 0;
    for (int y = 0; y < std::min(before.height(), after.height()); ++y)
        for (int x = 0; x < std::min(before.width(), after.width()); ++x)
            if (differs(before.pixelColor(x, y), after.pixelColor(x, y)))
                ++count;
    return count;
}

// Relative luminance of a colour, and the contrast ratio of two.
double luminance(const QColor& colour)
{
    // Undoes the sRGB encoding, since luminance is a weighted sum of linear light.
    auto channel = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

double contrast(const QColor& a, const QColor& b)
{
    // The lighter colour goes on top, so the order of arguments does not matter: black and white
    // give 1.05 / 0.05 = 21, equal colours 1.
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

QImage renderWidget(QWidget& widget, qreal scale)
{
    prepare(widget);
    if (scale == 1.0)
        return widget.grab().toImage();
    QImage image(widget.size() * scale, QImage::Format_ARGB32_Premultiplied);
    // Must precede render, which then paints at the higher density: at scale 2 a 100 x 20 widget
    // fills 200 x 40 pixels.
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
    // Leaving out DrawWindowBackground keeps unpainted pixels transparent.
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

int lightenedPixels(const QImage& before, const QImage& after, int by)
{
    return countPixels(
        before, after, [by](const QColor& b, const QColor& a) { return a.lightness() - b.lightness() > by; });
}

int changedPixels(const QImage& before, const QImage& after, int by)
{
    return countPixels(before, after, [by](const QColor& b, const QColor& a) {
        // Alpha is not compared, only the three colour channels.
        return std::abs(a.red() - b.red()) > by || std::abs(a.green() - b.green()) > by
            || std::abs(a.blue() - b.blue()) > by;
    });
}

int contrastingPixels(const QImage& before, const QImage& after, double ratio)
{
    return countPixels(before, after, [ratio](const QColor& b, const QColor& a) { return contrast(b, a) >= ratio; });
}

QString saveScreenshot(const QImage& image, const QString& name)
{
    const QString folder = qEnvironmentVariable("QUORVEL_SCREENSHOT_DIR");
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return {};
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    // A failed save also returns an empty path.
    return image.save(path, "PNG") ? path : QString();
}

QString saveWidgetScreenshot(QWidget& widget, const QString& name, qreal scale)
{
    if (qEnvironmentVariableIsEmpty("QUORVEL_SCREENSHOT_DIR"))
        return {};
    return saveScreenshot(renderWidget(widget, scale), name);
}

} // namespace quorvel::test
