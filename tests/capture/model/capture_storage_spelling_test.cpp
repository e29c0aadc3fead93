// A new project in a storage folder on an exFAT drive through FUSE, where each spelling of a name
// gets its own inode and only the one the drive stores is the same for everybody: a project is
// made only where that spelling can be told, and otherwise nothing at all is made.

#include "capture/model/capture_error.h"
#include "capture/model/capture_storage.h"
#include "capture_fixtures.h"
#include "platform/settings_store.h"
#include "support/exfat_mount.h"
#include "support/file_system_limits.h"
#include "support/forked_child.h"
#include "support/scripted_file_chooser.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

namespace quorvel {
namespace {

// Every file and folder below `root`, as paths relative to it, one a line.
std::string everythingBelow(const QString& root)
{
    QStringList found;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(root).relativeFilePath(it.next());
    found.sort();
    return found.join(QLatin1Char('\n')).toStdString();
}

std::string inQuotes(const QString& path)
{
    return "\u201c" + path.toStdString() + "\u201d";
}

// The drive's spelling of the storage folder can't be told where the drive lists two names that may
// be it ("Vinyl" and "Vınyl", whose dotless ı the drive tells apart from an i, while a letter-case
// match takes both for "vinyl"), or where the folder holding it can't be listed; that of the new
// project's folder where the storage folder itself can't be listed. Either way the refusal says no
// project was created and why, and the drive holds just what it held. Judged by root, and by an
// account that may enter the drive's folders and create names in them but not list them.
TEST(CaptureStorageSpelling, NothingIsMadeWhereTheDrivesSpellingOfTheProjectsFolderIsInDoubt)
{
    test::ExfatMount drive(16, QStringLiteral("dmask=0064"));
    if (!drive.mounted())
        GTEST_SKIP() << drive.skipReason();
    // The second account reaches the mount point.
    ASSERT_EQ(::chmod(QFile::encodeName(QFileInfo(drive.path()).path()).constData(), 0755), 0);
    for (const QString& name : {QStringLiteral("Vinyl"), QStringLiteral("V\u0131nyl"), QStringLiteral("Records")})
        ASSERT_TRUE(QDir().mkdir(drive.filePath(name))) << name.toStdString();
    ASSERT_EQ(QDir(drive.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 3)
        << "the drive keeps both spellings of Vinyl apart";

    const QString name = CaptureStorage::projectFolderName(testing::validProject());
    const struct {
        const char* what;
        QString library;
        bool secondAccount;
        std::string refusal;
    } cases[] = {
        {"two names the drive lists may be the storage folder", drive.filePath(QStringLiteral("vinyl")), false,
            "No project was created in " + inQuotes(drive.filePath(QStringLiteral("vinyl"))) + ": the folder "
                + inQuotes(drive.path()) + " holds more than one name that may be \u201cvinyl\u201d (they differ only in "
                + "letter case or Unicode form), so Quorvel can't tell which one its drive means."},
        {"the folder holding the storage folder can't be listed", drive.filePath(QStringLiteral("Records")), true,
            "No project was created in " + inQuotes(drive.filePath(QStringLiteral("Records")))
                + ": Quorvel may not list the folder " + inQuotes(drive.path())
                + ", so it can't tell how its drive spells \u201cRecords\u201d."},
        {"the storage folder itself can't be listed", drive.path(), true,
            "No project was created in " + inQuotes(drive.path()) + ": Quorvel may not list the folder "
                + inQuotes(drive.path()) + ", so it can't tell how its drive spells " + inQuotes(name) + "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = everythingBelow(drive.path());
        const test::ChildOutcome child = test::runInChild([&](int out) {
            std::string outcome = "SKIP no account to switch to";
            if (!c.secondAccount || test::actAsUnprivilegedAccount()) {
                MemorySettingsStore settings;
                settings.setValue(QString::fromLatin1(CaptureStorage::kLibraryBookmarkKey), c.library);
                ScriptedFileChooser chooser;
                CaptureStorage storage(settings, chooser);
                try {
                    outcome = "created " + storage.createProject(testing::validProject(), std::nullopt).directory.toStdString();
                } catch (const CaptureError& error) {
                    outcome = error.message();
                }
            }
            test::reportToParent(out, outcome.data(), outcome.size());
        });
        ASSERT_TRUE(child.exitedWith(0)) << child.report;
        if (child.report.rfind("SKIP", 0) == 0)
            GTEST_SKIP() << child.report;
        EXPECT_EQ(child.report, c.refusal);
        EXPECT_EQ(everythingBelow(drive.path()), before) << "something was made";
        EXPECT_TRUE(drive.answers());
    }

    // The storage folder in another letter case that matches one name alone: the project is made
    // through the spelling the drive stores.
    MemorySettingsStore settings;
    settings.setValue(QString::fromLatin1(CaptureStorage::kLibraryBookmarkKey), drive.filePath(QStringLiteral("RECORDS")));
    ScriptedFileChooser chooser;
    CaptureStorage storage(settings, chooser);
    EXPECT_EQ(storage.createProject(testing::validProject(), std::nullopt).directory,
        drive.filePath(QStringLiteral("Records/")) + name);
}

} // namespace
} // namespace quorvel
