#include "capture/model/capture_document.h"

#include "capture/model/capture_json.h"
#include "capture/model/capture_project_writer.h"
#include "platform/file_ops.h"
#include "platform/fs_kit.h"
#include "platform/portable_file_name.h"

#include <QDir>
#include <QFileInfo>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

namespace {

const char* const kInvalidReference = "The project contains an invalid file reference.";
const char* const kOutsideFolder = "A project file points outside its folder.";

const char* const kWaveformNotInFolder = "A waveform cache must be a file in the Waveforms folder.";

// A QString keeps a NUL that the C string handed to the system ends at, so
// "Masters/a.caf\0.caf" would pass every check yet name "Masters/a.caf".
bool hasControlCharacter(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

void checkStoredPath(const CaptureDocument& document, const QString& path, const char* key)
{
    if (hasControlCharacter(path))
        throw CaptureError(std::string("The project contains an invalid file reference: the value of \u201c") + key
                           + "\u201d holds a control character.");
    document.resolve(path);
}

qsizetype utf8Length(QStringView text) { return text.toUtf8().size(); }

QString parentPath(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString joined(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// Follows every symbolic link along an absolute path, one component at a time.
// Components past the first missing one are kept as written ("." dropped,
// ".." applied to the text). A dangling link is followed too, so a link to a
// not-yet-existing file outside the folder cannot pass as inside it.
QString followLinks(const QString& path)
{
    QStringList pending = QFileInfo(path).absoluteFilePath().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current = QStringLiteral("/");
    bool missing = false;
    int links = 0;
    while (!pending.isEmpty()) {
        const QString component = pending.takeFirst();
        if (component == QLatin1String("."))
            continue;
        if (component == QLatin1String("..")) {
            current = parentPath(current);
            continue;
        }
        const QString next = joined(current, component);
        if (missing) {
            current = next;
            continue;
        }
        struct stat info {};
        if (::lstat(nativePath(next).constData(), &info) != 0) {
            missing = true;
            current = next;
            continue;
        }
        if (!S_ISLNK(info.st_mode)) {
            current = next;
            continue;
        }
        if (++links > 40)
            throwPosixError(QStringLiteral("Resolving"), path, ELOOP);
        char target[PATH_MAX];
        const ssize_t length = ::readlink(nativePath(next).constData(), target, sizeof target - 1);
        if (length < 0)
            throwPosixError(QStringLiteral("Resolving"), next, errno);
        const QString linkText = pathFromNative(QByteArray(target, length));
        QStringList replacement = linkText.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (linkText.startsWith(QLatin1Char('/')))
            current = QStringLiteral("/");
        pending = replacement + pending;
    }
    return current;
}

} // namespace

CaptureDocument CaptureDocument::load(const QString& directory)
{
    return loadFor(directory, std::make_shared<CaptureProjectWriter>());
}

CaptureDocument CaptureDocument::open(const QString& directory)
{
    // Everything of the project goes through the one spelling its drive stores, from the manifest
    // read here on: through FUSE another spelling has contents of its own, perhaps earlier ones.
    QString stored;
    std::shared_ptr<CaptureProjectWriter> writer = CaptureProjectWriter::claim(directory, &stored);
    return loadFor(stored, std::move(writer));
}

CaptureDocument CaptureDocument::loadFor(const QString& directory, std::shared_ptr<CaptureProjectWriter> writer)
{
    const QByteArray bytes
        = readFile(joined(directory, QString::fromLatin1(kCaptureManifestName)), kCaptureManifestMaxBytes);
    CaptureProject project = decodeCaptureProjectJson(bytes);
    project.validate();
    CaptureDocument document{std::move(project), directory, writer};
    for (const CaptureSide& side : document.project.sides) {
        if (side.master)
            checkStoredPath(document, side.master->path, "path");
        if (side.recordingBackups) {
            for (const CaptureRecordingBackup& backup : *side.recordingBackups)
                checkStoredPath(document, backup.master.path, "path");
        }
    }
    if (document.project.artworkPath)
        checkStoredPath(document, *document.project.artworkPath, "artworkPath");
    // Only a document that loaded is what this process knows of the file.
    writer->remember(bytes);
    return document;
}

void CaptureDocument::save() const
{
    project.validate();
    const QByteArray bytes = writeCaptureProjectJson(project);
    const QString manifest = joined(directory, QString::fromLatin1(kCaptureManifestName));
    if (writer)
        writer->write(manifest, bytes);
    else
        writeFileAtomically(manifest, bytes);
}

void CaptureDocument::checkWritable() const
{
    if (writer)
        writer->checkWritable();
}

bool CaptureDocument::isReadOnly() const
{
    return writer && writer->readOnly() != ProjectReadOnly::no;
}

QString CaptureDocument::resolve(const QString& relativePath) const
{
    if (relativePath.startsWith(QLatin1Char('/')) || hasControlCharacter(relativePath))
        throw CaptureError(kInvalidReference);
    const QStringList components = relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (components.contains(QStringLiteral("..")))
        throw CaptureError(kInvalidReference);
    const QString root = joined(followLinks(directory), QString());
    const QString candidate = followLinks(joined(directory, components.join(QLatin1Char('/'))));
    if (!candidate.startsWith(root) || candidate.size() == root.size())
        throw CaptureError(kOutsideFolder);
    return candidate;
}

QString CaptureDocument::masterURL(const CaptureMaster& master) const
{
    const QString file = resolve(master.path);
    const QString folder = resolve(QStringLiteral("Masters"));
    if (parentPath(file) != folder || QFileInfo(file).suffix().toLower() != QLatin1String("caf"))
        throw CaptureError("The side recording must be a CAF file in the Masters folder.");
    return file;
}

QString CaptureDocument::waveformURL(const CaptureMaster& master) const
{
    const QString file = resolve(master.waveformPath());
    const QString folder = resolve(QStringLiteral("Waveforms"));
    if (parentPath(file) != folder || QFileInfo(file).suffix().toLower() != QLatin1String("json"))
        throw CaptureError(kWaveformNotInFolder);
    // resolve() followed a link named like the cache to its target, which may be any file of the
    // folder ("../project.json" included); the cache itself must be that very name.
    const QString own = joined(folder, QFileInfo(master.waveformPath()).fileName());
    struct stat info {};
    if (own != file || (::lstat(nativePath(own).constData(), &info) == 0 && S_ISLNK(info.st_mode)))
        throw CaptureError(kWaveformNotInFolder);
    return file;
}

QString CaptureDocument::sanitizedFileName(const QString& text, int maxBytes)
{
    // White space at the ends goes before anything is replaced, so a tab there leaves no mark.
    QString name = text.trimmed();
    for (QChar& c : name) {
        if (isRefusedInPortableFileName(c.unicode()))
            c = QLatin1Char('-');
    }
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, name);
    int kept = 0;
    qsizetype bytes = 0;
    qsizetype end = 0;
    while (clusters.toNextBoundary() >= 0 && kept < 120) {
        bytes += utf8Length(QStringView(name).mid(end, clusters.position() - end));
        if (bytes > maxBytes)
            break;
        end = clusters.position();
        ++kept;
    }
    // A cut may leave a dot or a space at the end.
    name = withoutTrailingDotsAndSpaces(name.left(end));
    return name.isEmpty() ? QStringLiteral("Untitled") : name;
}

QString CaptureDocument::albumFileName(const QString& artist, const QString& title, const QString& suffix)
{
    const int room = kMaxFileNameBytes - int(utf8Length(suffix)) - 3;
    const QString first = sanitizedFileName(artist, room / 2);
    return first + QStringLiteral(" - ") + sanitizedFileName(title, room - int(utf8Length(first))) + suffix;
}

QString CaptureDocument::sideMasterFileName(std::int64_t record, const QString& label, const QString& tag)
{
    const QString head = QStringLiteral("Record ") + QString::number(record) + QStringLiteral(" - Side ");
    const QString tail = QStringLiteral(" - ") + tag;
    // The cache's ".json" is the longer of the two endings.
    const int room = kMaxFileNameBytes - int(utf8Length(head) + utf8Length(tail)) - 5;
    return head + sanitizedFileName(label, room) + tail + QStringLiteral(".caf");
}

std::int64_t CaptureDocument::fileSize(const QString& path)
{
    struct stat info {};
    if (::stat(nativePath(path).constData(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return 0;
        throwPosixError(QStringLiteral("Reading the size of"), path, errno);
    }
    if (!S_ISREG(info.st_mode))
        throw CaptureError("A recording or waveform cache points to a folder instead of a file.");
    return static_cast<std::int64_t>(info.st_size);
}

} // namespace quorvel
