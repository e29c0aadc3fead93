#pragma once

// Sizes of the application's windows.

#include <QSizeF>

#include <optional>

namespace quorvel {

// The opening size of the album capture and CD import windows for a screen whose available
// area is `visibleFrame`: width − 64 within 1000 … 1200, height − 48 at least 620 and at most
// width ÷ 1.5; 1200 × 800 without a screen.
QSizeF defaultWindowSize(std::optional<QSizeF> visibleFrame);

// The same for the primary screen's available geometry, if there is a screen.
QSizeF defaultWindowSize();

} // namespace quorvel
