// One project reached by two spellings on a drive that folds letter case: exFAT through FUSE on a
// loop device, where each spelling of a name even gets its own inode number, so a lock taken through
// one spelling is no lock for the other.

#include "capture/media/project_recovery.h"
#include "capture/model/capture_document.h"
#include "capture/model/capture_project_writer.h"
#include "capture_fixtures.h"
#include "project_lock_helpers.h"
#include "support/exfat_mount.h"
#include "support/file_system_limits.h"
#include "support/forked_child.h"

#include <QDir>
#include <QSysInfo>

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

class ProjectLockSpellingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!drive.mounted())
            GTEST_SKIP() << drive.skipReason();
        folder = drive.filePath(QStringLiteral("Records/caseproj"));
        ASSERT_TRUE(QDir().mkpath(folder + "/Masters"));
        CaptureDocument{testing::validProject(), folder}.save();
        struct stat stored {};
        struct stat other {};
        ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &stored), 0);
        ASSERT_EQ(::stat(QFile::encodeName(drive.filePath(QStringLiteral("Records/CASEPROJ"))).constData(), &other), 0);
        ASSERT_NE(stored.st_ino, other.st_ino) << "the drive gives each spelling its own inode";
    }
    QByteArray manifest() const { return contentsOf(folder + "/project.json"); }

    test::ExfatMount drive;
    QString folder;
};

const QStringList kOtherSpellings{QStringLiteral("Records/CASEPROJ"), QStringLiteral("records/CaseProj"),
    QStringLiteral("RECORDS/caseproj/")};

// Another process holds the project under the spelling the drive stores: every other spelling is
// refused naming it, its lock file stays as it was, and the drive keeps answering; once it lets go
// (saving first, which a lost claim would refuse) another spelling opens the project.
TEST_F(ProjectLockSpellingTest, AnotherSpellingOfAProjectHeldElsewhereIsRefused)
{
    auto holder = startHolder(folder, {.saveAtEnd = true});
    ASSERT_EQ(holder->report(), QStringLiteral("held"));
    struct stat lockBefore {};
    ASSERT_EQ(::stat(QFile::encodeName(lockFileOf(folder)).constData(), &lockBefore), 0);
    const QByteArray holderText = contentsOf(lockFileOf(folder));
    const QByteArray before = manifest();
    for (const QString& spelling : kOtherSpellings) {
        SCOPED_TRACE(spelling.toStdString());
        EXPECT_EQ(openAndSaveOutcome(drive.filePath(spelling)),
            projectInUseMessage(holder->processID(), QSysInfo::machineHostName()).toStdString());
        ASSERT_TRUE(drive.answers()) << "the drive is still there";
        struct stat lockAfter {};
        ASSERT_EQ(::stat(QFile::encodeName(lockFileOf(folder)).constData(), &lockAfter), 0);
        EXPECT_EQ(lockAfter.st_ino, lockBefore.st_ino) << "the holder's lock file stays";
        EXPECT_EQ(contentsOf(lockFileOf(folder)), holderText);
        EXPECT_EQ(manifest(), before);
    }
    EXPECT_TRUE(holder->finish()) << "the holder kept its claim";
    EXPECT_EQ(openAndSaveOutcome(drive.filePath(kOtherSpellings.front())), "locked, saved");
    EXPECT_TRUE(drive.answers());
}

// A holder killed under one spelling leaves its lock file: another spelling takes the project over.
TEST_F(ProjectLockSpellingTest, AnotherSpellingTakesOverFromAKilledHolder)
{
    auto holder = startHolder(folder);
    ASSERT_EQ(holder->report(), QStringLiteral("held"));
    holder->killHard();
    ASSERT_TRUE(QFileInfo::exists(lockFileOf(folder)));
    EXPECT_EQ(openAndSaveOutcome(drive.filePath(kOtherSpellings.front())), "locked, saved");
    EXPECT_TRUE(drive.answers());
}

// In one process every spelling is the same project: one writer, whose saves pass under any of them,
// and which keeps another process out under any of them.
TEST_F(ProjectLockSpellingTest, EverySpellingInOneProcessSharesOneWriter)
{
    std::optional<CaptureDocument> first;
    ASSERT_EQ(openOutcome(folder, &first), "");
    for (const QString& spelling : kOtherSpellings) {
        SCOPED_TRACE(spelling.toStdString());
        std::optional<CaptureDocument> again;
        ASSERT_EQ(openOutcome(drive.filePath(spelling), &again), "");
        EXPECT_EQ(again->writer, first->writer);
        again->project.title = spelling;
        EXPECT_NO_THROW(again->save());
    }
    auto other = startHolder(drive.filePath(kOtherSpellings.back()));
    EXPECT_EQ(other->report(), projectInUseMessage(::getpid(), QSysInfo::machineHostName()));
    EXPECT_TRUE(drive.answers());
}

