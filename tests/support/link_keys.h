#pragma once

// Follows a label's link as a keyboard user does: Tab from the control before it brings the focus
// there, Return follows it.

#include "support/active_window.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

namespace quorvel::test {

// False when the window can't be made active or Tab doesn't reach the link; otherwise Return has
// been pressed on it.
inline bool followLinkByKeyboard(QLabel* link)
{
    QWidget* window = link->window();
    // A window never shown on the (offscreen) screen cannot be activated.
    if (window->testAttribute(Qt::WA_DontShowOnScreen)) {
        window->hide();
        window->setAttribute(Qt::WA_DontShowOnScreen, false);
        window->show();
    }
    if (!activate(*window))
        return false;
    QWidget* before = link->previousInFocusChain();
    while (before != link && !(before->isVisible() && before->isEnabled() && (before->focusPolicy() & Qt::TabFocus)))
        before = before->previousInFocusChain();
    before->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(before, Qt::Key_Tab);
    if (!link->hasFocus())
        return false;
    QTest::keyClick(link, Qt::Key_Return);
    return true;
}

} // namespace quorvel::test
