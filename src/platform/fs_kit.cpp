#include "platform/fs_kit.h"

#include "platform/file_ops.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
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

} // namespace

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
}

StagedFolder::~StagedFolder() { cancel(); }

void StagedFolder::commit()
{
    renameNoReplace(workFolder_, destination_);
    pending_ = false;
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

} // namespace quorvel
