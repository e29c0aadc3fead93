#pragma once

// Sizes and places of the application's windows.

#include <QMargins>
#include <QRect>
#include <QSizeF>

#include <optional>

namespace quorvel {

// The opening size of the album capture and CD import windows for a screen whose available
// area is `visibleFrame`: width − 64 within 1000 … 1200, height − 48 at least 620 and at most
// width ÷ 1.5; 1200 × 800 without a screen.
QSizeF defaultWindowSize(std::optional<QSizeF> visibleFrame);

// The primary screen's available geometry (without panels and docks), if there is a screen.
std::optional<QRect> primaryScreenArea();

// A window's minimum `minimum` made to fit inside `available` with its window-manager frame: a
// window never asks for more than the screen has (its content scrolls instead).
QSize minimumWithin(QSize minimum, const QRect& available, const QMargins& frame = {});

// The room a window's content has inside `available`: less the window-manager frame and the
// `chromeHeight` the window itself puts above the content (its menu bar).
QSize contentRoom(const QRect& available, const QMargins& frame, int chromeHeight);

// Where a window opens whose inside is `opening` and whose window-manager frame is `frame`:
// centred in `available`, made smaller where it would reach outside, but never below `minimum`.
// A window that cannot fit keeps its frame's top left corner inside the area, so its title bar
// stays within reach. The result is the inside's geometry, as QWidget::setGeometry takes it.
QRect openingGeometry(QSize opening, QSize minimum, const QRect& available, const QMargins& frame = {});

} // namespace quorvel
