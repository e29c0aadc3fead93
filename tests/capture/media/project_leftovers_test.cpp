// Work cut off by a real SIGKILL at its most awkward point: a child process runs the operation up
// to there and is killed; reopening the project (or the next export into the same destination)
// leaves nothing our code made that the manifest does not name. Names planted as links to files
// outside are never followed.

#include "capture/media/capture_export.h"
#include "capture/media/project_recovery.h"
#include "capture/media/recording_versions.h"
#include "capture/media/side_master.h"
#include "capture/model/capture_document.h"
#include "capture/model/capture_storage.h"
#include "platform/fs_kit.h"
#include "support/caf_fixtures.h"
#include "support/forked_child.h"
#include "support/image_fixtures.h"

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace quorvel;

namespace {

// Checks what stays on disk when a process dies in the middle of changing or exporting a project.
// The fixture builds a small project with real audio files; a forked child starts an operation on
// it and is killed at a chosen step. The parent then lists what the manifest does not name, opens
// the project with recovery, closes it and lists again. That order matters: the first list must
// show a leftover, or the empty second one would prove nothing. The link test kills nothing and
// plants its leftovers by hand.
constexpr std::size_t kFrames = 44100;
const QString kMaster = QStringLiteral("Masters/Record 1 - Side A - 0000000A.caf");
const QString kEarlier = QStringLiteral("Masters/Record 1 - Side A - 0000000B.caf");

// The path is absolute and its folder must exist already. At 44100 frames and the 44100 Hz that
// SetUp records in the manifest, each file lasts one second. Callers vary the seed so that masters
// of equal length are not built from the same signal.
void writeCaf(const QString& path, std::uint32_t seed)
{
    test::CafFixture f;
    f.withSamples(test::cafTestSignal(kFrames, 2, 16, seed));
    f.write(path.toStdString());
}

// Runs `work` in a child process, which calls `ready` where it is to die; the child is SIGKILLed there.
void killAt(const std::function<void(const std::function<void()>& ready)>& work)
{
    // The child sends one byte when it reaches the point to die at and then waits there, so the
    // kill can't land too early or too late. Code after `ready()` in the work does not run, and
    // neither do destructors, which is what leaves staged files and folders behind.
    const test::ChildOutcome child = test::runInChild(
        [&work](int out) {
            work([out] {
                const char byte = 1;
                test::reportAndAwaitKill(out, &byte, 1);
            });
        },
        1);
    ASSERT_TRUE(child.started);
    // An empty report means that the work returned or failed without calling `ready`; the status
    // then tells how the child ended.
    ASSERT_EQ(child.report.size(), 1u) << "the child ended before the point to die at, status " << child.status;
    ASSERT_TRUE(child.killed());
}

// The real file steps, with `ready` called before the step named `at`.
SideMasterFileOperations stoppingAt(const char* at, const std::function<void()>& ready)
{
    // The lambdas below capture by value, which copies the operations behind this reference and
    // the `ready` function too. The returned object therefore stays usable after this function has
    // returned.
    const SideMasterFileOperations& real = SideMasterFileOperations::system();
    // A std::string, so that the comparisons in the lambdas compare text and not pointers. Just
    // "save" and "removeTree" are compared: with another name the operations run through without a
    // stop.
    const std::string step = at;
    return {
        [=](const CaptureDocument& d) { if (step == "save") ready(); real.save(d); },
        real.copyFile,
        real.moveOutOfOwnFolder,
        real.removeFile,
        real.createFolder,
        [=](const QString& path) { if (step == "removeTree") ready(); real.removeTree(path); },
        real.moveIntoOwnFolder,
    };
}

// Gives each test its own temporary folder holding a saved project and, beside it, a folder named
// Outside. The project has one side with one track, a current master and two backups, all three
// with their audio on disk, so recovery has real files to keep as well as leftovers to remove.
class ProjectLeftovers : public ::testing::Test {
protected:
    QTemporaryDir root;
    CaptureDocument document;
    QString outside;

    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        const QString project = root.path() + QStringLiteral("/Project");
        for (const char* name : {"Masters", "Waveforms", "Artwork"})
            QDir(project).mkpath(QString::fromLatin1(name));
        writeCaf(project + QLatin1Char('/') + kMaster, 1);
        writeCaf(project + QLatin1Char('/') + kEarlier, 2);
        document.directory = project;
        CaptureProject& p = document.project;
        p.id = QUuid::createUuid();
        p.createdAt = QDateTime::currentDateTimeUtc();
        p.artist = QStringLiteral("Artist");
        // Artist and title are filled in because one test exports this project; the artwork path
        // stays unset, so a file in Artwork counts as unnamed.
        p.title = QStringLiteral("Album");
        CaptureSide side;
        side.id = QUuid::createUuid();
        side.record = 1;
        side.label = QStringLiteral("A");
        side.tracks = {CaptureTrack {QUuid::createUuid(), QStringLiteral("A1"), QStringLiteral("Song"), {}}};
        CaptureMaster master;
        master.path = kMaster;
        master.sampleRate = 44100;
        master.bitDepth = 16;
        master.frameCount = std::int64_t(kFrames);
        master.hardwareFormat = QStringLiteral("test");
        master.clientFormat = QStringLiteral("test");
        master.isComplete = true;
        side.master = master;
        // Both backups start as copies of the current master's record and differ from it in path
        // alone. The first one's path is replaced below, which leaves kEarlier as the second
        // backup, the one the removal case takes out.
        CaptureMaster earlier = master;
        earlier.path = kEarlier;
        // The very first original is protected; a later version between it and the current one is not.
        side.recordingBackups = std::vector<CaptureRecordingBackup> {{earlier, {}, {}, {}}, {earlier, {}, {}, {}}};
        (*side.recordingBackups)[0].master.path = QStringLiteral("Masters/Record 1 - Side A - 00000000.caf");
        writeCaf(project + QStringLiteral("/Masters/Record 1 - Side A - 00000000.caf"), 3);
        p.sides = {side};
        document.save();

