#pragma once

// Small file-system primitives with the failure semantics the program relies
// on. Every failure throws FileError, whose message names the operation, the
// path, the system's error text and the errno number.
//
//   FileError                       exception; errorCode() is the errno value
//   posixErrorText(op, path, err)   "<op> “<path>” failed: <system text> (<err>)."
//   writeFileAtomically(path, data) temp file in the same folder, fsync, rename
//                                   (a StagedFile, fs_kit.h)
//   renameNoReplace(from, to)       never replaces an existing name (file or
//                                   folder, even an empty one)
//   renameIntoOwnFolder(from, to)   the same, for a folder this process made
//                                   itself; works without hard links too
//   renameBackFromOwnFolder(from, to) the way back out of such a folder
//   readFile(path, limit)           all bytes of a regular file of at most
//                                   `limit` bytes (never blocks on a FIFO)
//   createFolder(path)              one folder; parents must exist; an
//                                   existing name fails with EEXIST
//   removeTree(path)                removes a file or folder tree without
//                                   following symbolic links
//
// Paths are absolute or relative to the working directory, in Qt's "/" form.

#include "platform/user_facing_error.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <stdexcept>
#include <string>

namespace quorvel {

class FileError : public UserFacingError {
public:
    FileError(const std::string& message, int errorCode)
        : UserFacingError(message), errorCode_(errorCode) {}
    int errorCode() const noexcept { return errorCode_; }

private:
    int errorCode_;
};

// The sentence for a failed system call. Denied access (EACCES, EPERM) adds
// a sentence that the denial alone does not tell which policy refused it.
std::string posixErrorText(const QString& operation, const QString& path, int errorCode);

// Throws FileError built from errno.
[[noreturn]] void throwPosixError(const QString& operation, const QString& path, int errorCode);
// The sentence for the error of openRegularFile or readRegularFile (fs_io.h), where a FIFO, device
// or other non-file reads "it is not a regular file" instead of a bare EINVAL.
std::string regularFileErrorText(const QString& operation, const QString& path, int errorCode);
// Throws FileError with that sentence.
[[noreturn]] void throwRegularFileError(const QString& operation, const QString& path, int errorCode);

// Writes data to a temporary file beside path, flushes it to disk and renames
// it over path, so a reader sees the old or the new content, never a partial
// one. On failure the temporary file is removed and path is untouched.
// The new file gets mode 0644.
void writeFileAtomically(const QString& path, const QByteArray& data);

// Renames from to to, failing with EEXIST when to exists. Uses renameat2
// with RENAME_NOREPLACE; where the file system lacks it, files fall back to
// link + unlink (link(2) answering EPERM, EOPNOTSUPP or ENOSYS means no hard
// links there, said as such), and folders to a plain rename once the name is seen free
// (the final name never exists before the content is complete; see
// docs/architecture.md for the one race left).
void renameNoReplace(const QString& from, const QString& to);

// renameNoReplace into a folder this process created itself and names
// uniquely, so that nobody else makes names there: where the file system has
// neither RENAME_NOREPLACE nor hard links (exFAT through FUSE), a file too is
// renamed with plain rename(2) once the name is seen free, as a folder is.
void renameIntoOwnFolder(const QString& from, const QString& to);

// renameNoReplace of a file this process moved into a folder of its own back to where it came from,
// in a folder no other writer makes names in meanwhile (a project whose lock this process holds):
// without RENAME_NOREPLACE and hard links, a plain rename(2) once the name is seen free.
void renameBackFromOwnFolder(const QString& from, const QString& to);

namespace detail {
// The fallback of renameNoReplace on its own, so that it can be tested on
// file systems that do support renameat2.
void renameNoReplaceWithoutRenameat2(const QString& from, const QString& to);

// Test seam: told of each step that publishes output, in order, on the thread
// that takes it: "sync" of a file or folder (before it is flushed) and
// "rename" of `to` (right before the call that takes the name). Null: none.
using PublishStepObserver = void (*)(const char* step, const QString& path);
void observePublishSteps(PublishStepObserver observer) noexcept;
void notePublishStep(const char* step, const QString& path);
} // namespace detail

// All bytes of the regular file at path, read through readRegularFile (fs_io.h): a FIFO, device or
// folder is refused at once, and a file above `limit` bytes with EFBIG before anything is read.
// Symbolic links are followed unless `last` asks to refuse one as the last component (ELOOP).
enum class LastLink { follow, refuse };
QByteArray readFile(const QString& path, std::size_t limit, LastLink last = LastLink::follow);

void createFolder(const QString& path);

// Removes path and everything below it; symbolic links are removed, never
// followed. A missing path is not an error.
void removeTree(const QString& path);

} // namespace quorvel
