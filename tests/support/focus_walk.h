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
    bool inView = false; // wholly inside the window and every area that clips it, while focused
};

// Presses `key` (Qt::Key_Tab or Qt::Key_Backtab) up to `limit` times from where the focus is and
// returns the stops in order, ending before the first one seen again (the chain closed on itself).
std::vector<FocusStop> walkFocus(Qt::Key key, int limit = 80);

// Whether the focus is seen at the stop: as many pixels as half the widget's outline change with
// it at a contrast of 3:1 or more (the least a focus mark needs to be seen, by the accessibility
// guidelines for focus appearance).
bool focusShows(const FocusStop& stop);

// Whether the focus is seen on `widget`, which holds it: its picture now against its picture once
// the focus is taken off it (the focus does not come back).
bool focusSeenOn(QWidget& widget);

// The stops where the focus is not seen, each as "name (class)", one a line; empty when none.
std::string unseenStops(const std::vector<FocusStop>& stops);

// The stops that were not wholly in sight while focused, as unseenStops lists them.
std::string stopsOutOfView(const std::vector<FocusStop>& stops);

// Whether `a` comes before `b` when the window is read left to right and top to bottom: of the
// two parts of their nearest common ancestor holding them, the one to the left when they sit side
// by side, else the upper one; a stop before the stops inside it.
bool readsBefore(const QWidget& a, const QWidget& b);

// The steps of a whole round (the closing step from the last stop back to the first included)
// that go against reading order, as "from -> to", one a line: a round in reading order has one,
// where it wraps from the end of the window to its start. `key` is the key the round was walked
// with; a Shift+Tab round is read backwards.
std::string stepsAgainstReading(const std::vector<FocusStop>& stops, Qt::Key key);

// A short name of the stop for messages and screenshot files: its object name, else its text,
// else its class.
QString describe(const QWidget* widget);

// Writes every stop's focused picture as "<prefix>-NN-<name>.png" into QUORVEL_SCREENSHOT_DIR.
void saveFocusStops(const std::vector<FocusStop>& stops, const QString& prefix);

// What a round checks beside the focus being seen at every stop.
struct FocusRoundChecks {
    bool inView = false;       // every stop wholly in sight while focused
    bool readingOrder = false; // the round goes in reading order, wrapping once
};

// Walks a whole round with Tab, then one with Shift+Tab, from where the focus is, expecting at
// least `minStops` stops each way, the focus seen at every one and what `checks` asks; the Tab
// round is saved under `prefix`.
void expectFocusSeenBothWays(const QString& prefix, std::size_t minStops, FocusRoundChecks checks = {});

} // namespace quorvel::test
