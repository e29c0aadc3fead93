#pragma once

// One writer per project folder. A project opened for editing holds a lock file in its folder for
// as long as any copy of its document lives, so a second Quorvel process opening it is refused
// before it writes anything; a lock left behind by a process that died is taken over (QLockFile
// checks whether the owner's process still runs). Every document read from disk also remembers the
// manifest as this process last read or wrote it: a save that finds the file on disk changed by
// another program is refused, and the file stays as that program left it.

#include <QByteArray>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

class QLockFile;

namespace quorvel {

// Name of the lock file inside a project folder.
inline const char* const kCaptureProjectLockName = ".quorvel-project.lock";

inline constexpr const char* kManifestChangedMessage
    = "Another program changed this project's project.json after Quorvel read it. Your change wasn't "
      "saved, so that nothing of theirs is overwritten. Reopen the project to work on what is on disk now.";

// "This project is open in another Quorvel window (process <pid> on <host>). Close it there, then
// open it here."
QString projectInUseMessage(qint64 processID, const QString& hostName);

class CaptureProjectWriter {
public:
    // A writer without a lock that knows the manifest as `manifest` (none: no file yet).
    explicit CaptureProjectWriter(std::optional<QByteArray> manifest = std::nullopt);
    ~CaptureProjectWriter();
    CaptureProjectWriter(const CaptureProjectWriter&) = delete;
    CaptureProjectWriter& operator=(const CaptureProjectWriter&) = delete;

    // Takes the folder's lock, or hands out the writer this process already holds for the same
    // folder (one model per process: opening its own project again is no second writer). A folder
    // in which no file can be created (read-only media) is claimed without a lock, since nothing
    // can be written there through it. Throws CaptureError with projectInUseMessage when another
    // live process holds the lock, or naming the lock file when it can't be made for another reason.
    static std::shared_ptr<CaptureProjectWriter> claim(const QString& directory);

    bool holdsLock() const;

    // The manifest as it now is on disk, read or written by this process.
    void remember(std::optional<QByteArray> manifest);

    // Writes `bytes` to `manifestPath` atomically unless a file there differs from what this writer
    // last read or wrote (a missing one is written). Throws CaptureError kManifestChangedMessage
    // (nothing written) or FileError.
    void write(const QString& manifestPath, const QByteArray& bytes);

private:
    std::mutex mutex_;
    std::optional<QByteArray> known_;
    std::unique_ptr<QLockFile> lock_;
};

} // namespace quorvel
