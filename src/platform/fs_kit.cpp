#include "platform/fs_kit.h"

#include "platform/file_ops.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace quorvel {

namespace {

QString parentOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QStringLiteral(".");
    if (slash == 0)
        return QStringLiteral("/");
    return path.left(slash);
}

QString nameOf(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// Letter case alone, as exFAT's and FAT's upcase tables compare names: unit by unit through the
// simple uppercase mapping, with no normalisation (so a Kelvin sign is no "K", and "é" no "e" with an
// accent after it).
bool sameIgnoringCase(const QString& a, const QString& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i] != b[i] && a[i].toUpper() != b[i].toUpper())
            return false;
    }
    return true;
}

// Letter case and Unicode normalisation, as a drive that normalises (HFS+) compares names.
QString looselyFolded(const QString& name)
{
    return name.normalized(QString::NormalizationForm_C).toCaseFolded();
}

// Every entry of `folder` but "." and "..", or nothing when it can't be listed.
std::optional<QList<QByteArray>> listingOf(const QByteArray& folder)
{
    DIR* listing = ::opendir(folder.constData());
    if (!listing)
        return std::nullopt;
    QList<QByteArray> names;
    errno = 0;
    while (const dirent* entry = ::readdir(listing)) {
        if (qstrcmp(entry->d_name, ".") != 0 && qstrcmp(entry->d_name, "..") != 0)
            names.append(QByteArray(entry->d_name));
    }
    const bool complete = errno == 0;
    ::closedir(listing);
    if (!complete)
        return std::nullopt;
    return names;
}

// Whether `folder` lists `name` byte for byte (one pass, nothing kept: the common case).
bool listsExactly(const QByteArray& folder, const QByteArray& name, bool& listed)
{
    listed = false;
    DIR* listing = ::opendir(folder.constData());
    if (!listing)
        return false;
    bool found = false;
    errno = 0;
    while (const dirent* entry = ::readdir(listing)) {
        if (name == entry->d_name) {
            found = true;
            break;
        }
    }
    listed = found || errno == 0;
    ::closedir(listing);
    return found;
}

// Whether names in `folder` are looked up by a FUSE daemon, which (unlike a file system of the
// kernel) may give each spelling of a name its own inode.
bool looksUpThroughFuse(const QByteArray& folder)
{
    constexpr long kFuseMagic = 0x65735546;
    struct statfs info {};
    return ::statfs(folder.constData(), &info) != 0 || info.f_type == kFuseMagic;
}

} // namespace

detail::ListedName detail::findListedName(const QList<QByteArray>& listing, const QByteArray& name)
{
    if (listing.contains(name))
        return {name, 1};
    const QString wanted = QString::fromUtf8(name);
    ListedName found;
    for (const QByteArray& entry : listing) {
        if (sameIgnoringCase(QString::fromUtf8(entry), wanted) && ++found.count == 1)
            found.entry = entry;
    }
    if (found.count == 0) {
        const QString folded = looselyFolded(wanted);
        for (const QByteArray& entry : listing) {
            if (looselyFolded(QString::fromUtf8(entry)) == folded && ++found.count == 1)
                found.entry = entry;
        }
    }
    if (found.count != 1)
        found.entry.clear();
    return found;
}

StoredSpelling storedSpelling(const QString& path)
{
    StoredSpelling result;
    char* real = ::realpath(nativePath(path).constData(), nullptr);
    if (!real)
        return result;
    const QList<QByteArray> names = QByteArray(real).split('/');
    std::free(real);
    QByteArray spelled;
    for (const QByteArray& name : names) {
        if (name.isEmpty())
            continue;
        const QByteArray parent = spelled.isEmpty() ? QByteArray("/") : spelled;
        QByteArray stored = name;
        bool listed = false;
        if (!listsExactly(parent, name, listed)) {
            StoredSpelling::Doubt doubt = StoredSpelling::Doubt::unlisted;
            if (const std::optional<QList<QByteArray>> listing = listed ? listingOf(parent) : std::nullopt) {
                const detail::ListedName found = detail::findListedName(*listing, name);
                doubt = found.count == 1 ? StoredSpelling::Doubt::none
                    : found.count == 0   ? StoredSpelling::Doubt::unmatched
                                         : StoredSpelling::Doubt::ambiguous;
                if (found.count == 1)
                    stored = found.entry;
            }
            // A file system of the kernel gives a file one inode by any spelling: only a FUSE
            // daemon's spelling matters. The first doubt on the way is the one to tell.
            if (doubt != StoredSpelling::Doubt::none && result.doubt == StoredSpelling::Doubt::none
                && looksUpThroughFuse(parent)) {
                result.doubt = doubt;
                result.folder = pathFromNative(parent);
                result.name = pathFromNative(name);
            }
        }
        spelled += '/' + stored;
    }
    result.path = pathFromNative(spelled.isEmpty() ? QByteArray("/") : spelled);
    return result;
}

QByteArray nativePath(const QString& path) { return QFile::encodeName(path); }

std::filesystem::path filesystemPath(const QString& path)
{
    return std::filesystem::path(nativePath(path).toStdString());
}

QString pathFromNative(const QByteArray& path) { return QFile::decodeName(path); }

// ---- StagedFile

StagedFile::StagedFile(QString target, Publish publish) : target_(std::move(target)), publish_(publish) {}

StagedFile::~StagedFile() { cancel(); }

