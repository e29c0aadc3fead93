#pragma once

// The file-system steps that replacing, restoring, deleting and cleaning up side masters take, gathered
// in one replaceable set so that every roll-back path can be driven by a failing step in tests.

#include "capture/model/capture_document.h"

#include <QString>

#include <functional>
#include <utility>
#include <vector>

namespace quorvel {

// The hidden folder, followed by an upper-case UUID text, that a removal of side-master files stages
// them in until the manifest without them is saved.
inline constexpr const char* kCleanupStagingPrefix = ".caf-cleanup-";

struct SideMasterFileOperations {
    // Writes the document's manifest (CaptureDocument::save).
    std::function<void(const CaptureDocument&)> save;
    // Copies a file to a new name that must not exist yet (copyFileExclusively).
    std::function<void(const QString& from, const QString& to)> copyFile;
    // Moves a file back out of the clean-up's staging folder to where it came from, never replacing
    // an existing name (renameBackFromOwnFolder): works where moveIntoOwnFolder does, the project
    // being locked.
    std::function<void(const QString& from, const QString& to)> moveOutOfOwnFolder;
    // Deletes one file; FileError with ENOENT when nothing is there.
    std::function<void(const QString& path)> removeFile;
    // Creates one folder whose parent exists (createFolder).
    std::function<void(const QString& path)> createFolder;
    // Deletes a folder with everything in it (removeTree).
    std::function<void(const QString& path)> removeTree;
    // Moves a file into a folder this process created itself (renameIntoOwnFolder): the clean-up's
    // staging folder, whose names are unique, so that it works without no-replace renames and hard
    // links (exFAT).
    std::function<void(const QString& from, const QString& to)> moveIntoOwnFolder;

    // The real file system.
    static const SideMasterFileOperations& system();
};

// Copies the bytes of `from` into a file created exclusively at `to` (mode 0644) and flushes it to disk.
// Throws FileError; EEXIST when `to` already exists, in which case nothing is touched. When the copy fails
// after `to` was created, the partial file is removed.
void copyFileExclusively(const QString& from, const QString& to);

// unlink(2) as FileError.
void removeFile(const QString& path);

// Moves every staged file (its former place, its place in `staging`) back, the last staged first,
// and removes `staging` once all are back. True when every file is back; a file that could not go
// back stays in `staging`, and so does the folder.
bool putBackStaged(const SideMasterFileOperations& files, const std::vector<std::pair<QString, QString>>& staged,
                   const QString& staging);

// Throws CaptureError unless this process holds the project it opened (the folder and the lock file
// at their paths are the ones it claimed; one opened without a lock on a full disk takes it now, or
// refuses). Every change calls it before it reads the project's files, so that a folder that moved is
// said as such, and so before its first file is made, moved or deleted: a process whose lock was
// taken touches nothing of the new holder's.
void checkProjectClaim(const CaptureDocument& document);

} // namespace quorvel
