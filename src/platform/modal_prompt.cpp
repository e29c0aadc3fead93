/*
 * Builds a fresh warning box for each request, blocks in its modal loop and compares the clicked
 * button's pointer, so any other way of closing counts as refusal.
 */
#include "platform/modal_prompt.h"

#include <QMessageBox>
#include <QPushButton>

namespace quorvel {

bool MessageBoxPrompt::confirm(const ModalPromptRequest& request)
{
    QMessageBox box;
    box.setIcon(QMessageBox::Warning);
    box.setText(request.message);
    box.setInformativeText(request.informativeText);
    QPushButton* cancel = box.addButton(QString::fromUtf8(kModalPromptCancel), QMessageBox::RejectRole);
    // "&&" keeps a literal ampersand, so the text never turns into a mnemonic.
    QString text = request.destructiveButton;
    text.replace(QLatin1Char('&'), QStringLiteral("&&"));
    QPushButton* destructive = box.addButton(text, QMessageBox::DestructiveRole);
    // Qt gives dialog buttons auto-default, which would let this one answer Return while focused.
    destructive->setAutoDefault(false);
    destructive->setDefault(false);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    return box.clickedButton() == destructive;
}

} // namespace quorvel
