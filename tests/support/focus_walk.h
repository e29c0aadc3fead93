#pragma once

// Walks a window's focus chain with Tab or Shift+Tab key presses, as a keyboard user does, and
// pictures every stop focused and again once the focus has moved on, so a test can tell whether
// the focus shows there.

#include <QImage>
#include <QString>
#include <QWidget>

#include <cstddef>
#include <string>
#include <vector>

namespace quorvel::test {

struct FocusStop {
    QWidget* widget = nullptr;
    QImage focused;   // the stop as it shows in its window while it has the focus
    QImage unfocused; // the same place once the next key press moved the focus away
};

// Presses `key` (Qt::Key_Tab or Qt::Key_Backtab) up to `limit` times from where the focus is and
// returns the stops in order, ending before the first one seen again (the chain closed on itself).
std::vector<FocusStop> walkFocus(Qt::Key key, int limit = 80);

// Whether the focus is seen at the stop: the change reaches a quarter of the widget's outline.
bool focusShows(const FocusStop& stop);

// The stops where the focus is not seen, each as "name (class)", one a line; empty when none.
std::string unseenStops(const std::vector<FocusStop>& stops);

// A short name of the stop for messages and screenshot files: its object name, else its text,
// else its class.
QString describe(const QWidget* widget);

// Writes every stop's focused picture as "<prefix>-NN-<name>.png" into QUORVEL_SCREENSHOT_DIR.
void saveFocusStops(const std::vector<FocusStop>& stops, const QString& prefix);

// Walks a whole round with Tab, then one with Shift+Tab, from where the focus is, expecting at
// least `minStops` stops each way and the focus seen at every one; the Tab round is saved under
// `prefix`.
void expectFocusSeenBothWays(const QString& prefix, std::size_t minStops);

} // namespace quorvel::test
