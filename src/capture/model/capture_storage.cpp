#include "capture/model/capture_storage.h"

#include "capture/model/capture_project_writer.h"
#include "platform/file_chooser.h"
#include "platform/cover_image.h"
#include "platform/file_ops.h"
#include "platform/fs_kit.h"
#include "platform/portable_file_name.h"
#include "platform/settings_store.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QUuid>

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

namespace {

const char* const kCoverRefused = "Choose a PNG or JPEG cover image up to 12 MB and 8192 pixels.";
const char* const kCoverTooLarge = "The cover image is too large for FLAC picture metadata.";

// The chosen image's bytes; one above the limit is refused by its size, before anything is read.
QByteArray readCoverFile(const QString& path)
{
    try {
        return readFile(path, std::size_t(CaptureStorage::kMaxCoverInputBytes));
    } catch (const FileError& error) {
        if (error.errorCode() == EFBIG)
            throw CaptureError(kCoverRefused);
        throw;
    }
}

// Why no project was made where the drive's own spelling of the project's folder can't be told: what
// did not happen, then the reason in the clauses of a project opened read-only.
std::string noProjectCreatedMessage(const StoredSpelling& spelling, const QString& library)
{
    return "No project was created in \u201c" + library.toStdString() + "\u201d: " + spellingDoubtClause(spelling, false)
        + ".";
}

} // namespace

CaptureStorage::CaptureStorage(SettingsStore& defaults, FileChooser& chooser) : defaults_(defaults), chooser_(chooser)
{
    const std::optional<QVariant> stored = defaults_.value(QString::fromLatin1(kLibraryBookmarkKey));
    if (!stored)
        return;
    const std::optional<QString> folder = resolveBookmark(*stored);
    if (!folder)
        return;
    if (startAccessing(*folder))
        access_.push_back(*folder);
    library_ = folder;
}

std::optional<QString> CaptureStorage::resolveBookmark(const QVariant& bookmark) const
{
    // A path bookmark resolves while it still names an existing folder.
    const QString path = bookmark.typeId() == QMetaType::QByteArray ? QString::fromUtf8(bookmark.toByteArray())
                                                                     : bookmark.toString();
    if (path.isEmpty() || !QFileInfo(path).isAbsolute() || !QFileInfo(path).isDir())
        return std::nullopt;
    return path;
}

bool CaptureStorage::startAccessing(const QString&) { return true; }

void CaptureStorage::stopAccessing(const QString&) {}

void CaptureStorage::saveLibraryBookmark(const QString& folder)
{
    const QFileInfo info(folder);
    if (!info.exists())
        throwPosixError(QStringLiteral("Creating a bookmark of"), folder, ENOENT);
    if (!info.isDir())
        throwPosixError(QStringLiteral("Creating a bookmark of"), folder, ENOTDIR);
    defaults_.setValue(QString::fromLatin1(kLibraryBookmarkKey), info.absoluteFilePath());
}

std::optional<QString> CaptureStorage::chooseLibrary()
{
    FileChooserRequest request;
    request.title = QStringLiteral("Choose Quorvel project storage");
    request.message = QStringLiteral("Choose a folder on your working SSD or another writable drive.");
    request.chooseFolders = true;
    request.canCreateFolders = true;
    request.purpose = QStringLiteral("captureStorage");
    const std::optional<QString> chosen = chooser_.choose(request);
    if (!chosen)
        return std::nullopt;
    if (startAccessing(*chosen))
        access_.push_back(*chosen);
    saveLibraryBookmark(*chosen);
    library_ = chosen;
    return chosen;
}

std::optional<CaptureDocument> CaptureStorage::openProject()
{
    FileChooserRequest request;
    request.title = QStringLiteral("Open Quorvel project folder");
    // A project folder is chosen as one item, or through its project file.
    request.packageSuffix = QStringLiteral("mwquorvel");
    request.packageFile = QStringLiteral("project.json");
    request.allowedTypesLabel = QStringLiteral("Quorvel projects");
    request.startFolder = library_.value_or(QString());
    request.purpose = QStringLiteral("captureProject");
    const std::optional<QString> chosen = chooser_.choose(request);
    if (!chosen)
        return std::nullopt;
    if (startAccessing(*chosen))
        access_.push_back(*chosen);
    return CaptureDocument::open(*chosen);
}

QString CaptureStorage::projectFolderName(const CaptureProject& project)
{
    // The artist starts the name: a leading dot would hide the project.
    return withoutLeadingDot(CaptureDocument::albumFileName(project.artist, project.title,
        QStringLiteral(" - ") + uuidText(project.id).left(8) + QStringLiteral(".mwquorvel")));
}

