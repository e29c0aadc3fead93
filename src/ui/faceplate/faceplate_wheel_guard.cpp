/*
 * An event filter that withholds wheel events from guarded controls without focus;
 * changesValueUnderWheel() helps callers choose which to guard.
 */
#include "ui/faceplate/faceplate_wheel_guard.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QEvent>
#include <QScrollBar>

namespace quorvel {

bool WheelFocusGuard::changesValueUnderWheel(const QWidget* widget)
{
    if (qobject_cast<const QComboBox*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget))
        return true;
    // QScrollBar is itself a QAbstractSlider, so it has to be ruled out by name.
    return qobject_cast<const QAbstractSlider*>(widget) && !qobject_cast<const QScrollBar*>(widget);
}

void WheelFocusGuard::guard(QWidget* control)
{
    // WheelFocus contains several bits, so all must match; weaker policies such as NoFocus are
    // left alone.
    if ((control->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus)
        control->setFocusPolicy(Qt::StrongFocus);
    control->installEventFilter(this);
}

void WheelFocusGuard::release(QWidget* control)
{
    control->removeEventFilter(this);
}

bool WheelFocusGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Wheel || !watched->isWidgetType() || static_cast<QWidget*>(watched)->hasFocus())
        return false;
    // Unhandled and ignored: the application hands the wheel to the parent, a scroll area scrolls.
    event->ignore();
    // True stops the control's own handler from running.
    return true;
}

} // namespace quorvel
