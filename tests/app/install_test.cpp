// Installing into a prefix as the README says, then checking what landed there with the
// freedesktop tools and against what the running application says about itself, and removing it
// again as the README says.

#include "app/app_startup.h"
#include "support/tool_run.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QLockFile>
#include <QMainWindow>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace quorvel {
namespace {

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The program an entry's Exec line starts, read by the desktop entry rules: the
// first argument, in double quotes when it holds a space, with backslash escapes inside.
QString execProgram(const QStringList& lines)
{
    const auto exec = std::find_if(lines.begin(), lines.end(), [](const QString& l) { return l.startsWith("Exec="); });
    if (exec == lines.end())
        return {};
    const QString value = exec->mid(5);
    if (!value.startsWith('"'))
        return value.section(' ', 0, 0);
    QString program;
    for (qsizetype i = 1; i < value.size() && value[i] != '"'; ++i) {
        if (value[i] == '\\' && i + 1 < value.size())
            ++i;
        program += value[i];
    }
    return program;
}

class InstallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString cmake = QStandardPaths::findExecutable(QStringLiteral("cmake"));
        ASSERT_FALSE(cmake.isEmpty());
        ASSERT_TRUE(prefix.isValid());
        // Every install rewrites the build folder's one manifest: tests run side by side would
        // read, and remove, each other's files. An install can outlast any stale time, so only a
        // lock whose holder has died counts as stale.
        manifestLock.setStaleLockTime(0);
        ASSERT_TRUE(manifestLock.lock());
        const test::ToolRun installed = test::runTool(cmake, {QStringLiteral("--install"), QStringLiteral(QUORVEL_BINARY_DIR),
                                          QStringLiteral("--prefix"), prefix.path(), QStringLiteral("--strip")});
        ASSERT_EQ(installed.exitCode, 0) << installed.output.toStdString() << installed.errors.toStdString();
    }

    QString path(const QString& relative) const { return prefix.path() + "/" + relative; }

    QLockFile manifestLock{QStringLiteral(QUORVEL_BINARY_DIR "/install_manifest.txt.lock")};
    // A space in the prefix, as in a home folder's name.
    QTemporaryDir prefix{QDir::tempPath() + QStringLiteral("/install prefix-XXXXXX")};
};

TEST_F(InstallTest, TheProgramsTheDesktopEntryTheIconAndTheMetainfoLandWhereTheDesktopLooks)
{
    for (const char* program : {"quorvel", "quorvel-cd-drives", "quorvel-audio-devices"}) {
        const QFileInfo info(path(QStringLiteral("bin/") + program));
        EXPECT_TRUE(info.isFile() && info.isExecutable()) << program;
    }
    const QString id = QString::fromLatin1(kDesktopFileName);
    const QString entry = path("share/applications/" + id + ".desktop");
    const QString icon = path("share/icons/hicolor/scalable/apps/" + id + ".svg");
    const QString metainfo = path("share/metainfo/" + id + ".metainfo.xml");

    const QString validateEntry = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    const QString appstream = QStandardPaths::findExecutable(QStringLiteral("appstreamcli"));
    if (validateEntry.isEmpty() || appstream.isEmpty())
        GTEST_SKIP() << "desktop-file-utils and appstream are not installed (scripts/install-deps.sh)";
    const test::ToolRun entryCheck = test::runTool(validateEntry, {entry});
    EXPECT_EQ(entryCheck.exitCode, 0) << entryCheck.output.toStdString() << entryCheck.errors.toStdString();
    EXPECT_TRUE((entryCheck.output + entryCheck.errors).trimmed().isEmpty()) << "no hints either:\n" << entryCheck.output.toStdString();
    const test::ToolRun metaCheck = test::runTool(appstream, {QStringLiteral("validate"), QStringLiteral("--no-net"),
                                          QStringLiteral("--pedantic"), metainfo});
    EXPECT_EQ(metaCheck.exitCode, 0) << metaCheck.output.toStdString() << metaCheck.errors.toStdString();

    // The entry starts the installed program by its path, so a menu shows it although the prefix's
    // bin/ is not on the session's PATH, and names the installed icon.
    const QStringList lines = QString::fromUtf8(contents(entry)).split('\n');
    EXPECT_EQ(execProgram(lines).toStdString(), path(QStringLiteral("bin/quorvel")).toStdString());
    for (const QString& line : {"Icon=" + id, QStringLiteral("Categories=AudioVideo;Audio;"),
                                QStringLiteral("Type=Application")})
        EXPECT_TRUE(lines.contains(line)) << line.toStdString();
    EXPECT_TRUE(contents(metainfo).contains("<launchable type=\"desktop-id\">" + id.toUtf8() + ".desktop</launchable>"));

    // The windows carry that icon and that desktop file name, so the task switcher matches them.
    applyApplicationIdentity();
    EXPECT_EQ(QGuiApplication::desktopFileName(), id);
    EXPECT_EQ(contents(QStringLiteral(":/icons/") + id + ".svg"), contents(icon));
    EXPECT_FALSE(contents(icon).isEmpty());
    QMainWindow window;
    const QImage shown = window.windowIcon().pixmap(64, 64).toImage();
    const QImage installed = QIcon(icon).pixmap(64, 64).toImage();
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(shown.convertToFormat(QImage::Format_ARGB32), installed.convertToFormat(QImage::Format_ARGB32));
}

TEST_F(InstallTest, TheProgramsAreStrippedAndTheManifestRemovesEverythingInstalled)
{
    const QString readelf = QStandardPaths::findExecutable(QStringLiteral("readelf"));
    ASSERT_FALSE(readelf.isEmpty());
    for (const char* program : {"quorvel", "quorvel-cd-drives", "quorvel-audio-devices"}) {
        const test::ToolRun sections =
            test::runTool(readelf, {QStringLiteral("-S"), path(QStringLiteral("bin/") + program)});
        ASSERT_EQ(sections.exitCode, 0) << sections.errors.toStdString();
        EXPECT_FALSE(sections.output.contains(QStringLiteral(".symtab"))) << program;
        EXPECT_FALSE(sections.output.contains(QStringLiteral(".debug_"))) << program;
    }

    // The README's uninstall command, run where the README runs it.
    const test::ToolRun removed = test::runTool(QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("xargs -d '\\n' rm < \"$0\"/install_manifest.txt"),
         QStringLiteral(QUORVEL_BINARY_DIR)});
    EXPECT_EQ(removed.exitCode, 0) << removed.errors.toStdString();
    QStringList left;
    for (QDirIterator it(prefix.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
         it.hasNext();)
        left.append(it.next());
    EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
}

} // namespace
} // namespace quorvel
