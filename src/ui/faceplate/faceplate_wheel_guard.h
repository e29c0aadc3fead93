#pragma once

// A pop-up, spin box or slider changes its value under the wheel only while it has keyboard focus.
// Otherwise the wheel passes on to what holds it, so scrolling a sheet past a control never changes
// the control. A guarded control takes focus from Tab or a click, never from the wheel.

#include <QObject>

class QWidget;

namespace quorvel {

class WheelFocusGuard final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Pop-ups, spin boxes and sliders; scroll bars scroll whatever has focus.
    static bool changesValueUnderWheel(const QWidget* widget);

    void guard(QWidget* control);
    void release(QWidget* control);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace quorvel
