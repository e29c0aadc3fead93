#include "capture/model/capture_project_writer.h"

#include "capture/model/capture_document.h"
#include "capture/model/capture_error.h"
#include "platform/error_text.h"
#include "platform/file_ops.h"
#include "platform/fs_kit.h"

#include <QCoreApplication>
#include <QFile>
#include <QSysInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>
#include <vector>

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

std::atomic<detail::ProjectLockCall> projectLockCall{nullptr};
std::atomic<detail::ProjectLockStepObserver> projectLockStepObserver{nullptr};

int lockExclusively(int fd)
{
    const detail::ProjectLockCall call = projectLockCall.load();
    return retryOnInterrupt([&] { return call ? call(fd, LOCK_EX | LOCK_NB) : ::flock(fd, LOCK_EX | LOCK_NB); });
}

void noteLockStep(const char* step)
{
    if (const detail::ProjectLockStepObserver observer = projectLockStepObserver.load())
        observer(step);
}

// Whether anyone holds a lock on the file, asked without taking one and without write access (on NFS
// this sees the byte-range lock flock became, also one of another machine). Sets `error` when the
// question can't be asked.
bool lockIsHeld(int fd, int& error)
{
    struct flock query {};
    query.l_type = F_WRLCK;
    query.l_whence = SEEK_SET;
    error = retryOnInterrupt([&] { return ::fcntl(fd, F_GETLK, &query); }) == 0 ? 0 : errno;
    return error == 0 && query.l_type != F_UNLCK;
}

struct LockTableEntry {
    qint64 processID = 0; // 0: a process this one can't see (another PID namespace)
    bool sameDevice = false;
};

// The locks this machine's kernel holds on the file (/proc/locks, flock and byte-range locks alike),
// matched by inode number; `sameDevice` where the device matches too (btrfs subvolumes report
// another device there than stat does).
std::vector<LockTableEntry> localLocksOn(const struct stat& file)
{
    std::vector<LockTableEntry> entries;
    QFile table(QStringLiteral("/proc/locks"));
    if (!table.open(QIODevice::ReadOnly))
        return entries;
    const QByteArray device = QByteArray::number(major(file.st_dev), 16).rightJustified(2, '0') + ':'
        + QByteArray::number(minor(file.st_dev), 16).rightJustified(2, '0');
    const QByteArray inode = QByteArray::number(quint64(file.st_ino));
    for (const QByteArray& line : table.readAll().split('\n')) {
        // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:56789 0 EOF"; a waiter's line has "->" after its number.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || fields[1] == "->")
            continue;
        const QList<QByteArray> place = fields[5].split(':');
        if (place.size() != 3 || place[2] != inode)
            continue;
        bool numeric = false;
        const qint64 processID = fields[4].toLongLong(&numeric);
        if (numeric)
            entries.push_back({std::max<qint64>(processID, 0), place[0] + ':' + place[1] == device});
    }
    return entries;
}

// The refusal naming the process that holds the lock now. The file's text names the process that
// made the file, which may be gone while another holds it (one replacing the file that a killed
// holder left): it is named only when this machine's kernel confirms that process holds the lock, or
// when it names another machine and nothing of this one holds the lock (a holder elsewhere sharing
// the disk). Otherwise the kernel's own holder is named, or nobody when it can't be told.
QString holderRefusal(int lockFd, const struct stat& file)
{
    const QString thisHost = QSysInfo::machineHostName();
    std::optional<std::pair<qint64, QString>> named;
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
            named.emplace(processID, host);
    }
    const std::vector<LockTableEntry> local = localLocksOn(file);
    if (named && named->second == thisHost
        && std::any_of(local.begin(), local.end(), [&](const LockTableEntry& e) { return e.processID == named->first; }))
        return projectInUseMessage(named->first, thisHost);
    std::set<qint64> holders;
    for (const LockTableEntry& entry : local) {
        if (entry.sameDevice)
            holders.insert(entry.processID);
    }
    if (holders.size() == 1 && *holders.begin() > 0)
        return projectInUseMessage(*holders.begin(), thisHost);
    if (holders.empty() && named && named->second != thisHost)
        return projectInUseMessage(named->first, named->second);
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

