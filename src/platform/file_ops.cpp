#include "platform/file_ops.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

namespace {

QByteArray native(const QString& path) { return path.toUtf8(); }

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

bool writeAll(int fd, const QByteArray& data)
{
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

} // namespace

std::string posixErrorText(const QString& operation, const QString& path, int errorCode)
{
    std::string text = operation.toStdString() + " \u201c" + path.toStdString() + "\u201d failed: "
        + std::strerror(errorCode) + " (" + std::to_string(errorCode) + ").";
    if (errorCode == EACCES || errorCode == EPERM)
        text += " Access was denied; the denial alone does not tell whether Unix permissions or another "
                "system policy refused it.";
    return text;
}

void throwPosixError(const QString& operation, const QString& path, int errorCode)
{
    throw FileError(posixErrorText(operation, path, errorCode), errorCode);
}

void writeFileAtomically(const QString& path, const QByteArray& data)
{
    const QString folder = parentOf(path);
    QByteArray pattern = native(folder + QLatin1String("/.") + nameOf(path) + QLatin1String(".XXXXXX"));
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        throwPosixError(QStringLiteral("Creating a temporary file in"), folder, errno);
    auto failWith = [&](const QString& operation, int err) {
        ::close(fd);
        ::unlink(pattern.constData());
        throwPosixError(operation, path, err);
    };
    if (!writeAll(fd, data))
        failWith(QStringLiteral("Writing"), errno);
    if (::fchmod(fd, 0644) != 0)
        failWith(QStringLiteral("Setting permissions of"), errno);
    if (::fsync(fd) != 0)
        failWith(QStringLiteral("Flushing"), errno);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(pattern.constData());
        throwPosixError(QStringLiteral("Writing"), path, err);
    }
    if (::rename(pattern.constData(), native(path).constData()) != 0) {
        const int err = errno;
        ::unlink(pattern.constData());
        throwPosixError(QStringLiteral("Replacing"), path, err);
    }
    // Make the rename itself durable; a failure here leaves the new file in place.
    const int dirFd = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

void renameNoReplace(const QString& from, const QString& to)
{
    const QByteArray src = native(from);
    const QByteArray dst = native(to);
    if (::renameat2(AT_FDCWD, src.constData(), AT_FDCWD, dst.constData(), RENAME_NOREPLACE) == 0)
        return;
    const int err = errno;
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP)
        throwPosixError(QStringLiteral("Moving"), from, err);
    detail::renameNoReplaceWithoutRenameat2(from, to);
}

void detail::renameNoReplaceWithoutRenameat2(const QString& from, const QString& to)
{
    const QByteArray src = native(from);
    const QByteArray dst = native(to);
    struct stat info {};
    if (::lstat(src.constData(), &info) != 0)
        throwPosixError(QStringLiteral("Moving"), from, errno);
    if (S_ISDIR(info.st_mode)) {
        // Claim the name first: mkdir fails on any existing entry, and rename
        // may then replace only this empty folder of our own.
        if (::mkdir(dst.constData(), 0700) != 0)
            throwPosixError(QStringLiteral("Moving"), from, errno);
        if (::rename(src.constData(), dst.constData()) != 0) {
            const int renameErr = errno;
            ::rmdir(dst.constData());
            throwPosixError(QStringLiteral("Moving"), from, renameErr);
        }
        return;
    }
    if (::link(src.constData(), dst.constData()) != 0)
        throwPosixError(QStringLiteral("Moving"), from, errno);
    if (::unlink(src.constData()) != 0) {
        const int unlinkErr = errno;
        ::unlink(dst.constData());
        throwPosixError(QStringLiteral("Moving"), from, unlinkErr);
    }
}

QByteArray readFile(const QString& path)
{
    const int fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throwPosixError(QStringLiteral("Opening"), path, errno);
    QByteArray data;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            ::close(fd);
            throwPosixError(QStringLiteral("Reading"), path, err);
        }
        data.append(buffer, n);
    }
    ::close(fd);
    return data;
}

void createFolder(const QString& path)
{
    if (::mkdir(native(path).constData(), 0777) != 0)
        throwPosixError(QStringLiteral("Creating the folder"), path, errno);
}

void removeTree(const QString& path)
{
    std::error_code error;
    std::filesystem::remove_all(std::filesystem::path(native(path).toStdString()), error);
    if (error)
        throwPosixError(QStringLiteral("Removing"), path, error.value());
}

} // namespace quorvel
