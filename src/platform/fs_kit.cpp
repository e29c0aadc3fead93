#include "platform/fs_kit.h"

#include "platform/file_ops.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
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

// A name through each common letter-case mapping, code point by code point and without
// normalisation. No one mapping is every drive's: a volume's upcase table folds pairs that Unicode's
// uppercase leaves apart (Greek letters with ypogegrammeni fold only through lowercase) and leaves
// apart pairs it folds (a dotless i), so names are compared under each.
struct CaseForms {
    std::u32string upper;
    std::u32string lower;
    std::u32string folded;

    explicit CaseForms(const QString& name)
        : upper(name.toStdU32String()), lower(upper), folded(upper)
    {
        for (std::size_t i = 0; i < upper.size(); ++i) {
            lower[i] = QChar::toLower(upper[i]);
            folded[i] = QChar::toCaseFolded(upper[i]);
            upper[i] = QChar::toUpper(upper[i]);
        }
    }
    // Whether some mapping makes the two names equal.
    bool meets(const CaseForms& other) const
    {
        return upper == other.upper || lower == other.lower || folded == other.folded;
    }
};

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
bool listsExactly(const QByteArray& folder, const QByteArray& name)
{
    DIR* listing = ::opendir(folder.constData());
    if (!listing)
        return false;
    bool found = false;
    while (const dirent* entry = ::readdir(listing)) {
        if (name == entry->d_name) {
            found = true;
            break;
        }
    }
    ::closedir(listing);
    return found;
}

QByteArray childOf(const QByteArray& folder, const QByteArray& name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

std::optional<struct stat> lstatOf(const QByteArray& path)
{
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0)
        return std::nullopt;
    return info;
}

// The one of `candidates` that is the very file `name` reaches in `folder` (the same device and
// inode), or nothing. On a file system of the kernel that is the answer; through FUSE only a daemon
// passing its drive's inode numbers on gives two spellings of one file the same number.
QByteArray sameFileAs(const QByteArray& folder, const QByteArray& name, const QList<QByteArray>& candidates)
{
    const std::optional<struct stat> reached = lstatOf(childOf(folder, name));
    if (!reached)
        return {};
    QByteArray found;
    for (const QByteArray& candidate : candidates) {
        const std::optional<struct stat> info = lstatOf(childOf(folder, candidate));
        if (info && info->st_dev == reached->st_dev && info->st_ino == reached->st_ino) {
            if (!found.isEmpty())
                return {};
            found = candidate;
        }
    }
    return found;
}

char32_t otherCase(char32_t point)
{
    const char32_t up = QChar::toUpper(point);
    return up != point ? up : QChar::toLower(point);
}

// The name with the letter case of every letter swapped (`only` < 0), or of its `only`th letter that
// has another case alone.
QString swappedCase(const QString& name, int only = -1)
{
    std::u32string points = name.toStdU32String();
    int letter = 0;
    for (char32_t& point : points) {
        const char32_t other = otherCase(point);
        if (other == point)
            continue;
        if (only < 0 || letter == only)
            point = other;
        ++letter;
    }
    return QString::fromStdU32String(points);
}

// Whether the drive looks `name` up in `folder` exactly, asked where the folder can't be listed:
// another spelling of it, in letter case or in Unicode form, reaches nothing there. Where no such
// spelling can be made, or one reaches something (the drive folding, or a sibling of that name), the
// drive may fold.
bool looksUpExactly(const QByteArray& folder, const QByteArray& name)
{
    const QString given = QString::fromUtf8(name);
    const auto reachesNothing = [&](const QString& other) {
        return !lstatOf(childOf(folder, other.toUtf8())) && errno == ENOENT;
    };
    // A name without letter case can't be folded; one whose every other spelling is listed, or
    // reaches something, may be.
    if (given != swappedCase(given)) {
        bool keepsCase = false;
        for (const QString& other : {swappedCase(given), given.toUpper(), given.toLower(), swappedCase(given, 0), swappedCase(given, 1)}) {
            if (other != given && other.size() == given.size() && reachesNothing(other)) {
                keepsCase = true;
                break;
            }
        }
        if (!keepsCase)
            return false;
    }
    for (const QString::NormalizationForm form : {QString::NormalizationForm_C, QString::NormalizationForm_D}) {
        const QString other = given.normalized(form);
        if (other != given && !reachesNothing(other))
            return false;
    }
    return true;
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
    const QString wanted = QString::fromUtf8(name);
    const CaseForms forms(wanted);
    ListedName found;
    for (const QByteArray& entry : listing) {
        if (entry == name || CaseForms(QString::fromUtf8(entry)).meets(forms))
            found.candidates.append(entry);
    }
    if (found.candidates.isEmpty()) {
        const QString loose = looselyFolded(wanted);
        for (const QByteArray& entry : listing) {
            if (looselyFolded(QString::fromUtf8(entry)) == loose)
                found.candidates.append(entry);
        }
    }
    found.count = int(found.candidates.size());
    found.exact = found.candidates.contains(name);
    if (found.count == 1)
        found.entry = found.candidates.front();
    return found;
}

