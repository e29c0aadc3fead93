/*
 * Runs CaptureDocument against a real project folder in a temporary directory: it writes and reads
 * project.json, turns stored relative paths into absolute ones, and builds file names from free
 * text. The fixture gives each of its tests a fresh folder and a valid document; a test then
 * changes the project in memory or the folder on disk and compares the result or the error text.
 * save() accepts stored paths that load() rejects, so several tests save a bad project first and
 * expect load() to fail.
 */
#include "capture/model/capture_document.h"

#include "capture/model/capture_json.h"
#include "capture_fixtures.h"
#include "platform/file_ops.h"
#include "support/blocking_guard.h"
#include "support/portable_file_names.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {
namespace {

using testing::masterOf;
using testing::validProject;

// Given when the text of a path is enough to refuse it, as with a ".." part or a leading slash.
const std::string kInvalidReference = "The project contains an invalid file reference.";
// Given when the text is acceptable but the place it leads to, once links are followed, isn't
// below the project folder.
const std::string kOutside = "A project file points outside its folder.";

// Returns the message of a CaptureError, or an empty string when the action succeeds. An exception
// that is no CaptureError passes through and fails the test.
std::string errorOf(const std::function<void()>& action)
{
    try {
        action();
        return {};
    } catch (const CaptureError& error) {
        return error.message();
    }
}

class CaptureDocumentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the tests may rely on the
        // folders being there.
        ASSERT_TRUE(root.isValid());
        folder = root.filePath("Project.mwquorvel");
        // mkpath makes the missing parents too, so this call also creates the project folder
        // itself.
        ASSERT_TRUE(QDir().mkpath(folder + "/Masters"));
        ASSERT_TRUE(QDir().mkpath(folder + "/Waveforms"));
        document = CaptureDocument{validProject(), folder};
    }
    QString manifestPath() const { return folder + "/project.json"; }
    QByteArray manifest() const
    {
        QFile f(manifestPath());
        // Empty bytes can mean an empty manifest or one that couldn't be opened.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Opening with WriteOnly creates the file or cuts an existing one to zero bytes; closing is
    // left to QFile's destructor.
    void touch(const QString& path)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // The target is stored as given: it need not exist, and a relative one counts from the folder
    // that holds the link, not from the working directory.
    void link(const QString& target, const QString& at)
    {
        ASSERT_EQ(::symlink(target.toUtf8().constData(), at.toUtf8().constData()), 0);
    }
    // The temporary directory may itself lie behind a link, so expected paths start from this
    // form. It is empty for a path that doesn't exist.
    QString real(const QString& path) const { return QFileInfo(path).canonicalFilePath(); }

    QTemporaryDir root;
    QString folder;
    // Held in memory only: edits reach project.json when a test calls save().
    CaptureDocument document;
};

TEST_F(CaptureDocumentTest, SaveThenLoadGivesTheSameProjectExceptTheDateFraction)
{
    // The manifest keeps whole seconds, so 07:08:09.730 is written as 07:08:09. The expected
    // project below therefore takes the 730 ms off again.
    document.project.createdAt = document.project.createdAt.addMSecs(730);
    document.save();
    const CaptureDocument loaded = CaptureDocument::load(folder);
    CaptureProject expected = document.project;
    expected.createdAt = expected.createdAt.addMSecs(-730);
    EXPECT_EQ(loaded.project, expected);
    EXPECT_EQ(loaded.directory, folder);

    const QByteArray text = manifest();
    EXPECT_TRUE(text.contains("\"createdAt\" : \"2026-12-16T07:08:09Z\"")) << text.toStdString();
    // The writer puts a backslash before each slash inside a string, so the stored path reads
    // Masters\/Record in the file.
    EXPECT_TRUE(text.contains("\"path\" : \"Masters\\/Record 1 - Side A - 1F2E3D4C.caf\""));
    EXPECT_TRUE(text.contains("\"artist\" : \"AC\\/DC\""));
    // Side B has no master, trims or backups. Absent values must leave out their key instead of
    // writing null.
    EXPECT_FALSE(text.contains("null"));
    // Keys ascend: albumArtist comes first and sides last among the top-level keys.
    EXPECT_LT(text.indexOf("\"albumArtist\""), text.indexOf("\"artist\""));
    EXPECT_LT(text.indexOf("\"title\""), text.lastIndexOf("\n}"));
    EXPECT_LT(text.indexOf("\"edition\""), text.indexOf("\"sides\""));
    EXPECT_TRUE(text.startsWith("{\n  \"albumArtist\""));

    CaptureProject bare = validProject();
    bare.discogsReleaseID.reset();
    bare.artworkPath.reset();
    // This replaces the first manifest, which did contain both keys, so their absence shows that
    // the old text is gone.
    CaptureDocument{bare, folder}.save();
    EXPECT_FALSE(manifest().contains("discogsReleaseID"));
    EXPECT_FALSE(manifest().contains("artworkPath"));
}

