#pragma once

// The file-system steps that replacing, restoring, deleting and cleaning up side masters take, gathered
// in one replaceable set so that every roll-back path can be driven by a failing step in tests.

#include "capture/model/capture_document.h"

#include <QString>

#include <functional>

namespace quorvel {

struct SideMasterFileOperations {
    // Writes the document's manifest (CaptureDocument::save).
    std::function<void(const CaptureDocument&)> save;
    // Copies a file to a new name that must not exist yet (copyFileExclusively).
    std::function<void(const QString& from, const QString& to)> copyFile;
    // Renames without ever replacing an existing name (renameNoReplace).
    std::function<void(const QString& from, const QString& to)> moveFile;
    // Deletes one file; FileError with ENOENT when nothing is there.
    std::function<void(const QString& path)> removeFile;
    // Creates one folder whose parent exists (createFolder).
    std::function<void(const QString& path)> createFolder;
    // Deletes a folder with everything in it (removeTree).
    std::function<void(const QString& path)> removeTree;
    // Moves a file into a folder this process created itself (renameIntoOwnFolder): the clean-up's
    // staging folder, whose names are unique, so that it works where moveFile can't (exFAT).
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

} // namespace quorvel
