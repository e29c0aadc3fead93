/*
 * Exercises the storage folder, the making and opening of projects, and the checks and conversion
 * of cover images. The fixture gives each test its own temporary library, settings in memory and a
 * file chooser that replies with queued answers; a request without an answer counts as cancelled.
 * Tests read the recorded requests and the access list by position, so the order of their calls
 * matters. Cover tests pass bytes straight to the static functions, from real encodings to a
 * hand-built PNG that declares far more pixels than it holds.
 */
#include "capture/model/capture_storage.h"

#include "capture_fixtures.h"
#include "platform/file_ops.h"
#include "support/blocking_guard.h"
#include "platform/settings_store.h"
#include "support/cover_fixtures.h"
#include "support/scripted_file_chooser.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QtEndian>

#include <csignal>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/resource.h>

namespace quorvel {
namespace {

using testing::validProject;

const std::string kCoverRefused = "Choose a PNG or JPEG cover image up to 12 MB and 8192 pixels.";

// A failed encoding is reported but doesn't stop the caller, which then gets whatever bytes were
// written. A quality of -1 is Qt's default for the format.
QByteArray encoded(const QImage& image, const char* format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format, quality));
    return bytes;
}

// Asks the reader for the size and decodes no pixels, which suits pictures too large to load just
// for a check.
QSize declaredSize(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return QImageReader(&buffer).size();
}

QByteArray pngOf(int width, int height, QImage::Format format = QImage::Format_ARGB32)
{
    QImage image(width, height, format);
    image.fill(QColor(200, 30, 40, 255));
    return encoded(image, "PNG", 80); // light compression: quick to make, still small
}

