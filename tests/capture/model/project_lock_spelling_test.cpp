// One project reached by two spellings on a drive that folds letter case: exFAT through FUSE on a
// loop device, where each spelling of a name even gets its own inode number, so a lock taken through
// one spelling is no lock for the other.

#include "capture/media/project_recovery.h"
#include "capture/model/capture_document.h"
#include "capture/model/capture_project_writer.h"
#include "capture_fixtures.h"
#include "project_lock_helpers.h"
#include "support/bind_mounts.h"
#include "support/exfat_mount.h"
#include "support/file_system_limits.h"
#include "support/forked_child.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <map>
#include <utility>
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
// on the way. Another letter-case spelling of the held project reaches it alone: beside the NFD copy
// it is refused naming the holder; beside the Kelvin sign, which lowercase makes a K and only the
// volume's own table tells apart, it opens read-only. Either way it takes no lock of its own, cleans
// up nothing (a replacement the holder has in flight stays), and the drive keeps answering; the
// holder keeps its claim.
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
        bool refused; // else open read-only
    } cases[] = {
        {"NFC beside NFD", QStringLiteral("1/Caf\u00e9 Sessions"), QStringLiteral("1/Cafe\u0301 Sessions"),
            QStringLiteral("1/CAF\u00c9 SESSIONS"), true},
        {"K beside a Kelvin sign", QStringLiteral("2/kelvin takes"), QStringLiteral("2/\u212aelvin takes"),
            QStringLiteral("2/KELVIN TAKES"), false},
        {"NFC beside NFD on the way", QStringLiteral("3/Caf\u00e9 Sessions/Album"),
            QStringLiteral("3/Cafe\u0301 Sessions/Album"), QStringLiteral("3/CAF\u00c9 SESSIONS/album"), true},
        {"K beside a Kelvin sign on the way", QStringLiteral("4/kelvin takes/Album"),
            QStringLiteral("4/\u212aelvin takes/Album"), QStringLiteral("4/KELVIN TAKES/ALBUM"), false},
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
            c.refused ? projectInUseMessage(holder->processID(), QSysInfo::machineHostName()).toStdString() : "");
        EXPECT_EQ(opened.has_value(), !c.refused);
        if (opened) {
            EXPECT_FALSE(opened->writer->holdsLock());
            EXPECT_FALSE(opened->writer->readOnlyNotice().isEmpty());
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

// Every file under a folder, by path, with its bytes.
std::map<QString, QByteArray> filesUnder(const QString& folder)
{
    std::map<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files[path] = contentsOf(path);
    }
    return files;
}

// Two projects side by side whose names the volume's own table tells apart, and a spelling of one
// that a common letter-case mapping makes equal to both: the drive reaches the first, which another
// process holds. The spelling opens read-only, saying why, and the project beside it, which the drive
// doesn't reach, keeps every file: its own replacement in flight and its manifest too. Both ways: a
// pair the volume folds and Unicode's uppercase leaves apart (alpha with ypogegrammeni), and a pair
// the uppercase folds and the volume leaves apart (a dotless i).
TEST(ProjectLockSiblingSpellings, ASpellingThatMayBeEitherOfTwoProjectsOpensReadOnlyAndChangesNeither)
{
    test::ExfatMount drive(32);
    if (!drive.mounted())
        GTEST_SKIP() << drive.skipReason();
    const struct {
        const char* name;
        QString reached;
        QString beside;
        QString spelling;
    } cases[] = {
        {"the volume folds, uppercase doesn't", QStringLiteral("1/\u1fbc-i"), QStringLiteral("1/\u1fb3-\u0131"),
            QStringLiteral("1/\u1fb3-i")},
        {"uppercase folds, the volume doesn't", QStringLiteral("2/i-x"), QStringLiteral("2/\u0131-x"), QStringLiteral("2/I-X")},
    };
    const QString inFlight = QStringLiteral("/Masters/Record 1 - Side A - Corrected - 0A1B2C3D-0000-4000-8000-000000000001.caf");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString reached = drive.filePath(c.reached);
        const QString beside = drive.filePath(c.beside);
        for (const QString& folder : {reached, beside}) {
            ASSERT_TRUE(QDir().mkpath(folder + "/Masters"));
            CaptureDocument{testing::validProject(), folder}.save();
        }
        ASSERT_TRUE(QFile(beside + inFlight).open(QIODevice::WriteOnly));
        auto holder = startHolder(reached, {.saveAtEnd = true});
        ASSERT_EQ(holder->report(), QStringLiteral("held"));
        const std::map<QString, QByteArray> before = filesUnder(beside);

        const std::string doubt = "The folder \u201c" + QDir(drive.filePath(c.spelling)).absolutePath().section('/', 0, -2).toStdString()
            + "\u201d holds more than one name that may be \u201c" + QFileInfo(c.spelling).fileName().toStdString()
            + "\u201d (they differ only in letter case or Unicode form), so Quorvel can't tell which one its drive means";
        std::optional<CaptureDocument> opened;
        ASSERT_EQ(openOutcome(drive.filePath(c.spelling), &opened), "");
        EXPECT_FALSE(opened->writer->holdsLock());
        EXPECT_EQ(opened->writer->readOnlyNotice().toStdString(), doubt + ", and the project opens read-only.");
        recoverInterruptedProject(*opened);
        opened->project.title = QStringLiteral("Not theirs");
        EXPECT_ANY_THROW(opened->save());
        opened.reset();

        EXPECT_EQ(filesUnder(beside), before) << "the project beside keeps every file";
        ASSERT_TRUE(drive.answers());
        EXPECT_TRUE(holder->finish()) << "the holder kept its claim";
    }
}

