// The project lock judged from outside: real second processes, real SIGKILLs, FIFOs, links, hard
// links, another account and read-only mounts.

#include "capture/model/capture_document.h"
#include "capture/model/capture_error.h"
#include "capture/model/capture_project_writer.h"
#include "capture_fixtures.h"
#include "project_lock_helpers.h"
#include "platform/file_ops.h"
#include "support/blocking_guard.h"
#include "support/file_system_limits.h"
#include "support/forked_child.h"
#include "support/second_process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {
namespace {

using test::SecondProcess;

const char* const kLockHolder = "CaptureProjectLockHolder.DISABLED_OpensWithText";
const QString kHeldFolder = QStringLiteral("QUORVEL_LOCK_FOLDER");
const QString kHeldText = QStringLiteral("QUORVEL_LOCK_TEXT"); // hex; unset: the text the writer wrote

// The helper process: opens the project as any Quorvel would, then leaves in its lock file the text a
// crash during its write could leave, and holds on until the test closes its input or kills it.
TEST(CaptureProjectLockHolder, DISABLED_OpensWithText)
{
    const QString folder = qEnvironmentVariable("QUORVEL_LOCK_FOLDER");
    std::optional<CaptureDocument> held;
    const std::string refusal = testing::openOutcome(folder, &held);
    if (held && qEnvironmentVariableIsSet("QUORVEL_LOCK_TEXT")) {
        QFile lock(folder + QLatin1Char('/') + QLatin1String(kCaptureProjectLockName));
        ASSERT_TRUE(lock.open(QIODevice::ReadWrite | QIODevice::Truncate));
        lock.write(QByteArray::fromHex(qgetenv("QUORVEL_LOCK_TEXT")));
        lock.flush();
    }
    test::secondProcessReport(refusal.empty() ? QStringLiteral("held") : QString::fromStdString(refusal));
    test::waitForParent();
}

class CaptureProjectLockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        folder = makeProject(QStringLiteral("Project.mwquorvel"));
    }
    QString makeProject(const QString& name) const
    {
        const QString made = root.filePath(name);
        EXPECT_TRUE(QDir().mkpath(made + "/Masters"));
        CaptureDocument{testing::validProject(), made}.save();
        return made;
    }
    QString lockFile() const { return folder + QLatin1Char('/') + QLatin1String(kCaptureProjectLockName); }
    QByteArray manifest() const { return testing::contentsOf(folder + "/project.json"); }
    std::unique_ptr<SecondProcess> holder(const std::optional<QByteArray>& text) const
    {
        std::map<QString, QString> values{{kHeldFolder, folder}};
        if (text)
            values[kHeldText] = QString::fromLatin1(text->toHex());
        return std::make_unique<SecondProcess>(kLockHolder, values);
    }

    QTemporaryDir root;
    QString folder;
};

