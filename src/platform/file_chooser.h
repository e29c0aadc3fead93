#pragma once

// Modal "open" panels for files and folders.
//
//   struct FileChooserRequest   title, message, prompt, what may be chosen,
//                               allowed file-name suffixes, start folder
//   class FileChooser           std::optional<QString> choose(request):
//                               the chosen absolute path, nothing on cancel
//   class DialogFileChooser     QFileDialog (needs a running QApplication)
//
// Tests use a scripted chooser (tests/support/scripted_file_chooser.h).

#include <QString>
#include <QStringList>

#include <optional>

namespace quorvel {

struct FileChooserRequest {
    QString title;
    QString message;            // shown above the file list; empty for none
    QString prompt;             // accept-button text; empty for the default
    bool chooseFolders = false; // true: folders only
    bool canCreateFolders = false;
    QStringList allowedSuffixes; // lower case, without the dot; empty for any
    QString allowedTypesLabel;   // filter label for allowedSuffixes
    QString startFolder;         // empty for the default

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

} // namespace quorvel
