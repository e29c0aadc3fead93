#pragma once

// One writer per project folder. A project opened for editing holds a kernel lock (flock) on a lock
// file in its folder for as long as any copy of its document lives, so a second Quorvel process
// opening it is refused before it writes anything. The kernel drops the lock when its holder dies,
// so nothing a crash leaves in the file keeps a project closed; the file's text (process, host,
// application) only names the holder in the refusal. Before every manifest save (and an export's
// publish) the writer checks that the folder and the lock file at their paths are still the ones it
// claimed: a lock file someone removed lets a second process in, and the first must not then save.
// Every document read from disk also remembers the manifest as this process last read or wrote it: a
// save that finds the file on disk changed by another program is refused, and the file stays as that
// program left it.

#include "platform/fs_io.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>

namespace quorvel {

// Name of the lock file inside a project folder.
inline const char* const kCaptureProjectLockName = ".quorvel-project.lock";

inline constexpr const char* kManifestChangedMessage
    = "Another program changed this project's project.json after Quorvel read it. Your change wasn't "
      "saved, so that nothing of theirs is overwritten. Reopen the project to work on what is on disk now.";

// The refusal when the lock's holder can't be told from its file (a holder that has not written it yet).
inline constexpr const char* kProjectInUseMessage
    = "This project is open in another Quorvel window. Close it there, then open it here.";

// "This project is open in another Quorvel window (process <pid> on <host>). Close it there, then
// open it here."
QString projectInUseMessage(qint64 processID, const QString& hostName);

// Refusals naming what they are about.
std::string notAProjectMessage(const QString& path);
std::string notALockFileMessage(const QString& lockPath);
std::string projectFolderMovedMessage(const QString& directory);
std::string projectLockLostMessage(const QString& lockPath);
// A save of a project opened on a full disk while there is still no room for its lock file.
std::string projectDiskFullMessage(const QString& lockPath, int error);

// A device and inode: one file or folder, whatever the path that reaches it.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

class CaptureProjectWriter {
public:
    // A writer without a lock that knows the manifest as `manifest` (none: no file yet).
    explicit CaptureProjectWriter(std::optional<QByteArray> manifest = std::nullopt);
    ~CaptureProjectWriter();
    CaptureProjectWriter(const CaptureProjectWriter&) = delete;
    CaptureProjectWriter& operator=(const CaptureProjectWriter&) = delete;

    // Takes the folder's lock, or hands out the writer this process already holds for the same
    // folder (the same device and inode, by whatever path: one model per process opening its own
    // project again is no second writer). A folder in which no file can be created (read-only media)
    // is claimed without a lock, since nothing can be written there through it; so is one on a full
    // disk, whose saves take the lock once there is room. Throws CaptureError with
    // projectInUseMessage when another live process holds the lock, when `directory` is no folder,
    // or naming the lock file when it is not a plain file or can't be made for another reason.
    static std::shared_ptr<CaptureProjectWriter> claim(const QString& directory);

    bool holdsLock() const;

    // The manifest as it now is on disk, read or written by this process.
    void remember(std::optional<QByteArray> manifest);

    // Throws CaptureError unless `directory` is still the folder this writer claimed and the lock file
    // in it is still the one it holds (a writer that claimed nothing passes).
    void checkClaim(const QString& directory) const;

    // Writes `bytes` to `manifestPath` atomically unless a file there differs from what this writer
    // last read or wrote (a missing one is written) or the claim no longer holds (checkClaim).
    // Throws CaptureError (nothing written) or FileError.
    void write(const QString& manifestPath, const QByteArray& bytes);

private:
    enum class Lockless { no, readOnly, full };

    void takeLock(const QString& directory);
    void checkFolderLocked(const QString& directory) const;
    void checkClaimLocked(const QString& directory) const;
    bool lockIntactLocked() const;
    bool lockIntact() const;

    mutable std::mutex mutex_;
    std::optional<QByteArray> known_;
    std::optional<FileIdentity> folder_; // the claimed folder; none for a writer that claimed nothing
    UniqueFd folderFd_;                  // keeps the folder's inode from being reused while claimed
    UniqueFd lock_;                      // the lock file, flock'ed
    FileIdentity lockIdentity_;
    Lockless lockless_ = Lockless::no;
    int locklessError_ = 0;
};

} // namespace quorvel
