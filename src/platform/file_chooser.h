#pragma once

// Modal "open" panels for files and folders.
//
//   struct FileChooserRequest   title, message, prompt, what may be chosen,
//                               allowed file-name suffixes, start folder, purpose
//   class FileChooser           std::optional<QString> choose(request):
//                               the chosen absolute path, nothing on cancel
//   class DialogFileChooser     QFileDialog (needs a running QApplication)
//   class RememberingFileChooser  starts each panel where the last one for its purpose ended
//
// Tests use a scripted chooser (tests/support/scripted_file_chooser.h).

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace quorvel {

class SettingsStore;

struct FileChooserRequest {
    QString title;
    QString message;            // shown above the file list; empty for none
    QString prompt;             // accept-button text; empty for the default
    bool chooseFolders = false; // true: folders only
    bool canCreateFolders = false;
    QStringList allowedSuffixes; // lower case, without the dot; empty for any
    QString allowedTypesLabel;   // filter label for allowedSuffixes
    QString startFolder;         // where to open when nothing was remembered; empty for the default
    // With chooseFolders false: folders named "*.<packageSuffix>" are items chosen whole, never
    // entered, and choosing the file `packageFile` chooses the folder holding it.
    QString packageSuffix;
    QString packageFile;
    // What the panel is for; the next panel for the same purpose starts where this one's choice
    // was made. Empty: nothing is remembered.
    QString purpose;

    bool operator==(const FileChooserRequest&) const = default;
};

class FileChooser {
public:
    virtual ~FileChooser() = default;
    virtual std::optional<QString> choose(const FileChooserRequest& request) = 0;
};

class DialogFileChooser final : public FileChooser {
public:
    std::optional<QString> choose(const FileChooserRequest& request) override;
};

// Where a panel opens when nothing else says: the user's Music folder, else home.
QString defaultStartFolder();

// Opens each panel in the folder last used for its purpose (kept in the settings under
// "lastFolder.<purpose>"), else in the request's start folder, else in defaultStartFolder(); a
// folder that no longer exists is passed over. A choice is remembered as the chosen folder for a
// folder panel, else as the folder holding the chosen item.
class RememberingFileChooser final : public FileChooser {
public:
    RememberingFileChooser(std::shared_ptr<FileChooser> panels, std::shared_ptr<SettingsStore> settings);
    std::optional<QString> choose(const FileChooserRequest& request) override;

    static QString settingsKey(const QString& purpose);

private:
    std::shared_ptr<FileChooser> panels_;
    std::shared_ptr<SettingsStore> settings_;
};

} // namespace quorvel
