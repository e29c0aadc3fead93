#include "ui/faceplate/faceplate_focus_return.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QWidget>

namespace quorvel {

FocusReturn::FocusReturn(QObject* parent) : QObject(parent)
{
    connect(qApp, &QApplication::focusChanged, this, &FocusReturn::focusChanged);
}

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

void FocusReturn::focusChanged(QWidget*, QWidget* now)
{
    if (!now || !now->window()->isActiveWindow())
        return;
    // The window is active again: its buttons are no longer behind another window, and wherever
    // it put the focus is where a button disabled meanwhile takes it back from.
    behind_.removeIf([now](const QPointer<QWidget>& button) { return !button || button->window() == now->window(); });
    for (auto handed = handedTo_.begin(); handed != handedTo_.end(); ++handed) {
        const auto* button = static_cast<const QWidget*>(handed.key());
        if (button->window() != now->window()) {
            // Its window, where Qt left the focus nowhere, went to the background: the focus its
            // activation gives is Qt's choice (the window's first working control), not the user's.
            if (!handed->to)
                handed->untilActivation = true;
        } else if (handed->untilActivation) {
            handed->to = now;
            handed->untilActivation = false;
        }
    }
}

bool FocusReturn::eventFilter(QObject* watched, QEvent* event)
{
    auto* button = static_cast<QWidget*>(watched);
    switch (event->type()) {
    case QEvent::FocusOut:
        // Its window went to the background (a window it opened came up) and keeps it as its focus.
        if (const auto reason = static_cast<QFocusEvent*>(event)->reason();
            button->isEnabled() && button->isVisible() && reason == Qt::ActiveWindowFocusReason
            && !behind_.contains(button))
            behind_.append(button);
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
        // Disabled behind a window it opened: Qt took its window's focus away without a word, and
        // gives the focus to the window's first control when the window is active again.
        if (!button->isEnabled() && !button->window()->isActiveWindow() && behind_.removeAll(button) > 0)
            handedTo_.insert(button, {nullptr, ++handings_, true});
        if (button->isEnabled()) {
            const auto found = handedTo_.find(button);
            if (found != handedTo_.end()) {
                const Handed handed = *found;
                handedTo_.erase(found);
                QWidget* holder = QApplication::focusWidget();
                // Still in the background: the window's activation will give it the focus.
                if (handed.untilActivation && !button->window()->isActiveWindow() && button->isVisible()) {
                    button->setFocus(Qt::TabFocusReason);
                    break;
                }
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