CaptureDocument CaptureStorage::createProject(CaptureProject project, const std::optional<QByteArray>& artwork)
{
    project.validate();
    if (!library_)
        chooseLibrary();
    if (!library_)
        throw CaptureError(kNoLibrary);

    // The folder is made, and the project then written, through the storage folder's stored spelling.
    // Where that spelling is in doubt nothing is made: the project could only open read-only, its lock
    // keeping nobody out.
    const StoredSpelling storage = storedSpelling(*library_);
    if (storage.doubt != StoredSpelling::Doubt::none)
        throw CaptureError(noProjectCreatedMessage(storage, *library_));
    const QString folder = (storage.path.isEmpty() ? *library_ : storage.path) + QLatin1Char('/') + projectFolderName(project);
    createFolder(folder);
    // A storage folder this account may not list leaves the new folder's own spelling in doubt: it
    // goes again, empty (a folder that can't be listed can't be emptied), before anything is made in it.
    if (const StoredSpelling made = storedSpelling(folder); made.doubt != StoredSpelling::Doubt::none) {
        ::rmdir(nativePath(folder).constData());
        throw CaptureError(noProjectCreatedMessage(made, *library_));
    }
    CaptureDocument document{std::move(project), folder};
    try {
        document.writer = CaptureProjectWriter::claim(folder, &document.directory);
        document.writer->remember(std::nullopt); // the folder was just made: no manifest yet
        for (const char* name : {"Masters", "Artwork", "Waveforms", "Exports"})
            createFolder(folder + QLatin1Char('/') + QString::fromLatin1(name));
        if (artwork)
            document.project.artworkPath = importArtwork(*artwork, document);
        document.save();
    } catch (...) {
        document.writer.reset(); // its lock goes before the folder
        try {
            removeTree(folder);
        } catch (const FileError&) {
        }
        throw;
    }
    return document;
}

std::optional<QString> CaptureStorage::chooseReplacementCAF(const CaptureSide& side)
{
    FileChooserRequest request;
    request.title = QStringLiteral("Replace CAF for ") + side.title();
    request.message = QStringLiteral(
        "Choose the corrected CAF exported from VinylStudio. The current CAF is kept as a backup. Different sample "
        "rates or frame counts reset track boundaries and trim.");
    request.prompt = QStringLiteral("Replace CAF");
    request.allowedSuffixes = {QStringLiteral("caf")};
    request.allowedTypesLabel = QStringLiteral("Core Audio Format");
    request.purpose = QStringLiteral("captureCAF");
    return chooser_.choose(request);
}

std::optional<QString> CaptureStorage::chooseExportDestination()
{
    FileChooserRequest request;
    request.title = QStringLiteral("Choose FLAC export destination");
    request.chooseFolders = true;
    request.canCreateFolders = true;
    request.purpose = QStringLiteral("captureExport");
    const std::optional<QString> chosen = chooser_.choose(request);
    if (chosen && startAccessing(*chosen))
        access_.push_back(*chosen);
    return chosen;
}

std::optional<QByteArray> CaptureStorage::chooseArtwork()
{
    FileChooserRequest request;
    request.title = QStringLiteral("Choose album artwork");
    request.allowedSuffixes = {QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                               QStringLiteral("tif"), QStringLiteral("tiff")};
    request.allowedTypesLabel = QStringLiteral("Images");
    request.purpose = QStringLiteral("captureCover");
    const std::optional<QString> chosen = chooser_.choose(request);
    if (!chosen)
        return std::nullopt;
    const bool granted = startAccessing(*chosen);
    try {
        QByteArray png = normalizedCoverData(readCoverFile(*chosen));
        if (granted)
            stopAccessing(*chosen);
        return png;
    } catch (...) {
        if (granted)
            stopAccessing(*chosen);
        throw;
    }
}

void CaptureStorage::stopAccessing()
{
    for (const QString& path : access_)
        stopAccessing(path);
    access_.clear();
}

QByteArray CaptureStorage::normalizedCoverData(const QByteArray& bytes)
{
    if (bytes.size() > kMaxCoverInputBytes)
        throw CaptureError(kCoverRefused);
    const qint64 side = kMaxCoverPixels;
    const DecodedCover decoded = decodeCoverImage(bytes, {.maxPixels = side * side, .maxSide = kMaxCoverPixels});
    if (decoded.failure != CoverDecodeFailure::none)
        throw CaptureError(kCoverRefused);
    const QImage& image = decoded.image;

    QByteArray png;
    QBuffer output(&png);
    output.open(QIODevice::WriteOnly);
    if (!image.save(&output, "PNG") || png.isEmpty() || !coverPngFits(png.size()))
        throw CaptureError(kCoverTooLarge);
    return png;
}

QString CaptureStorage::importArtwork(const QByteArray& bytes, const CaptureDocument& document)
{
    document.checkWritable();
    const QByteArray png = normalizedCoverData(bytes);
    const QString path = QStringLiteral("Artwork/") + uuidText(QUuid::createUuid()) + QStringLiteral(".png");
    // A process whose lock was taken makes nothing in the new holder's folder.
    if (document.writer)
        document.writer->claimForChange(document.directory);
    // A folder someone deleted is made again (a failure here is the write's to report).
    ::mkdir(nativePath(document.resolve(QStringLiteral("Artwork"))).constData(), 0755);
    inProjectWords([&] { writeFileAtomically(document.resolve(path), png); });
    return path;
}

} // namespace quorvel
