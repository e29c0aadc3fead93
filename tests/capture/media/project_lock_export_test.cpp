// Exporting and the project lock: an export publishes nothing for a project whose lock was taken
// from it, and a project on a full disk (a real full tmpfs in a child's own mount namespace) still
// opens and exports elsewhere, and its saves say the disk is full in words.

#include "capture/media/capture_export.h"
#include "capture/model/capture_error.h"
#include "capture/model/capture_fixtures.h"
#include "capture/model/capture_project_writer.h"
#include "export_flac_decoder.h"
#include "support/caf_fixtures.h"
#include "support/forked_child.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

namespace quorvel {
namespace {

// Tests how exporting and saving behave when the project lock is lost or can't be made. One test
// takes the lock file away between opening and exporting, and expects a refusal and an empty
// destination. The other runs in a child on a tiny disk that it fills, empties and fills again,
// noting the result of each step as a line of text; the parent compares the whole report and then
// looks at the exported files. The disk must be filled before the project is opened, or opening it
// would get the lock.
constexpr std::int64_t kLockedExportFrames = 4410;

// One side of one track, ready for export, written into `folder`.
void writeExportableProject(const QString& folder)
{
    // Failed assertions leave this helper but not its caller. The folder and its parents are made
    // here, so `folder` need not exist beforehand.
    ASSERT_TRUE(QDir().mkpath(folder + "/Masters"));
    CaptureProject p = testing::validProject();
    p.sides = {testing::sideOf(1, QStringLiteral("A"))};
    p.sides[0].master = testing::master16(QStringLiteral("Masters/A.caf"), kLockedExportFrames);
    // No artwork file is written, so the fixture's artwork path is dropped to keep the manifest
    // from naming a missing file.
    p.artworkPath.reset();
    exporttest::writeMaster((folder + "/Masters/A.caf").toStdString(), 44100, 16,
        test::cafTestSignal(std::size_t(kLockedExportFrames), 2, 16, 5));
    // The temporary document is gone at the end of this statement, so the caller opens the project
    // with no other document of it alive.
    CaptureDocument{p, folder}.save();
}

QStringList namesIn(const QString& folder)
{
    // Hidden entries are included so that an export's leftover work folder would show up too.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Returns the message of a refused export, or an empty string when it succeeded. Other kinds of
// exception pass through to the caller.
std::string exportRefusal(const CaptureDocument& document, const QString& destination)
{
    try {
        CaptureExport::exportProject(document, destination, std::nullopt, {}, CancellationToken());
        return {};
    } catch (const UserFacingError& error) {
        return error.message();
    }
}

TEST(ProjectLockExport, AnExportOfAProjectWhoseLockWasTakenPublishesNothing)
{
    struct Case {
        const char* name;
        std::function<void(const QString& lockFile)> meanwhile;
    };
    const std::vector<Case> cases{
        {"lock file removed", [](const QString& lockFile) { ASSERT_TRUE(QFile::remove(lockFile)); }},
        {"lock file replaced",
            [](const QString& lockFile) {
                // Puts a new file under the same name, so an export that merely looked for a file
                // at that path would not notice the loss.
                ASSERT_TRUE(QFile::remove(lockFile));
                QFile other(lockFile);
                ASSERT_TRUE(other.open(QIODevice::WriteOnly));
            }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        const QString folder = root.filePath("Project");
        writeExportableProject(folder);
        ASSERT_TRUE(QDir().mkdir(root.filePath("Exports")));
        const CaptureDocument document = CaptureDocument::open(folder);
        const QString lockFile = folder + QLatin1Char('/') + QLatin1String(kCaptureProjectLockName);
        // The document stays open across this step and still believes in the lock it took; the
        // export itself has to find out that it is gone.
        c.meanwhile(lockFile);
        EXPECT_EQ(exportRefusal(document, root.filePath("Exports")), projectLockLostMessage(lockFile));
        EXPECT_EQ(namesIn(root.filePath("Exports")), QStringList()) << "nothing published, nothing left";
    }
}

TEST(ProjectLockExport, AProjectOnAFullDiskOpensAndExportsElsewhere)
{
    QTemporaryDir root;
    const QString disk = root.filePath("disk");
    const QString exports = root.filePath("Exports");
    ASSERT_TRUE(QDir().mkpath(disk) && QDir().mkpath(exports));
    const QString folder = disk + "/Project";
    const test::ChildOutcome child = test::runInChild([&](int out) {
        const QByteArray mountPoint = QFile::encodeName(disk);
        // Making the mounts private first keeps the tmpfs from spreading to the parent's
        // namespace. `exports` lies outside the mount, so the parent can read what the child
        // exports there. Status 77 tells the parent to skip.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=256k,nr_inodes=32") != 0)
            ::_exit(77);
        QStringList lines;
        writeExportableProject(folder);
        // Fill every inode and then every block.
        int fillers = 0;
        // Each pass makes an empty file, using up one of the 32 inodes, until a new one can't be
        // created. `fillers` ends as the number made, with names from 0 to fillers - 1.
        while (QFile(disk + "/filler-" + QString::number(fillers)).open(QIODevice::WriteOnly))
            ++fillers;
        {
            // Reuses an existing filler because no inode is left for another file.
            QFile big(disk + "/filler-0");
            big.open(QIODevice::WriteOnly);
            const QByteArray block(4096, 'x');
            // QFile buffers writes, so a write may succeed on a full disk; the flush is what shows
            // that the space has run out.
            while (big.write(block) == block.size() && big.flush()) {
            }
        }
        try {
            CaptureDocument document = CaptureDocument::open(folder);
            lines << (document.writer->holdsLock() ? "locked" : "opened without a lock");
            const std::string exported = exportRefusal(document, exports);
            lines << (exported.empty() ? QStringLiteral("exported") : QString::fromStdString(exported));
            document.project.title = QStringLiteral("Edited");
            try {
                document.save();
                lines << "saved";
            } catch (const UserFacingError& error) {
                lines << QString::fromStdString(error.message());
            }
            // Read back from disk: the original title shows that the refused save left the old
            // manifest whole.
            lines << CaptureDocument::load(folder).project.title;
            for (int i = 0; i < fillers; ++i)
                QFile::remove(disk + "/filler-" + QString::number(i));
            // The same document saves again without being reopened, and this time also obtains the
            // lock it could not get on opening. A failure here goes to the outer handler.
            document.save();
            lines << (document.writer->holdsLock() ? "saved and locked once there was room" : "saved without a lock");
            // Full again, now with the lock held: the save itself finds no room.
            while (QFile(disk + "/filler-" + QString::number(fillers)).open(QIODevice::WriteOnly))
                ++fillers;
            document.project.title = QStringLiteral("Edited again");
            try {
                // The refill used up inodes alone, with numbering carried on from the old count,
                // so blocks may still be free. The save fails because it can't create a new file.
                document.save();
                lines << "saved";
            } catch (const UserFacingError& error) {
                lines << QString::fromStdString(error.message());
            }
        } catch (const std::exception& error) {
            // An unexpected error becomes a line of the report, so the parent's comparison fails
            // and shows its text.
            lines << QString::fromUtf8(error.what());
        }
        const QByteArray report = lines.join('\n').toUtf8();
        test::reportToParent(out, report.constData(), std::size_t(report.size()));
    });
    ASSERT_TRUE(child.started);
    // Must come before the check for status 0, or a machine that forbids the mount would fail
    // instead of skipping.
    if (child.exitedWith(77))
        GTEST_SKIP() << "no right to mount a tmpfs in a mount namespace";
    ASSERT_TRUE(child.exitedWith(0));
    EXPECT_EQ(child.report,
        QStringList({"opened without a lock", "exported", kProjectDiskFullMessage, testing::validProject().title,
                        "saved and locked once there was room", kProjectDiskFullMessage})
            .join('\n')
            .toStdString());
    const QStringList albums = namesIn(exports);
    ASSERT_EQ(albums.size(), 1);
    const QStringList tracks = namesIn(exports + "/" + albums[0]);
    ASSERT_EQ(tracks.size(), 1);
    EXPECT_TRUE(tracks[0].endsWith(".flac"));
}

} // namespace
} // namespace quorvel
