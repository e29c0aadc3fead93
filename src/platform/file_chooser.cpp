/*
 * Shows an open panel and, in a layer around it, remembers for each purpose where the last choice
 * was made. The remembering layer copies the request, settles the copy's start folder and hands it
 * to the chooser it wraps; it stores a folder only when a path comes back. The dialog layer builds
 * a new Qt dialog for the call, and a dialog subclass can end it early with a package folder. A
 * cancelled panel gives no value and leaves the settings as they were.
 */
#include "platform/file_chooser.h"

#include "platform/settings_store.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QStandardPaths>

namespace quorvel {

namespace {

// A relative path is refused because it would depend on the working directory, which can differ
// between runs.
bool isFolder(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isAbsolute() && QFileInfo(path).isDir();
}

// A file dialog that takes a package folder as one item: choosing it (Open, Return or a double
// click, which would enter a folder) ends the dialog with the folder.
class PackageFileDialog final : public QFileDialog {
public:
    explicit PackageFileDialog(QString suffix) : suffix_(QLatin1Char('.') + suffix)
    {
        // A double click enters a folder without going through accept(), so a package is caught
        // here as well.
        connect(this, &QFileDialog::directoryEntered, this, [this](const QString& folder) {
            if (isPackage(folder))
                choosePackage(folder);
        });
    }

    const std::optional<QString>& package() const { return package_; }

    // The base class would enter a selected folder instead of returning it, so a single selected
    // package is taken before the base class sees it.
    void accept() override
    {
        const QStringList files = selectedFiles();
        if (files.size() == 1 && isPackage(files.front())) {
            choosePackage(files.front());
            return;
        }
        QFileDialog::accept();
    }

private:
    bool isPackage(const QString& path) const
    {
        // The suffix carries its dot: with ".abc", the folder "Song.ABC" matches and "Songabc"
        // does not. A plain file with the suffix is no package.
        return !suffix_.isEmpty() && path.endsWith(suffix_, Qt::CaseInsensitive) && QFileInfo(path).isDir();
    }

    void choosePackage(const QString& folder)
    {
        package_ = QFileInfo(folder).absoluteFilePath();
        // Skips QFileDialog::accept(), which would look at the selection again and could enter the
        // folder.
        QDialog::accept();
    }

    QString suffix_;
    std::optional<QString> package_;
};

} // namespace

QString defaultStartFolder()
{
    const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    return isFolder(music) ? music : QDir::homePath();
}

RememberingFileChooser::RememberingFileChooser(
    std::shared_ptr<FileChooser> panels, std::shared_ptr<SettingsStore> settings)
    : panels_(std::move(panels)), settings_(std::move(settings))
{
}

QString RememberingFileChooser::settingsKey(const QString& purpose)
{
    return QStringLiteral("lastFolder.") + purpose;
}

std::optional<QString> RememberingFileChooser::choose(const FileChooserRequest& request)
{
    FileChooserRequest panel = request;
    const QString key = settingsKey(request.purpose);
    const std::optional<QVariant> remembered
        = request.purpose.isEmpty() ? std::nullopt : settings_->value(key);
    // With /a remembered but deleted since, and /b as the request's start folder, the panel opens
    // in /b; if /b is gone too, the default is used.
    if (remembered && isFolder(remembered->toString()))
        panel.startFolder = remembered->toString();
    else if (!isFolder(panel.startFolder))
        panel.startFolder = defaultStartFolder();
    std::optional<QString> chosen = panels_->choose(panel);
    if (chosen && !chosen->isEmpty() && !request.purpose.isEmpty()) {
        const QFileInfo item(*chosen);
        // Choosing the file /m/x.wav stores /m. A package /m/y taken in a file panel counts as an
        // item, so /m is stored for it too.
        settings_->setValue(key, request.chooseFolders ? item.absoluteFilePath() : item.absolutePath());
    }
    return chosen;
}

std::optional<QString> DialogFileChooser::choose(const FileChooserRequest& request)
{
    PackageFileDialog dialog(request.chooseFolders ? QString() : request.packageSuffix);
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
    if (!request.packageSuffix.isEmpty() && !request.chooseFolders) {
        // Folders are listed whatever the filter; it keeps other files out of the way.
        QStringList globs{QStringLiteral("*.") + request.packageSuffix};
        if (!request.packageFile.isEmpty())
            globs << request.packageFile;
        const QString label = request.allowedTypesLabel.isEmpty() ? QStringLiteral("Files")
                                                                  : request.allowedTypesLabel;
        // Suffix "abc" with package file "main.xml" and no label gives "Files (*.abc main.xml)".
        dialog.setNameFilter(label + QStringLiteral(" (") + globs.join(QLatin1Char(' ')) + QLatin1Char(')'));
    } else if (!request.allowedSuffixes.isEmpty()) {
        QStringList globs;
        for (const QString& suffix : request.allowedSuffixes) {
            // "wav" adds "*.wav" and "*.WAV"; a suffix that upper-casing leaves unchanged, such as
            // "001", is added once.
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
        // If the dialog's layout is not a grid, the message is left out and the panel still opens.
        if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
            auto* label = new QLabel(request.message, &dialog);
            label->setWordWrap(true);
            grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
        }
    }
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // Looked at before the selection, because a package can be chosen by entering it, when the
    // selection need not name it.
    if (dialog.package())
        return dialog.package();
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty() || files.first().isEmpty())
        return std::nullopt;
    const QFileInfo chosen(files.first());
    // The package's own file stands for the package.
    if (!request.packageFile.isEmpty() && !request.chooseFolders && chosen.fileName() == request.packageFile)
        return chosen.absolutePath();
    return files.first();
}

} // namespace quorvel
