// The project lock between accounts sharing a folder, judged by real accounts (root's forked children
// and helper processes switched to "nobody" and "daemon"), real SIGKILLs, and the locks of NFS, where
// flock is a byte-range lock that a descriptor opened only for reading can't take.

#include "capture/model/capture_document.h"
#include "capture/model/capture_project_writer.h"
#include "capture_fixtures.h"
#include "project_lock_helpers.h"
#include "support/forked_child.h"
#include "support/nfs_locks.h"
#include "support/second_account.h"

#include <QDir>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {
namespace {

using testing::contentsOf;
using testing::lockFileOf;
using testing::openAndSaveOutcome;
using testing::openOutcome;
using testing::startHolder;

// The helper process: holds the project as its environment says, until the test lets it go.
TEST(ProjectLockHolder, DISABLED_Holds)
{
    ::umask(mode_t(qEnvironmentVariable(testing::kHoldUmask, QStringLiteral("22")).toUInt(nullptr, 8)));
    std::optional<test::NfsLocking> nfs;
    if (qEnvironmentVariableIsSet(testing::kHoldNfs))
        nfs.emplace();
    if (const QString name = qEnvironmentVariable(testing::kHoldAccount); !name.isEmpty()) {
        const std::optional<test::Account> account = test::systemAccount(name.toUtf8().constData());
        ASSERT_TRUE(account && test::actAs(*account)) << "no account " << name.toStdString();
    }
    std::optional<CaptureDocument> held;
    const std::string refusal = openOutcome(qEnvironmentVariable(testing::kHoldFolder), &held);
    test::secondProcessReport(refusal.empty() ? QStringLiteral("held") : QString::fromStdString(refusal));
    test::waitForParent();
    if (held && qEnvironmentVariableIsSet(testing::kHoldSaveAtEnd)) {
        held->project.title = QStringLiteral("Saved by the holder");
        EXPECT_NO_THROW(held->save()) << "the holder's claim was taken from it";
    }
}

class ProjectLockAccountsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "switching accounts needs root";
        holderAccount = test::systemAccount("nobody");
        openerAccount = test::systemAccount("daemon");
        if (!holderAccount || !openerAccount)
            GTEST_SKIP() << "no accounts \"nobody\" and \"daemon\"";
        ASSERT_TRUE(root.isValid());
        ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
        folder = root.filePath(QStringLiteral("Project.mwquorvel"));
        ASSERT_TRUE(QDir().mkpath(folder + "/Masters"));
        CaptureDocument{testing::validProject(), folder}.save();
    }
    void setFolderMode(mode_t mode) const
    {
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), mode), 0);
    }
    QByteArray manifest() const { return contentsOf(folder + "/project.json"); }

    // Opening and saving in a forked child switched to the opener's account, with NFS's locks or not.
    std::string openAndSaveAsOpener(bool nfs) const
    {
        const test::ChildOutcome child = test::runInChild([&](int out) {
            std::optional<test::NfsLocking> locking;
            if (nfs)
                locking.emplace();
            const std::string outcome = test::actAs(*openerAccount) ? openAndSaveOutcome(folder) : "no second account";
            test::reportToParent(out, outcome.data(), outcome.size());
        });
        EXPECT_TRUE(child.exitedWith(0));
        return child.report;
    }

    QTemporaryDir root;
    QString folder;
    std::optional<test::Account> holderAccount;
    std::optional<test::Account> openerAccount;
};