// The checksum each PNG chunk ends with, worked out bit by bit: it starts from all ones, is
// reduced from the low end and is inverted at the end. The mask 0 - (crc & 1) is all ones when the
// lowest bit is set and zero otherwise, so it replaces a branch.
quint32 crc32Of(const QByteArray& data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data) {
        // A plain char of 0x80 or more could be negative, and widening it would then flip the
        // upper 24 bits too.
        crc ^= static_cast<unsigned char>(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Lays out one PNG chunk: length, four-letter type, data, checksum. The length counts the data
// alone while the checksum covers type and data, so an empty IEND has length 0 and takes 12 bytes.
QByteArray chunk(const char* type, const QByteArray& data)
{
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(static_cast<quint32>(data.size()), out.data());
    const QByteArray body = QByteArray(type, 4) + data;
    out += body;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(crc32Of(body), crc.data());
    return out + crc;
}

// A few hundred bytes that claim a width × height RGBA image.
QByteArray pngClaiming(quint32 width, quint32 height)
{
    // Width and height take the first eight bytes. The last three stay zero: standard compression
    // and filtering, no interlacing.
    QByteArray header(13, '\0');
    qToBigEndian(width, header.data());
    qToBigEndian(height, header.data() + 4);
    header[8] = 8; // bit depth
    header[9] = 6; // RGBA
    // qCompress() puts a four-byte length before the zlib stream, which PNG doesn't have, so it is
    // cut off. The 65536 bytes inside don't fill even one row of a picture 60000 pixels wide,
    // which takes 240001.
    const QByteArray rows = qCompress(QByteArray(64 * 1024, '\0')).mid(4); // zlib stream
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", rows) + chunk("IEND", {});
}

// Empty when the cover is accepted. Only the refusal matters here, so the converted bytes are
// dropped.
std::string coverError(const QByteArray& bytes)
{
    try {
        CaptureStorage::normalizedCoverData(bytes);
        return {};
    } catch (const CaptureError& error) {
        return error.message();
    }
}

// Storage and test share `defaults` and `chooser`, so an answer queued after the storage was made
// still reaches its next panel.
class CaptureStorageTest : public ::testing::Test {
protected:
    void SetUp() override { library = root.filePath("Library"); ASSERT_TRUE(QDir().mkdir(library)); }

    // The setting is written before the storage is made, so the test starts with a remembered
    // folder and no panel.
    CaptureStorage storageWithLibrary()
    {
        defaults.setValue("captureLibraryBookmark", library);
        return CaptureStorage(defaults, chooser);
    }
    // Hidden entries are included so that the lock file shows up, and a fixed order lets whole
    // lists be compared. Capitals sort before small letters.
    QStringList entries(const QString& folder) const
    {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    QTemporaryDir root;
    QString library;
    MemorySettingsStore defaults;
    ScriptedFileChooser chooser;
};

TEST_F(CaptureStorageTest, RestoresTheStoredFolder)
{
    {
        CaptureStorage storage(defaults, chooser);
        EXPECT_FALSE(storage.library());
        EXPECT_TRUE(storage.access().empty());
    }
    CaptureStorage restored = storageWithLibrary();
    EXPECT_EQ(restored.library(), library);
    EXPECT_EQ(restored.access(), std::vector<QString>{library});
    // Ends access but doesn't forget the folder: library() still returns it.
    restored.stopAccessing();
    EXPECT_TRUE(restored.access().empty());
    EXPECT_EQ(restored.library(), library);

    // A remembered folder that doesn't exist gives no library, and the user isn't asked for
    // another at this point.
    defaults.setValue("captureLibraryBookmark", root.filePath("gone"));
    CaptureStorage gone(defaults, chooser);
    EXPECT_FALSE(gone.library());
    EXPECT_EQ(defaults.value("captureLibraryBookmark")->toString(), root.filePath("gone")); // kept
    EXPECT_TRUE(chooser.requests().empty());
}

TEST_F(CaptureStorageTest, ChoosingTheStorageFolder)
{
    CaptureStorage storage(defaults, chooser);
    // Nothing is queued, so the panel is cancelled and neither the storage nor the settings
    // change.
    EXPECT_FALSE(storage.chooseLibrary());
    EXPECT_FALSE(storage.library());
    EXPECT_FALSE(defaults.value("captureLibraryBookmark"));

    chooser.answer(library);
    EXPECT_EQ(storage.chooseLibrary(), library);
    EXPECT_EQ(storage.library(), library);
    EXPECT_EQ(defaults.value("captureLibraryBookmark")->toString(), library);
    EXPECT_EQ(storage.access(), std::vector<QString>{library});

    // Request 0 was the cancelled one.
    const FileChooserRequest& panel = chooser.requests().at(1);
    EXPECT_EQ(panel.title, "Choose Quorvel project storage");
    EXPECT_EQ(panel.message, "Choose a folder on your working SSD or another writable drive.");
    EXPECT_TRUE(panel.chooseFolders);
    EXPECT_TRUE(panel.canCreateFolders);

    // A folder that cannot be remembered leaves the choice as it was.
    chooser.answer(root.filePath("missing"));
    EXPECT_THROW(storage.chooseLibrary(), FileError);
    EXPECT_EQ(storage.library(), library);
}

TEST_F(CaptureStorageTest, CreatesTheProjectFolder)
{
    CaptureStorage storage = storageWithLibrary();
    CaptureProject project = validProject();
    project.artworkPath.reset();
    const CaptureDocument document = storage.createProject(project, pngOf(3, 2));

    // Artist, title and the first eight digits of the id make up the folder name; the id part
    // keeps projects of the same artist and title apart.
    const QString name = "AC-DC - If You Want Blood - " + uuidText(project.id).left(8) + ".mwquorvel";
    EXPECT_EQ(document.directory, library + "/" + name);
    // The lock is this process's claim on the new project, held while the document lives.
    EXPECT_EQ(entries(document.directory),
              (QStringList{".quorvel-project.lock", "Artwork", "Exports", "Masters", "Waveforms", "project.json"}));
    ASSERT_TRUE(document.project.artworkPath);
    EXPECT_TRUE(document.project.artworkPath->startsWith("Artwork/"));
    // Skips the eight characters of "Artwork/".
    const QString file = document.project.artworkPath->mid(8);
    // Holds only for a name in capitals with a small ".png": everything is raised and the suffix
    // alone is put back.
    EXPECT_EQ(file, file.toUpper().replace(".PNG", ".png"));
    // 36 characters of UUID text with its hyphens and no braces, plus the suffix.
    EXPECT_EQ(file.size(), 36 + 4);
    EXPECT_EQ(QImage(document.directory + "/" + *document.project.artworkPath).size(), QSize(3, 2));
    EXPECT_EQ(CaptureDocument::load(document.directory), document);

    // Without a cover the path is left as given.
    CaptureProject other = validProject();
    // A new id gives a new folder name; the same one would clash with the project made above.
    other.id = QUuid::createUuid();
    EXPECT_EQ(storage.createProject(other, std::nullopt).project.artworkPath, other.artworkPath);
}

// 100 CJK characters are 300 UTF-8 bytes: the folder name still fits Linux's 255 bytes.
TEST_F(CaptureStorageTest, LongTitlesStillMakeAProjectFolder)
{
    CaptureStorage storage = storageWithLibrary();
    CaptureProject project = validProject();
    project.artworkPath.reset();
    project.artist = QString::fromUtf8("\xE9\x9F\xB3").repeated(100);
    project.title = QString::fromUtf8("\xE6\xA5\xBD").repeated(100);
    const CaptureDocument document = storage.createProject(project, std::nullopt);
    const QString name = QFileInfo(document.directory).fileName();
    EXPECT_LE(name.toUtf8().size(), 255);
    // Shortening has to spare this tail. It takes 21 bytes, which leaves 234 for artist, title and
    // what joins them.
    EXPECT_TRUE(name.endsWith(" - " + uuidText(project.id).left(8) + ".mwquorvel"));
    EXPECT_EQ(CaptureDocument::load(document.directory), document);
}

// An artist starting with a dot must not hide the project folder; dots further in stay.
TEST_F(CaptureStorageTest, AnArtistStartingWithADotStillMakesAVisibleFolder)
{
    CaptureStorage storage = storageWithLibrary();
    // Just the first character of the whole name is replaced, and only when it is a dot: "...And"
    // becomes "-..And", while a title's leading dot stays because the artist comes before it.
    const struct {
        const char* artist;
        const char* title;
        const char* start;
    } cases[] = {
        {"...And You Will Know Us by the Trail of Dead", "Source Tags & Codes",
         "-..And You Will Know Us by the Trail of Dead - Source Tags & Codes - "},
        {".38 Special", ".Rockin' into the Night", "-38 Special - .Rockin' into the Night - "},
        {"Pavement", "...Wowee Zowee", "Pavement - ...Wowee Zowee - "},
    };
    for (const auto& c : cases) {
        CaptureProject project = validProject();
        project.id = QUuid::createUuid();
        project.artworkPath.reset();
        project.artist = c.artist;
        project.title = c.title;
        const CaptureDocument document = storage.createProject(project, std::nullopt);
        EXPECT_EQ(QFileInfo(document.directory).fileName(),
                  c.start + uuidText(project.id).left(8) + ".mwquorvel");
    }
}

// A cover that is no file to read, or far too large to read, is refused without blocking or reading it.
TEST_F(CaptureStorageTest, CoversThatAreNoImageFileAreRefusedAtOnce)
{
    CaptureStorage storage = storageWithLibrary();
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here. The call
    // therefore runs under a guard that notices when it blocks.
    const QString fifo = root.filePath("cover.png");
    ASSERT_EQ(::mkfifo(fifo.toUtf8().constData(), 0644), 0);
    chooser.answer(fifo);
    std::string error;
    EXPECT_TRUE(test::returnsWithoutBlocking(fifo, [&] {
        try {
            storage.chooseArtwork();
        } catch (const FileError& e) {
            error = e.what();
        }
    }));
    // The text has to give the file's kind as the reason, so that another FileError doesn't pass
    // for this one.
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;

    const QString huge = root.filePath("huge.png");
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The cast comes before the shift, as 3 << 30 doesn't fit an int.
        ASSERT_TRUE(file.resize(qint64(3) << 30)); // sparse: 3 GB that take no space
    }
    chooser.answer(huge);
    try {
        storage.chooseArtwork();
        ADD_FAILURE() << "no error";
    } catch (const CaptureError& e) {
        // Size is a rule about covers, so this is the cover refusal as a CaptureError and not a
        // FileError about reading.
        EXPECT_EQ(e.message(), kCoverRefused);
    }
}

TEST_F(CaptureStorageTest, NameClashLeavesTheExistingFolderUntouched)
{
    CaptureStorage storage = storageWithLibrary();
    const CaptureProject project = validProject();
    const QString existing = library + "/" + CaptureStorage::projectFolderName(project);
    // Takes the exact name the project would get, so creation meets a folder it didn't make.
    ASSERT_TRUE(QDir().mkdir(existing));
    writeFileAtomically(existing + "/keep.txt", "mine");
    EXPECT_THROW(storage.createProject(project, std::nullopt), FileError);
    // A failed creation removes its own folder, as the next test shows; this one belongs to
    // someone else and has to survive with its content.
    EXPECT_EQ(entries(existing), QStringList{"keep.txt"});
    EXPECT_EQ(readFile(existing + "/keep.txt", 1 << 26), "mine");

    // Same artist and title, another id prefix: its own folder.
    CaptureProject other = project;
    other.id = QUuid::fromString(QStringLiteral("01234567-89ab-4def-8123-456789abcdef"));
    storage.createProject(other, std::nullopt);
    EXPECT_EQ(entries(library).size(), 2);
}

// Two failures, one from a bad cover and one from a manifest that can't be written. Both have to
// leave the library empty, without a half-made project.
TEST_F(CaptureStorageTest, FailuresAfterTheFolderExistsRemoveIt)
{
    CaptureStorage storage = storageWithLibrary();
    EXPECT_THROW(storage.createProject(validProject(), QByteArray("not an image")), CaptureError);
    EXPECT_TRUE(entries(library).isEmpty());

    // The manifest write fails: the file-size limit makes write(2) return EFBIG. The folder's lock
    // file (a process id, names and two ids) fits below the limit; the manifest does not.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default this signal ends the process. Ignored, it lets the write fail with an error the
    // code can handle.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = saved;
    // Lowers just the soft limit. The hard one stays, so the old value can be set again without
    // privileges.
    tiny.rlim_cur = 512;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    // The outcome is kept in a flag and checked after the limit is restored. The limit holds for
    // the whole process, so a failure message written to a file would run into it too.
    bool threwFileError = false;
    try {
        storage.createProject(validProject(), std::nullopt);
    } catch (const FileError&) {
        threwFileError = true;
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Restored after the limit, so that no write meets the small limit with the default action
    // back in force.
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_TRUE(threwFileError);
    EXPECT_TRUE(entries(library).isEmpty());
}

TEST_F(CaptureStorageTest, CreationAsksForAFolderOnlyForAValidProject)
{
    CaptureStorage storage(defaults, chooser);
    // An empty artist makes the project invalid. That is found before any panel opens, so nobody
    // picks a folder for a project that can't be made.
    CaptureProject invalid = validProject();
    invalid.artist.clear();
    EXPECT_THROW(storage.createProject(invalid, std::nullopt), CaptureError);
    EXPECT_TRUE(chooser.requests().empty());

    // The project is valid and no folder is known, so one panel opens; it is cancelled, and
    // creation fails with a message of its own.
    try {
        storage.createProject(validProject(), std::nullopt);
        FAIL();
    } catch (const CaptureError& error) {
        EXPECT_EQ(error.message(), "Choose a project storage folder before creating a capture.");
    }
    ASSERT_EQ(chooser.requests().size(), 1u);

    // The folder picked in the panel is used within the same call, with no need to start again.
    chooser.answer(library);
    const CaptureDocument document = storage.createProject(validProject(), std::nullopt);
    EXPECT_TRUE(document.directory.startsWith(library + "/"));
}

TEST_F(CaptureStorageTest, OpeningAProject)
{
    CaptureStorage storage = storageWithLibrary();
    // A cancelled panel gives no document, but its request is recorded and can be checked.
    EXPECT_FALSE(storage.openProject());
    EXPECT_EQ(chooser.requests().at(0).title, "Open Quorvel project folder");
    EXPECT_EQ(chooser.requests().at(0).startFolder, library);
    // A project folder is one item: chosen whole, or through its project file.
    EXPECT_FALSE(chooser.requests().at(0).chooseFolders);
    EXPECT_EQ(chooser.requests().at(0).packageSuffix, "mwquorvel");
    EXPECT_EQ(chooser.requests().at(0).packageFile, "project.json");

    const CaptureDocument created = storage.createProject(validProject(), std::nullopt);
    // `created` is still alive and holds the project's claim. Opening it again works because both
    // are in the same process.
    chooser.answer(created.directory);
    EXPECT_EQ(storage.openProject(), created);

    chooser.answer(library); // no manifest there
    EXPECT_THROW(storage.openProject(), FileError);
    // The first entry is the remembered library. Each folder chosen to be opened is added behind
    // it, even the last one, where opening failed; the cancelled panel added nothing.
    EXPECT_EQ(storage.access(), (std::vector<QString>{library, created.directory, library}));
}

TEST_F(CaptureStorageTest, OtherPanels)
{
    CaptureStorage storage(defaults, chooser);
    CaptureSide side = testing::sideOf(2, "C");
    chooser.answer(QStringLiteral("/music/fixed.caf"));
    EXPECT_EQ(storage.chooseReplacementCAF(side), "/music/fixed.caf");
    const FileChooserRequest& caf = chooser.requests().at(0);
    EXPECT_EQ(caf.title, QString::fromUtf8("Replace CAF for Record 2 \xC2\xB7 Side C"));
    EXPECT_EQ(caf.message, "Choose the corrected CAF exported from VinylStudio. The current CAF is kept as a backup. "
                           "Different sample rates or frame counts reset track boundaries and trim.");
    EXPECT_EQ(caf.prompt, "Replace CAF");
    EXPECT_FALSE(caf.chooseFolders);
    EXPECT_EQ(caf.allowedSuffixes, QStringList{"caf"});
    // The path of a replacement is returned as chosen and adds nothing to the access list, unlike
    // the export folder below.
    EXPECT_TRUE(storage.access().empty());

    chooser.answer(library);
    EXPECT_EQ(storage.chooseExportDestination(), library);
    EXPECT_EQ(chooser.requests().at(1).title, "Choose FLAC export destination");
    EXPECT_TRUE(chooser.requests().at(1).canCreateFolders);
    EXPECT_EQ(storage.access(), std::vector<QString>{library});

    // A TIFF cover comes back as PNG (TIFF needs Qt's extra image-format plugins).
    if (!QImageReader::supportedImageFormats().contains("tiff"))
        GTEST_SKIP() << "no TIFF image plugin";
    QImage tiff(5, 4, QImage::Format_RGB32);
    tiff.fill(Qt::blue);
    ASSERT_TRUE(tiff.save(root.filePath("cover.tif"), "TIFF"));
    chooser.answer(root.filePath("cover.tif"));
    const std::optional<QByteArray> png = storage.chooseArtwork();
    ASSERT_TRUE(png);
    EXPECT_TRUE(png->startsWith("\x89PNG"));
    EXPECT_EQ(QImage::fromData(*png).size(), QSize(5, 4));
    EXPECT_EQ(chooser.requests().at(2).title, "Choose album artwork");
    EXPECT_EQ(storage.access().size(), 1u); // cover access is not kept

    // An answer serves one request. The missing file uses it up and throws, so the next call finds
    // none and is cancelled.
    chooser.answer(root.filePath("missing.png"));
    EXPECT_THROW(storage.chooseArtwork(), FileError);
    EXPECT_FALSE(storage.chooseArtwork()); // cancelled
}

// Each panel names what it is for, so the next one for the same thing starts where this one ended.
TEST_F(CaptureStorageTest, EveryPanelNamesItsPurpose)
{
    // All five panels are cancelled, which doesn't matter here: each request is recorded before
    // the answer counts. The expected list follows the order of these calls.
    CaptureStorage storage(defaults, chooser);
    storage.chooseLibrary();
    storage.openProject();
    storage.chooseReplacementCAF(testing::sideOf(1, "A"));
    storage.chooseExportDestination();
    storage.chooseArtwork();
    QStringList purposes;
    for (const FileChooserRequest& request : chooser.requests())
        purposes << request.purpose;
    EXPECT_EQ(purposes,
        QStringList({"captureStorage", "captureProject", "captureCAF", "captureExport", "captureCover"}));
}

TEST(CaptureCover, ByteLimitIsExactlyTwelveMillion)
{
    QByteArray png = pngOf(2, 2);
    // Fills the file up to the limit behind the end of the picture, so its length changes and the
    // image doesn't.
    png.append(QByteArray(CaptureStorage::kMaxCoverInputBytes - png.size(), '\0')); // after IEND, ignored
    ASSERT_EQ(png.size(), 12'000'000);
    EXPECT_EQ(coverError(png), "");
    // One byte more is refused, so the limit itself still counts as allowed.
    png.append('\0');
    EXPECT_EQ(coverError(png), kCoverRefused);
}

TEST(CaptureCover, PixelLimitIsExactly8192)
{
    // 8193 pixels in one row are few in total, so these two show that each side is limited by
    // itself and not the area.
    EXPECT_EQ(coverError(pngOf(8193, 1)), kCoverRefused);
    EXPECT_EQ(coverError(pngOf(1, 8193)), kCoverRefused);
    // 4 bytes a pixel: above Qt's default allocation limit, so this also shows the raised limit.
    const QByteArray largest = CaptureStorage::normalizedCoverData(pngOf(8192, 8192));
    // Only the size is read back; decoding this picture again would take 256 MiB.
    EXPECT_EQ(declaredSize(largest), QSize(8192, 8192));
}

// Global because a Qt message handler is a plain function pointer, and a lambda with captures
// can't be turned into one.
QStringList gQtMessages;

TEST(CaptureCover, HugeDeclaredSizeIsRefusedWithoutDecoding)
{
    // The file passes the byte limit with ease, but decoded it would need 60000 × 60000 × 4 bytes,
    // about 14.4 GB. The declared size alone has to rule it out.
    const QByteArray claim = pngClaiming(60000, 60000);
    EXPECT_LT(claim.size(), 2000);
    gQtMessages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { gQtMessages << text; });
    const std::string error = coverError(claim);
    // Put back before the checks, so that later messages go their usual way.
    qInstallMessageHandler(previous);
    EXPECT_EQ(error, kCoverRefused);
    // Decoding would have reached Qt's allocation guard, which logs its refusal.
    EXPECT_TRUE(gQtMessages.isEmpty()) << gQtMessages.join('\n').toStdString();
}

TEST(CaptureCover, UndecodableAndReencodedCovers)
{
    // Begins with a GIF signature but holds no picture, so the first bytes alone don't get a cover
    // accepted.
    EXPECT_EQ(coverError(QByteArray("GIF89a but not really")), kCoverRefused);
    EXPECT_EQ(coverError(QByteArray()), kCoverRefused);
    QImage photo(7, 3, QImage::Format_RGB32);
    photo.fill(Qt::green);
    // A JPEG is accepted but comes back encoded as PNG, with its size unchanged.
    const QByteArray png = CaptureStorage::normalizedCoverData(encoded(photo, "JPEG"));
    EXPECT_TRUE(png.startsWith("\x89PNG"));
    EXPECT_EQ(QImage::fromData(png, "PNG").size(), QSize(7, 3));
}

TEST(CaptureCover, TurnedUprightAndRefusedWhenCutShortOrLargerThanDeclared)
{
    QImage stored(40, 10, QImage::Format_RGB32);
    stored.fill(Qt::blue);
    const QByteArray jpeg = encoded(stored, "JPEG");
    // Orientation 6 asks for a quarter turn to be shown upright, so 40 × 10 becomes 10 × 40.
    const QByteArray upright = CaptureStorage::normalizedCoverData(test::withExifOrientation(jpeg, 6));
    EXPECT_EQ(QImage::fromData(upright, "PNG").size(), QSize(10, 40));

    // The start of the file is intact and still declares 40 × 10. The fault shows up only when the
    // pixels are decoded.
    EXPECT_EQ(coverError(jpeg.left(jpeg.size() - 100)), kCoverRefused);
    // A GIF's logical screen is what its decoder allocates, whatever its first frame declares.
    EXPECT_EQ(coverError(test::gifDeclaring({8193, 2}, {20, 2})), kCoverRefused);
    // All sides are below 8192 here, so the refusal doesn't come from the pixel limit: the screen
    // is 2100 high and the frame only 7.
    EXPECT_EQ(coverError(test::gifDeclaring({300, 2100}, {300, 7})), kCoverRefused); // read as 300 × 7
}

// 16,000,000 itself is already too large, whereas the limit on input bytes includes its last
// value.
TEST(CaptureCover, EncodedPngLimit)
{
    EXPECT_TRUE(CaptureStorage::coverPngFits(15'999'999));
    EXPECT_FALSE(CaptureStorage::coverPngFits(16'000'000));
}

} // namespace
} // namespace quorvel
