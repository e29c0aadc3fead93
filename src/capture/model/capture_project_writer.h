#pragma once

// One writer per project folder. A project opened for editing holds a kernel lock (flock) on a lock
// file in its folder for as long as any copy of its document lives, so a second Quorvel process
// opening it is refused before it writes anything. The folder is reached by the spelling its drive
// stores (a drive that folds letter case finds it under any spelling, and through FUSE gives each
// its own inode, whose lock would keep nobody out); where that spelling can't be told, the project
// opens read-only. The kernel drops the lock when its holder dies,
// so nothing a crash leaves in the file keeps a project closed: the lock is taken first, and only
// then is the file judged; one left by a holder that is gone, or given a second name by a backup,
// loses its name and a new one is made (the other names keep their text). Only a lock file this
// process created is written; its text (process, host, application) only helps name the holder in
// the refusal, which names the process that holds the lock now or nobody. flock needs no write
// permission on a local disk: a lock file another account made, or one made read-only, is locked
// through a read-only descriptor; on NFS, where it does, whether anyone holds the file is asked
// instead. A project opens read-only where this account may not create files in its folder (or the
// disk is read-only), whatever files are there, and where a lock file nobody holds can neither be
// locked nor replaced: every change is refused with the reason. Before every change reads or makes
// a file, every manifest save (and an export's publish) the writer checks that the folder and the
// lock file at exactly their paths are still the ones it claimed (a folder renamed, in letter case
// alone too, has moved): a lock file someone removed lets a second process in, and the first must
// not then touch anything; one opened on a full disk, without a lock, takes it first. Every document
// read from disk also remembers the manifest as this process last read or wrote it: a save that finds
// the file on disk changed by another program is refused, and the file stays as that program left it.

#include "capture/model/capture_error.h"
#include "platform/fs_io.h"
#include "platform/fs_kit.h"

#include <QByteArray>
#include <QString>

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>

namespace quorvel {

// Name of the lock file inside a project folder.
inline const char* const kCaptureProjectLockName = ".quorvel-project.lock";

inline constexpr const char* kManifestChangedMessage
    = "Another program changed this project's project.json after Quorvel read it. Your change wasn't "
      "saved, so that nothing of theirs is overwritten. Reopen the project to work on what is on disk now.";

// The refusal when the process holding the lock can't be told.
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

// A change refused because this process may not, or no longer, change the project. The message says
// that nothing was changed; cause() says why alone, for a sentence that itself says what a failed
// change left where.
class ProjectClaimError : public CaptureError {
public:
    ProjectClaimError(const std::string& message, std::string cause)
        : CaptureError(message), cause_(std::move(cause))
    {
    }
    const std::string& cause() const noexcept { return cause_; }

private:
    std::string cause_;
};

// A change that found no room on the project's disk (or its owner's quota used up), or that a
// project opened on a full disk could not make while there is still no room for its lock file.
inline constexpr const char* kProjectDiskFullMessage
    = "The disk holding this project is full. Nothing was changed; free some space, then try again.";
// A change that met a disk turned read-only under a project opened for editing (remounted after an
// error, a write-protect switch).
inline constexpr const char* kDiskTurnedReadOnlyMessage
    = "The disk holding this project has turned read-only since the project was opened. Nothing was changed; "
      "make the disk writable again, then try again.";
// The same two causes, for a sentence that itself says what a failed change left where.
inline constexpr const char* kProjectDiskFullCause
    = "The disk holding this project is full; free some space, then try again.";
inline constexpr const char* kDiskTurnedReadOnlyCause
    = "The disk holding this project has turned read-only; make it writable again, then try again.";

// Why the drive's own spelling of a folder can't be told (StoredSpelling::doubt), as a clause that
// starts a sentence (`startsSentence`) or goes on after a colon; empty where it can.
std::string spellingDoubtClause(const StoredSpelling& spelling, bool startsSentence);

// Why a project is open read-only, as the window says it, and the refusal of every change to it.
// `spellingInDoubt`: on a drive served through FUSE, the name the drive stores for the project's
// folder or a folder on its way can't be told, and a lock taken through another spelling would keep
// nobody out (CaptureProjectWriter::readOnlyNotice names the folder).
enum class ProjectReadOnly { no, readOnlyDisk, folderNotWritable, lockFileNotLockable, spellingInDoubt };
inline constexpr const char* kReadOnlyDiskNotice = "This project is on a read-only disk, so it opens read-only.";
inline constexpr const char* kReadOnlyFolderNotice
    = "Quorvel may not create files in this project's folder, so it opens read-only.";
inline constexpr const char* kReadOnlyDiskRefusal
    = "Nothing was changed: this project is on a read-only disk, so it is open read-only.";
inline constexpr const char* kReadOnlyFolderRefusal
    = "Nothing was changed: Quorvel may not create files in this project's folder, so it is open read-only.";
// A lock file nobody holds that this account may neither write nor remove, on a disk (NFS) that
// locks only a file its locker may write.
inline constexpr const char* kReadOnlyLockFileNotice
    = "Quorvel may not write or replace this project's lock file \u201c.quorvel-project.lock\u201d, and this "
      "disk only locks a file Quorvel may write, so the project opens read-only.";
inline constexpr const char* kReadOnlyLockFileRefusal
    = "Nothing was changed: Quorvel may not write or replace this project's lock file "
      "\u201c.quorvel-project.lock\u201d, and this disk only locks a file Quorvel may write, so the project is "
      "open read-only.";
// The window's notice and every change's refusal for the reasons that name no folder; null for
// `no` and `spellingInDoubt`.
const char* readOnlyNotice(ProjectReadOnly reason);
const char* readOnlyRefusal(ProjectReadOnly reason);

// Runs a step that changes files of a project: a full or read-only disk is said in words instead of
// the system's text (CaptureError); every other failure passes unchanged.
template <typename Step>
decltype(auto) inProjectWords(Step&& step);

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

