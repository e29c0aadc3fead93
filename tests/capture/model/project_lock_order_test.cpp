// The lock is taken before the lock file is judged: what a holder letting go, a backup made with hard
// links, or a killed holder's text leave at the moment of looking changes nothing of who holds the
// project. Real second processes, real hard links, real SIGKILLs; the moment an opener has opened the
// file but not yet locked it is held by the writer's step seam (LockSteps).

#include "capture/model/capture_document.h"
#include "capture/model/capture_project_writer.h"
#include "capture_fixtures.h"
#include "project_lock_helpers.h"

#include <QDir>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {
namespace {

using testing::contentsOf;
using testing::LockSteps;
using testing::lockFileOf;
using testing::openAndSaveOutcome;
using testing::startHolder;

class ProjectLockOrderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        folder = root.filePath(QStringLiteral("Project.mwquorvel"));
        ASSERT_TRUE(QDir().mkpath(folder + "/Masters"));
        CaptureDocument{testing::validProject(), folder}.save();
    }
    QString holderSentence(qint64 processID) const
    {
        return projectInUseMessage(processID, QSysInfo::machineHostName());
    }
    QByteArray ownText() const
    {
        return QByteArray::number(qint64(::getpid())) + '\n' + QSysInfo::machineHostName().toUtf8() + '\n';
    }

    QTemporaryDir root;
    QString folder;
};

// A backup made with hard links while the project is open (cp -al, rsync --link-dest) gives the lock
// file a second name. While its holder lives, the next opener is told who holds it; once the holder
// let go or was killed, the opener takes the project, and the other name keeps its text.
TEST_F(ProjectLockOrderTest, AHardLinkAddedWhileHeldKeepsTheHolderAndLeavesTheOtherNameAlone)
{
    const QString backupName = root.filePath(QStringLiteral("backup of the lock"));
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "the holder killed" : "the holder let go");
        auto holder = startHolder(folder);
        ASSERT_EQ(holder->report(), QStringLiteral("held"));
        ASSERT_EQ(::link(QFile::encodeName(lockFileOf(folder)).constData(), QFile::encodeName(backupName).constData()), 0);
        const QByteArray holderText = contentsOf(backupName);
        ASSERT_FALSE(holderText.isEmpty());
        const QByteArray before = contentsOf(folder + "/project.json");

        EXPECT_EQ(openAndSaveOutcome(folder), holderSentence(holder->processID()).toStdString());
        EXPECT_EQ(contentsOf(folder + "/project.json"), before);

        if (killed) {
            holder->killHard();
        } else {
            EXPECT_TRUE(holder->finish());
        }
        std::optional<CaptureDocument> opened;
        EXPECT_EQ(testing::openOutcome(folder, &opened), "");
        ASSERT_TRUE(opened);
        EXPECT_TRUE(opened->writer->holdsLock());
        EXPECT_TRUE(contentsOf(lockFileOf(folder)).startsWith(ownText())) << "the lock file is this process's own";
        EXPECT_EQ(contentsOf(backupName), holderText) << "the backup's name keeps its text";
        opened.reset();
        ASSERT_TRUE(QFile::remove(backupName));
    }
}

// An opener that opened the lock file just as its holder let go (removing its name, then its lock)
// takes a lock on a file with no name: it tries again and takes the project, whatever the link
// count said at that moment.
TEST_F(ProjectLockOrderTest, AnOpenerThatCatchesTheHolderLettingGoTriesAgain)
{
    auto holder = startHolder(folder);
    ASSERT_EQ(holder->report(), QStringLiteral("held"));
    int opened = 0;
    LockSteps steps([&](const std::string& step) {
        if (step == "opened" && ++opened == 1) {
            EXPECT_TRUE(holder->finish()) << "the holder let go cleanly";
        }
    });
    EXPECT_EQ(openAndSaveOutcome(folder), "locked, saved");
    EXPECT_EQ(opened, 2) << "the lock file with no name left, then a new one";
}

} // namespace
} // namespace quorvel
