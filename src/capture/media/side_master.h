#pragma once

// Replacing a side's master with a corrected CAF, going back to an earlier master, and deleting a side's
// recording. Master files are never rewritten: a replacement is a new file in "Masters", the master it
// replaces is kept as a backup of the side, and a file is deleted only when no master of the project
// names it any more. Each operation works on a copy of the document, saves the manifest, and only then
// stores the copy in `document`; on failure `document` is unchanged and any file made on the way is
// removed again. All of them block on the file system and may run on any thread, one at a time per
// project.

#include "capture/media/side_master_files.h"
#include "capture/model/capture_document.h"

#include <QString>
#include <QUuid>

#include <functional>
#include <set>

namespace quorvel {

// The stage of a running replace or restore.
struct CaptureRecordingProgress {
    enum class Stage { waveform, preparing, checking, copying, saving };

    Stage stage = Stage::preparing;
    double fraction = 0.0; // the cache build's fraction; only meaningful for `waveform`

    static CaptureRecordingProgress waveform(double fraction) { return {Stage::waveform, fraction}; }
    static CaptureRecordingProgress preparing() { return {Stage::preparing, 0.0}; }
    static CaptureRecordingProgress checking() { return {Stage::checking, 0.0}; }
    static CaptureRecordingProgress copying() { return {Stage::copying, 0.0}; }
    static CaptureRecordingProgress saving() { return {Stage::saving, 0.0}; }

    bool operator==(const CaptureRecordingProgress& other) const
    {
        return stage == other.stage && (stage != Stage::waveform || fraction == other.fraction);
    }
};

// Called synchronously on the thread running the operation.
using CaptureRecordingProgressHandler = std::function<void(const CaptureRecordingProgress&)>;

inline constexpr const char* kSelectRecordedSideMessage = "Select a recorded side before replacing its CAF.";
inline constexpr const char* kSideGoneMessage = "The selected side is no longer in this project.";
inline constexpr const char* kCurrentCAFUnavailableMessage
    = "The current CAF must be available so it can be preserved as a backup.";
inline constexpr const char* kChooseCAFNotFolderMessage = "Choose a CAF audio file, not a folder.";
inline constexpr const char* kReplacementDestinationExistsMessage
    = "The replacement CAF destination already exists. Try again.";
inline constexpr const char* kVersionUnavailableMessage
    = "That preserved CAF version is no longer available for this side.";
inline constexpr const char* kVersionChangedMessage = "The preserved CAF differs from its saved format or duration.";
inline constexpr const char* kRecordingNotInMastersMessage
    = "The side recording must be a CAF file in the Masters folder.";
inline constexpr const char* kRecordingIsFolderMessage
    = "The side recording or waveform cache points to a folder instead of a file.";

// Copies `chosenFile` into "Masters" as the side's new master and keeps the previous master as a backup.
// Returns true when the boundaries and trims were reset because the rate or length changed (the bit
// depth alone keeps them). Throws CaptureError, the inspection's and waveform cache's errors, or
// FileError.
bool replaceSideCAF(CaptureDocument& document, const QUuid& sideID, const QString& chosenFile,
    const CaptureRecordingProgressHandler& progress = {},
    const SideMasterFileOperations& files = SideMasterFileOperations::system());

// The work of replaceSideCAF after its first check; also takes a side without a master.
bool copyReplacementCAF(CaptureDocument& document, const QUuid& sideID, const QString& chosenFile,
    const CaptureRecordingProgressHandler& progress = {},
    const SideMasterFileOperations& files = SideMasterFileOperations::system());

// Makes the side's backup with master `path` current again, with its stored boundaries and trims,
// after checking that its file still has the stored rate, bit depth and length. Restoring the current
// master does nothing.
void restoreRecordingVersion(CaptureDocument& document, const QUuid& sideID, const QString& path,
    const CaptureRecordingProgressHandler& progress = {},
    const SideMasterFileOperations& files = SideMasterFileOperations::system());

// Clears the side's master, boundaries and trims and deletes the master's cache and CAF unless another
// master of the project still names them: the files are staged in a ".caf-cleanup-<UUID>" folder, the
// manifest saved, then the staged files deleted, so that a kill at any point leaves nothing unnamed
// in "Masters" (the next opening finishes or undoes it). Does nothing for an unknown side or one
// without a master. The backups stay.
void deleteRecording(CaptureDocument& document, const QUuid& sideID,
    const SideMasterFileOperations& files = SideMasterFileOperations::system());

// Resolved CAF and cache paths of every master and backup of the project, existing or not.
std::set<QString> referencedFileURLs(const CaptureDocument& document);

} // namespace quorvel
