#include "capture/model/capture_project_writer.h"

#include "capture/model/capture_document.h"
#include "capture/model/capture_error.h"
#include "platform/error_text.h"
#include "platform/file_ops.h"
#include "platform/fs_kit.h"

#include <QCoreApplication>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

namespace {

// The writers this process holds, by the folder's device and inode.
std::mutex& registryMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::map<std::pair<dev_t, ino_t>, std::weak_ptr<CaptureProjectWriter>>& registry()
{
    static std::map<std::pair<dev_t, ino_t>, std::weak_ptr<CaptureProjectWriter>> writers;
    return writers;
}

FileIdentity identityOf(const struct stat& info)
{
    return FileIdentity{info.st_dev, info.st_ino};
}

QString lockPathIn(const QString& directory)
{
    return directory + QLatin1Char('/') + QString::fromLatin1(kCaptureProjectLockName);
}

std::string quoted(const QString& path)
{
    return "\u201c" + path.toStdString() + "\u201d";
}

// `what`: "created" when the file couldn't be opened, "locked" when the lock was refused.
std::string couldNotLockMessage(const QString& lockPath, const char* what, int error)
{
    return "Quorvel couldn't lock this project for editing: " + quoted(lockPath) + " could not be " + what + " ("
        + systemErrorText(error) + ").";
}

std::optional<QByteArray> manifestOnDisk(const QString& path)
{
    try {
        return readFile(path, kCaptureManifestMaxBytes);
    } catch (const FileError& failure) {
        if (failure.errorCode() == ENOENT)
            return std::nullopt;
        throw;
    }
}

// The refusal naming the holder as its lock file tells it; a file a crash left empty or torn, or one
// being written right now, names nobody rather than an invented process.
QString holderRefusal(int lockFd)
{
    char buffer[1024];
    int error = 0;
    const std::size_t got = preadFully(lockFd, buffer, sizeof buffer, 0, error);
    const QList<QByteArray> lines = QByteArray(buffer, qsizetype(got)).split('\n');
    if (lines.size() >= 3) { // a complete text ends its host's line
        bool numeric = false;
        const qint64 processID = lines[0].toLongLong(&numeric);
        const QString host = QString::fromUtf8(lines[1]);
        const bool printable = std::none_of(host.begin(), host.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
        if (numeric && processID > 0 && processID <= INT_MAX && !host.isEmpty() && printable)
            return projectInUseMessage(processID, host);
    }
    return QString::fromLatin1(kProjectInUseMessage);
}

} // namespace

std::string notAProjectMessage(const QString& path)
{
    return quoted(path) + " is not a Quorvel project: a project is a folder holding project.json.";
}

std::string notALockFileMessage(const QString& lockPath)
{
    return "Quorvel couldn't lock this project for editing: " + quoted(lockPath)
        + " is not a regular file (a link, a folder or a special file is there). Remove it, then open the project "
          "again.";
}

std::string projectFolderMovedMessage(const QString& directory)
{
    return "The project folder " + quoted(directory)
        + " was moved or replaced while Quorvel had the project open. Nothing was changed. Open the project from "
          "where it is now.";
}

std::string projectLockLostMessage(const QString& lockPath)
{
    return "This project's lock file " + quoted(lockPath)
        + " was removed or replaced while Quorvel had the project open, so another window may be working on it. "
          "Nothing was changed. Close the project, then open it again.";
}

std::string hardLinkedLockFileMessage(const QString& lockPath)
{
    return "Quorvel couldn't lock this project for editing: " + quoted(lockPath)
        + " is a hard link, another name of a file elsewhere, whose text Quorvel would overwrite. Remove that name, "
          "then open the project again.";
}

const char* readOnlyNotice(ProjectReadOnly reason)
{
    switch (reason) {
    case ProjectReadOnly::no:
        break;
    case ProjectReadOnly::readOnlyDisk:
        return kReadOnlyDiskNotice;
    case ProjectReadOnly::folderNotWritable:
        return kReadOnlyFolderNotice;
    }
    return nullptr;
}

const char* readOnlyRefusal(ProjectReadOnly reason)
{
    switch (reason) {
    case ProjectReadOnly::no:
        break;
    case ProjectReadOnly::readOnlyDisk:
        return kReadOnlyDiskRefusal;
    case ProjectReadOnly::folderNotWritable:
        return kReadOnlyFolderRefusal;
    }
    return nullptr;
}

void rethrowInProjectWords(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const FileError& error) {
        // The error code stays for callers that tell failures apart by it.
        if (error.errorCode() == ENOSPC || error.errorCode() == EDQUOT)
            throw FileError(kProjectDiskFullMessage, error.errorCode());
        // The project was opened for editing, so the disk turned read-only since.
        if (error.errorCode() == EROFS)
            throw FileError(kDiskTurnedReadOnlyMessage, EROFS);
        throw;
    }
}

