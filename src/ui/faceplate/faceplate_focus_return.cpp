#include "ui/faceplate/faceplate_focus_return.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace quorvel {

bool FocusReturn::returnsFocus(const QWidget* widget)
{
    return qobject_cast<const QAbstractButton*>(widget) != nullptr;
}

void FocusReturn::watch(QWidget* button)
{
    button->installEventFilter(this);
    connect(button, &QObject::destroyed, this, &FocusReturn::forget, Qt::UniqueConnection);
}

void FocusReturn::release(QWidget* button)
{
    button->removeEventFilter(this);
    disconnect(button, &QObject::destroyed, this, &FocusReturn::forget);
    handedTo_.remove(button);
}

void FocusReturn::forget(QObject* button)
{
    handedTo_.remove(button);
}

bool FocusReturn::eventFilter(QObject* watched, QEvent* event)
{
    auto* button = static_cast<QWidget*>(watched);
    switch (event->type()) {
    case QEvent::FocusOut:
        // Qt disables the button before it moves the focus on, and names the new holder first.
        if (!button->isEnabled() && button->isVisible()) {
            QWidget* next = QApplication::focusWidget();
            // A button holding focus handed to it passes that on too: the earlier buttons follow.
            for (Handed& handed : handedTo_)
                if (handed.to == button)
                    handed.to = next;
            handedTo_.insert(button, {next, ++handings_});
        }
        break;
    case QEvent::EnabledChange:
        if (button->isEnabled()) {
            const auto found = handedTo_.find(button);
            if (found != handedTo_.end()) {
                const Handed handed = *found;
                handedTo_.erase(found);
                QWidget* holder = QApplication::focusWidget();
                if (holder == handed.to.data() && button->isVisible()) {
                    button->setFocus(Qt::TabFocusReason);
                    // Along the chain the focus went: the buttons before this one find it here
                    // now; those after it got it from this one and give nothing back.
                    for (auto other = handedTo_.begin(); other != handedTo_.end();) {
                        if (other->to != holder) {
                            ++other;
                        } else if (other->order < handed.order) {
                            other->to = button;
                            ++other;
                        } else {
                            other = handedTo_.erase(other);
                        }
                    }
                }
            }
        }
        break;
    case QEvent::Hide:
        handedTo_.remove(button);
        break;
    default:
        break;
    }
    return false;
}

} // namespace quorvel