namespace {

std::string folderMovedCause(const QString& directory)
{
    return "The project folder " + quoted(directory) + " was moved or replaced while Quorvel had the project open.";
}

std::string lockLostCause(const QString& lockPath)
{
    return "This project's lock file " + quoted(lockPath)
        + " was removed or replaced while Quorvel had the project open, so another window may be working on it.";
}

const char* const kOpenFromWhereItIs = " Open the project from where it is now.";
const char* const kOpenAgain = " Use Open Quorvel Project\u2026 to open the project again.";

ProjectClaimError folderMovedError(const QString& directory)
{
    return ProjectClaimError(projectFolderMovedMessage(directory), folderMovedCause(directory) + kOpenFromWhereItIs);
}

ProjectClaimError lockLostError(const QString& lockPath)
{
    return ProjectClaimError(projectLockLostMessage(lockPath), lockLostCause(lockPath) + kOpenAgain);
}

const char* const kNothingWasChanged = "Nothing was changed: ";

// A refusal's reason alone: what follows "Nothing was changed: ", as a sentence of its own.
std::string causeOfRefusal(const std::string& refusal)
{
    std::string cause = refusal.rfind(kNothingWasChanged, 0) == 0 ? refusal.substr(std::strlen(kNothingWasChanged)) : refusal;
    if (!cause.empty() && cause[0] >= 'a' && cause[0] <= 'z')
        cause[0] = char(cause[0] - 'a' + 'A');
    return cause;
}

} // namespace

std::string projectFolderMovedMessage(const QString& directory)
{
    return folderMovedCause(directory) + " Nothing was changed." + kOpenFromWhereItIs;
}

std::string projectLockLostMessage(const QString& lockPath)
{
    return lockLostCause(lockPath) + " Nothing was changed." + kOpenAgain;
}