TEST_F(CaptureProjectLockTest, ALockFileThatIsNoPlainFileIsRefusedAtOnceNamingIt)
{
    const QString fifo = root.filePath("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    ASSERT_TRUE(QFile(root.filePath("elsewhere")).open(QIODevice::WriteOnly));
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    const std::vector<Case> cases{
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(lockFile()).constData(), 0644), 0); }},
        {"a link to a FIFO", [&] { ASSERT_TRUE(QFile::link(fifo, lockFile())); }},
        {"a link to a file elsewhere", [&] { ASSERT_TRUE(QFile::link(root.filePath("elsewhere"), lockFile())); }},
        {"a link to nothing", [&] { ASSERT_TRUE(QFile::link(root.filePath("nothing"), lockFile())); }},
        {"a folder", [&] { ASSERT_TRUE(QDir().mkdir(lockFile())); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        struct stat before {};
        ASSERT_EQ(::lstat(QFile::encodeName(lockFile()).constData(), &before), 0);
        std::string refusal;
        EXPECT_TRUE(test::returnsWithoutBlocking(lockFile(), [&] { refusal = testing::openOutcome(folder); }));
        EXPECT_EQ(refusal, notALockFileMessage(lockFile()));
        struct stat after {};
        ASSERT_EQ(::lstat(QFile::encodeName(lockFile()).constData(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "what the user put there stays";
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_TRUE(QFile::remove(lockFile()) || QDir().rmdir(lockFile()));
        EXPECT_EQ(testing::openOutcome(folder), "") << "once it is gone the project opens";
    }
}

// Whatever the lock file says, only a live holder keeps the project closed, however old its file is;
// the refusal names the process that holds the lock, never one its file names that is gone (a
// killed holder's text under a live holder, as while the live one replaces the file the killed one
// left) or one elsewhere.
TEST_F(CaptureProjectLockTest, OnlyALiveHolderKeepsTheProjectClosedWhateverItsLockFileSays)
{
    const QString host = QSysInfo::machineHostName();
    const QByteArray elsewhere = "4242\nanother-machine\nQuorvel\n";
    struct Case {
        const char* name;
        std::optional<QByteArray> text; // none: as the holder wrote it
        bool killed;
        bool hourOld = false;
    };
    // A process that is gone: reaped before the holders start, whose numbers come after it.
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const QByteArray goneText = QByteArray::number(qint64(gone)) + '\n' + host.toUtf8() + "\nQuorvel\n";
    const std::vector<Case> cases{
        {"empty, holder killed", QByteArray(), true},
        {"torn, holder killed", "31", true},
        {"garbage, holder killed", QByteArray("\xff\xfe\0\x01zz\n\n", 8), true},
        {"process 0, holder killed", "0\n" + host.toUtf8() + "\nQuorvel\n", true},
        {"negative process, holder killed", "-12\n" + host.toUtf8() + "\nQuorvel\n", true},
        {"another machine, holder killed", elsewhere, true},
        {"its own text, holder killed", std::nullopt, true},
        {"empty, holder alive", QByteArray(), false},
        {"process 0, holder alive", "0\n\n", false},
        {"garbage, holder alive", "\x01\x02\x03", false},
        {"another machine, holder alive", elsewhere, false},
        {"a process that is gone, holder alive", goneText, false},
        {"its own text, an hour old, holder alive", std::nullopt, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto other = holder(c.text);
        ASSERT_EQ(other->report(), QStringLiteral("held"));
        if (c.hourOld) {
            const QDateTime anHourAgo = QDateTime::currentDateTimeUtc().addSecs(-3600);
            QFile lock(lockFile());
            ASSERT_TRUE(lock.open(QIODevice::ReadWrite));
            ASSERT_TRUE(lock.setFileTime(anHourAgo, QFileDevice::FileModificationTime));
        }
        if (c.killed)
            other->killHard();
        const QByteArray before = manifest();
        std::optional<CaptureDocument> opened;
        const std::string refusal = testing::openOutcome(folder, &opened);
        if (c.killed) {
            EXPECT_EQ(refusal, "");
            ASSERT_TRUE(opened);
            EXPECT_TRUE(opened->writer->holdsLock());
            EXPECT_TRUE(testing::contentsOf(lockFile()).startsWith(QByteArray::number(qint64(::getpid())) + '\n' + host.toUtf8()))
                << "the lock names its new holder";
            opened->project.title = QStringLiteral("Saved after the take-over");
            EXPECT_NO_THROW(opened->save());
        } else {
            EXPECT_EQ(refusal, projectInUseMessage(other->processID(), host).toStdString());
            EXPECT_EQ(manifest(), before) << "the refused open wrote nothing";
            EXPECT_TRUE(other->finish());
        }
    }
}

TEST_F(CaptureProjectLockTest, AnotherSpellingOfAnOpenProjectsPathIsTheSameWriter)
{
    ASSERT_TRUE(QDir().mkdir(root.filePath("sub")));
    ASSERT_TRUE(QFile::link(folder, root.filePath("link")));
    std::optional<CaptureDocument> first;
    ASSERT_EQ(testing::openOutcome(folder, &first), "");
    for (const QString& spelling : {root.filePath("link"), root.filePath("sub/../Project.mwquorvel"), folder + "/",
             folder + "/.", root.filePath("link/")}) {
        SCOPED_TRACE(spelling.toStdString());
        std::optional<CaptureDocument> again;
        ASSERT_EQ(testing::openOutcome(spelling, &again), "");
        EXPECT_EQ(again->writer, first->writer);
        again->project.title = spelling;
        EXPECT_NO_THROW(again->save());
    }
    SecondProcess other(kLockHolder, {{kHeldFolder, root.filePath("link")}});
    EXPECT_EQ(other.report(), projectInUseMessage(::getpid(), QSysInfo::machineHostName()));
}

// A project is the folder on disk, not the path or what this process remembers: a renamed one is the
// same project in its new place, a copy is another, and a fresh folder at the old path is none.
TEST_F(CaptureProjectLockTest, AMovedOrCopiedOpenProjectIsJudgedByWhatIsOnDisk)
{
    std::optional<CaptureDocument> original;
    ASSERT_EQ(testing::openOutcome(folder, &original), "");
    const QString moved = root.filePath("Moved.mwquorvel");
    ASSERT_TRUE(QDir().rename(folder, moved));
    std::optional<CaptureDocument> atNewPlace;
    ASSERT_EQ(testing::openOutcome(moved, &atNewPlace), "");
    EXPECT_EQ(atNewPlace->writer, original->writer);
    atNewPlace->project.title = QStringLiteral("Saved in its new place");
    EXPECT_NO_THROW(atNewPlace->save());

    ASSERT_TRUE(QDir().mkdir(folder));
    original->project.title = QStringLiteral("Saved to the old path");
    try {
        original->save();
        ADD_FAILURE() << "a save into a stray folder was reported as done";
    } catch (const CaptureError& error) {
        EXPECT_EQ(error.message(), projectFolderMovedMessage(folder));
    }
    EXPECT_TRUE(QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));

    const QString copy = root.filePath("Copy.mwquorvel");
    ASSERT_EQ(QProcess::execute("cp", {"-a", moved, copy}), 0);
    ASSERT_TRUE(QFileInfo::exists(copy + QLatin1Char('/') + QLatin1String(kCaptureProjectLockName)));
    std::optional<CaptureDocument> copied;
    ASSERT_EQ(testing::openOutcome(copy, &copied), "");
    EXPECT_NE(copied->writer, original->writer);
    EXPECT_TRUE(copied->writer->holdsLock());
    EXPECT_NO_THROW(copied->save());
}

// A lock file someone removed lets a second process in: the first saves nothing more, and opening
// the project again takes the lock afresh.
TEST_F(CaptureProjectLockTest, ALockFileRemovedUnderAnOpenProjectStopsItsSaves)
{
    std::optional<CaptureDocument> document;
    ASSERT_EQ(testing::openOutcome(folder, &document), "");
    ASSERT_TRUE(QFile::remove(lockFile()));
    const QByteArray before = manifest();
    document->project.title = QStringLiteral("Saved without the lock");
    try {
        document->save();
        ADD_FAILURE() << "saved without the lock";
    } catch (const CaptureError& error) {
        EXPECT_EQ(error.message(), projectLockLostMessage(lockFile()));
    }
    EXPECT_EQ(manifest(), before);

    std::optional<CaptureDocument> reopened;
    ASSERT_EQ(testing::openOutcome(folder, &reopened), "");
    EXPECT_NE(reopened->writer, document->writer);
    EXPECT_TRUE(QFileInfo::exists(lockFile()));
    reopened->project.title = QStringLiteral("Saved after reopening");
    EXPECT_NO_THROW(reopened->save());
    document.reset();
    EXPECT_TRUE(QFileInfo::exists(lockFile())) << "the stale writer leaves the new lock alone";
}

TEST_F(CaptureProjectLockTest, OpeningAFileThatIsNoFolderSaysItIsNoProject)
{
    const QString picture = root.filePath("scan.jpg");
    QFile file(picture);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("\xff\xd8\xff\xe0") == 4);
    file.close();
    EXPECT_EQ(testing::openOutcome(picture), notAProjectMessage(picture));
    EXPECT_EQ(testing::contentsOf(picture), QByteArray("\xff\xd8\xff\xe0"));
}

// Read-only media (a real read-only bind mount in a child's own mount namespace): a project opens
// without a lock and read-only, also a copy taken while another process had it open, whose lock file
// names a live process; its saves are refused in words, not with the system's text.
TEST_F(CaptureProjectLockTest, AProjectWhereNoFileCanBeCreatedOpensWithoutALock)
{
    const QString copy = root.filePath("Snapshot.mwquorvel");
    {
        auto other = holder(std::nullopt);
        ASSERT_EQ(other->report(), QStringLiteral("held"));
        ASSERT_EQ(QProcess::execute("cp", {"-a", folder, copy}), 0);
        EXPECT_TRUE(other->finish());
    }
    ASSERT_FALSE(testing::contentsOf(copy + QLatin1Char('/') + QLatin1String(kCaptureProjectLockName)).isEmpty());
    for (const QString& project : {folder, copy}) {
        SCOPED_TRACE(project.toStdString());
        const QByteArray before = testing::contentsOf(project + "/project.json");
        const test::ChildOutcome child = test::runInChild([&](int out) {
            std::string report;
            const QByteArray path = QFile::encodeName(project);
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                || ::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) != 0
                || ::mount(nullptr, path.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
                report = "SKIP no read-only mount in a mount namespace";
            } else {
                report = testing::openAndSaveOutcome(project);
            }
            test::reportToParent(out, report.data(), report.size());
        });
        ASSERT_TRUE(child.started);
        ASSERT_TRUE(child.exitedWith(0));
        if (child.report.rfind("SKIP", 0) == 0)
            GTEST_SKIP() << child.report;
        EXPECT_EQ(child.report,
            std::string("opened without a lock, ") + kReadOnlyDiskNotice + ", " + kReadOnlyDiskRefusal);
        EXPECT_EQ(testing::contentsOf(project + "/project.json"), before);
    }
}

// A hard link by the lock file's name (cp -al, rsync --link-dest) is another name of someone's file:
// nobody holds it, so the name goes and a new lock file takes its place; the other name keeps its
// text, whether or not a holder lives.
TEST_F(CaptureProjectLockTest, AHardLinkedLockFileLosesItsNameAndItsOtherNameKeepsItsText)
{
    const QString notes = root.filePath("notes.txt");
    const QByteArray words = "my own words\n";
    {
        QFile file(notes);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(words) == words.size());
    }
    ASSERT_EQ(::link(QFile::encodeName(notes).constData(), QFile::encodeName(lockFile()).constData()), 0);
    {
        std::optional<CaptureDocument> opened;
        EXPECT_EQ(testing::openOutcome(folder, &opened), "");
        ASSERT_TRUE(opened);
        EXPECT_TRUE(opened->writer->holdsLock());
        EXPECT_NO_THROW(opened->save());
    }
    EXPECT_EQ(testing::contentsOf(notes), words);

    // A backup made with hard links while a project was open: the copy's lock file is the original's,
    // and its holder holds it under both names.
    auto other = holder(std::nullopt);
    ASSERT_EQ(other->report(), QStringLiteral("held"));
    const QByteArray holderText = testing::contentsOf(lockFile());
    const QString backup = root.filePath("Backup.mwquorvel");
    ASSERT_EQ(QProcess::execute("cp", {"-al", folder, backup}), 0);
    const QString backupLock = backup + QLatin1Char('/') + QLatin1String(kCaptureProjectLockName);
    EXPECT_EQ(testing::openOutcome(backup), projectInUseMessage(other->processID(), QSysInfo::machineHostName()).toStdString());
    EXPECT_EQ(testing::contentsOf(lockFile()), holderText);
    EXPECT_TRUE(other->finish());

    EXPECT_EQ(testing::openOutcome(backup), "") << "once its holder let go the backup opens";
}

