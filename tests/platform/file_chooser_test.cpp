/*
 * Tests choosing files and folders at two levels: the real Qt dialog, driven from inside its own
 * modal loop, and the remembering wrapper, run over a scripted inner chooser and an in-memory
 * settings store. Dialog tests go through runDialog, which queues a callback, makes the blocking
 * choose call and relies on the callback to check the dialog and close it, so that the call can
 * return. The remembering test is one sequence of steps sharing a chooser and its settings, so a
 * step can depend on what earlier ones chose.
 */
#include "platform/file_chooser.h"

#include "platform/settings_store.h"
#include "support/run_events.h"
#include "support/scripted_file_chooser.h"

#include <QApplication>
#include <QDir>
#include <QListView>
#include <QStandardPaths>
#include <QTest>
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
    // Queued before choose blocks, the zero timer fires inside the dialog's own event loop, when
    // the dialog is already the active modal widget.
    QTimer::singleShot(0, [act] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // A fatal assertion returns from this lambda alone, so act is skipped when no file dialog
        // is up.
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
        // One suffix becomes two patterns: "caf" gives *.caf and *.CAF, placed in brackets after
        // the label.
        EXPECT_EQ(dialog.nameFilters(), QStringList{"Core Audio Format (*.caf *.CAF)"});
        bool messageShown = false;
        // QFileDialog has no property for a message, so the test searches its child labels for one
        // with exactly this text.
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
        // ReadOnly would take away the dialog's means of making folders, so canCreateFolders has
        // to leave it off.
        EXPECT_FALSE(dialog.testOption(QFileDialog::ReadOnly));
        dialog.selectFile(dir.path());
        // accept is protected in QFileDialog, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(&dialog, "accept");
    });
    ASSERT_TRUE(chosen);
    // Canonical paths are compared because the temporary folder may be reached through a symbolic
    // link.
    EXPECT_EQ(QFileInfo(*chosen).canonicalFilePath(), QFileInfo(dir.path()).canonicalFilePath());
}

// Each panel starts where the last choice for its purpose was made, else where the caller says,
// else in Music, else at home; never in the process's working folder.
TEST(RememberingFileChooser, StartsWherePanelsOfItsPurposeLastEnded)
{
    QTemporaryDir dir;
    const QString a = dir.filePath("a"), b = dir.filePath("b");
    ASSERT_TRUE(QDir().mkpath(a) && QDir().mkpath(b));
    const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    // The first step expects home, so the Music folder must be absent; removeRecursively also
    // returns true when there was none.
    ASSERT_TRUE(QDir(music).removeRecursively());
    ASSERT_FALSE(QDir::homePath().isEmpty());

    // The test keeps its own handles to both objects, to script answers and to look at the
    // requests and stored values afterwards.
    auto scripted = std::make_shared<ScriptedFileChooser>();
    auto settings = std::make_shared<MemorySettingsStore>();
    RememberingFileChooser chooser(scripted, settings);

    struct Step {
        const char* what;
        // Empty when the step needs no preparation.
        std::function<void()> before;
        QString purpose;
        bool folders;
        // The caller's wish: a remembered folder that still exists beats it, and it beats Music.
        QString startFolder;
        // What the inner chooser gives back; nullopt stands for a cancelled panel.
        std::optional<QString> answer;
        // The folder the inner chooser must be asked to start in, not the one it returns.
        QString expectedStart;
    };
    // Order matters, since the settings carry over. The second step answers a/front.png, so the
    // third starts in a, and the fourth still does although the caller passes b. The export steps
    // choose b itself, then delete it, and b stays gone until the first project step makes it
    // again.
    const Step steps[] = {
        {"nothing remembered, no Music folder: home", {}, "cover", false, {}, std::nullopt, QDir::homePath()},
        {"with a Music folder: Music", [&] { QDir().mkpath(music); }, "cover", false, {}, a + "/front.png", music},
        {"a file's folder is remembered", {}, "cover", false, {}, std::nullopt, a},
        {"a cancelled panel changes nothing", {}, "cover", false, b, std::nullopt, a},
        {"another purpose has its own memory", {}, "export", true, {}, b, music},
        {"a chosen folder is remembered itself", {}, "export", true, {}, std::nullopt, b},
        {"a remembered folder that went away: the caller's", [&] { QDir(b).removeRecursively(); }, "export", true, a,
            std::nullopt, a},
        {"…else Music", {}, "export", true, {}, std::nullopt, music},
        {"a package is an item: its folder is remembered", [&] { QDir().mkpath(b); }, "project", false, {},
            b + "/Album - 1A2B3C4D.mwquorvel", music},
        {"the package's folder", {}, "project", false, a, std::nullopt, b},
        {"no purpose: nothing remembered", {}, {}, false, {}, a + "/x.caf", music},
        {"no purpose again", {}, {}, false, {}, std::nullopt, music},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.before)
            step.before();
        FileChooserRequest request;
        request.purpose = step.purpose;
        request.chooseFolders = step.folders;
        request.startFolder = step.startFolder;
        scripted->answer(step.answer);
        EXPECT_EQ(chooser.choose(request), step.answer);
        // Compared as std::string, which googletest prints as readable text on a mismatch.
        EXPECT_EQ(scripted->requests().back().startFolder.toStdString(), step.expectedStart.toStdString());
    }
    EXPECT_EQ(settings->value(RememberingFileChooser::settingsKey("cover"))->toString(), a);
    EXPECT_EQ(settings->value(RememberingFileChooser::settingsKey("project"))->toString(), b);
    // Steps without a purpose must not leave an entry under the key that an empty purpose gives.
    EXPECT_FALSE(settings->value(RememberingFileChooser::settingsKey({})));
    QDir(music).removeRecursively();
}

