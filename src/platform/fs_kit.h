#pragma once

// Paths and staged output: the Qt side of the file-system helpers
// (descriptor-level helpers are in fs_io.h).
//
//   nativePath / filesystemPath /            one conversion between Qt paths
//   pathFromNative                           and the bytes the system uses
//   storedSpelling                           a path as the drive stores its names
//   StagedFile                               bytes published whole or not at all
//   StagedFolder                             a work folder published by rename
//
// Both staged kinds follow QSaveFile: write, then commit() to publish; cancel()
// or destruction without a commit removes what was staged. Failures throw
// FileError (file_ops.h).

#include "platform/fs_io.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <filesystem>
#include <sys/types.h>

namespace quorvel {

// The bytes the system calls take for a path (QFile::encodeName).
QByteArray nativePath(const QString& path);
std::filesystem::path filesystemPath(const QString& path);
QString pathFromNative(const QByteArray& path);

// The path of an existing file or folder as its drive stores it: links, "." and ".." resolved, and
// each name spelled as its parent folder lists it. A drive that folds letter case (exFAT, FAT) finds
// a name under any such spelling, and through FUSE each spelling even gets its own inode number, with
// its own cached contents: only the stored one is the same for everybody. How a drive folds is its
// own (an exFAT volume's upcase table is written by whoever formatted it). A name its folder lists
// byte for byte is the drive's own: two entries it lists apart are two names to it. Any other is
// confirmed only where its folder lists exactly one entry that any common letter-case mapping
// (uppercase, lowercase, case folding, code point by code point, no normalisation) makes equal to it;
// only where none is, letter case and normalisation together (a drive that normalises, such as HFS+).
// Where a folder can't be listed the drive is asked: a swapped-case spelling that reaches nothing
// shows a drive that keeps letter case, whose lookups are exact. Where a folder FUSE serves
// can't be listed, or lists no single entry for a name, the spelling is in doubt, and `doubt`,
// `folder` and `name` say where. So it is where the path lies in a FUSE mount of a folder of its
// drive (a bind mount) whose own spelling can't be confirmed on that drive: `folder` is then the
// mount point and `name` the folder of the drive it shows. A file system of the kernel gives a file
// one inode by any spelling, so there a name is spelled as the entry of the same inode, or kept as
// given.
struct StoredSpelling {
    enum class Doubt {
        none,
        unlisted,  // `folder` can't be listed
        ambiguous, // `folder` lists more than one entry that may be `name`
        unmatched, // `folder` lists no entry that may be `name`
        mountRoot, // `folder` is a mount of the drive's folder `name`, whose spelling can't be confirmed
    };
    QString path; // empty where the path leads nowhere
    Doubt doubt = Doubt::none;
    QString folder;
    QString name; // as given
    bool confirmed() const { return !path.isEmpty() && doubt == Doubt::none; }
};
StoredSpelling storedSpelling(const QString& path);

namespace detail {
// The entries of a folder's `listing` that `name` may reach on a drive folding letter case, as
// storedSpelling takes them: those equal to it under a letter-case mapping, or, where there are none,
// under letter case and normalisation together. `entry` is the only one (empty where there are none or
// several), `count` how many, and `exact` whether `name` itself, byte for byte, is one of them.
struct ListedName {
    QByteArray entry;
    int count = 0;
    bool exact = false;
    QList<QByteArray> candidates;
};
ListedName findListedName(const QList<QByteArray>& listing, const QByteArray& name);

// A mount as /proc/self/mountinfo lists it.
struct MountEntry {
    QByteArray device; // "major:minor"
    QByteArray root;   // the folder of its file system the mount shows ("/" for the whole)
    QByteArray mountPoint;
    QByteArray fileSystem;
};
// The mounts a mountinfo text lists, in its order, with their octal escapes undone.
QList<MountEntry> parseMountInfo(const QByteArray& text);
} // namespace detail

class StagedFile {
public:
    enum class Publish {
        // A temporary file beside the target, renamed over it on commit: a
        // reader sees the old or the new content, never a partial one.
        byRename,
        // Created exclusively at the target (an existing name fails with
        // EEXIST and is left alone); commit keeps it, cancel removes it.
        inPlace,
    };

    explicit StagedFile(QString target, Publish publish = Publish::byRename);
    ~StagedFile(); // cancels unless committed
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Creates the staging file; `mode` is the published file's mode.
    void open(mode_t mode = 0644);
    bool isOpen() const noexcept { return fd_.isValid(); }
    int descriptor() const noexcept { return fd_.get(); }
    const QString& target() const noexcept { return target_; }

    void write(const void* data, std::size_t size);
    void write(const QByteArray& data) { write(data.constData(), std::size_t(data.size())); }

    // Flushes to disk, closes and publishes. On failure nothing is published
    // and the staging file is removed.
    void commit();
    // Closes and removes the staging file; errors are dropped.
    void cancel() noexcept;

private:
    [[noreturn]] void fail(const QString& operation, int errorCode);

    QString target_;
    Publish publish_;
    mode_t mode_ = 0644;
    QByteArray stagingPath_; // empty when nothing of ours is on disk
    UniqueFd fd_;
};

class StagedFolder {
public:
    // Creates `workFolder`, which must not exist yet; its parent must.
    StagedFolder(QString workFolder, QString destination);
    ~StagedFolder(); // cancels unless committed
    StagedFolder(const StagedFolder&) = delete;
    StagedFolder& operator=(const StagedFolder&) = delete;

    const QString& path() const noexcept { return workFolder_; }
    const QString& destination() const noexcept { return destination_; }

    // Flushes each file of the work folder and the folder itself to disk, renames it to the
    // destination (never replacing an existing name), then flushes the destination's parent.
    void commit();
    // Removes the work folder and everything in it; errors are dropped.
    void cancel() noexcept;

    // Removes the work folders named `prefix` + an upper-case UUID in `folder` that a killed process
    // left: each is held locked (flock) while its owner lives, so one still in use is kept (and on a
    // file system without locks none is removed). A link by such a name is not followed. Returns how
    // many went; errors are dropped.
    static int removeAbandoned(const QString& folder, const QString& prefix);

private:
    void syncContents();

    QString workFolder_;
    QString destination_;
    bool pending_ = true;
    UniqueFd lock_; // the work folder, flock'ed while it is ours
};

// Starts writing the file's data to disk now without waiting for it, so that flushing it later
// (StagedFolder::commit) overlaps the work still to come. Failures are left to that flush to report.
void startWriteback(const QString& path) noexcept;

} // namespace quorvel
