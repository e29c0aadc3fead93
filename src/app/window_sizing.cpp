/*
 * Computes sizes and positions of the application's windows from plain rectangles and margins;
 * only the screen query touches Qt's global state, and the helpers clamp so that a frame larger
 * than the screen gives zero room instead of a negative size.
 */
#include "app/window_sizing.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace quorvel {

QSizeF defaultWindowSize(std::optional<QSizeF> visibleFrame)
{
    if (!visibleFrame)
        return {1200.0, 800.0};
    const double width = std::clamp(visibleFrame->width() - 64.0, 1000.0, 1200.0);
    // The 620 floor stays under the ratio cap, since the narrowest width, 1000, still allows 666.
    // A 1366 × 768 area gives 1200 × 720.
    const double height = std::min(std::max(visibleFrame->height() - 48.0, 620.0), width / 1.5);
    return {width, height};
}

std::optional<QRect> primaryScreenArea()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return std::nullopt;
    return screen->availableGeometry();
}

QSize minimumWithin(QSize minimum, const QRect& available, const QMargins& frame)
{
    return minimum.boundedTo(available.marginsRemoved(frame).size()).expandedTo(QSize(0, 0));
}

QSize contentRoom(const QRect& available, const QMargins& frame, int chromeHeight)
{
    return (available.marginsRemoved(frame).size() - QSize(0, chromeHeight)).expandedTo(QSize(0, 0));
}

QRect openingGeometry(QSize opening, QSize minimum, const QRect& available, const QMargins& frame)
{
    const QSize room = available.marginsRemoved(frame).size();
    // The minimum is applied last, so it wins over the room when both cannot hold.
    const QSize size = opening.boundedTo(room).expandedTo(minimum);
    const QSize outer = size.grownBy(frame);
    // Centred; where the window is larger than the area, its top left corner stays inside.
    const int left = available.left() + std::max(0, (available.width() - outer.width()) / 2);
    const int top = available.top() + std::max(0, (available.height() - outer.height()) / 2);
    return {QPoint(left + frame.left(), top + frame.top()), size};
}

} // namespace quorvel
