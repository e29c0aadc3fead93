#pragma once

// Return and the keypad's Enter press a focused push or tool button as Space does, as Linux
// desktops have it: the button goes down with the key and clicks when it comes up. Check boxes and
// radio buttons keep Space alone. A text field's Return stays the field's own, and the key on a
// focused button never reaches the dialog around it, so the focused button is pressed rather than
// the dialog's default one.

#include <QObject>

class QWidget;

namespace quorvel {

class ReturnPress final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Push and tool buttons and the faceplate's own.
    static bool pressesOnReturn(const QWidget* widget);

    void watch(QWidget* button);
    void release(QWidget* button);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace quorvel
