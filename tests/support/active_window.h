#pragma once

// Makes a window the active one for keyboard tests. The offscreen platform activates a shown window
// as soon as it is asked, through the window system's event queue; a loaded machine only delays
// that, so the bound is generous and a window that never becomes active fails the test.

#include <QApplication>
#include <QTest>
#include <QWidget>

namespace quorvel::test {

// Shows `window` (a top-level widget), asks for its activation and waits until it is active.
[[nodiscard]] inline bool activate(QWidget& window)
{
    window.show();
    window.raise();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    return QTest::qWaitForWindowActive(&window, 60000);
}

} // namespace quorvel::test
