#include "capture/model/capture_project_writer.h"

#include "capture/model/capture_document.h"
#include "capture/model/capture_error.h"
#include "platform/file_ops.h"

#include <QFileInfo>
#include <QLockFile>

#include <cerrno>
#include <map>

namespace quorvel {

namespace {

// The writers this process holds, by the folder's canonical path.
std::mutex& registryMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::map<QString, std::weak_ptr<CaptureProjectWriter>>& registry()
{
    static std::map<QString, std::weak_ptr<CaptureProjectWriter>> writers;
    return writers;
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

} // namespace

QString projectInUseMessage(qint64 processID, const QString& hostName)
{
    return QStringLiteral("This project is open in another Quorvel window (process %1 on %2). Close it there, "
                          "then open it here.")
        .arg(processID)
        .arg(hostName);
}

CaptureProjectWriter::CaptureProjectWriter(std::optional<QByteArray> manifest) : known_(std::move(manifest)) {}

CaptureProjectWriter::~CaptureProjectWriter() = default;

std::shared_ptr<CaptureProjectWriter> CaptureProjectWriter::claim(const QString& directory)
{
    const QString canonical = QFileInfo(directory).canonicalFilePath();
    const QString key = canonical.isEmpty() ? directory : canonical;
    const std::lock_guard guard(registryMutex());
    auto& writers = registry();
    if (auto held = writers[key].lock())
        return held;

    auto writer = std::make_shared<CaptureProjectWriter>();
    auto lock = std::make_unique<QLockFile>(key + QLatin1Char('/') + QString::fromLatin1(kCaptureProjectLockName));
    // Only a dead owner makes a lock stale: a project stays open for hours.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) {
        writer->lock_ = std::move(lock);
    } else if (lock->error() == QLockFile::LockFailedError) {
        qint64 processID = 0;
        QString hostName;
        QString application;
        lock->getLockInfo(&processID, &hostName, &application);
        throw CaptureError(projectInUseMessage(processID, hostName).toStdString());
    } else if (lock->error() != QLockFile::PermissionError) {
        throw CaptureError("Quorvel couldn't lock this project for editing: \u201c" + lock->fileName().toStdString()
                           + "\u201d could not be created.");
    }
    // Dropped entries go when their folder is claimed again; a process opens few projects.
    writers[key] = writer;
    return writer;
}

bool CaptureProjectWriter::holdsLock() const
{
    return lock_ != nullptr;
}

void CaptureProjectWriter::remember(std::optional<QByteArray> manifest)
{
    const std::lock_guard guard(mutex_);
    known_ = std::move(manifest);
}

void CaptureProjectWriter::write(const QString& manifestPath, const QByteArray& bytes)
{
    const std::lock_guard guard(mutex_);
    // A manifest that is gone holds nothing of anyone's: writing it again keeps the project openable.
    if (const std::optional<QByteArray> onDisk = manifestOnDisk(manifestPath); onDisk && onDisk != known_)
        throw CaptureError(kManifestChangedMessage);
    try {
        writeFileAtomically(manifestPath, bytes);
    } catch (const FileError&) {
        // A failure after the rename (the folder's flush) still left our bytes in place.
        try {
            if (manifestOnDisk(manifestPath) == bytes)
                known_ = bytes;
        } catch (const FileError&) {
        }
        throw;
    }
    known_ = bytes;
}

} // namespace quorvel
