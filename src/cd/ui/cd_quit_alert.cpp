/*
 * Wraps a modal warning box in a callable that turns the clicked button into the quit decision.
 */
#include "cd/ui/cd_quit_alert.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace quorvel {

CDImportQuitGuard::Alert cdQuitMessageBoxAlert(QWidget* parent)
{
    // The callable may run after the parent is gone; the pointer is then null and the box opens
    // without an owner.
    QPointer<QWidget> owner(parent);
    return [owner](const CDQuitAlert& alert) {
        QMessageBox box(owner.data());
        box.setIcon(QMessageBox::Warning);
        box.setText(alert.message);
        box.setInformativeText(alert.informativeText);
        QPushButton* keep = box.addButton(alert.keepOpenButton, QMessageBox::RejectRole);
        QPushButton* quit = box.addButton(alert.quitButton, QMessageBox::DestructiveRole);
        box.setDefaultButton(keep);
        box.setEscapeButton(keep);
        box.exec();
        // Compares with the quit button alone, so Escape or closing the box keeps the program
        // open.
        return box.clickedButton() == quit ? CDQuitAlertAnswer::cancelOperationAndQuit
                                           : CDQuitAlertAnswer::keepOpen;
    };
}

} // namespace quorvel
