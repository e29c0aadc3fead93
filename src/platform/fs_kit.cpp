#include "platform/fs_kit.h"

#include "platform/file_ops.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <cstdlib>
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

// A name as a drive that folds letter case and Unicode normalization compares it.
QString foldedName(const char* name)
{
    return QString::fromUtf8(name).normalized(QString::NormalizationForm_C).toCaseFolded();
}

// The entry of `folder` that is `name`: `name` itself when listed, else the single entry that folds
// to the same text. Empty when the folder can't be listed or no single entry is it.
QByteArray listedName(const QByteArray& folder, const QByteArray& name)
{
    DIR* listing = ::opendir(folder.constData());
    if (!listing)
        return {};
    QByteArray found;
    errno = 0;
    while (const dirent* entry = ::readdir(listing)) {
        if (name == entry->d_name) {
            found = name;
            break;
        }
    }
    // Folding costs more than comparing bytes: only a name not listed as given is looked for again.
    if (found.isNull() && errno == 0) {
        const QString folded = foldedName(name.constData());
        int matches = 0;
        ::rewinddir(listing);
        while (const dirent* entry = ::readdir(listing)) {
            if (qstrcmp(entry->d_name, ".") != 0 && qstrcmp(entry->d_name, "..") != 0
                && foldedName(entry->d_name) == folded && ++matches == 1)
                found = entry->d_name;
        }
        if (errno != 0 || matches != 1)
            found.clear();
    }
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

QString storedSpelling(const QString& path, bool& confirmed)
{
    confirmed = false;
    char* real = ::realpath(nativePath(path).constData(), nullptr);
    if (!real)
        return {};
    const QList<QByteArray> names = QByteArray(real).split('/');
    std::free(real);
    confirmed = true;
    QByteArray spelled;
    for (const QByteArray& name : names) {
        if (name.isEmpty())
            continue;
        const QByteArray parent = spelled.isEmpty() ? QByteArray("/") : spelled;
        QByteArray listed = listedName(parent, name);
        if (listed.isEmpty()) {
            // A file system of the kernel gives a file one inode by any spelling: only a FUSE
            // daemon's spelling matters.
            if (looksUpThroughFuse(parent))
                confirmed = false;
            listed = name;
        }
        spelled += '/' + listed;
    }
    return pathFromNative(spelled.isEmpty() ? QByteArray("/") : spelled);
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
