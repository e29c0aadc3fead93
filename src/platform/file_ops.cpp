#include "platform/file_ops.h"

#include "platform/fs_kit.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

std::string posixErrorText(const QString& operation, const QString& path, int errorCode)
{
    std::string text = operation.toStdString() + " \u201c" + path.toStdString() + "\u201d failed: "
        + systemErrorText(errorCode) + " (" + std::to_string(errorCode) + ").";
    if (errorCode == EACCES || errorCode == EPERM)
        text += " Access was denied; the denial alone does not tell whether Unix permissions or another "
                "system policy refused it.";
    return text;
}

void throwPosixError(const QString& operation, const QString& path, int errorCode)
{
    throw FileError(posixErrorText(operation, path, errorCode), errorCode);
}

std::string regularFileErrorText(const QString& operation, const QString& path, int errorCode)
{
    if (errorCode == kNotRegularFileError)
        return operation.toStdString() + " \u201c" + path.toStdString() + "\u201d failed: it is not a regular file.";
    return posixErrorText(operation, path, errorCode);
}

void throwRegularFileError(const QString& operation, const QString& path, int errorCode)
{
    throw FileError(regularFileErrorText(operation, path, errorCode), errorCode);
}

void writeFileAtomically(const QString& path, const QByteArray& data)
{
    StagedFile file(path);
    file.open(0644);
    file.write(data);
    file.commit();
}

namespace {

std::atomic<detail::PublishStepObserver> publishStepObserver{nullptr};

// link(2) answers EPERM on file systems without hard links (FAT, exFAT), EOPNOTSUPP or ENOSYS on
// some (exfat-fuse on older kernels): not a denial there.
bool isNoHardLinks(int linkError)
{
    return linkError == EPERM || linkError == EOPNOTSUPP || linkError == ENOSYS;
}

[[noreturn]] void throwLinkRefused(const QString& from, const QString& to, int errorCode)
{
    if (!isNoHardLinks(errorCode))
        throwPosixError(QStringLiteral("Moving"), from, errorCode);
    throw FileError("Moving \u201c" + from.toStdString() + "\u201d to \u201c" + to.toStdString()
                        + "\u201d failed: the file system there supports neither renaming without replacing "
                          "nor hard links.",
                    errorCode);
}

} // namespace

void detail::observePublishSteps(PublishStepObserver observer) noexcept { publishStepObserver.store(observer); }

void detail::notePublishStep(const char* step, const QString& path)
{
    if (const PublishStepObserver observer = publishStepObserver.load())
        observer(step, path);
}

namespace {

enum class LinkRefused { fail, renameOnceFree };

// The final name appears only with the complete content: a kill at any point leaves the old name
// or the new one. Between the check and the rename another process could make the name: rename(2)
// then fails on a file or a non-empty folder (reported as EEXIST) and would replace only an empty
// folder or, for a file, the file made there.
void renameOnceFree(const QString& from, const QString& to, const QByteArray& src, const QByteArray& dst)
{
    struct stat info {};
    if (::lstat(dst.constData(), &info) == 0)
        throwPosixError(QStringLiteral("Moving"), from, EEXIST);
    if (errno != ENOENT)
        throwPosixError(QStringLiteral("Moving"), from, errno);
    detail::notePublishStep("rename", to);
    if (::rename(src.constData(), dst.constData()) != 0) {
        const int err = errno;
        throwPosixError(QStringLiteral("Moving"), from, err == ENOTEMPTY || err == ENOTDIR ? EEXIST : err);
    }
}

void renameWithoutRenameat2(const QString& from, const QString& to, LinkRefused linkRefused)
{
    const QByteArray src = nativePath(from);
    const QByteArray dst = nativePath(to);
    struct stat info {};
    if (::lstat(src.constData(), &info) != 0)
        throwPosixError(QStringLiteral("Moving"), from, errno);
    if (S_ISDIR(info.st_mode)) {
        renameOnceFree(from, to, src, dst);
        return;
    }
    detail::notePublishStep("rename", to);
    if (::link(src.constData(), dst.constData()) != 0) {
        const int linkErr = errno;
        // A file system without hard links (or a file that may not get one).
        if (linkRefused == LinkRefused::renameOnceFree && isNoHardLinks(linkErr)) {
            renameOnceFree(from, to, src, dst);
            return;
        }
        throwLinkRefused(from, to, linkErr);
    }
    if (::unlink(src.constData()) != 0) {
        const int unlinkErr = errno;
        ::unlink(dst.constData());
        throwPosixError(QStringLiteral("Moving"), from, unlinkErr);
    }
}

void renameWithoutReplacing(const QString& from, const QString& to, LinkRefused linkRefused)
{
    const QByteArray src = nativePath(from);
    const QByteArray dst = nativePath(to);
    detail::notePublishStep("rename", to);
    if (::renameat2(AT_FDCWD, src.constData(), AT_FDCWD, dst.constData(), RENAME_NOREPLACE) == 0)
        return;
    const int err = errno;
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP)
        throwPosixError(QStringLiteral("Moving"), from, err);
    renameWithoutRenameat2(from, to, linkRefused);
}

} // namespace

void renameNoReplace(const QString& from, const QString& to)
{
    renameWithoutReplacing(from, to, LinkRefused::fail);
}

void renameIntoOwnFolder(const QString& from, const QString& to)
{
    // Nobody else makes names in the folder: the check cannot lose a race to another writer.
    renameWithoutReplacing(from, to, LinkRefused::renameOnceFree);
}

void renameBackFromOwnFolder(const QString& from, const QString& to)
{
    // Nobody else makes names where the file came from while this process holds the folder's lock.
    renameWithoutReplacing(from, to, LinkRefused::renameOnceFree);
}

void detail::renameNoReplaceWithoutRenameat2(const QString& from, const QString& to)
{
    renameWithoutRenameat2(from, to, LinkRefused::fail);
}

QByteArray readFile(const QString& path, std::size_t limit, LastLink last)
{
    std::string bytes;
    int error = 0;
    if (!readRegularFile(nativePath(path).constData(), limit, bytes, error, last == LastLink::refuse))
        throwRegularFileError(QStringLiteral("Reading"), path, error);
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

void createFolder(const QString& path)
{
    if (::mkdir(nativePath(path).constData(), 0777) != 0)
        throwPosixError(QStringLiteral("Creating the folder"), path, errno);
}

void removeTree(const QString& path)
{
    std::error_code error;
    std::filesystem::remove_all(filesystemPath(path), error);
    if (error)
        throwPosixError(QStringLiteral("Removing"), path, error.value());
}

} // namespace quorvel
