#pragma once

// Putting a project folder right after a crash, when a project is opened: files a killed version
// clean-up or deletion left in its staging folder go back where the manifest names them (or go,
// where the manifest without them was saved), and a take cut off before it was closed gets the
// true size of its audio written into its master, so that every CAF reader opens it, and its
// length into the manifest.

#include "capture/media/side_master_files.h"
#include "capture/model/capture_document.h"

#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

namespace quorvel {

struct CaptureProjectRecovery {
    int restoredFiles = 0;                       // files moved back out of staging folders
    int removedLeftovers = 0;                     // files of cut-off work no record names, removed
    std::vector<QString> remainingStagingFolders; // kept because they still hold files no master names
    int finalisedTakes = 0;                       // masters whose open-ended audio was closed
    bool recordsCorrected = false;                // a master record took its file's length
    bool manifestSaved = false;                   // ... and the manifest was saved with it
};

// The file a path stands for, as the file system answers a lookup of it (stat(2), links followed).
struct ProjectFileIdentity {
    enum class State {
        found,   // device and inode are the file's
        missing, // nothing by that name (ENOENT, ENOTDIR)
        unknown, // the lookup failed otherwise: nothing can be said about the name
    };
    State state = State::missing;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};
using ProjectFileLookup = std::function<ProjectFileIdentity(const QString& path)>;
ProjectFileIdentity lookUpProjectFile(const QString& path);

inline constexpr const char* kTakeNotFinalisedMessage
    = "This take wasn't finalized. Audition it before accepting it for export.";

// Run once on every project that is opened, before anything else uses it (blocks on the file
// system; any thread).
// 1. Staging folders (".caf-cleanup-<UUID>") are emptied of every file a master of the manifest
//    still names (names compared after Unicode normalisation and case folding), each put back
//    under the manifest's name unless something already took that name (without hard links too: the
//    project is locked); a staged file no record names (the manifest without it was saved) is
//    deleted, and a folder is removed once empty.
// 2. The leftovers of other cut-off work that no record names are deleted: ".project.json.XXXXXX"
//    and other temporary files of atomic writes, "… Corrected - <UUID>.caf" copies and their
//    caches, and "Artwork/<UUID>.png" covers. Only plain files of these exact names are removed,
//    never through a symbolic link. A file is named by the manifest when it is the file a manifest
//    name looks up to (`lookup`: same device and inode), or when its name matches a manifest name
//    after Unicode normalisation and case folding (a drive that folds case, even one giving each
//    spelling its own inode; a copy whose names a tool normalised); when a lookup fails otherwise,
//    nothing is removed.
// 3. Every master not marked complete is measured: an open-ended 'data' chunk gets its size
//    (whole frames) written in place, a record whose frame count differs from the file's takes the
//    file's count (a boundary or trim the shorter file can't hold is dropped), and one without a
//    reason gets kTakeNotFinalisedMessage as its interruption. The manifest is saved when a record
//    changed; should that save fail (a read-only folder), `document` still takes the corrected
//    records.
// Steps 1 and 2, the writes of step 3 and its save change files, so they are made only while the
// document's writer holds the project's lock (CaptureProjectWriter::holdsClaimForChange, asked again
// before each file moved or deleted); a document holding none, or whose claim is lost on the way, is
// only measured from there on. Files it can't read or write are left for the operations that need
// them to report; nothing here throws.
CaptureProjectRecovery recoverInterruptedProject(CaptureDocument& document,
    const SideMasterFileOperations& files = SideMasterFileOperations::system(),
    const ProjectFileLookup& lookup = lookUpProjectFile);

// Writes the true size of an open-ended 'data' chunk (the complete frames; a trailing partial frame
// is cut) and flushes it. Returns the frames the chunk holds; a file already closed is left as it is.
// Throws CafFileError or FileError.
std::int64_t finaliseOpenEndedCaf(const std::filesystem::path& path);

} // namespace quorvel