    // Takes the folder's lock, or hands out the writer that holds it in this process for the same
    // folder (the same device and inode, by whatever path: one model per process opening its own
    // project again is no second writer); one without the lock is not handed out, the folder is
    // claimed afresh (what kept it read-only may be gone). The folder is reached by the spelling its
    // drive stores (storedSpelling), which `spelled` receives: every later path of the project starts
    // there. Where that spelling is in doubt on a drive served through FUSE, the folder is claimed
    // without a lock and read-only. So is a folder on a read-only disk, one this account may not create files in, or
    // one whose lock file nobody holds and this account can neither lock nor replace; one on a full
    // disk is claimed without a lock too, and its first change or save takes the lock once there is
    // room. Throws CaptureError with projectInUseMessage when another live process holds the lock,
    // when `directory` is no folder, or naming the lock file when it is not a plain file or can't be
    // opened or locked for another reason.
    static std::shared_ptr<CaptureProjectWriter> claim(const QString& directory, QString* spelled = nullptr);

    bool holdsLock() const;
    // Why nothing may be changed in the project; `no` for a writable one.
    ProjectReadOnly readOnly() const;
    // What the window says of a project open read-only, and the refusal of every change to it (a
    // ProjectClaimError, thrown by checkWritable); empty for a writable one.
    QString readOnlyNotice() const;
    QString readOnlyRefusal() const;
    void checkWritable() const;

    // The manifest as it now is on disk, read or written by this process.
    void remember(std::optional<QByteArray> manifest);

    // Throws ProjectClaimError unless `directory` is still the folder this writer claimed and the lock
    // file in it is still the one it holds (a writer that claimed nothing passes). The folder is looked
    // up at that very path, never found again by its spelling: renamed, also in letter case alone on a
    // drive that folds it, or with a folder on its way renamed, it has moved. Writes nothing.
    void checkClaim(const QString& directory) const;

    // checkClaim before a change makes, moves or deletes a file of the project: a writer claimed
    // without a lock on a full disk takes it first, or refuses (the disk full message, or the holder's
    // refusal when another process took the project meanwhile); a read-only one refuses.
    void claimForChange(const QString& directory);
    // claimForChange without the refusal, for work that only goes ahead while it holds the project's
    // lock (the clean-up on opening): false where the writer holds none or its claim is lost.
    bool holdsClaimForChange(const QString& directory);

    // Writes `bytes` to `manifestPath` atomically unless a file there differs from what this writer
    // last read or wrote (a missing one is written) or the claim no longer holds (checkClaim).
    // Throws CaptureError (nothing written) or FileError.
    void write(const QString& manifestPath, const QByteArray& bytes);

private:
    enum class Lockless { no, readOnly, full };
    enum class Opened { locked, readOnly, full, replaceStale, retry };

    Opened tryLock(const QString& lockPath);

    void takeLock(const QString& directory);
    void takeLockIfFullLocked(const QString& directory);
    ProjectClaimError readOnlyRefusalLocked() const;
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
    StoredSpelling spelling_;            // where the folder's spelling is in doubt, why
    Lockless lockless_ = Lockless::no;
    ProjectReadOnly readOnly_ = ProjectReadOnly::no;
};

namespace detail {
// Test seams, inherited by forked children. The call that takes a lock file's lock: flock(2) unless
// another is set (one taking it as NFS does), called with flock's arguments and answering as it does.
using ProjectLockCall = int (*)(int fd, int operation);
void useProjectLockCall(ProjectLockCall call) noexcept;
// Told "opened" when a lock file has been opened, before its lock is taken. Null: none.
using ProjectLockStepObserver = void (*)(const char* step);
void observeProjectLockSteps(ProjectLockStepObserver observer) noexcept;
} // namespace detail

// A FileError of a full or read-only disk as the project's sentence; anything else unchanged.
[[noreturn]] void rethrowInProjectWords(std::exception_ptr failure);
// Why a change failed, for a sentence that goes on to say what it left where: a full or read-only
// disk as kProjectDiskFullCause or kDiskTurnedReadOnlyCause, a ProjectClaimError as its cause (never
// "Nothing was changed"), anything else as its own text.
QString causeInProjectWords(const std::exception_ptr& failure);

template <typename Step>
decltype(auto) inProjectWords(Step&& step)
{
    try {
        return step();
    } catch (...) {
        rethrowInProjectWords(std::current_exception());
    }
}

} // namespace quorvel