// A project folder in the real dialog: one item to choose, never a folder to go into.
TEST(DialogFileChooser, APackageFolderIsChosenAsOneItem)
{
    QTemporaryDir dir;
    const QString package = dir.filePath("Artist - Album - 1A2B3C4D.mwquorvel");
    const QString plain = dir.filePath("Plain folder");
    // The subfolder makes the package a folder with something to enter, which is what the dialog
    // must not do.
    ASSERT_TRUE(QDir().mkpath(package + "/Masters") && QDir().mkpath(plain));
    QFile project(package + "/project.json");
    ASSERT_TRUE(project.open(QIODevice::WriteOnly));
    project.write("{}");
    project.close();

    FileChooserRequest request;
    request.title = "Open Quorvel project folder";
    request.packageSuffix = "mwquorvel";
    request.packageFile = "project.json";
    request.allowedTypesLabel = "Quorvel projects";
    request.startFolder = dir.path();

    // Puts the list's current row on `path`, as arrow keys would.
    const auto focusRow = [](QFileDialog& dialog, const QString& path) {
        // Qt's own widget dialog gives its list view this object name.
        auto* list = dialog.findChild<QListView*>("listView");
        EXPECT_NE(list, nullptr);
        // Both returns of the lambda need the same type, hence the cast of nullptr.
        if (!list)
            return static_cast<QListView*>(nullptr);
        QModelIndex row;
        // The file system model fills its rows in the background, so the search is repeated while
        // events run until the row turns up.
        test::runEventsUntil([&] {
            for (int r = 0; r < list->model()->rowCount(list->rootIndex()); ++r) {
                const QModelIndex index = list->model()->index(r, 0, list->rootIndex());
                if (index.data().toString() == QFileInfo(path).fileName())
                    row = index;
            }
            return row.isValid();
        });
        list->setFocus();
        list->setCurrentIndex(row);
        return list;
    };
    // A dialog that went into a folder instead of choosing it is still up: close it.
    const auto stillOpen = [](QFileDialog& dialog) {
        if (!dialog.isVisible())
            return;
        // The dialog is closed after recording the failure, because choose would otherwise go on
        // waiting and hang the test.
        ADD_FAILURE() << "still open in " << dialog.directory().path().toStdString();
        dialog.reject();
    };
    struct Case {
        const char* how;
        std::function<void(QFileDialog&)> act;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"selected in the list, then Open",
            [&](QFileDialog& dialog) {
                // The filter names the inner file as well as the suffix, so project.json can be
                // picked inside a package.
                EXPECT_EQ(dialog.nameFilters(), QStringList{"Quorvel projects (*.mwquorvel project.json)"});
                focusRow(dialog, package);
                QMetaObject::invokeMethod(&dialog, "accept");
                stillOpen(dialog);
            },
            package},
        {"Return on it, which would enter a folder",
            [&](QFileDialog& dialog) {
                if (QListView* list = focusRow(dialog, package))
                    QTest::keyClick(list, Qt::Key_Return);
                stillOpen(dialog);
            },
            package},
        {"its project file chosen from inside",
            [&](QFileDialog& dialog) {
                // Picking the file inside must still give the package folder as the result, not
                // the file's path.
                dialog.setDirectory(package);
                dialog.selectFile(package + "/project.json");
                QMetaObject::invokeMethod(&dialog, "accept");
                stillOpen(dialog);
            },
            package},
        {"Return on a plain folder goes into it",
            [&](QFileDialog& dialog) {
                if (QListView* list = focusRow(dialog, plain))
                    QTest::keyClick(list, Qt::Key_Return);
                // Staying open is the right outcome here; the test dismisses the dialog itself,
                // hence the expected nullopt.
                EXPECT_TRUE(dialog.isVisible());
                EXPECT_EQ(QFileInfo(dialog.directory().path()).canonicalFilePath(),
                    QFileInfo(plain).canonicalFilePath());
                dialog.reject();
            },
            std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        const std::optional<QString> chosen = runDialog(request, c.act);
        // Stops the test on a mismatch, so that *c.expected below is read only when it holds a
        // value.
        ASSERT_EQ(chosen.has_value(), c.expected.has_value());
        if (chosen) {
            EXPECT_EQ(QFileInfo(*chosen).canonicalFilePath(), QFileInfo(*c.expected).canonicalFilePath());
        }
    }
}

} // namespace
} // namespace quorvel
