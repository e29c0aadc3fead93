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
    const double height = std::min(std::max(visibleFrame->height() - 48.0, 620.0), width / 1.5);
    return {width, height};
}

QSizeF defaultWindowSize()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return defaultWindowSize(std::nullopt);
    return defaultWindowSize(QSizeF(screen->availableGeometry().size()));
}

} // namespace quorvel
