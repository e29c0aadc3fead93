#pragma once

// Offscreen pictures of widgets, for pixel checks and for looking at the faceplate by eye.

#include <QImage>
#include <QString>

#include <QWidget>

namespace quorvel::test {

// Lays the widget out (showing it offscreen if it is hidden) and renders it at `scale`.
QImage renderWidget(QWidget& widget, qreal scale = 1.0);

// Whether the widget (none: false) shows once its window does.
inline bool shown(const QWidget* widget)
{
    return widget && widget->isVisibleTo(widget->window());
}

// The widget's own painting only, on transparent pixels (no window background), so that its
// opacity can be read from the picture.
QImage renderWidgetAlone(QWidget& widget);

// Pixels that became clearly lighter (by more than `by` in lightness) from `before` to `after`, two
// pictures of one widget: how a focus ring is seen.
int lightenedPixels(const QImage& before, const QImage& after, int by = 40);

// Pixels that differ clearly (by more than `by` in any channel, either way) between `before` and
// `after`, two pictures of one place: a focus shown in any colour.
int changedPixels(const QImage& before, const QImage& after, int by = 40);

// Pixels whose colour changed at a contrast of `ratio` or more (as the accessibility guidelines
// measure contrast, 1 … 21) between `before` and `after`, two pictures of one place: a focus mark
// that is seen needs 3:1.
int contrastingPixels(const QImage& before, const QImage& after, double ratio = 3.0);

// Writes the picture as "<name>.png" into the folder named by QUORVEL_SCREENSHOT_DIR and returns
// the file's path; writes nothing and returns an empty path when the variable is unset.
QString saveScreenshot(const QImage& image, const QString& name);

// The widget, rendered at `scale`, as saveScreenshot writes it; without the variable the widget is
// not even laid out.
QString saveWidgetScreenshot(QWidget& widget, const QString& name, qreal scale = 1.0);

} // namespace quorvel::test
