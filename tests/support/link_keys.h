#pragma once

// Follows a label's link as a keyboard user does: Tab from the control before it (or Shift+Tab
// from the control after it) brings the focus there, Return follows it.

#include "support/active_window.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

namespace quorvel::test {

enum class TabDirection { forward, backward };

// The nearest control Tab can reach from `widget` in that direction of the focus chain. Like Tab,
// it passes over a widget that hands its focus to another (a spin box to its field).
inline QWidget* tabNeighbour(QWidget* widget, TabDirection direction)
{
    const auto step = [direction](QWidget* w) {
        return direction == TabDirection::forward ? w->nextInFocusChain() : w->previousInFocusChain();
    };
    QWidget* neighbour = step(widget);
    while (neighbour != widget
        && !(neighbour->isVisible() && neighbour->isEnabled() && (neighbour->focusPolicy() & Qt::TabFocus)
             && !neighbour->focusProxy()))
        neighbour = step(neighbour);
    return neighbour;
}

// Presses Tab or Shift+Tab (as the keyboard sends it: Backtab with Shift) on `widget`.
inline void pressTab(QWidget* widget, TabDirection direction)
{
    if (direction == TabDirection::forward)
        QTest::keyClick(widget, Qt::Key_Tab);
    else
        QTest::keyClick(widget, Qt::Key_Backtab, Qt::ShiftModifier);
}

// Makes the widget's window the active one; false when it can't be.
inline bool activateWindowOf(QWidget* widget)
{
    QWidget* window = widget->window();
    // A window never shown on the (offscreen) screen cannot be activated.
    if (window->testAttribute(Qt::WA_DontShowOnScreen)) {
        window->hide();
        window->setAttribute(Qt::WA_DontShowOnScreen, false);
        window->show();
    }
    return activate(*window);
}

// False when the window can't be made active or the key doesn't reach the link; otherwise Return
// has been pressed on it. Forward tabs from the control before the link, backward from the one
// after it.
inline bool followLinkByKeyboard(QLabel* link, TabDirection direction = TabDirection::forward)
{
    if (!activateWindowOf(link))
        return false;
    QWidget* from = tabNeighbour(
        link, direction == TabDirection::forward ? TabDirection::backward : TabDirection::forward);
    from->setFocus(Qt::OtherFocusReason);
    pressTab(from, direction);
    if (!link->hasFocus())
        return false;
    QTest::keyClick(link, Qt::Key_Return);
    return true;
}

} // namespace quorvel::test