// The project's folder mounted at another place (mount --bind, as an fstab line or a sandbox makes
// one) through a spelling the drive doesn't store: a lock taken there would be no lock for the
// drive's own spelling, and a live lock file might be judged stale and removed. Opened through that
// mount the project is read-only, whoever came first, and never takes a lock of its own; a mount of
// the stored spelling is the project itself, refused while another process holds it. The drive keeps
// answering throughout.
TEST(ProjectLockMountedSpelling, AMountOfAnotherSpellingNeverMakesASecondHolder)
{
    test::ExfatMount drive;
    if (!drive.mounted())
        GTEST_SKIP() << drive.skipReason();
    const QString folder = drive.filePath(QStringLiteral("Records/album"));
    ASSERT_TRUE(QDir().mkpath(folder + "/Masters"));
    CaptureDocument{testing::validProject(), folder}.save();
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString other = home.filePath(QStringLiteral("album"));
    const QString stored = home.filePath(QStringLiteral("stored"));
    ASSERT_TRUE(QDir().mkdir(other) && QDir().mkdir(stored));
    test::BindMount otherMount(drive.filePath(QStringLiteral("RECORDS/ALBUM")), other);
    if (!otherMount.mounted())
        GTEST_SKIP() << otherMount.skipReason();
    test::BindMount storedMount(folder, stored);
    ASSERT_TRUE(storedMount.mounted()) << storedMount.skipReason();
    const std::string doubt = "The folder \u201c" + QDir(other).canonicalPath().toStdString()
        + "\u201d is mounted from \u201c/RECORDS/ALBUM\u201d on its drive, a spelling Quorvel can't confirm there";

    {
        SCOPED_TRACE("the mount first");
        std::optional<CaptureDocument> opened;
        ASSERT_EQ(openOutcome(other, &opened), "");
        EXPECT_FALSE(opened->writer->holdsLock());
        EXPECT_EQ(opened->writer->readOnlyNotice().toStdString(), doubt + ", and the project opens read-only.");
        auto holder = startHolder(folder, {.saveAtEnd = true});
        ASSERT_EQ(holder->report(), QStringLiteral("held"));
        recoverInterruptedProject(*opened);
        opened->project.title = QStringLiteral("Through the mount");
        EXPECT_ANY_THROW(opened->save());
        ASSERT_TRUE(drive.answers());
        EXPECT_TRUE(holder->finish()) << "the holder kept its claim";
    }
    {
        SCOPED_TRACE("the drive's spelling first");
        auto holder = startHolder(folder, {.saveAtEnd = true});
        ASSERT_EQ(holder->report(), QStringLiteral("held"));
        struct stat lockBefore {};
        ASSERT_EQ(::stat(QFile::encodeName(lockFileOf(folder)).constData(), &lockBefore), 0);
        EXPECT_EQ(openAndSaveOutcome(other), "opened without a lock, " + doubt + ", and the project opens read-only., "
                "Nothing was changed: t" + doubt.substr(1) + ", and the project is open read-only.");
        EXPECT_EQ(openAndSaveOutcome(stored), projectInUseMessage(holder->processID(), QSysInfo::machineHostName()).toStdString());
        ASSERT_TRUE(drive.answers());
        struct stat lockAfter {};
        ASSERT_EQ(::stat(QFile::encodeName(lockFileOf(folder)).constData(), &lockAfter), 0);
        EXPECT_EQ(lockAfter.st_ino, lockBefore.st_ino) << "the holder's lock file stays";
        EXPECT_TRUE(holder->finish()) << "the holder kept its claim";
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

// On a drive served through FUSE that keeps letter case (bindfs here, as sshfs and rclone), a folder
// on the way that this account may enter but not list is no doubt: the name as given is the drive's
// own, and the project opens for editing.
TEST(ProjectLockUnlistedSpelling, OnADriveThatKeepsLetterCaseAnUnlistedFolderOnTheWayOpensForEditing)
{
    QTemporaryDir source;
    ASSERT_TRUE(source.isValid());
    const QString project = QStringLiteral("Music/Album.mwquorvel");
    ASSERT_TRUE(QDir().mkpath(source.filePath(project + "/Masters")));
    CaptureDocument{testing::validProject(), source.filePath(project)}.save();
    for (const auto& [path, mode] : {std::pair{source.path(), 0755}, {source.filePath(QStringLiteral("Music")), 0711},
             {source.filePath(project), 0777}, {source.filePath(project + "/project.json"), 0666}})
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0) << path.toStdString();
    test::BindfsMount drive(source.path());
    if (!drive.mounted())
        GTEST_SKIP() << drive.skipReason();
    ASSERT_EQ(::chmod(QFile::encodeName(QFileInfo(drive.path()).path()).constData(), 0755), 0);

    const test::ChildOutcome child = test::runInChild([&](int out) {
        std::string outcome = "SKIP no account to switch to";
        if (test::actAsUnprivilegedAccount())
            outcome = openAndSaveOutcome(drive.filePath(project));
        test::reportToParent(out, outcome.data(), outcome.size());
    });
    ASSERT_TRUE(child.exitedWith(0));
    if (child.report.rfind("SKIP", 0) == 0)
        GTEST_SKIP() << child.report;
    EXPECT_EQ(child.report, "locked, saved");
}

} // namespace
} // namespace quorvel