TEST_F(CaptureDocumentTest, InvalidProjectLeavesTheOldManifestByteForByte)
{
    document.save();
    const QByteArray before = manifest();
    CaptureDocument broken = document;
    // A title of blanks counts as empty, so save() must throw before it touches the file.
    broken.project.title = "  ";
    EXPECT_EQ(errorOf([&] { broken.save(); }), "Enter an artist, album title, and at least one side.");
    EXPECT_EQ(manifest(), before);
    // Hidden files are listed as well, so a temporary file left behind under a dot name would show
    // up here. The two subfolders don't count as files.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"project.json"});
}

TEST_F(CaptureDocumentTest, LoadFailures)
{
    EXPECT_THROW(CaptureDocument::load(folder), FileError); // no manifest

    QFile file(manifestPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{ not json");
    file.close();
    // Text that isn't JSON gives a CaptureDecodingError, a different type from the FileError for a
    // manifest that isn't there.
    EXPECT_THROW(CaptureDocument::load(folder), CaptureDecodingError);

    CaptureDocument invalid = document;
    invalid.project.sides[0].master->bitDepth = 20;
    // The manifest is written straight from the encoder, not by save(), so it is load() that has
    // to find the bit depth of 20.
    QJsonObject o = encodeCaptureProject(invalid.project);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(o).toJson());
    file.close();
    EXPECT_EQ(errorOf([&] { CaptureDocument::load(folder); }),
              "The master format is invalid for Record 1 \u00B7 Side A.");

    // A backup master with a bad path fails the load though the current master is fine.
    CaptureDocument badBackup = document;
    (*badBackup.project.sides[0].recordingBackups)[0].master.path = "../x.caf";
    badBackup.save();
    EXPECT_EQ(errorOf([&] { CaptureDocument::load(folder); }), kInvalidReference);

    // Copied from the untouched document, so the bad backup path saved above can't be what causes
    // this failure.
    CaptureDocument badArtwork = document;
    badArtwork.project.artworkPath = "/etc/passwd";
    badArtwork.save();
    EXPECT_EQ(errorOf([&] { CaptureDocument::load(folder); }), kInvalidReference);
}

TEST_F(CaptureDocumentTest, ResolveRefusesEscapesByTextAndByLink)
{
    // A second temporary directory, so that link targets in it are truly outside the project
    // folder.
    QTemporaryDir outside;
    touch(outside.filePath("secret.caf"));
    touch(folder + "/Masters/inside.caf");
    link(outside.filePath("secret.caf"), folder + "/Masters/out.caf");
    link(folder + "/Masters/inside.caf", folder + "/Masters/alias.caf");
    link(outside.path(), folder + "/Masters/away");
    // The target is never created. It must still be refused, since writing through the link would
    // make a file outside the project.
    link(outside.filePath("not-yet.caf"), folder + "/Masters/dangling.caf");
    // The ".." here belongs to a link's target, not to a stored path. It leads from Waveforms to
    // Masters, which is still inside the folder.
    link("../Masters", folder + "/Waveforms/up");

    // The first three fail on their text, even Masters/../project.json, which would end inside the
    // folder. The links fail once followed, whether or not the last part exists, as with
    // away/new.caf. The empty path and "." name the project folder itself, which doesn't count as
    // a place inside it.
    const struct {
        const char* path;
        std::string error;
    } refused[] = {
        {"Masters/../project.json", kInvalidReference},
        {"../x.caf", kInvalidReference},
        {"/Volumes/x.caf", kInvalidReference},
        {"Masters/out.caf", kOutside},
        {"Masters/away/secret.caf", kOutside},
        {"Masters/away/new.caf", kOutside},
        {"Masters/dangling.caf", kOutside},
        {"", kOutside},
        {".", kOutside},
    };
    for (const auto& c : refused)
        EXPECT_EQ(errorOf([&] { document.resolve(c.path); }), c.error) << c.path;

    const QString realFolder = real(folder);
    // The result names the link's target, not the link, so two stored paths to the same file
    // resolve alike.
    EXPECT_EQ(document.resolve("Masters/alias.caf"), realFolder + "/Masters/inside.caf");
    EXPECT_EQ(document.resolve("./Masters/a.caf"), document.resolve("Masters/a.caf"));
    // Doubled slashes collapse into one, and neither the folder "new" nor the file has to exist
    // yet.
    EXPECT_EQ(document.resolve("Masters//new/b.caf"), realFolder + "/Masters/new/b.caf");
    EXPECT_EQ(document.resolve("Waveforms/up/inside.caf"), realFolder + "/Masters/inside.caf");

    // A project folder reached through a link is still accepted.
    link(folder, root.filePath("via-link"));
    // The folder's own link has to be followed before the comparison; otherwise each real path
    // would seem to lie outside root/via-link.
    const CaptureDocument viaLink{document.project, root.filePath("via-link")};
    EXPECT_EQ(viaLink.resolve("Masters/inside.caf"), realFolder + "/Masters/inside.caf");
}

TEST_F(CaptureDocumentTest, MasterAndCacheLocations)
{
    const QString realFolder = real(folder);
    // The extension is matched without regard to case, and the name keeps its own spelling. No
    // such file exists here, so only the path is judged.
    EXPECT_EQ(document.masterURL(masterOf(1, "Masters/A.CAF")), realFolder + "/Masters/A.CAF");
    EXPECT_EQ(document.waveformURL(masterOf(1, "Masters/A.CAF")), realFolder + "/Waveforms/A.json");
    const std::string notMaster = "The side recording must be a CAF file in the Masters folder.";
    // A master must lie directly in Masters and end in .caf: the first path is one folder too
    // deep, the second has the wrong extension, and the last two are in the wrong folder.
    for (const char* path : {"Masters/Sub/a.caf", "Masters/a.wav", "a.caf", "Waveforms/a.caf"})
        EXPECT_EQ(errorOf([&] { document.masterURL(masterOf(1, path)); }), notMaster) << path;
    // The general path check comes before the master rule, so ".." gives the message about
    // references.
    EXPECT_EQ(errorOf([&] { document.masterURL(masterOf(1, "../a.caf")); }), kInvalidReference);
    // The cache name comes from the master's file name, so it always lands in Waveforms.
    EXPECT_EQ(document.waveformURL(masterOf(1, "Masters/Sub/a.caf")), realFolder + "/Waveforms/a.json");
}

// A QString keeps a NUL that the C string handed to the system stops at: "Masters/victim.caf\0.caf"
// would pass every check and then name "Masters/victim.caf", which another side uses.
TEST_F(CaptureDocumentTest, StoredPathsWithControlCharactersRefuseTheProject)
{
    // Joined from pieces because a C string literal would end at the NUL. The QString holds all 23
    // characters, while a C call would see the first 18.
    const QString nul = QString("Masters/victim.caf") + QChar(u'\0') + ".caf";
    const std::string inPath
        = "The project contains an invalid file reference: the value of \u201cpath\u201d holds a control character.";
    // Control characters are more than those below 0x20: DEL (0x7F) and the C1 range, here 0x85,
    // are refused too. The message names the JSON key that holds the value.
    const struct {
        const char* name;
        std::function<void(CaptureProject&)> edit;
        std::string expected;
    } cases[] = {
        {"NUL in a master", [&](CaptureProject& p) { p.sides[0].master->path = nul; }, inPath},
        {"line feed in a backup",
         [](CaptureProject& p) { (*p.sides[0].recordingBackups)[0].master.path = "Masters/a\nb.caf"; }, inPath},
        {"C1 control in a master",
         [](CaptureProject& p) { p.sides[0].master->path = QString("Masters/a") + QChar(0x85) + ".caf"; }, inPath},
        {"DEL in the cover",
         [](CaptureProject& p) { p.artworkPath = QString("Artwork/a") + QChar(0x7F) + ".png"; },
         "The project contains an invalid file reference: the value of \u201cartworkPath\u201d holds a control "
         "character."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case edits a new copy, so one bad value at a time reaches the manifest, and each
        // save replaces the one before.
        CaptureDocument hostile = document;
        c.edit(hostile.project);
        hostile.save();
        EXPECT_EQ(errorOf([&] { CaptureDocument::load(folder); }), c.expected);
    }
    // resolve() is given only a path and knows no key, so it reports the short message.
    EXPECT_EQ(errorOf([&] { document.resolve(nul); }), kInvalidReference);
    EXPECT_EQ(errorOf([&] { document.resolve("Waveforms/victim\t.json"); }), kInvalidReference);
}

// project.json that is no file to read: nothing blocks and nothing is read whole.
TEST_F(CaptureDocumentTest, AManifestThatIsNoReadableFileFailsAtOnce)
{
    const QByteArray path = manifestPath().toUtf8();
    // Folds three results into one string: the text of the FileError, "loaded" when nothing was
    // thrown, and "blocked" when the guard returns false. A failed check then shows which of them
    // happened.
    const auto loadError = [&]() -> std::string {
        std::string error = "loaded";
        const bool returned = test::returnsWithoutBlocking(manifestPath(), [&] {
            try {
                CaptureDocument::load(folder);
            } catch (const FileError& e) {
                error = e.what();
            }
        });
        return returned ? error : "blocked";
    };
    const std::string notRegular = "Reading \u201c" + manifestPath().toStdString() + "\u201d failed: it is not a regular file.";

    // A plain open of a FIFO for reading waits until someone opens it for writing, and nobody does
    // here.
    ASSERT_EQ(::mkfifo(path.constData(), 0644), 0);
    EXPECT_EQ(loadError(), notRegular);
    ASSERT_EQ(::unlink(path.constData()), 0);

    // /dev/zero has no end, so reading it whole would never finish. The manifest is a link here,
    // so the file type must be taken from the target.
    link("/dev/zero", manifestPath());
    EXPECT_EQ(loadError(), notRegular);
    // unlink removes the link itself and leaves the device alone.
    ASSERT_EQ(::unlink(path.constData()), 0);

    ASSERT_TRUE(QDir().mkdir(manifestPath()));
    // Only part of the text is compared, the system's own wording for this error.
    EXPECT_NE(loadError().find("Is a directory"), std::string::npos);
    ASSERT_TRUE(QDir().rmdir(manifestPath()));

    // Larger than any manifest: refused by its size (a sparse file, nothing is read).
    {
        // The inner scope closes the file before load() looks at it.
        QFile huge(manifestPath());
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
        // One byte over the limit.
        ASSERT_TRUE(huge.resize(qint64(kCaptureManifestMaxBytes) + 1));
    }
    EXPECT_NE(loadError().find("File too large"), std::string::npos);
}

// Our own writer gives a huge rate as "1e+300"; the reader takes it back.
TEST_F(CaptureDocumentTest, AHugeSampleRateReadsBackAsWritten)
{
    // 1.7976931348623157e308 is the largest finite double. 9.3e18 lies just above the largest
    // 64-bit integer, about 9.22e18, so a reader that took whole numbers as integers would fail on
    // it. Rates must come back exactly, not nearly.
    for (const double rate : {1e300, 1.7976931348623157e308, 9.3e18, 44100.5}) {
        SCOPED_TRACE(rate);
        document.project.sides[0].master->sampleRate = rate;
        (*document.project.sides[0].recordingBackups)[0].master.sampleRate = rate;
        document.save();
        EXPECT_EQ(CaptureDocument::load(folder).project.sides[0].master->sampleRate, rate);
    }
    // The last pass of the loop left this manifest on disk, with its rate in plain decimal form.
    EXPECT_TRUE(manifest().contains("44100.5"));
}

TEST(CaptureDocumentFileName, SanitizedFileNames)
{
    // 210 characters, so the limit of 120 applies. The 120th is a space, which is dropped from the
    // end and leaves 119.
    const QString longTitle = QString("ab ").repeated(70);
    // Outer white space goes first, so "Line\n" gains no dash, while a tab inside a name becomes
    // one. Each refused character gives its own dash: "a//b" turns into "a--b". A name with
    // nothing left becomes "Untitled", but "/" keeps its dash.
    const struct {
        QString in, out;
    } cases[] = {
        {"AC/DC: Live", "AC-DC- Live"},
        {"  Padded \t ", "Padded"},
        {"Line\n", "Line"},
        {"Li\tne", "Li-ne"},
        {"..", "Untitled"},
        {".", "Untitled"},
        {"   ", "Untitled"},
        {"", "Untitled"},
        {"a//b\\c\rd", "a--b-c-d"},
        {QString("x") + QChar(u'\0') + "y", "x-y"},
        // What FAT, exFAT and NTFS refuse, and the dots and spaces they drop from a name's end.
        {"What? *Yes* <No> | \"Live\"", "What- -Yes- -No- - -Live-"},
        {QString("Bell") + QChar(7) + QChar(0x7F) + QChar(0x9F), "Bell---"},
        {"Fin. . .", "Fin"},
        {"...", "Untitled"},
        {"/", "-"},
        {longTitle, longTitle.left(119)}, // the cut's trailing space dropped
    };
    for (const auto& c : cases)
        EXPECT_EQ(CaptureDocument::sanitizedFileName(c.in), c.out) << c.in.toStdString();

    // Both limits count what the user sees: a cut never splits a cluster. ASCII reaches 120 clusters
    // first; a flag (two 4-byte code points), an accented letter (3 bytes) or a CJK character (3 bytes)
    // reaches Linux's 255 bytes for one file name first.
    const QString flag = QString::fromUtf8("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA");
    // Two code points that show as one letter; a cut between them would leave a bare "e".
    const QString accented = QString::fromUtf8("e\xCC\x81");
    const QString cjk = QString::fromUtf8("\xE9\x9F\xB3");
    // Whole clusters are kept while they fit: 31 flags take 248 bytes and a 32nd would make 256;
    // 85 three-byte characters take exactly 255. With 119 letters and one CJK character both
    // limits hold, at 120 clusters and 122 bytes. Under a limit of 11, three characters take 9
    // bytes and a fourth would need 12.
    const struct {
        QString in, out;
        int maxBytes;
    } limited[] = {
        {flag.repeated(130), flag.repeated(31), 255},
        {accented.repeated(121), accented.repeated(85), 255},
        {cjk.repeated(100), cjk.repeated(85), 255},
        {QString("a").repeated(119) + cjk, QString("a").repeated(119) + cjk, 255},
        {cjk.repeated(10), cjk.repeated(3), 11},
        {QString("ab"), QString("a"), 1},
    };
    for (const auto& c : limited) {
        const QString name = CaptureDocument::sanitizedFileName(c.in, c.maxBytes);
        EXPECT_EQ(name, c.out) << c.in.toStdString();
        // Measured in UTF-8, because QString::size() counts UTF-16 units and would give 1 for a
        // CJK character of 3 bytes.
        EXPECT_LE(name.toUtf8().size(), c.maxBytes);
    }
}

// Every name an export or a project makes from free text can be copied to a USB stick or a
// Windows share.
TEST(CaptureDocumentFileName, ValidOnFatExFatAndNtfs)
{
    // The expected literal is split after \xB8 because the "de" that follows are hex digits and
    // would be read as part of the escape.
    EXPECT_EQ(CaptureDocument::sanitizedFileName(test::hostileTitles().first()),
              QString::fromUtf8("Harrow Gate - \xC3\xB8" "degaard- \xE5\xA4\x9C\xE6\x98\x8E\xE3\x81\x91 -Live--"));
    for (const QString& title : test::hostileTitles()) {
        // The title serves as artist, album title and side label in turn, so each function that
        // builds names meets the same awkward text.
        for (const QString& name : {CaptureDocument::sanitizedFileName(title),
                                    CaptureDocument::albumFileName(title, title, " - 1F2E3D4C"),
                                    CaptureDocument::sideMasterFileName(1, title, "1F2E3D4C")})
            EXPECT_EQ(test::portableFileNameFault(name), std::nullopt) << name.toStdString();
    }
}

// Names built around free text keep every part they add and stay within one file name, the
// waveform cache's name (".json" for ".caf") included.
TEST(CaptureDocumentFileName, CompositeNamesFitOneFileName)
{
    // 300 bytes, more than a file name may have, so the functions below are forced to shorten it.
    const QString cjk = QString::fromUtf8("\xE9\x9F\xB3").repeated(100);
    // The suffix takes 21 bytes, which leaves 234 for the artist, the separator and the title.
    const QString album = CaptureDocument::albumFileName(cjk, cjk, " - 1F2E3D4C.mwquorvel");
    EXPECT_LE(album.toUtf8().size(), 255);
    EXPECT_TRUE(album.endsWith(" - 1F2E3D4C.mwquorvel"));
    // At least one character must remain on each side of the separator, so a long artist can't
    // push the title out.
    EXPECT_TRUE(album.contains(QString::fromUtf8("\xE9\x9F\xB3 - \xE9\x9F\xB3")));
    EXPECT_EQ(CaptureDocument::albumFileName("Artist", "Title", " - 1F2E3D4C"), "Artist - Title - 1F2E3D4C");

    const QString tag = "Corrected - 01234567-89AB-CDEF-0123-456789ABCDEF";
    const QString master = CaptureDocument::sideMasterFileName(12, cjk, tag);
    EXPECT_TRUE(master.startsWith(QString::fromUtf8("Record 12 - Side \xE9\x9F\xB3")));
    EXPECT_TRUE(master.endsWith(" - " + tag + ".caf"));
    // ".json" is one byte longer than ".caf", so the master's name may use 254 bytes at most. The
    // copy is needed because replace() changes the string in place.
    EXPECT_LE(QString(master).replace(".caf", ".json").toUtf8().size(), 255);
    EXPECT_EQ(CaptureDocument::sideMasterFileName(1, "A/B", "1F2E3D4C"), "Record 1 - Side A-B - 1F2E3D4C.caf");
}

TEST_F(CaptureDocumentTest, FileSizes)
{
    // A missing file and an empty one both give 0, so the size alone can't tell them apart.
    EXPECT_EQ(CaptureDocument::fileSize(folder + "/Masters/missing.caf"), 0);
    touch(folder + "/Masters/empty.caf");
    EXPECT_EQ(CaptureDocument::fileSize(folder + "/Masters/empty.caf"), 0);
    writeFileAtomically(folder + "/Masters/five.caf", "12345");
    EXPECT_EQ(CaptureDocument::fileSize(folder + "/Masters/five.caf"), 5);
    // A folder is an error and not a size of 0.
    EXPECT_EQ(errorOf([&] { CaptureDocument::fileSize(folder + "/Masters"); }),
              "A recording or waveform cache points to a folder instead of a file.");
}

} // namespace
} // namespace quorvel