// Beside the held project lies a sibling that differs from it only in Unicode normalisation (a copy
// from a Mac, in NFD) or by a Kelvin sign in place of its K, at the project's own name or at a folder
// on the way. Another letter-case spelling of the held project still reaches it alone: it is refused
// naming the holder, takes no lock of its own, cleans up nothing (a replacement the holder has in
// flight stays), and the drive keeps answering; the holder keeps its claim.
TEST(ProjectLockSiblingSpellings, ASiblingInAnotherNormalisationOrWithAKelvinSignChangesNothingOfWhoHoldsTheProject)
{
    test::ExfatMount drive(32);
    if (!drive.mounted())
        GTEST_SKIP() << drive.skipReason();
    const struct {
        const char* name;
        QString held;
        QString sibling;
        QString spelling;
    } cases[] = {
        {"NFC beside NFD", QStringLiteral("1/Caf\u00e9 Sessions"), QStringLiteral("1/Cafe\u0301 Sessions"),
            QStringLiteral("1/CAF\u00c9 SESSIONS")},
        {"K beside a Kelvin sign", QStringLiteral("2/kelvin takes"), QStringLiteral("2/\u212aelvin takes"),
            QStringLiteral("2/KELVIN TAKES")},
        {"NFC beside NFD on the way", QStringLiteral("3/Caf\u00e9 Sessions/Album"),
            QStringLiteral("3/Cafe\u0301 Sessions/Album"), QStringLiteral("3/CAF\u00c9 SESSIONS/album")},
        {"K beside a Kelvin sign on the way", QStringLiteral("4/kelvin takes/Album"),
            QStringLiteral("4/\u212aelvin takes/Album"), QStringLiteral("4/KELVIN TAKES/ALBUM")},
    };
    const QString inFlight = QStringLiteral("/Masters/Record 1 - Side A - Corrected - 0A1B2C3D-0000-4000-8000-000000000001.caf");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString held = drive.filePath(c.held);
        for (const QString& folder : {held, drive.filePath(c.sibling)}) {
            ASSERT_TRUE(QDir().mkpath(folder + "/Masters"));
            CaptureDocument{testing::validProject(), folder}.save();
        }
        auto holder = startHolder(held, {.saveAtEnd = true});
        ASSERT_EQ(holder->report(), QStringLiteral("held"));
        // The holder's replacement under way: its copy is there, its manifest does not name it yet.
        ASSERT_TRUE(QFile(held + inFlight).open(QIODevice::WriteOnly));
        struct stat lockBefore {};
        ASSERT_EQ(::stat(QFile::encodeName(lockFileOf(held)).constData(), &lockBefore), 0);
        const QByteArray before = contentsOf(held + "/project.json");

        std::optional<CaptureDocument> opened;
        EXPECT_EQ(openOutcome(drive.filePath(c.spelling), &opened),
            projectInUseMessage(holder->processID(), QSysInfo::machineHostName()).toStdString());
        if (opened) {
            // As the window would go on with a project it opened.
            recoverInterruptedProject(*opened);
            EXPECT_ANY_THROW(opened->save());
            opened.reset();
        }
        ASSERT_TRUE(drive.answers()) << "the drive is still there";
        EXPECT_TRUE(QFileInfo::exists(held + inFlight)) << "the holder's replacement stays";
        struct stat lockAfter {};
        ASSERT_EQ(::stat(QFile::encodeName(lockFileOf(held)).constData(), &lockAfter), 0);
        EXPECT_EQ(lockAfter.st_ino, lockBefore.st_ino) << "the holder's lock file stays";
        EXPECT_EQ(contentsOf(held + "/project.json"), before);
        EXPECT_TRUE(holder->finish()) << "the holder kept its claim";
        EXPECT_EQ(openAndSaveOutcome(drive.filePath(c.sibling)), "locked, saved") << "the sibling is a project of its own";
    }
}

// Where a folder on the way may not be listed, the drive's own spelling can't be told, and a process
// holding the project through another spelling would not show in its lock: the project opens
// read-only, saying which folder, takes no lock of its own and leaves the lock file a killed holder
// left as it is. Judged by an account that may enter and write in the drive's folders but not list
// them.
TEST(ProjectLockUnlistedSpelling, AProjectReachedByASpellingThatCantBeConfirmedOpensReadOnly)
{
    test::ExfatMount drive(16, QStringLiteral("dmask=0064"));
    if (!drive.mounted())
        GTEST_SKIP() << drive.skipReason();
    ASSERT_EQ(::chmod(QFile::encodeName(QFileInfo(drive.path()).path()).constData(), 0755), 0);
    const QString folder = drive.filePath(QStringLiteral("Records/caseproj"));
    ASSERT_TRUE(QDir().mkpath(folder + "/Masters"));
    CaptureDocument{testing::validProject(), folder}.save();
    auto holder = startHolder(folder);
    ASSERT_EQ(holder->report(), QStringLiteral("held"));
    holder->killHard();
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(lockFileOf(folder)).constData(), &before), 0);
    const QByteArray leftover = contentsOf(lockFileOf(folder));
    const QByteArray manifest = contentsOf(folder + "/project.json");

    const test::ChildOutcome child = test::runInChild([&](int out) {
        std::string outcome = "SKIP no account to switch to";
        if (test::actAsUnprivilegedAccount() && ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0)
            outcome = openAndSaveOutcome(folder);
        test::reportToParent(out, outcome.data(), outcome.size());
    });
    ASSERT_TRUE(child.exitedWith(0));
    if (child.report.rfind("SKIP", 0) == 0)
        GTEST_SKIP() << child.report;
    const std::string doubt = "Quorvel may not list the folder \u201c" + drive.path().toStdString()
        + "\u201d, so it can't tell how its drive spells \u201cRecords\u201d";
    EXPECT_EQ(child.report, "opened without a lock, " + doubt + ", and the project opens read-only., Nothing was changed: "
            + doubt + ", and the project is open read-only.");
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(lockFileOf(folder)).constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the lock file stays";
    EXPECT_EQ(contentsOf(lockFileOf(folder)), leftover);
    EXPECT_EQ(contentsOf(folder + "/project.json"), manifest);
    EXPECT_TRUE(drive.answers());
}

} // namespace
} // namespace quorvel