QString causeInProjectWords(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const FileError& error) {
        if (error.errorCode() == ENOSPC || error.errorCode() == EDQUOT)
            return QString::fromUtf8(kProjectDiskFullCause);
        if (error.errorCode() == EROFS)
            return QString::fromUtf8(kDiskTurnedReadOnlyCause);
    } catch (...) {
    }
    return errorText(failure);
}

QString projectInUseMessage(qint64 processID, const QString& hostName)
{
    return QStringLiteral("This project is open in another Quorvel window (process %1 on %2). Close it there, "
                          "then open it here.")
        .arg(processID)
        .arg(hostName);
}

CaptureProjectWriter::CaptureProjectWriter(std::optional<QByteArray> manifest) : known_(std::move(manifest)) {}

CaptureProjectWriter::~CaptureProjectWriter()
{
    // The name goes before the lock, so whoever opened it meanwhile finds it gone and tries again.
    if (lock_.isValid() && lockIntactLocked())
        ::unlinkat(folderFd_.get(), kCaptureProjectLockName, 0);
}

std::shared_ptr<CaptureProjectWriter> CaptureProjectWriter::claim(const QString& directory)
{
    UniqueFd folder(::open(nativePath(directory).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat info {};
    if (!folder.isValid() || ::fstat(folder.get(), &info) != 0) {
        const int error = errno;
        if (error == ENOTDIR)
            throw CaptureError(notAProjectMessage(directory));
        throwPosixError(QStringLiteral("Opening"), directory, error);
    }
    const std::lock_guard guard(registryMutex());
    std::weak_ptr<CaptureProjectWriter>& entry = registry()[{info.st_dev, info.st_ino}];
    // One whose lock file was taken from it is no claim to share: this open takes the lock afresh.
    if (auto held = entry.lock(); held && held->lockIntact())
        return held;

    auto writer = std::make_shared<CaptureProjectWriter>();
    writer->folder_ = identityOf(info);
    writer->folderFd_ = std::move(folder);
    writer->takeLock(directory);
    // Dropped entries go when their folder is claimed again; a process opens few projects.
    entry = writer;
    return writer;
}

void CaptureProjectWriter::takeLock(const QString& directory)
{
    const QString lockPath = lockPathIn(directory);
    // A holder letting go removes its file: a lock taken on a name that went is tried again.
    for (int attempt = 0; attempt < 16; ++attempt) {
        switch (tryLock(lockPath)) {
        case Opened::locked:
            lockless_ = Lockless::no;
            readOnly_ = ProjectReadOnly::no;
            return;
        case Opened::readOnly:
            lockless_ = Lockless::readOnly;
            return;
        case Opened::full:
            lockless_ = Lockless::full;
            return;
        case Opened::replaceStale:
        case Opened::retry:
            break;
        }
    }
    throw CaptureError(couldNotLockMessage(lockPath, "locked", EAGAIN));
}

CaptureProjectWriter::Opened CaptureProjectWriter::tryLock(const QString& lockPath)
{
    const int folder = folderFd_.get();
    struct stat info {};
    // Never open a device or a FIFO by that name: a FIFO would block, a device might act.
    if (::fstatat(folder, kCaptureProjectLockName, &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(info.st_mode))
        throw CaptureError(notALockFileMessage(lockPath));
    // Never truncated and never through a link: what is there is looked at before anything is written.
    const auto openLock = [&](int flags) {
        return retryOnInterrupt(
            [&] { return ::openat(folder, kCaptureProjectLockName, flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0644); });
    };
    bool created = true;
    UniqueFd fd(openLock(O_RDWR | O_CREAT | O_EXCL));
    int error = fd.isValid() ? 0 : errno;
    if (error == EEXIST) {
        created = false;
        fd.reset(openLock(O_RDWR));
        // flock needs no write permission: a lock file this account may not write is locked all the same.
        if (!fd.isValid() && (errno == EACCES || errno == EPERM))
            fd.reset(openLock(O_RDONLY));
        error = fd.isValid() ? 0 : errno;
        if (error == ENOENT)
            return Opened::retry;
    }
    if (error != 0) {
        if (error == EROFS) {
            readOnly_ = ProjectReadOnly::readOnlyDisk;
            return Opened::readOnly;
        }
        // No lock file, and none can be made: nothing can be written here through this project.
        if (created && (error == EACCES || error == EPERM)) {
            readOnly_ = ProjectReadOnly::folderNotWritable;
            return Opened::readOnly;
        }
        // No room for even the lock: saves take it once there is.
        if (created && (error == ENOSPC || error == EDQUOT))
            return Opened::full;
        if (error == ELOOP || error == EISDIR || error == ENXIO)
            throw CaptureError(notALockFileMessage(lockPath));
        throw CaptureError(couldNotLockMessage(lockPath, created ? "created" : "opened", error));
    }
    if (::fstat(fd.get(), &info) != 0)
        throw CaptureError(couldNotLockMessage(lockPath, "opened", errno));
    if (!S_ISREG(info.st_mode))
        throw CaptureError(notALockFileMessage(lockPath));
    // Another name of the same file (cp -al, rsync --link-dest) holds someone's text.
    if (info.st_nlink != 1)
        throw CaptureError(hardLinkedLockFileMessage(lockPath));
    if (retryOnInterrupt([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0) {
        const int lockError = errno;
        if (lockError == EWOULDBLOCK)
            throw CaptureError(holderRefusal(fd.get()).toStdString());
        throw CaptureError(couldNotLockMessage(lockPath, "locked", lockError));
    }
    struct stat atPath {};
    if (::fstatat(folder, kCaptureProjectLockName, &atPath, AT_SYMLINK_NOFOLLOW) != 0
        || identityOf(atPath) != identityOf(info))
        return Opened::retry;
    if (!created) {
        // Only a lock file this process made is written: one a holder that is gone left goes, while its
        // lock is held, and a new one takes its place. One that may not be removed (an immutable file)
        // is held as it is.
        if (::unlinkat(folder, kCaptureProjectLockName, 0) == 0)
            return Opened::replaceStale;
    } else {
        // The text only names this process in another's refusal; a write a crash or a full disk cut
        // short stops nobody, so its failure is no failure to open.
        const QByteArray text = QByteArray::number(qint64(::getpid())) + '\n' + QSysInfo::machineHostName().toUtf8()
            + '\n' + QCoreApplication::applicationName().toUtf8() + '\n';
        int writeError = 0;
        if (pwriteFully(fd.get(), text.constData(), std::size_t(text.size()), 0, writeError) == std::size_t(text.size()))
            ::fsync(fd.get());
    }
    lock_ = std::move(fd);
    lockIdentity_ = identityOf(info);
    return Opened::locked;
}

bool CaptureProjectWriter::holdsLock() const
{
    const std::lock_guard guard(mutex_);
    return lock_.isValid();
}

ProjectReadOnly CaptureProjectWriter::readOnly() const
{
    const std::lock_guard guard(mutex_);
    return lockless_ == Lockless::readOnly ? readOnly_ : ProjectReadOnly::no;
}

void CaptureProjectWriter::checkWritable() const
{
    if (const char* refusal = readOnlyRefusal(readOnly()))
        throw CaptureError(refusal);
}

bool CaptureProjectWriter::lockIntactLocked() const
{
    if (!lock_.isValid())
        return true;
    struct stat info {};
    return ::fstatat(folderFd_.get(), kCaptureProjectLockName, &info, AT_SYMLINK_NOFOLLOW) == 0
        && identityOf(info) == lockIdentity_;
}

bool CaptureProjectWriter::lockIntact() const
{
    const std::lock_guard guard(mutex_);
    return lockIntactLocked();
}

void CaptureProjectWriter::remember(std::optional<QByteArray> manifest)
{
    const std::lock_guard guard(mutex_);
    known_ = std::move(manifest);
}

void CaptureProjectWriter::checkClaim(const QString& directory) const
{
    const std::lock_guard guard(mutex_);
    checkClaimLocked(directory);
}

void CaptureProjectWriter::checkFolderLocked(const QString& directory) const
{
    struct stat info {};
    if (folder_ && (::stat(nativePath(directory).constData(), &info) != 0 || identityOf(info) != *folder_))
        throw CaptureError(projectFolderMovedMessage(directory));
}

void CaptureProjectWriter::checkClaimLocked(const QString& directory) const
{
    checkFolderLocked(directory);
    if (!lockIntactLocked())
        throw CaptureError(projectLockLostMessage(lockPathIn(directory)));
}

void CaptureProjectWriter::write(const QString& manifestPath, const QByteArray& bytes)
{
    const std::lock_guard guard(mutex_);
    if (lockless_ == Lockless::readOnly)
        throw CaptureError(readOnlyRefusal(readOnly_));
    const QString directory = manifestPath.left(manifestPath.lastIndexOf(QLatin1Char('/')));
    // A stray folder at the project's path has no manifest to compare with: it is refused first.
    checkFolderLocked(directory);
    // A manifest that is gone holds nothing of anyone's: writing it again keeps the project openable.
    // Another program's edit is named as such before the lock it may have taken.
    if (const std::optional<QByteArray> onDisk = manifestOnDisk(manifestPath); onDisk && onDisk != known_)
        throw CaptureError(kManifestChangedMessage);
    checkClaimLocked(directory);
    if (lockless_ == Lockless::full) {
        // Opened on a full disk: the first save once there is room takes the lock, as the open would
        // have. A save never goes through without it.
        takeLock(directory);
        if (lockless_ == Lockless::readOnly)
            throw CaptureError(readOnlyRefusal(readOnly_));
        if (lockless_ == Lockless::full)
            throw FileError(kProjectDiskFullMessage, ENOSPC);
    }
    try {
        writeFileAtomically(manifestPath, bytes);
    } catch (const FileError&) {
        // A failure after the rename (the folder's flush) still left our bytes in place.
        try {
            if (manifestOnDisk(manifestPath) == bytes)
                known_ = bytes;
        } catch (const FileError&) {
        }
        rethrowInProjectWords(std::current_exception());
    }
    known_ = bytes;
}

} // namespace quorvel
