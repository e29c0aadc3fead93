#pragma once

// The versions of a side master (the current one and every kept backup) with their size on disk, and
// the removal of earlier replacements. A side's current master, its very first original recording and
// every file another side uses are protected. A removal moves the files it deletes into a hidden
// ".caf-cleanup-<UUID>" folder in the project, saves the manifest and only then deletes that folder, so
// that a failed save can put every file back.

#include "capture/media/side_master_files.h"
#include "capture/model/capture_document.h"

#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace quorvel {

struct CaptureRecordingVersion {
    CaptureMaster master;
    bool isCurrent = false;  // the side's current master
    bool isOriginal = false; // the side's first backup, the very first original recording
    bool canRemove = false;  // its CAF is not protected
    std::int64_t byteCount = 0; // CAF plus waveform cache, each 0 when missing

    bool operator==(const CaptureRecordingVersion&) const = default;
};

struct CaptureRecordingCleanupResult {
    std::int64_t removedCount = 0;
    // The staging folder, when only its final deletion failed; the removed files are still in it.
    std::optional<QString> remainingFilesDirectory;

    bool operator==(const CaptureRecordingCleanupResult&) const = default;
};

inline constexpr const char* kVersionsProtectedMessage
    = "Only earlier replacements can be removed. The very first original, current recording, and files used by other sides are protected.";
inline constexpr const char* kVersionIsFolderMessage
    = "A recording or waveform cache points to a folder instead of a file.";

// The current master first, then the backups from the oldest archived on, each path once.
// Throws CaptureError ("The selected side is no longer in this project." for an unknown side, or the
// document's path messages) and FileError.
std::vector<CaptureRecordingVersion> recordingVersions(const CaptureDocument& document, const QUuid& sideID);

// Drops the backups with the given master paths from the side and deletes their files that no other
// master names. Every path must be a removable version. On failure `document` is unchanged and the files
// are back in place, or, when some could not be moved back, the error names the folder holding them.
CaptureRecordingCleanupResult removeRecordingVersions(CaptureDocument& document, const QUuid& sideID,
    const std::set<QString>& paths, const SideMasterFileOperations& files = SideMasterFileOperations::system());

} // namespace quorvel
