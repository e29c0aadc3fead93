#include "platform/file_chooser.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>

namespace quorvel {

std::optional<QString> DialogFileChooser::choose(const FileChooserRequest& request)
{
    QFileDialog dialog;
    // The Qt dialog, not the desktop's: only it takes a message row.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setWindowTitle(request.title);
    if (request.chooseFolders) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
    } else {
        dialog.setFileMode(QFileDialog::ExistingFile);
    }
    dialog.setOption(QFileDialog::ReadOnly, !request.canCreateFolders);
    if (!request.allowedSuffixes.isEmpty()) {
        QStringList globs;
        for (const QString& suffix : request.allowedSuffixes) {
            globs << QStringLiteral("*.") + suffix;
            if (suffix.toUpper() != suffix)
                globs << QStringLiteral("*.") + suffix.toUpper();
        }
        const QString label = request.allowedTypesLabel.isEmpty() ? QStringLiteral("Files")
                                                                  : request.allowedTypesLabel;
        dialog.setNameFilter(label + QStringLiteral(" (") + globs.join(QLatin1Char(' ')) + QLatin1Char(')'));
    }
    if (!request.prompt.isEmpty())
        dialog.setLabelText(QFileDialog::Accept, request.prompt);
    if (!request.startFolder.isEmpty())
        dialog.setDirectory(request.startFolder);
    if (!request.message.isEmpty()) {
        if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
            auto* label = new QLabel(request.message, &dialog);
            label->setWordWrap(true);
            grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
        }
    }
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty() || files.first().isEmpty())
        return std::nullopt;
    return files.first();
}

} // namespace quorvel
