// Which files clean-up on opening may remove: only what the manifest does not name, decided by the
// file a name stands for rather than by its spelling, and only files and folders of our own exact
// names, in the project and in an export destination.

#include "capture/media/capture_export.h"
#include "capture/media/project_recovery.h"
#include "capture/media/side_master.h"
#include "capture/media/waveform_cache.h"
#include "capture/model/capture_document.h"
#include "capture/model/capture_storage.h"
#include "platform/file_ops.h"
#include "platform/fs_kit.h"
#include "capture/model/capture_fixtures.h"
#include "support/caf_fixtures.h"
#include "support/image_fixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace quorvel;

namespace {

const QString kCurrentId = QStringLiteral("0A1B2C3D-0000-4000-8000-000000000001");
const QString kStrayId = QStringLiteral("0A1B2C3D-0000-4000-8000-000000000002");
constexpr std::size_t kCafFrames = 4410;

QString nfd(const QString& text)
{
    return text.normalized(QString::NormalizationForm_D);
}

void writeCafAt(const QString& path, std::uint32_t seed)
{
    test::CafFixture f;
    f.withSamples(test::cafTestSignal(kCafFrames, 2, 16, seed));
    f.write(path.toStdString());
}

// Answers as a folder whose lookups fold case (exFAT, ext4 with casefold): a name that isn't there
// as spelled finds the one entry of its folder that differs only in case.
ProjectFileIdentity caseFoldingLookup(const QString& path)
{
    const ProjectFileIdentity exact = lookUpProjectFile(path);
    if (exact.state != ProjectFileIdentity::State::missing)
        return exact;
    const QFileInfo info(path);
    const QStringList entries = QDir(info.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System);
    for (const QString& entry : entries) {
        if (entry.compare(info.fileName(), Qt::CaseInsensitive) == 0)
            return lookUpProjectFile(info.path() + QLatin1Char('/') + entry);
    }
    return exact;
}

// Answers as exFAT through FUSE does: lookups fold case, but each spelling gets its own inode number.
ProjectFileIdentity inodePerSpellingLookup(const QString& path)
{
    const ProjectFileIdentity exact = lookUpProjectFile(path);
    ProjectFileIdentity folded = caseFoldingLookup(path);
    if (exact.state == ProjectFileIdentity::State::missing && folded.state == ProjectFileIdentity::State::found)
        folded.inode = ~folded.inode;
    return folded;
}

// A project of one side whose current master the manifest names as `masterPath` (complete, so
// nothing measures it), with every file written under the spelling the test gives.
class CleanupNamesTest : public ::testing::Test {
protected:
    QTemporaryDir root;
    CaptureDocument document;

    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        document.directory = root.path() + QStringLiteral("/Project");
        for (const char* name : {"Masters", "Waveforms", "Artwork"})
            ASSERT_TRUE(QDir(document.directory).mkpath(QString::fromLatin1(name)));
    }

    QString at(const QString& relative) const { return document.directory + QLatin1Char('/') + relative; }
    bool exists(const QString& relative) const { return QFileInfo::exists(at(relative)); }

    void plant(const QString& relative, const QByteArray& bytes = QByteArray("ours?"))
    {
        QDir().mkpath(QFileInfo(at(relative)).path());
        writeFileAtomically(at(relative), bytes);
    }

    void saveProject(const QString& label, const QString& masterPath)
    {
        CaptureProject& p = document.project;
        p.id = quorvel::testing::idOf(QStringLiteral("names project"));
        p.createdAt = QDateTime(QDate(2026, 12, 17), QTime(9, 0), QTimeZone::utc());
        p.artist = QStringLiteral("Artist");
        p.title = QStringLiteral("Album");
        p.sides = {quorvel::testing::sideOf(1, label)};
        p.sides[0].master = quorvel::testing::master16(masterPath, std::int64_t(kCafFrames));
        document.save();
    }

    CaptureProjectRecovery reopen(const ProjectFileLookup& lookup = lookUpProjectFile)
    {
        CaptureDocument reopened = CaptureDocument::open(document.directory);
        return recoverInterruptedProject(reopened, SideMasterFileOperations::system(), lookup);
    }
};

QString correctedMaster(const QString& label, const QString& word, const QString& id)
{
    return QStringLiteral("Masters/Record 1 - Side ") + label + QStringLiteral(" - ") + word + QStringLiteral(" - ")
        + id + QStringLiteral(".caf");
}

QString cacheOf(QString master)
{
    return master.replace(QStringLiteral("Masters/"), QStringLiteral("Waveforms/")).replace(QStringLiteral(".caf"), QStringLiteral(".json"));
}