std::string spellingDoubtClause(const StoredSpelling& spelling, bool startsSentence)
{
    const std::string theFolder = startsSentence ? "The folder " : "the folder ";
    switch (spelling.doubt) {
    case StoredSpelling::Doubt::none:
        break;
    case StoredSpelling::Doubt::unlisted:
        return "Quorvel may not list the folder " + quoted(spelling.folder) + ", so it can't tell how its drive spells "
            + quoted(spelling.name);
    case StoredSpelling::Doubt::ambiguous:
        return theFolder + quoted(spelling.folder) + " holds more than one name that may be " + quoted(spelling.name)
            + " (they differ only in letter case or Unicode form), so Quorvel can't tell which one its drive means";
    case StoredSpelling::Doubt::unmatched:
        return theFolder + quoted(spelling.folder) + " lists no name that is " + quoted(spelling.name)
            + " in any letter case or Unicode form, so Quorvel can't tell how its drive spells it";
    case StoredSpelling::Doubt::mountRoot:
        return theFolder + quoted(spelling.folder) + " is mounted from " + quoted(spelling.name)
            + " on its drive, a spelling Quorvel can't confirm there";
    }
    return {};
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
    case ProjectReadOnly::lockFileNotLockable:
        return kReadOnlyLockFileNotice;
    case ProjectReadOnly::spellingInDoubt:
        break;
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
    case ProjectReadOnly::lockFileNotLockable:
        return kReadOnlyLockFileRefusal;
    case ProjectReadOnly::spellingInDoubt:
        break;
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
    } catch (const ProjectClaimError& refusal) {
        return QString::fromStdString(refusal.cause());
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

std::shared_ptr<CaptureProjectWriter> CaptureProjectWriter::claim(const QString& directory, QString* spelled)
{
    // The folder as the drive stores its name: on a drive that folds letter case, FUSE gives each
    // spelling its own inode and its own cached contents, and a lock taken through another spelling
    // would keep nobody out.
    StoredSpelling spelling = storedSpelling(directory);
    const QString path = spelling.path.isEmpty() ? directory : spelling.path;
    UniqueFd folder(::open(nativePath(path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat info {};
    if (!folder.isValid() || ::fstat(folder.get(), &info) != 0) {
        const int error = errno;
        if (error == ENOTDIR)
            throw CaptureError(notAProjectMessage(directory));
        throwPosixError(QStringLiteral("Opening"), directory, error);
    }
    if (spelled)
        *spelled = path;
    const std::lock_guard guard(registryMutex());
    std::weak_ptr<CaptureProjectWriter>& entry = registry()[{info.st_dev, info.st_ino}];
    // Only a held lock is a claim to share. One whose lock file was taken from it, or one without a
    // lock (read-only, or opened on a full disk), is claimed afresh: whatever kept it from the lock
    // may be gone now.
    if (auto held = entry.lock(); held && held->holdsLock() && held->lockIntact())
        return held;

    auto writer = std::make_shared<CaptureProjectWriter>();
    writer->folder_ = identityOf(info);
    writer->folderFd_ = std::move(folder);
    if (spelling.path.isEmpty() || spelling.confirmed()) {
        writer->takeLock(path);
    } else {
        // Never a writer through a spelling that may not be the one everybody else reaches.
        writer->readOnly_ = ProjectReadOnly::spellingInDoubt;
        writer->lockless_ = Lockless::readOnly;
        writer->spelling_ = std::move(spelling);
    }
    // Dropped entries go when their folder is claimed again; a process opens few projects.
    entry = writer;
    return writer;
}

void CaptureProjectWriter::takeLock(const QString& directory)
{
    const QString lockPath = lockPathIn(directory);
    // What this account may do in the folder decides, whatever files are there: a lock file that a
    // holder of another account left is no way to write in a folder this one may not create files in.
    if (::faccessat(folderFd_.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
        const int error = errno;
        if (error == EROFS || error == EACCES || error == EPERM) {
            readOnly_ = error == EROFS ? ProjectReadOnly::readOnlyDisk : ProjectReadOnly::folderNotWritable;
            lockless_ = Lockless::readOnly;
            return;
        }
    }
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
    // Readable by every account that can read the project, whatever this one's umask: another
    // account's opener must see it to be told who holds the project. A drive without modes (exFAT)
    // refuses the change and lets everyone read anyway.
    if (created)
        ::fchmod(fd.get(), 0644);
    noteLockStep("opened");
    if (::fstat(fd.get(), &info) != 0)
        throw CaptureError(couldNotLockMessage(lockPath, "opened", errno));
    if (!S_ISREG(info.st_mode))
        throw CaptureError(notALockFileMessage(lockPath));
    if (lockExclusively(fd.get()) != 0) {
        const int lockError = errno;
        if (lockError == EWOULDBLOCK)
            throw CaptureError(holderRefusal(fd.get(), info).toStdString());
        // On NFS flock is a byte-range lock, which a descriptor opened only for reading can't take:
        // whether anyone holds the file is asked instead.
        if (lockError != EBADF || created)
            throw CaptureError(couldNotLockMessage(lockPath, "locked", lockError));
        int queryError = 0;
        if (lockIsHeld(fd.get(), queryError))
            throw CaptureError(holderRefusal(fd.get(), info).toStdString());
        if (queryError != 0)
            throw CaptureError(couldNotLockMessage(lockPath, "locked", queryError));
        // Nobody holds it: a holder that is gone left it, and it goes as on a local disk. Another
        // opener replacing it at the same time may have put its own file there already: the name is
        // tried again then, and between the question and the removal the two may even take each
        // other's file, in which case the one whose file is gone finds its claim lost before its
        // first change.
        struct stat atPath {};
        if (::fstatat(folder, kCaptureProjectLockName, &atPath, AT_SYMLINK_NOFOLLOW) != 0
            || identityOf(atPath) != identityOf(info))
            return Opened::retry;
        if (::unlinkat(folder, kCaptureProjectLockName, 0) == 0)
            return Opened::replaceStale;
        if (errno == ENOENT)
            return Opened::retry;
        readOnly_ = ProjectReadOnly::lockFileNotLockable;
        return Opened::readOnly;
    }
    // Only now is the file's state ours to judge: before the lock, its holder could be letting go.
    if (::fstat(fd.get(), &info) != 0)
        throw CaptureError(couldNotLockMessage(lockPath, "opened", errno));
    struct stat atPath {};
    // No name left (its holder removed it as it let go) or another file by the name: tried again.
    if (info.st_nlink == 0 || ::fstatat(folder, kCaptureProjectLockName, &atPath, AT_SYMLINK_NOFOLLOW) != 0
        || identityOf(atPath) != identityOf(info))
        return Opened::retry;
    if (!created || info.st_nlink != 1) {
        // Only a lock file this process made, of one name, is written: one a holder that is gone
        // left goes, while its lock is held, and a new one takes its place; a name added to it (cp
        // -al, rsync --link-dest) goes the same way and the other names keep their text. One that
        // may not be removed (an immutable file) is held as it is.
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

QString CaptureProjectWriter::readOnlyNotice() const
{
    const std::lock_guard guard(mutex_);
    if (lockless_ != Lockless::readOnly)
        return {};
    if (readOnly_ == ProjectReadOnly::spellingInDoubt)
        return QString::fromStdString(spellingDoubtClause(spelling_, true) + ", and the project opens read-only.");
    return QString::fromUtf8(quorvel::readOnlyNotice(readOnly_));
}

ProjectClaimError CaptureProjectWriter::readOnlyRefusalLocked() const
{
    const std::string refusal = readOnly_ == ProjectReadOnly::spellingInDoubt
        ? kNothingWasChanged + spellingDoubtClause(spelling_, false) + ", and the project is open read-only."
        : std::string(quorvel::readOnlyRefusal(readOnly_));
    return ProjectClaimError(refusal, causeOfRefusal(refusal));
}

QString CaptureProjectWriter::readOnlyRefusal() const
{
    const std::lock_guard guard(mutex_);
    return lockless_ == Lockless::readOnly ? QString::fromStdString(readOnlyRefusalLocked().message()) : QString();
}

void CaptureProjectWriter::checkWritable() const
{
    const std::lock_guard guard(mutex_);
    if (lockless_ == Lockless::readOnly)
        throw readOnlyRefusalLocked();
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

void CaptureProjectWriter::takeLockIfFullLocked(const QString& directory)
{
    if (lockless_ != Lockless::full)
        return;
    // Opened on a full disk: the first change or save once there is room takes the lock, as the open
    // would have. Nothing is changed without it.
    takeLock(directory);
    if (lockless_ == Lockless::readOnly)
        throw readOnlyRefusalLocked();
    if (lockless_ == Lockless::full)
        throw FileError(kProjectDiskFullMessage, ENOSPC);
}

void CaptureProjectWriter::claimForChange(const QString& directory)
{
    const std::lock_guard guard(mutex_);
    if (lockless_ == Lockless::readOnly)
        throw readOnlyRefusalLocked();
    if (lockless_ == Lockless::full) {
        // The folder first: a lock is never taken in a folder that took the project's place.
        checkFolderLocked(directory);
        takeLockIfFullLocked(directory);
    }
    checkClaimLocked(directory);
}

bool CaptureProjectWriter::holdsClaimForChange(const QString& directory)
{
    try {
        claimForChange(directory);
    } catch (const std::exception&) {
        return false;
    }
    return holdsLock();
}

void CaptureProjectWriter::checkFolderLocked(const QString& directory) const
{
    if (!folder_)
        return;
    // The path exactly as the project was opened through, never found again: through FUSE, a folder
    // renamed only in letter case (or one on its way) leaves its old spelling a folder of its own,
    // with its own cached contents, and files changed through it are not the ones others read.
    struct stat info {};
    if (::stat(nativePath(directory).constData(), &info) != 0 || identityOf(info) != *folder_)
        throw folderMovedError(directory);
}

void CaptureProjectWriter::checkClaimLocked(const QString& directory) const
{
    checkFolderLocked(directory);
    if (!lockIntactLocked())
        throw lockLostError(lockPathIn(directory));
}

void CaptureProjectWriter::write(const QString& manifestPath, const QByteArray& bytes)
{
    const std::lock_guard guard(mutex_);
    if (lockless_ == Lockless::readOnly)
        throw readOnlyRefusalLocked();
    const QString directory = manifestPath.left(manifestPath.lastIndexOf(QLatin1Char('/')));
    // A stray folder at the project's path has no manifest to compare with: it is refused first.
    checkFolderLocked(directory);
    // A manifest that is gone holds nothing of anyone's: writing it again keeps the project openable.
    // Another program's edit is named as such before the lock it may have taken.
    if (const std::optional<QByteArray> onDisk = manifestOnDisk(manifestPath); onDisk && onDisk != known_)
        throw CaptureError(kManifestChangedMessage);
    checkClaimLocked(directory);
    takeLockIfFullLocked(directory);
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

void detail::useProjectLockCall(ProjectLockCall call) noexcept
{
    projectLockCall.store(call);
}

void detail::observeProjectLockSteps(ProjectLockStepObserver observer) noexcept
{
    projectLockStepObserver.store(observer);
}

} // namespace quorvel
