#include "ui/faceplate/faceplate_return_key.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QRadioButton>

namespace quorvel {

bool ReturnPress::pressesOnReturn(const QWidget* widget)
{
    return qobject_cast<const QAbstractButton*>(widget) && !qobject_cast<const QCheckBox*>(widget)
        && !qobject_cast<const QRadioButton*>(widget);
}

void ReturnPress::watch(QWidget* button)
{
    button->installEventFilter(this);
}

void ReturnPress::release(QWidget* button)
{
    button->removeEventFilter(this);
}

bool ReturnPress::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || (key->modifiers() & ~Qt::KeypadModifier))
        return false;
    // The button's own Space handling: down on the press, the click on the release, a held key
    // clicking once, a menu button opening its menu.
    QKeyEvent space(event->type(), Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), key->isAutoRepeat());
    QCoreApplication::sendEvent(watched, &space);
    return true;
}

} // namespace quorvel
