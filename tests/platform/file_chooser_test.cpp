#include "platform/file_chooser.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

// Runs the dialog and hands the shown QFileDialog to inspect before it is
// accepted or dismissed.
std::optional<QString> runDialog(const FileChooserRequest& request, const std::function<void(QFileDialog&)>& act)
{
    QTimer::singleShot(0, [act] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        act(*dialog);
    });
    return DialogFileChooser().choose(request);
}

TEST(DialogFileChooser, ShowsTheRequestAndReturnsTheChoice)
{
    QTemporaryDir dir;
    FileChooserRequest request;
    request.title = "Replace CAF for Record 1 \u00B7 Side A";
    request.message = "Choose the corrected CAF.";
    request.prompt = "Replace CAF";
    request.allowedSuffixes = {"caf"};
    request.allowedTypesLabel = "Core Audio Format";
    request.startFolder = dir.path();

    const auto cancelled = runDialog(request, [&](QFileDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), request.title);
        EXPECT_EQ(dialog.labelText(QFileDialog::Accept), "Replace CAF");
        EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFile);
        EXPECT_EQ(dialog.nameFilters(), QStringList{"Core Audio Format (*.caf *.CAF)"});
        bool messageShown = false;
        for (QLabel* label : dialog.findChildren<QLabel*>())
            messageShown = messageShown || label->text() == request.message;
        EXPECT_TRUE(messageShown);
        dialog.reject();
    });
    EXPECT_FALSE(cancelled);

    FileChooserRequest folders;
    folders.title = "Choose Quorvel project storage";
    folders.chooseFolders = true;
    folders.canCreateFolders = true;
    folders.startFolder = dir.path();
    const auto chosen = runDialog(folders, [&](QFileDialog& dialog) {
        EXPECT_EQ(dialog.fileMode(), QFileDialog::Directory);
        EXPECT_FALSE(dialog.testOption(QFileDialog::ReadOnly));
        dialog.selectFile(dir.path());
        QMetaObject::invokeMethod(&dialog, "accept");
    });
    ASSERT_TRUE(chosen);
    EXPECT_EQ(QFileInfo(*chosen).canonicalFilePath(), QFileInfo(dir.path()).canonicalFilePath());
}

} // namespace
} // namespace quorvel