// Two people sharing a folder, one with a private umask, on a local disk and on NFS: while one holds
// the project the other is told who, and once the holder is killed the other takes it over. The
// lock file is readable by everyone, so another account's opener can look at it at all; on NFS,
// whose lock needs a descriptor open for writing, the opener asks whether anyone holds it instead.
TEST_F(ProjectLockAccountsTest, AnotherAccountIsToldWhoHoldsTheProjectAndTakesItOverOnceTheHolderIsKilled)
{
    setFolderMode(0777);
    struct Case {
        const char* name;
        mode_t holderUmask;
        bool nfs;
    };
    const std::vector<Case> cases{
        {"NFS, umask 022", 022, true},
        {"a local disk, umask 077", 077, false},
        {"NFS, umask 077", 077, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto holder = startHolder(folder, {.account = QStringLiteral("nobody"), .umask = c.holderUmask, .nfs = c.nfs});
        ASSERT_EQ(holder->report(), QStringLiteral("held"));
        struct stat lock {};
        ASSERT_EQ(::stat(QFile::encodeName(lockFileOf(folder)).constData(), &lock), 0);
        EXPECT_EQ(lock.st_uid, holderAccount->user);
        EXPECT_EQ(lock.st_mode & 07777, 0644u) << "every account that can read the project reads its lock file";
        EXPECT_EQ(contentsOf(lockFileOf(folder)),
            QByteArray::number(holder->processID()) + '\n' + QSysInfo::machineHostName().toUtf8() + '\n'
                + QCoreApplication::applicationName().toUtf8() + '\n')
            << "a process, a host and the program, nothing else";
        const QByteArray before = manifest();

        EXPECT_EQ(openAndSaveAsOpener(c.nfs),
            projectInUseMessage(holder->processID(), QSysInfo::machineHostName()).toStdString());
        EXPECT_EQ(manifest(), before) << "the refused open wrote nothing";

        holder->killHard();
        EXPECT_EQ(openAndSaveAsOpener(c.nfs), "locked, saved");
        QFile::remove(lockFileOf(folder));
    }
}

// A shared folder with the sticky bit (as /tmp has): nobody may remove another account's file. A
// killed holder's lock file stays; on a local disk it is locked where it is, on NFS it can be
// neither locked nor replaced, and the project opens read-only saying so, never with the system's
// "Bad file descriptor".
TEST_F(ProjectLockAccountsTest, ALockFileThatCanNeitherBeLockedNorReplacedOpensTheProjectReadOnly)
{
    setFolderMode(01777);
    // The project is the opener's: in such a folder only its owner may replace its manifest.
    ASSERT_EQ(::chown(QFile::encodeName(folder + "/project.json").constData(), openerAccount->user,
                  openerAccount->group), 0);
    for (const bool nfs : {false, true}) {
        SCOPED_TRACE(nfs ? "NFS" : "a local disk");
        auto holder = startHolder(folder, {.account = QStringLiteral("nobody"), .nfs = nfs});
        ASSERT_EQ(holder->report(), QStringLiteral("held"));
        holder->killHard();
        const QByteArray leftover = contentsOf(lockFileOf(folder));
        const QByteArray before = manifest();
        if (nfs) {
            EXPECT_EQ(openAndSaveAsOpener(true),
                std::string("opened without a lock, ") + kReadOnlyLockFileNotice + ", " + kReadOnlyLockFileRefusal);
            EXPECT_EQ(manifest(), before);
        } else {
            EXPECT_EQ(openAndSaveAsOpener(false), "locked, saved");
        }
        EXPECT_EQ(contentsOf(lockFileOf(folder)), leftover) << "another account's file is left as it was";
        ASSERT_TRUE(QFile::remove(lockFileOf(folder)));
    }
}

// Two openers replacing one stale lock file on NFS at the same time: the one whose file the other
// replaced while it was asking whether anyone held it tries again, and is told who holds the project
// now, rather than opening it read-only as though the file could be neither locked nor replaced.
TEST_F(ProjectLockAccountsTest, AnOpenerWhoseStaleLockFileAnotherReplacedMeanwhileTriesAgain)
{
    setFolderMode(0777);
    auto holder = startHolder(folder, {.account = QStringLiteral("nobody"), .nfs = true});
    ASSERT_EQ(holder->report(), QStringLiteral("held"));
    holder->killHard();
    const test::ChildOutcome child = test::runInChild([&](int out) {
        const test::NfsLocking locking;
        std::string outcome = "no second account";
        if (test::actAs(*openerAccount)) {
            // The other opener: the same account, forked before this one opens anything.
            const test::LiveChild other([&](int report, int in) {
                if (!test::LiveChild::awaitParent(in))
                    ::_exit(0);
                std::optional<CaptureDocument> held;
                const std::string refusal = openOutcome(folder, &held);
                const std::string said = refusal.empty() && held->writer->holdsLock() ? "held" : "none";
                test::reportAndAwaitKill(report, said.data(), said.size());
            });
            std::string otherSaid;
            int opened = 0;
            const testing::LockSteps steps([&](const std::string& step) {
                // This opener has the stale file open and is about to ask about it: the other
                // replaces it now.
                if (step == "opened" && ++opened == 1) {
                    other.tell();
                    otherSaid = other.awaitReport(4);
                }
            });
            outcome = openAndSaveOutcome(folder);
            outcome = otherSaid + "|" + std::to_string(other.processID()) + "|" + outcome;
        }
        test::reportToParent(out, outcome.data(), outcome.size());
    });
    ASSERT_TRUE(child.exitedWith(0));
    const QStringList parts = QString::fromStdString(child.report).split(QLatin1Char('|'));
    ASSERT_EQ(parts.size(), 3) << child.report;
    EXPECT_EQ(parts[0], QStringLiteral("held"));
    EXPECT_EQ(parts[2], projectInUseMessage(parts[1].toLongLong(), QSysInfo::machineHostName()));
}

// Read-only is what this account may do in the folder, whatever lock file is there: one a killed
// holder of another account left, or one a live holder has, changes nothing.
TEST_F(ProjectLockAccountsTest, AFolderThisAccountMayNotCreateFilesInOpensReadOnlyWhateverLockFileIsThere)
{
    // The folder is root's and closed to others; root's helper is the other account here.
    setFolderMode(0755);
    const std::string readOnly
        = std::string("opened without a lock, ") + kReadOnlyFolderNotice + ", " + kReadOnlyFolderRefusal;
    const QByteArray before = manifest();
    for (const bool nfs : {false, true}) {
        SCOPED_TRACE(nfs ? "NFS" : "a local disk");
        EXPECT_EQ(openAndSaveAsOpener(nfs), readOnly) << "no lock file";
        {
            auto holder = startHolder(folder, {.nfs = nfs});
            ASSERT_EQ(holder->report(), QStringLiteral("held"));
            EXPECT_EQ(openAndSaveAsOpener(nfs), readOnly) << "a live holder's lock file";
            holder->killHard();
        }
        ASSERT_TRUE(QFileInfo::exists(lockFileOf(folder)));
        EXPECT_EQ(openAndSaveAsOpener(nfs), readOnly) << "a killed holder's lock file";
        EXPECT_EQ(manifest(), before);
        ASSERT_TRUE(QFile::remove(lockFileOf(folder)));
    }
}

// A folder on the way that this account may enter but not list hides how the drive spells the
// project's path; on a disk of the kernel's own the spelling changes no inode, so a killed holder's
// lock file is taken over as anywhere else, and goes when its new holder lets go.
TEST_F(ProjectLockAccountsTest, AKilledHoldersLockFileBelowAFolderThatMayNotBeListedIsTakenOver)
{
    setFolderMode(0777);
    ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0711), 0);
    auto holder = startHolder(folder, {.account = QStringLiteral("nobody")});
    ASSERT_EQ(holder->report(), QStringLiteral("held"));
    holder->killHard();
    ASSERT_TRUE(QFileInfo::exists(lockFileOf(folder)));
    EXPECT_EQ(openAndSaveAsOpener(false), "locked, saved");
    EXPECT_FALSE(QFileInfo::exists(lockFileOf(folder))) << "the new holder removed its own lock file";
}

} // namespace
} // namespace quorvel