void StagedFile::open(mode_t mode)
{
    cancel();
    mode_ = mode;
    if (publish_ == Publish::inPlace) {
        const QByteArray path = nativePath(target_);
        fd_.reset(::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (!fd_.isValid())
            throwPosixError(QStringLiteral("Creating"), target_, errno);
        stagingPath_ = path;
        return;
    }
    const QString folder = parentOf(target_);
    QByteArray pattern = nativePath(folder + QLatin1String("/.") + nameOf(target_) + QLatin1String(".XXXXXX"));
    fd_.reset(::mkstemp(pattern.data()));
    if (!fd_.isValid())
        throwPosixError(QStringLiteral("Creating a temporary file in"), folder, errno);
    stagingPath_ = pattern;
}

void StagedFile::write(const void* data, std::size_t size)
{
    int error = 0;
    writeFully(fd_.get(), data, size, error);
    if (error != 0)
        fail(QStringLiteral("Writing"), error);
}

void StagedFile::commit()
{
    const bool byRename = publish_ == Publish::byRename;
    // mkstemp creates 0600; the published file gets the mode asked for.
    if (byRename && ::fchmod(fd_.get(), mode_) != 0)
        fail(QStringLiteral("Setting permissions of"), errno);
    if (::fsync(fd_.get()) != 0)
        fail(byRename ? QStringLiteral("Flushing") : QStringLiteral("Writing"), errno);
    if (const int error = fd_.close(); error != 0)
        fail(QStringLiteral("Writing"), error);
    if (byRename) {
        if (::rename(stagingPath_.constData(), nativePath(target_).constData()) != 0)
            fail(QStringLiteral("Replacing"), errno);
        // Make the rename itself durable; a failure here leaves the new file in place.
        const UniqueFd folder(::open(nativePath(parentOf(target_)).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.isValid())
            ::fsync(folder.get());
    }
    stagingPath_.clear();
}

void StagedFile::cancel() noexcept
{
    fd_.reset();
    if (!stagingPath_.isEmpty()) {
        ::unlink(stagingPath_.constData());
        stagingPath_.clear();
    }
}

void StagedFile::fail(const QString& operation, int errorCode)
{
    cancel();
    throwPosixError(operation, target_, errorCode);
}

// ---- StagedFolder

StagedFolder::StagedFolder(QString workFolder, QString destination)
    : workFolder_(std::move(workFolder)), destination_(std::move(destination))
{
    createFolder(workFolder_);
    // Tells removeAbandoned that the folder is in use; the kernel drops the lock when the process dies.
    // A file system without locks keeps the folder unlocked, and removeAbandoned, which can't take
    // a lock there either, then removes nothing on it.
    lock_.reset(::open(nativePath(workFolder_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (lock_.isValid())
        ::flock(lock_.get(), LOCK_EX | LOCK_NB);
}

int StagedFolder::removeAbandoned(const QString& folder, const QString& prefix)
{
    static const QRegularExpression uuid(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
    int removed = 0;
    const QStringList names = QDir(folder).entryList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (!name.startsWith(prefix) || !uuid.match(name.mid(prefix.size())).hasMatch())
            continue;
        const QString path = folder + QLatin1Char('/') + name;
        // O_NOFOLLOW: a link by that name fails here and is left alone.
        const UniqueFd held(::open(nativePath(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
        if (!held.isValid() || ::flock(held.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        try {
            removeTree(path);
            ++removed;
        } catch (const FileError&) {
        }
    }
    return removed;
}

StagedFolder::~StagedFolder() { cancel(); }

void StagedFolder::commit()
{
    // Everything reaches the disk before the name does, and the name before the caller announces
    // the result: a power cut must not leave a published folder of empty files.
    syncContents();
    renameNoReplace(workFolder_, destination_);
    pending_ = false;
    detail::notePublishStep("sync", parentOf(destination_));
    // The folder is in place whatever this says; like StagedFile, a failure here is not reported.
    const UniqueFd parent(::open(nativePath(parentOf(destination_)).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.isValid())
        ::fsync(parent.get());
}

void StagedFolder::syncContents()
{
    const UniqueFd folder(::open(nativePath(workFolder_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!folder.isValid())
        throwPosixError(QStringLiteral("Flushing"), workFolder_, errno);
    const auto flush = [](int fd, const QString& path) {
        detail::notePublishStep("sync", path);
        // EINVAL: a file system that has nothing to flush.
        if (::fsync(fd) != 0 && errno != EINVAL)
            throwPosixError(QStringLiteral("Flushing"), path, errno);
    };
    // The folders published here hold files only.
    for (const QString& name : QDir(workFolder_).entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name)) {
        const QString path = workFolder_ + QLatin1Char('/') + name;
        const UniqueFd file(::openat(folder.get(), nativePath(name).constData(),
                                     O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (!file.isValid())
            throwPosixError(QStringLiteral("Flushing"), path, errno);
        flush(file.get(), path);
    }
    flush(folder.get(), workFolder_);
}

void StagedFolder::cancel() noexcept
{
    if (!std::exchange(pending_, false))
        return;
    try {
        removeTree(workFolder_);
    } catch (...) {
        // The failure that led here is the one to report.
    }
}

void startWriteback(const QString& path) noexcept
{
    const UniqueFd file(::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (file.isValid())
        ::sync_file_range(file.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
}

} // namespace quorvel
