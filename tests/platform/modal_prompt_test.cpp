/*
 * Drives the real message box behind MessageBoxPrompt and checks that only the destructive button
 * confirms. confirm() blocks until the box is closed, so runPrompt queues a callback beforehand
 * that finds the box, inspects it and closes it from inside the prompt's own event loop. The tests
 * then judge the answer that confirm() returned.
 */
#include "platform/modal_prompt.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

// The "&" in the button's label is deliberate test data: Qt reads a single one in button text as a
// mnemonic marker.
const ModalPromptRequest kRequest {QStringLiteral("Delete the recording for Record 1 · Side A?"),
    QStringLiteral("This cannot be undone."), QStringLiteral("Delete & Forget")};

// Runs the prompt and hands the shown message box to `act`, which must close it.
bool runPrompt(const std::function<void(QMessageBox&)>& act)
{
    // Queued before confirm() is entered, the timer can only fire once the prompt's nested event
    // loop runs, when the box is the active modal widget.
    QTimer::singleShot(0, [act] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        act(*box);
    });
    return MessageBoxPrompt().confirm(kRequest);
}

QPushButton* buttonWithText(QMessageBox& box, const QString& text)
{
    for (QAbstractButton* button : box.buttons())
        if (button->text() == text)
            return qobject_cast<QPushButton*>(button);
    return nullptr;
}

void press(QWidget& target, int key)
{
    // sendEvent delivers at once and takes no ownership, so both events can live on the stack and
    // the box has handled them when this returns.
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(&target, &down);
    QApplication::sendEvent(&target, &up);
}

TEST(MessageBoxPrompt, AWarningWhoseReturnAndEscapeCancel)
{
    // Return and the keypad's Enter are separate key codes in Qt, so each is tried.
    for (int key : {int(Qt::Key_Return), int(Qt::Key_Enter), int(Qt::Key_Escape)}) {
        SCOPED_TRACE(key);
        const bool confirmed = runPrompt([key](QMessageBox& box) {
            EXPECT_EQ(box.icon(), QMessageBox::Warning);
            EXPECT_EQ(box.text(), kRequest.message);
            EXPECT_EQ(box.informativeText(), kRequest.informativeText);
            ASSERT_EQ(box.buttons().size(), 2);
            QPushButton* cancel = buttonWithText(box, QStringLiteral("Cancel"));
            // "&&" is how Qt spells a literal ampersand. With the single one from the request, the
            // label would lose its "&" on screen and gain a shortcut.
            QPushButton* destructive = buttonWithText(box, QStringLiteral("Delete && Forget"));
            ASSERT_NE(cancel, nullptr);
            ASSERT_NE(destructive, nullptr);
            EXPECT_EQ(box.defaultButton(), cancel);
            EXPECT_TRUE(destructive->shortcut().isEmpty()) << "no mnemonic, no key";
            EXPECT_FALSE(destructive->isDefault());
            press(box, key);
            // A key press may not have closed the box yet; without this, confirm() could keep
            // waiting.
            if (box.isVisible())
                box.done(QMessageBox::Cancel);
        });
        EXPECT_FALSE(confirmed);
    }
}

TEST(MessageBoxPrompt, OnlyTheDestructiveButtonConfirms)
{
    EXPECT_TRUE(runPrompt([](QMessageBox& box) { buttonWithText(box, QStringLiteral("Delete && Forget"))->click(); }));
    EXPECT_FALSE(runPrompt([](QMessageBox& box) { buttonWithText(box, QStringLiteral("Cancel"))->click(); }));
}

} // namespace
} // namespace quorvel