// flock needs no write permission: a lock file this account may not write (another account's in a
// shared folder, one made read-only or immutable) still keeps a second writer out, and is taken once
// its holder is gone. Judged by an account file permissions apply to (root passes every check) and,
// for the immutable file, by this one.
TEST_F(CaptureProjectLockTest, ALockFileThisAccountMayNotWriteStillKeepsASecondWriterOut)
{
    // A folder every account may write to, as a household's or a NAS's shared folder is.
    ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    bool switched = true;
    // What opening and saving gave in a process of another account.
    const auto asAnotherAccount = [&]() -> std::string {
        const test::ChildOutcome child = test::runInChild([&](int out) {
            std::string report = "SKIP";
            // A temporary folder inside one closed to other accounts can't be judged this way.
            if (test::actAsUnprivilegedAccount()
                && ::access(QFile::encodeName(folder + "/project.json").constData(), R_OK) == 0)
                report = testing::openAndSaveOutcome(folder);
            test::reportToParent(out, report.data(), report.size());
        });
        EXPECT_TRUE(child.exitedWith(0));
        switched = child.report != "SKIP";
        return child.report;
    };
    const auto here = [&] { return testing::openAndSaveOutcome(folder); };
    struct Case {
        const char* name;
        mode_t mode;
        bool immutable;
        std::function<std::string()> open;
    };
    const std::vector<Case> cases{
        {"another account, the holder's own lock file", 0644, false, asAnotherAccount},
        {"another account, a lock file made read-only", 0444, false, asAnotherAccount},
        {"this account, a lock file made immutable", 0644, true, here},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        switched = true;
        auto other = holder(std::nullopt);
        ASSERT_EQ(other->report(), QStringLiteral("held"));
        ASSERT_EQ(::chmod(QFile::encodeName(lockFile()).constData(), c.mode), 0);
        const QByteArray before = manifest();
        {
            std::optional<test::ImmutableFlag> flag;
            if (c.immutable) {
                flag.emplace(QFile::encodeName(lockFile()).constData());
                if (!flag->applied()) {
                    EXPECT_TRUE(other->finish());
                    continue; // a file system without the flag
                }
            }
            const std::string refusal = c.open();
            if (!switched) {
                EXPECT_TRUE(other->finish());
                continue; // no account to switch to
            }
            EXPECT_EQ(refusal, projectInUseMessage(other->processID(), QSysInfo::machineHostName()).toStdString());
            EXPECT_EQ(manifest(), before) << "the refused open wrote nothing";

            // The holder is gone; its lock file stays behind as it was.
            other->killHard();
            EXPECT_EQ(c.open(), "locked, saved");
        }
        QFile::remove(lockFile());
    }
}

} // namespace
} // namespace quorvel