namespace {

// How `name`, which the drive reached in `folder` (already spelled as stored), is stored there, and
// the doubt where that can't be told.
QByteArray spelledIn(const QByteArray& folder, const QByteArray& name, StoredSpelling::Doubt& doubt)
{
    doubt = StoredSpelling::Doubt::none;
    // Two entries the drive lists apart are two names to it: one listed byte for byte is its own.
    if (listsExactly(folder, name))
        return name;
    if (!looksUpThroughFuse(folder)) {
        // One inode by any spelling: the entry that is the same file, else the name as given.
        const std::optional<QList<QByteArray>> listing = listingOf(folder);
        if (!listing)
            return name;
        const QByteArray same = sameFileAs(folder, name, detail::findListedName(*listing, name).candidates);
        return same.isEmpty() ? name : same;
    }
    const std::optional<QList<QByteArray>> listing = listingOf(folder);
    if (!listing) {
        // A drive that keeps letter case (sshfs, rclone) reaches the name as given, listed or not.
        if (!looksUpExactly(folder, name))
            doubt = StoredSpelling::Doubt::unlisted;
        return name;
    }
    const detail::ListedName found = detail::findListedName(*listing, name);
    if (found.exact) // listed meanwhile
        return name;
    if (found.count == 1)
        return found.entry;
    if (found.count == 0) {
        doubt = StoredSpelling::Doubt::unmatched;
        return name;
    }
    if (QByteArray same = sameFileAs(folder, name, found.candidates); !same.isEmpty())
        return same;
    doubt = StoredSpelling::Doubt::ambiguous;
    return name;
}

// Undoes mountinfo's octal escapes ("\040" for a space).
QByteArray unescapedMountField(const QByteArray& field)
{
    QByteArray plain;
    plain.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool octal = true;
            int value = 0;
            for (int k = 1; k <= 3; ++k) {
                const char digit = field[i + k];
                octal = octal && digit >= '0' && digit <= '7';
                value = value * 8 + (digit - '0');
            }
            if (octal && value < 256) {
                plain += char(value);
                i += 3;
                continue;
            }
        }
        plain += field[i];
    }
    return plain;
}

bool isWithin(const QByteArray& path, const QByteArray& folder)
{
    return path == folder || folder == "/" || (path.startsWith(folder) && path[folder.size()] == '/');
}

// Where the resolved `path` lies in a FUSE mount showing a folder of its drive rather than the
// drive's root (a bind mount), whether that folder's own spelling is confirmed on the drive: through
// a mount of the drive's root, the root's path must be the stored spelling, byte for byte. A lock
// taken through a folder the drive spells otherwise would keep nobody out.
bool mountRootConfirmed(const QByteArray& path, QByteArray& mountPoint, QByteArray& root)
{
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly))
        return true;
    const QList<detail::MountEntry> mounts = detail::parseMountInfo(file.readAll());
    const detail::MountEntry* holder = nullptr;
    for (const detail::MountEntry& mount : mounts) {
        // Of equal mount points the later one is on top.
        if (isWithin(path, mount.mountPoint) && (!holder || mount.mountPoint.size() >= holder->mountPoint.size()))
            holder = &mount;
    }
    if (!holder || !holder->fileSystem.startsWith("fuse") || holder->root == "/")
        return true;
    mountPoint = holder->mountPoint;
    root = holder->root;
    // The root's own spelling is looked up through another mount; mounts of mounts end somewhere.
    thread_local int depth = 0;
    if (depth > 4)
        return false;
    ++depth;
    const auto leave = qScopeGuard([] { --depth; });
    for (const detail::MountEntry& mount : mounts) {
        if (mount.device != holder->device || mount.root != "/")
            continue;
        const QByteArray whole = mount.mountPoint == "/" ? holder->root : mount.mountPoint + holder->root;
        const StoredSpelling spelled = storedSpelling(pathFromNative(whole));
        if (spelled.confirmed() && nativePath(spelled.path) == whole)
            return true;
    }
    return false;
}

} // namespace

QList<detail::MountEntry> detail::parseMountInfo(const QByteArray& text)
{
    QList<MountEntry> mounts;
    for (const QByteArray& line : text.split('\n')) {
        // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue"
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype separator = fields.indexOf("-");
        if (fields.size() < 7 || separator < 6 || separator + 1 >= fields.size())
            continue;
        mounts.append({fields[2], unescapedMountField(fields[3]), unescapedMountField(fields[4]), fields[separator + 1]});
    }
    return mounts;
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
        StoredSpelling::Doubt doubt = StoredSpelling::Doubt::none;
        const QByteArray stored = spelledIn(parent, name, doubt);
        // The first doubt on the way is the one to tell.
        if (doubt != StoredSpelling::Doubt::none && result.doubt == StoredSpelling::Doubt::none) {
            result.doubt = doubt;
            result.folder = pathFromNative(parent);
            result.name = pathFromNative(name);
        }
        spelled += '/' + stored;
    }
    if (spelled.isEmpty())
        spelled = "/";
    QByteArray mountPoint;
    QByteArray root;
    if (result.doubt == StoredSpelling::Doubt::none && looksUpThroughFuse(spelled)
        && !mountRootConfirmed(spelled, mountPoint, root)) {
        result.doubt = StoredSpelling::Doubt::mountRoot;
        result.folder = pathFromNative(mountPoint);
        result.name = pathFromNative(root);
    }
    result.path = pathFromNative(spelled);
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
    // mkstemp creates 0600; the published file gets the mode asked for. A drive without owners or
    // modes (exFAT, FAT) gives the file its mount's owner, whom only it may change: the drive's own
    // modes stand, as they would for any file made there.
    if (byRename && ::fchmod(fd_.get(), mode_) != 0) {
        const int error = errno;
        struct stat info {};
        if (error != EPERM || ::fstat(fd_.get(), &info) != 0 || info.st_uid == ::geteuid())
            fail(QStringLiteral("Setting permissions of"), error);
    }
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