// The manifest spells the current corrected master one way, the disk another; the file is the same
// (a case-folding drive, even one that numbers each spelling apart) or a copy's names were
// normalised (NFD on disk, NFC in the manifest). The master and its cache stay; a real leftover
// beside them still goes.
TEST_F(CleanupNamesTest, TheCurrentMasterStaysWhateverItsSpellingOnDisk)
{
    struct Case {
        const char* name;
        QString label;
        QString manifestWord; // "Corrected" as the manifest spells it
        bool decomposedOnDisk;
        ProjectFileLookup lookup;
    };
    const Case cases[] = {
        {"case-folding folder", QStringLiteral("A"), QStringLiteral("corrected"), false, caseFoldingLookup},
        {"case-folding folder with an inode per spelling", QStringLiteral("A"), QStringLiteral("corrected"), false,
            inodePerSpellingLookup},
        {"NFD on disk", QStringLiteral("\u00D6"), QStringLiteral("Corrected"), true, lookUpProjectFile},
        {"NFD and case on an ordinary folder", QStringLiteral("\u00F6"), QStringLiteral("corrected"), true,
            lookUpProjectFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const QString manifestMaster = correctedMaster(c.label, c.manifestWord, kCurrentId);
        QString diskMaster = correctedMaster(c.label.toUpper(), QStringLiteral("Corrected"), kCurrentId);
        if (c.decomposedOnDisk)
            diskMaster = nfd(diskMaster);
        ASSERT_NE(diskMaster, manifestMaster);
        plant(diskMaster);
        plant(cacheOf(diskMaster));
        const QString stray = correctedMaster(QStringLiteral("A"), QStringLiteral("Corrected"), kStrayId);
        plant(stray);
        plant(cacheOf(stray));
        saveProject(c.label, manifestMaster);

        const CaptureProjectRecovery recovery = reopen(c.lookup);

        EXPECT_TRUE(exists(diskMaster));
        EXPECT_TRUE(exists(cacheOf(diskMaster)));
        EXPECT_FALSE(exists(stray));
        EXPECT_FALSE(exists(cacheOf(stray)));
        EXPECT_EQ(recovery.removedLeftovers, 2);
        ASSERT_TRUE(QDir(document.directory).removeRecursively());
    }
}

// A name whose lookup fails for another reason than its absence (an I/O error, a permission) says
// nothing about which file it is: nothing is removed.
TEST_F(CleanupNamesTest, ALookupThatFailsRemovesNothing)
{
    const QString master = correctedMaster(QStringLiteral("A"), QStringLiteral("Corrected"), kCurrentId);
    const QString stray = correctedMaster(QStringLiteral("A"), QStringLiteral("Corrected"), kStrayId);
    for (const QString& file : {master, cacheOf(master), stray})
        plant(file);
    saveProject(QStringLiteral("A"), master);

    const CaptureProjectRecovery recovery = reopen([&](const QString& path) {
        return path.endsWith(QLatin1String(".json")) ? ProjectFileIdentity {ProjectFileIdentity::State::unknown}
                                                     : lookUpProjectFile(path);
    });

    EXPECT_EQ(recovery.removedLeftovers, 0);
    for (const QString& file : {master, cacheOf(master), stray})
        EXPECT_TRUE(exists(file)) << file.toStdString();
}

// A version clean-up killed after staging the current master (its manifest not yet saved without
// the version) left the file under the disk's spelling: it goes back where the manifest names it,
// never deleted as unnamed.
TEST_F(CleanupNamesTest, AStagedMasterGoesBackUnderTheManifestsSpelling)
{
    const QString staging = QStringLiteral(".caf-cleanup-") + kStrayId;
    struct Case {
        const char* name;
        QString label;
        QString manifestWord;
        bool decomposedOnDisk;
    };
    const Case cases[] = {
        {"case", QStringLiteral("A"), QStringLiteral("corrected"), false},
        {"normalisation", QStringLiteral("\u00D6"), QStringLiteral("Corrected"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const QString manifestMaster = correctedMaster(c.label, c.manifestWord, kCurrentId);
        QString staged = QFileInfo(correctedMaster(c.label, QStringLiteral("Corrected"), kCurrentId)).fileName();
        if (c.decomposedOnDisk)
            staged = nfd(staged);
        plant(staging + QStringLiteral("/0-") + staged, QByteArray("the only copy"));
        saveProject(c.label, manifestMaster);

        const CaptureProjectRecovery recovery = reopen();

        EXPECT_EQ(recovery.restoredFiles, 1);
        EXPECT_EQ(recovery.removedLeftovers, 0);
        EXPECT_EQ(readFile(at(manifestMaster), 100), QByteArray("the only copy"));
        EXPECT_FALSE(exists(staging));
        ASSERT_TRUE(QDir(document.directory).removeRecursively());
    }
}

// Exactly our own leftover names go; names a user may have given their own files, one character
// off, stay.
TEST_F(CleanupNamesTest, OnlyExactLeftoverNamesAreRemoved)
{
    const QString uuid = kStrayId;
    const QString lower = uuid.toLower();
    const QString copy = QStringLiteral("Record 1 - Side A - Corrected - ") + uuid;
    const QStringList removed {
        QStringLiteral(".project.json.AbC123"),
        QStringLiteral("Masters/") + copy + QStringLiteral(".caf"),
        QStringLiteral("Masters/Record 12 - Side B - 2 - Corrected - ") + uuid + QStringLiteral(".caf"),
        QStringLiteral("Waveforms/") + copy + QStringLiteral(".json"),
        QStringLiteral("Waveforms/.x.json.0aZ9b8"),
        QStringLiteral("Artwork/") + uuid + QStringLiteral(".png"),
        QStringLiteral("Artwork/.") + uuid + QStringLiteral(".png.AbC123"),
        QStringLiteral(".caf-cleanup-") + uuid + QStringLiteral("/3-") + copy + QStringLiteral(".caf"),
    };
    const QStringList kept {
        QStringLiteral("x.project.json.abc123.bak"),
        QStringLiteral(".project.json.abc123.bak"),
        QStringLiteral(".project.json.abc12"),
        QStringLiteral(".project.json.abc-12"),
        QStringLiteral("project.json.abc123"),
        QStringLiteral("Masters/Copy of ") + copy + QStringLiteral(".caf"),
        QStringLiteral("Masters/") + copy + QStringLiteral(".caf.bak"),
        QStringLiteral("Masters/") + copy + QStringLiteral(" 2.caf"),
        QStringLiteral("Masters/Record 1 - Side A - Corrected - ") + lower + QStringLiteral(".caf"),
        QStringLiteral("Masters/Record - Side A - Corrected - ") + uuid + QStringLiteral(".caf"),
        QStringLiteral("Masters/Record 1 - Corrected - ") + uuid + QStringLiteral(".caf"),
        QStringLiteral("Masters/Record 1 - Take A - Corrected - ") + uuid + QStringLiteral(".caf"),
        QStringLiteral("Waveforms/Copy of ") + copy + QStringLiteral(".json"),
        QStringLiteral("Waveforms/.json.AbC123"),
        QStringLiteral("Waveforms/x.json.AbC123"),
        QStringLiteral("Artwork/cover-") + uuid + QStringLiteral(".png"),
        QStringLiteral("Artwork/") + lower + QStringLiteral(".png"),
        QStringLiteral("Artwork/") + uuid + QStringLiteral(".png.bak"),
        QStringLiteral("Artwork/") + uuid + QStringLiteral(".jpg"),
        // A copy a file manager made of a cover: longer than ours, with our UUID and extension.
        QStringLiteral("Artwork/") + uuid + QStringLiteral(" copy.png"),
        QStringLiteral("Artwork/") + uuid + QStringLiteral("-2.png"),
        QStringLiteral(".caf-cleanup-/3-") + copy + QStringLiteral(".caf"),
        QStringLiteral(".caf-cleanup-notes/3-") + copy + QStringLiteral(".caf"),
        QStringLiteral("Old takes ") + uuid + QStringLiteral("/3-") + copy + QStringLiteral(".caf"),
        QStringLiteral("x.caf-cleanup-") + uuid + QStringLiteral("/3-") + copy + QStringLiteral(".caf"),
    };
    for (const QString& name : removed + kept)
        plant(name);
    // An empty folder that only looks like a staging folder is the user's too.
    const QStringList emptyFolders {QStringLiteral(".caf-cleanup-empty"), QStringLiteral(".caf-cleanup-0A1B2C3D"),
        QStringLiteral(".caf-cleanup-") + lower};
    for (const QString& folder : emptyFolders)
        ASSERT_TRUE(QDir(document.directory).mkdir(folder));
    saveProject(QStringLiteral("A"), QStringLiteral("Masters/Record 1 - Side A - 0000000A.caf"));

    const CaptureProjectRecovery recovery = reopen();

    for (const QString& name : removed)
        EXPECT_FALSE(exists(name)) << name.toStdString();
    for (const QString& name : kept)
        EXPECT_TRUE(exists(name)) << name.toStdString();
    for (const QString& folder : emptyFolders)
        EXPECT_TRUE(exists(folder)) << folder.toStdString();
    EXPECT_FALSE(exists(QStringLiteral(".caf-cleanup-") + uuid));
    EXPECT_EQ(recovery.removedLeftovers, removed.size());
    EXPECT_TRUE(recovery.remainingStagingFolders.empty());
}

// The next export or rip into a destination removes only its own abandoned work folders.
TEST_F(CleanupNamesTest, ADestinationKeepsFoldersThatOnlyLookLikeAbandonedWork)
{
    const QString destination = root.path() + QStringLiteral("/Destination");
    for (const QString& prefix : {QString::fromLatin1(kExportWorkFolderPrefix), QStringLiteral(".cd-extract-")}) {
        SCOPED_TRACE(prefix.toStdString());
        const QStringList kept {
            prefix,
            prefix + QStringLiteral("album"),
            prefix + kStrayId.toLower(),
            prefix + kStrayId + QStringLiteral(" copy"),
            QStringLiteral("x") + prefix + kStrayId,
            QStringLiteral("Album ") + kStrayId,
            kStrayId,
            // A UUID after as many characters as the prefix has, none of them the prefix.
            QStringLiteral("Sessions of 2026, ").left(prefix.size()) + kStrayId,
            QString(prefix).replace(QLatin1Char('-'), QLatin1Char('_')) + kStrayId,
        };
        const QString abandoned = prefix + kStrayId;
        for (const QString& name : kept + QStringList {abandoned})
            ASSERT_TRUE(QDir(destination).mkpath(name + QStringLiteral("/inside")));

        EXPECT_EQ(StagedFolder::removeAbandoned(destination, prefix), 1);

        QStringList expected = kept;
        expected.sort();
        EXPECT_EQ(QDir(destination).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name), expected);
        ASSERT_TRUE(QDir(destination).removeRecursively());
    }
}

// A replace and a cover change, then the project is opened again: the corrected master the manifest
// now names, its cache and the cover all stay, and only the earlier cover goes.
TEST_F(CleanupNamesTest, ReopeningAfterAReplaceAndACoverChangeKeepsWhatTheyMade)
{
    const QString original = QStringLiteral("Masters/Record 1 - Side A - 0000000A.caf");
    writeCafAt(at(original), 1);
    saveProject(QStringLiteral("A"), original);
    const QString chosen = root.path() + QStringLiteral("/corrected.caf");
    writeCafAt(chosen, 2);
    replaceSideCAF(document, document.project.sides[0].id, chosen);
    WaveformCache::loadOrBuild(document, *document.project.sides[0].master);
    const QString firstCover = CaptureStorage::importArtwork(test::pngOf(8, 8), document);
    document.project.artworkPath = firstCover;
    document.save();
    document.project.artworkPath = CaptureStorage::importArtwork(test::pngOf(16, 16), document);
    document.save();
    const CaptureMaster corrected = *document.project.sides[0].master;
    ASSERT_TRUE(corrected.path.contains(QLatin1String(" - Corrected - "))) << corrected.path.toStdString();
    const QStringList made {corrected.path, corrected.waveformPath(), *document.project.artworkPath, original};
    for (const QString& file : made)
        ASSERT_TRUE(exists(file)) << file.toStdString();

    const CaptureProjectRecovery recovery = reopen();

    for (const QString& file : made)
        EXPECT_TRUE(exists(file)) << file.toStdString();
    EXPECT_FALSE(exists(firstCover));
    EXPECT_EQ(recovery.removedLeftovers, 1);
}

// "Waveforms" and "Artwork" someone deleted are made again by the next cache or cover written.
TEST_F(CleanupNamesTest, DeletedCacheAndArtworkFoldersAreMadeAgain)
{
    const QString master = QStringLiteral("Masters/Record 1 - Side A - 0000000A.caf");
    writeCafAt(at(master), 1);
    saveProject(QStringLiteral("A"), master);
    for (const char* folder : {"Waveforms", "Artwork"})
        ASSERT_TRUE(QDir(at(QString::fromLatin1(folder))).removeRecursively());

    WaveformCache::loadOrBuild(document, *document.project.sides[0].master);
    const QString cover = CaptureStorage::importArtwork(test::pngOf(8, 8), document);

    EXPECT_TRUE(exists(document.project.sides[0].master->waveformPath()));
    EXPECT_TRUE(exists(cover));
}

} // namespace