        outside = root.path() + QStringLiteral("/Outside");
        QDir(root.path()).mkpath(QStringLiteral("Outside"));
    }

    QString project() const { return document.directory; }

    // Every file below the project that is neither the manifest nor named by it.
    QStringList unnamed() const
    {
        // Loads the manifest from disk and not from `document`, because a killed child may have
        // saved a newer one.
        const CaptureDocument current = CaptureDocument::load(project());
        std::set<QString> named = referencedFileURLs(current);
        if (current.project.artworkPath)
            named.insert(current.resolve(*current.project.artworkPath));
        QStringList found;
        // Hidden entries are needed because staged files and clean-up folders begin with a dot.
        // The iterator lists links but does not descend into linked folders, since FollowSymlinks
        // is not given.
        QDirIterator it(project(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
            QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString relative = QDir(project()).relativeFilePath(path);
            if (relative == QLatin1String("project.json") || relative == QLatin1String("Masters")
                || relative == QLatin1String("Waveforms") || relative == QLatin1String("Artwork"))
                continue;
            // A link is reported even at a path the manifest names, because a link there is not
            // the file that was recorded. Paths are resolved through the document so that they
            // match the form of those in the set.
            if (!it.fileInfo().isSymLink() && named.count(current.resolve(relative)) != 0)
                continue;
            found << relative;
        }
        // The iterator gives no fixed order; sorting makes lists comparable and messages stable.
        found.sort();
        return found;
    }

    // What is left once the project was opened, cleaned up and closed again (its lock file gone).
    QStringList reopen()
    {
        {
            // The inner block destroys the document before the listing. While it is open its lock
            // file would be listed as an unnamed file.
            CaptureDocument reopened = CaptureDocument::open(project());
            recoverInterruptedProject(reopened);
        }
        return unnamed();
    }
};

// The cases share one project and run in order, each starting from what the previous one left. For
// each, the kill must leave a file matching the pattern, and reopening must remove it while the
// manifest's record and the masters it names stay as they were.
TEST_F(ProjectLeftovers, ReopeningAfterAKillRemovesWhatTheManifestDoesNotName)
{
    const QString corrected = root.path() + QStringLiteral("/corrected.caf");
    // Lies beside the project and not in it, so it is neither listed nor touched by the clean-up.
    writeCaf(corrected, 9);
    const QUuid side = document.project.sides[0].id;
    struct Case {
        const char* name;
        std::function<void(const std::function<void()>&)> work;
        const char* left; // a pattern of what the kill leaves
    };
    const Case cases[] = {
        {"replace cut off before the manifest names the copy",
            [&](const std::function<void()>& ready) {
                CaptureDocument copy = document;
                replaceSideCAF(copy, side, corrected, {}, stoppingAt("save", ready));
            },
            "Masters/Record 1 - Side A - Corrected - "},
        {"version removal cut off after the manifest was saved",
            [&](const std::function<void()>& ready) {
                CaptureDocument copy = document;
                removeRecordingVersions(copy, side, {kEarlier}, stoppingAt("removeTree", ready));
            },
            ".caf-cleanup-"},
        {"manifest save cut off",
            [&](const std::function<void()>& ready) {
                // Stands for a save that got as far as its staged file. Nothing commits it, and
                // the kill keeps its destructor from removing it, so a hidden file with half a
                // JSON object stays beside the intact manifest.
                StagedFile manifest(project() + QStringLiteral("/project.json"));
                manifest.open();
                manifest.write(QByteArray("{\"partial\":"));
                ready();
            },
            ".project.json."},
        {"cover change cut off before the save",
            [&](const std::function<void()>& ready) {
                // Puts an image in Artwork without saving a manifest that names it. Changes to
                // `document` in the child do not reach the parent's copy.
                CaptureStorage::importArtwork(test::pngOf(8, 8), document);
                ready();
            },
            "Artwork/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        killAt(c.work);
        const QStringList left = unnamed();
        ASSERT_FALSE(left.filter(QString::fromLatin1(c.left)).isEmpty()) << left.join(u' ').toStdString();

        // Taken after the kill and before recovery. In the version removal case the manifest has
        // already dropped kEarlier, so comparing with the state before the kill would be wrong.
        const CaptureProject afterKill = CaptureDocument::load(project()).project;
        EXPECT_EQ(reopen(), QStringList());
        EXPECT_EQ(CaptureDocument::load(project()).project, afterKill) << "no record changes";
        for (const QString& path : referencedFileURLs(CaptureDocument::load(project()))) {
            // SetUp writes no waveform caches, so a named cache may be absent; the masters must
            // all exist.
            if (!path.contains(QLatin1String("/Waveforms/"))) {
                EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
            }
        }
        // Brings the parent's copy up to date, so that the next child does not start from a
        // version that was already removed.
        document = CaptureDocument::load(project());
    }
}

TEST_F(ProjectLeftovers, NamesPlantedAsLinksAreNotFollowed)
{
    const QString target = outside + QStringLiteral("/keep.caf");
    writeCaf(target, 5);
    QDir(outside).mkpath(QStringLiteral("folder"));
    writeCaf(outside + QStringLiteral("/folder/0-keep.caf"), 6);
    // Gives the planted names the same shape as the names of real leftovers, so that recovery has
    // reason to consider them.
    const QString uuid = QStringLiteral("0A1B2C3D-0000-4000-8000-00000000000F");
    const QString links[] = {
        QStringLiteral(".project.json.AbC123"),
        QStringLiteral("Masters/Record 1 - Side A - Corrected - ") + uuid + QStringLiteral(".caf"),
        QStringLiteral("Waveforms/.cache.json.AbC123"),
    };
    for (const QString& link : links)
        ASSERT_TRUE(QFile::link(target, project() + QLatin1Char('/') + link));
    // If the clean-up emptied this folder through the link, 0-keep.caf outside the project would
    // be lost.
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/folder"), project() + QStringLiteral("/.caf-cleanup-") + uuid));
    // A whole Artwork folder that is a link: nothing in its target is looked at.
    QDir(project()).rename(QStringLiteral("Artwork"), QStringLiteral("Artwork.real"));
    ASSERT_TRUE(QFile::link(outside, project() + QStringLiteral("/Artwork")));
    ASSERT_TRUE(QFile::copy(target, outside + QLatin1Char('/') + uuid + QStringLiteral(".png")));

    // The returned list is ignored: the planted links stay, as does Artwork.real, so it is not
    // empty here.
    reopen();

    EXPECT_TRUE(QFileInfo::exists(target));
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/folder/0-keep.caf")));
    EXPECT_TRUE(QFileInfo::exists(outside + QLatin1Char('/') + uuid + QStringLiteral(".png")));
    for (const QString& link : links)
        EXPECT_TRUE(QFileInfo(project() + QLatin1Char('/') + link).isSymLink()) << link.toStdString();
}

// An export killed while its tracks are written leaves its hidden work folder in the destination; the
// next export there removes it, keeps the work folder of one still running, and follows no link.
TEST_F(ProjectLeftovers, TheNextExportRemovesAKilledExportsWorkFolder)
{
    const QString destination = root.path() + QStringLiteral("/Exports");
    QDir(root.path()).mkpath(QStringLiteral("Exports"));
    killAt([&](const std::function<void()>& ready) {
        int calls = 0;
        CaptureExport::exportProject(document, destination, std::nullopt,
            [&](const CaptureExportProgress&) {
                // Lets the first progress report pass and dies at the second, when the export is
                // under way but not yet published. The check below confirms that the work folder
                // is then the single entry in the destination.
                if (++calls == 2)
                    ready();
            },
            CancellationToken());
    });
    const QStringList killed = QDir(destination).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    ASSERT_EQ(killed.size(), 1);
    ASSERT_TRUE(killed[0].startsWith(QString::fromLatin1(kExportWorkFolderPrefix))) << killed[0].toStdString();

    const QString running = destination + QLatin1Char('/') + QString::fromLatin1(kExportWorkFolderPrefix)
        + QStringLiteral("11111111-2222-4333-8444-555555555555");
    // Plays an export still running in this process. It must live until the listing at the end,
    // and as it is not committed, "Running Album" does not appear among the expected names.
    StagedFolder stillRunning(running, destination + QStringLiteral("/Running Album"));
    const QString linked = destination + QLatin1Char('/') + QString::fromLatin1(kExportWorkFolderPrefix)
        + QStringLiteral("66666666-7777-4888-8999-AAAAAAAAAAAA");
    writeCaf(outside + QStringLiteral("/keep.caf"), 4);
    ASSERT_TRUE(QFile::link(outside, linked));

    const CaptureExportResult result
        = CaptureExport::exportProject(document, destination, std::nullopt, {}, CancellationToken());
    EXPECT_EQ(result.trackCount, 1);

    // Three entries remain: the new album, the running export's work folder and the link. The
    // killed export's folder is missing from the list, so the comparison also proves its removal.
    // Both sides are sorted because list equality depends on order.
    QStringList expected {QFileInfo(result.directory).fileName(), QFileInfo(running).fileName(), QFileInfo(linked).fileName()};
    expected.sort();
    EXPECT_EQ(QDir(destination).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name), expected);
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/keep.caf")));
}

} // namespace
