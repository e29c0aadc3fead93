// The operations that touch a side's master files: replacing and restoring masters, removing earlier
// versions, deleting a recording and swapping recordings between sides. Each passes the busy rule,
// checks the project and side again after any modal step, stops the waveform renderings before a file
// is touched, works on a copy of the document and publishes the copy only when it was saved.

#include "capture/workflow/capture_view_model.h"

#include "capture/media/capture_review_player.h"
#include "capture/media/recording_versions.h"
#include "capture/media/side_master.h"
#include "capture/model/capture_error.h"
#include "capture/workflow/capture_clock_text.h"
#include "platform/background_task.h"
#include "platform/desktop_services.h"
#include "platform/error_text.h"
#include "platform/modal_prompt.h"
#include "platform/newest_value_channel.h"

#include <QDateTime>

#include <exception>
#include <utility>

namespace quorvel {

namespace {

// Gives the ending for a counted noun: 1 yields "1 earlier CAF version", while 0 and 2 both yield
// "versions".
QString plural(std::int64_t count)
{
    return count == 1 ? QString() : QStringLiteral("s");
}

// The position in the list marks the very first original: it is the front backup, so the order of
// recordingBackups must be kept. An unset or empty list answers false before front() is reached.
bool isFirstBackup(const CaptureSide& side, const QString& path)
{
    return side.recordingBackups && !side.recordingBackups->empty()
        && side.recordingBackups->front().master.path == path;
}

// Also true for the front backup, so a caller that treats the very first original differently has
// to ask isFirstBackup before this.
bool isAnyBackup(const CaptureSide& side, const QString& path)
{
    if (!side.recordingBackups)
        return false;
    for (const CaptureRecordingBackup& backup : *side.recordingBackups)
        if (backup.master.path == path)
            return true;
    return false;
}

const char* const kVersionsSelectionProtectedMessage
    = "The current recording and very first original CAF are protected. Select earlier replacements to remove.";

} // namespace

// ---- shared steps ----

bool CaptureViewModel::projectSheetShown() const
{
    return showsMetadataEditor_ || showsNewProject_;
}

// Hands out a copy, which callers keep across a modal step and then compare through stillOnSide.
// They use document_ and side->master without checking them again, relying on a non-empty answer
// from here.
std::optional<CaptureSide> CaptureViewModel::recordedSideWhenIdle() const
{
    if (isBusy() || projectSheetShown())
        return std::nullopt;
    std::optional<CaptureSide> side = selectedSide();
    if (!side || !side->master)
        return std::nullopt;
    return side;
}

// The side is compared as a whole value, not by id alone, so a master or backup list that changed
// during the modal step makes this false. Two empty sides count as equal.
bool CaptureViewModel::stillOnSide(const CaptureDocument& document, const std::optional<CaptureSide>& side) const
{
    return document_ && document_->project.id == document.project.id && document_->directory == document.directory
        && selectedSide() == side;
}

// Only requests the cancellation. The returned handle is waited on later by the file task, so the
// main thread isn't held up by a rendering that is still winding down.
WaveformWorkStopped CaptureViewModel::stopWaveformBeforeFileWork()
{
    return waveformEditor_->cancelWaveformWork();
}

// The tasks below copy the returned operations into their captures, so the worker doesn't reach
// back into the model for them.
const SideMasterFileOperations& CaptureViewModel::sideMasterFiles() const
{
    return services_.files ? *services_.files : SideMasterFileOperations::system();
}

// Takes the current versionsRead_ but doesn't advance it, so whoever starts a new read has to
// advance the number first for an older answer to be dropped.
void CaptureViewModel::readRecordingVersions()
{
    const auto side = selectedSide();
    // An empty list is published here instead of nullopt, because nullopt means that a read is
    // still running and none will be started.
    if (!document_ || !side) {
        setRecordingVersions(std::vector<CaptureRecordingVersion> {});
        return;
    }
    setRecordingVersions(std::nullopt);
    if (!versionReads_)
        versionReads_ = std::make_unique<BackgroundTasks>("com.marlowick.quorvel.capture-versions");
    CaptureRecordingVersionsReader reader
        = services_.recordingVersionsReader ? services_.recordingVersionsReader : &quorvel::recordingVersions;
    // The worker gets its own copy of the document and the side's id, so edits on the main thread
    // can't change what it is reading.
    versionReads_->run([reader = std::move(reader), copy = *document_, sideID = side->id](
                           const CancellationToken&) { return reader(copy, sideID); },
        [this, request = versionsRead_](TaskResult<std::vector<CaptureRecordingVersion>> result) {
            // A failure goes to `error` whether or not the sheet is still up.
            publishError(result.error);
            // A read started as number 4 finds 5 here once a newer one has begun, and its list is
            // discarded.
            if (request != versionsRead_)
                return;
            // A failed read ends as an empty list, so the sheet doesn't stay in the reading state.
            setRecordingVersions(result.value ? std::move(*result.value) : std::vector<CaptureRecordingVersion> {});
        });
}

BackgroundTasks& CaptureViewModel::fileTasks()
{
    if (!fileTasks_)
        fileTasks_ = std::make_unique<BackgroundTasks>("com.marlowick.quorvel.side-master-files");
    return *fileTasks_;
}

// ---- replace and restore ----

void CaptureViewModel::replaceSelectedSideCAF()
{
    const std::optional<CaptureSide> side = recordedSideWhenIdle();
    if (!side)
        return;
    // Kept as a copy because document_ itself can be replaced while the file panel is open.
    const CaptureDocument remembered = *document_;
    const std::optional<QString> file = storage_.chooseReplacementCAF(*side);
    if (!file)
        return;
    // The panel ran the event loop: anything may have changed meanwhile.
    if (isBusy() || projectSheetShown() || !stillOnSide(remembered, side))
        return;
    runRecordingChange(file, std::nullopt);
}

// Doesn't go through recordedSideWhenIdle, since a side whose recording was deleted has no master
// and must still be able to get a preserved one back. A path that is already current, or isn't
// among the side's backups, is ignored.
void CaptureViewModel::restoreRecordingVersion(const QString& path)
{
    if (isBusy() || projectSheetShown())
        return;
    const std::optional<CaptureSide> side = selectedSide();
    if (!side || (side->master && side->master->path == path) || !isAnyBackup(*side, path))
        return;
    setShowsRecordingVersions(false);
    runRecordingChange(std::nullopt, path);
}

// Marks the model busy, stops what uses the master, changes a copy of the document on the file
// worker and publishes the outcome on return. If both arguments are given, the replacement wins in
// the title, in the worker's branch and in the notice.
void CaptureViewModel::runRecordingChange(
    const std::optional<QString>& replacementFile, const std::optional<QString>& restorePath)
{
    if (isBusy() || projectSheetShown() || !document_ || (!replacementFile && !restorePath))
        return;
    const std::optional<CaptureSide> side = selectedSide();
    if (!side)
        return;
    // Decided before the work starts and carried to the completion for its notice, because the
    // backup list may be different once the changed document is published.
    const bool isOriginal = restorePath && isFirstBackup(*side, *restorePath);

    CaptureRecordingActivity activity;
    activity.id = QUuid::createUuid();
    activity.title = replacementFile ? QStringLiteral("Replacing Side CAF")
        : isOriginal                 ? QStringLiteral("Restoring Original CAF")
                                     : QStringLiteral("Restoring CAF Version");
    activity.sideTitle = side->title();
    activity.startedAt = QDateTime::currentDateTime();
    activity.isRestoringRecording = !replacementFile;
    // Set before any work is queued: from here the busy checks turn away other changes until the
    // completion clears the activity.
    setRecordingActivity(activity);
    setError(std::nullopt);
    setNotice(std::nullopt);

    // The order matters: renderings are told to cancel and the player is stopped before the file
    // task is queued, so the old master is being released by the time it is replaced.
    const WaveformWorkStopped renderings = stopWaveformBeforeFileWork();
    player_->stop();
    waveformEditor_->followPlayer();

    // Identifies this run, so a progress value delivered late, after the activity was cleared or
    // another one began, is ignored and can't move the wrong display.
    const QUuid id = activity.id;
    auto progress = NewestValueChannel<CaptureRecordingProgress>::create(
        fileTasks(), [this, id](CaptureRecordingProgress value) {
            if (!recordingActivity_ || recordingActivity_->id != id)
                return;
            // Changed on a copy and set as a whole, so the setter can tell a real change from the
            // published value and signal it.
            CaptureRecordingActivity moved = *recordingActivity_;
            moved.progress = value;
            setRecordingActivity(std::move(moved));
        });
    struct Outcome {
        CaptureDocument document;
        bool timingChanged = false;
    };
    fileTasks().run(
        [copy = *document_, sideID = side->id, replacementFile, restorePath, progress, renderings,
            files = sideMasterFiles()](const CancellationToken&) mutable {
            // Comes before any file step, because a cancelled rendering may still have the master
            // open. Waiting here blocks the worker, not the main thread.
            renderings.wait();
            const auto report = [progress](const CaptureRecordingProgress& value) { progress->send(value); };
            Outcome outcome {std::move(copy)};
            // Only a replacement can report changed timing; for a restore the flag keeps its
            // initial false and isn't used in the notice.
            if (replacementFile)
                outcome.timingChanged = replaceSideCAF(outcome.document, sideID, *replacementFile, report, files);
            else
                quorvel::restoreRecordingVersion(outcome.document, sideID, *restorePath, report, files);
            return outcome;
        },
        [this, progress, sideTitle = activity.sideTitle, replacing = replacementFile.has_value(), isOriginal](
            TaskResult<Outcome> result) {
            // The work was done on a copy, so document_ still describes the state before the
            // attempt. The side is set up again because playback was stopped for it.
            if (result.error) {
                setError(errorText(result.error));
                selectedSideDidChange();
            } else {
                // The document goes first, so that the side is set up from the new master and not
                // from the one just replaced.
                setDocument(std::move(result.value->document));
                selectedSideDidChange();
                waveformEditor_->setAddMarkersOnClick(false);
                if (replacing)
                    setNotice(QStringLiteral("Replaced the CAF for ") + sideTitle
                        + QStringLiteral(". Original CAF backup kept in Masters. ")
                        + (result.value->timingChanged
                                ? QStringLiteral("Timing changed; track boundaries and trim were reset.")
                                : QStringLiteral("Track boundaries and trim were preserved.")));
                else
                    setNotice(QStringLiteral("Restored ")
                        + (isOriginal ? QStringLiteral("the very first original CAF")
                                      : QStringLiteral("the preserved CAF version"))
                        + QStringLiteral(" and its saved boundaries and trim for ") + sideTitle
                        + QStringLiteral(". The previous recording remains available in CAF Versions."));
            }
            progress->finish();
            // Cleared last on both paths, so the model stays busy until the document, side and
            // message are all in place.
            setRecordingActivity(std::nullopt);
        });
}

void CaptureViewModel::revealOriginalCAF()
{
    // There is no busy check, as this changes neither the document nor a file.
    if (!document_)
        return;
    const std::optional<CaptureSide> side = selectedSide();
    if (!side || !side->recordingBackups || side->recordingBackups->empty())
        return;
    publishingError([&] {
        showInFileManager(document_->resolve(side->recordingBackups->front().master.path));
    });
}

// ---- removing earlier versions ----

void CaptureViewModel::removeRecordingVersions(const std::set<QString>& paths)
{
    if (isBusy() || projectSheetShown() || !document_)
        return;
    const std::optional<CaptureSide> side = selectedSide();
    if (!side || paths.empty())
        return;
    const CaptureDocument remembered = *document_;

    // Read afresh instead of taken from recordingVersions_, which may be empty while loading and
    // isn't refreshed while the sheet is up. A failed read ends the command before anything is
    // asked.
    std::vector<CaptureRecordingVersion> versions;
    try {
        versions = quorvel::recordingVersions(remembered, side->id);
    } catch (const std::exception& failure) {
        setError(errorText(failure));
        return;
    }
    std::int64_t chosen = 0;
    std::int64_t total = 0;
    bool protectedChosen = false;
    for (const CaptureRecordingVersion& version : versions) {
        if (!paths.count(version.master.path))
            continue;
        ++chosen;
        total += version.byteCount;
        protectedChosen = protectedChosen || !version.canRemove;
    }
    // All or nothing: with three paths of which two match a listed version, chosen is 2 against 3
    // and nothing is removed. One version that can't be removed also refuses the whole selection.
    if (chosen != std::int64_t(paths.size()) || protectedChosen) {
        setError(QString::fromUtf8(kVersionsSelectionProtectedMessage));
        return;
    }

    ModalPromptRequest request;
    request.message = QStringLiteral("Remove ") + QString::number(chosen) + QStringLiteral(" earlier CAF version")
        + plural(chosen) + QStringLiteral(" for ") + side->title() + QStringLiteral("?");
    request.informativeText
        = QStringLiteral("This permanently removes the selected CAFs and their waveform caches (up to ")
        + captureByteCountText(total)
        + QStringLiteral("). The very first original, current recording, and other sides are kept. This cannot "
                         "be undone.");
    request.destructiveButton = QStringLiteral("Remove Versions");
    if (!services_.prompt || !services_.prompt->confirm(request))
        return;
    // The prompt ran the event loop: the removal applies only to the project and side it named.
    if (isBusy() || !document_ || document_->project != remembered.project
        || document_->directory != remembered.directory || !selectedSideID_ || *selectedSideID_ != side->id)
        return;

    setRemovingRecordingVersions(true);
    setError(std::nullopt);
    setNotice(std::nullopt);
    // Playback goes on: the current master stays where it is.
    const WaveformWorkStopped renderings = stopWaveformBeforeFileWork();

    struct Outcome {
        CaptureDocument document;
        CaptureRecordingCleanupResult cleanup;
    };
    // The worker may start from the remembered copy because the check after the prompt required an
    // equal project and directory, so publishing the result doesn't undo an edit made while the
    // prompt was up.
    fileTasks().run(
        [copy = remembered, sideID = side->id, paths, renderings, files = sideMasterFiles()](
            const CancellationToken&) mutable {
            renderings.wait();
            Outcome outcome {std::move(copy), {}};
            outcome.cleanup = quorvel::removeRecordingVersions(outcome.document, sideID, paths, files);
            return outcome;
        },
        [this, sideTitle = side->title()](TaskResult<Outcome> result) {
            if (result.error) {
                setError(errorText(result.error));
            } else {
                const CaptureRecordingCleanupResult cleanup = result.value->cleanup;
                setDocument(std::move(result.value->document));
                // The sheet closes only on success; after a failure it is left as it was.
                setShowsRecordingVersions(false);
                setNotice(QStringLiteral("Removed ") + QString::number(cleanup.removedCount)
                    + QStringLiteral(" earlier CAF version") + plural(cleanup.removedCount) + QStringLiteral(" for ")
                    + sideTitle + QStringLiteral(". The original and current CAFs are kept."));
                // Leftover files don't make the removal fail: the document is already published
                // without those versions, and the error comes in addition to the notice.
                if (cleanup.remainingFilesDirectory) {
                    setError(QStringLiteral("The system couldn't erase some selected files. They remain in ")
                        + *cleanup.remainingFilesDirectory + QStringLiteral("."));
                    // The error already gives the folder to copy.
                    if (services_.desktop)
                        services_.desktop->reveal(*cleanup.remainingFilesDirectory, {});
                }
            }
            setRemovingRecordingVersions(false);
            // Needed after success and failure alike, since the renderings were cancelled up front
            // although the current master stays the same.
            waveformEditor_->refreshWaveform();
        });
}

// ---- deleting a recording ----

void CaptureViewModel::deleteSelectedRecording()
{
    const std::optional<CaptureSide> side = recordedSideWhenIdle();
    if (!side)
        return;
    const CaptureDocument remembered = *document_;
    // The current master may itself be listed as a backup, and that decides what the prompt
    // promises. The first-backup case is tested before the general one, which would match it too.
    const QString current = side->master->path;

    ModalPromptRequest request;
    request.message = QStringLiteral("Delete the recording for ") + side->title() + QStringLiteral("?");
    if (isFirstBackup(*side, current))
        request.informativeText = QStringLiteral(
            "This clears the side's active recording, boundaries, and trim. The original CAF is kept as a protected "
            "backup and can be restored. Album metadata, other sides, and existing exports are kept.");
    else if (isAnyBackup(*side, current))
        request.informativeText = QStringLiteral(
            "This clears the side's active recording, boundaries, and trim. Its CAF stays in CAF Versions, where it "
            "can be restored or removed. Album metadata, other sides, and existing exports are kept.");
    else
        request.informativeText = QStringLiteral(
            "This permanently deletes the current audio and waveform, and clears this side's track boundaries and "
            "trim. This cannot be undone. Album metadata, other sides, existing exports, and any CAF backups are "
            "kept.");
    request.destructiveButton = QStringLiteral("Delete Recording");
    if (!services_.prompt || !services_.prompt->confirm(request))
        return;
    if (isBusy() || projectSheetShown() || !stillOnSide(remembered, side))
        return;

    // Set only after the confirmation, so cancelling the prompt leaves no busy state behind.
    setDeletingRecording(true);
    setError(std::nullopt);
    const WaveformWorkStopped renderings = stopWaveformBeforeFileWork();
    player_->stop();
    waveformEditor_->followPlayer();
    // The files go on the file work's thread, once the renderings have let go of them.
    fileTasks().run(
        [copy = remembered, sideID = side->id, renderings, files = sideMasterFiles()](
            const CancellationToken&) mutable {
            renderings.wait();
            deleteRecording(copy, sideID, files);
            return copy;
        },
        [this, sideTitle = side->title()](TaskResult<CaptureDocument> result) {
            // A failed deletion discards the worker's copy and leaves document_ alone; the side is
            // set up again after the stopped playback.
            if (result.error) {
                setError(errorText(result.error));
                selectedSideDidChange();
            } else {
                setDocument(std::move(*result.value));
                selectedSideDidChange();
                waveformEditor_->setAddMarkersOnClick(false);
                // Follows the side's change, so the take display and format end up blank for a
                // side that no longer has a recording.
                resetTakeDisplay();
                setCaptureFormat(QString());
                setNotice(QStringLiteral("Deleted the recording for ") + sideTitle
                    + QStringLiteral(". Ready to record again."));
            }
            setDeletingRecording(false);
        });
}

// ---- swapping recordings ----

bool CaptureViewModel::swapRecordings(const QUuid& source, const QUuid& target)
{
    if (isBusy() || projectSheetShown() || !document_)
        return false;
    const CaptureSide* from = nullptr;
    const CaptureSide* to = nullptr;
    for (const CaptureSide& side : document_->project.sides) {
        if (!from && side.id == source)
            from = &side;
        if (!to && side.id == target)
            to = &side;
    }
    if (!from || !to)
        return false;
    // Built before setDocument, because from and to point into document_'s sides and would dangle
    // once the document is replaced.
    const QString notice = QStringLiteral("Swapped recordings and boundaries for ") + from->title()
        + QStringLiteral(" and ") + to->title() + QStringLiteral(". Each side kept its tracklist.");
    CaptureDocument copy = *document_;
    // Refusal by the project leaves only the local copy behind, with nothing saved or published.
    if (!copy.project.swapRecordings(source, target))
        return false;
    try {
        sideMasterFiles().save(copy);
    } catch (const std::exception& failure) {
        setError(errorText(failure));
        return false;
    }
    // Published only after the save succeeded, so the open document doesn't get ahead of the one
    // on disk.
    setDocument(std::move(copy));
    // When the target is already selected its id doesn't change, although its recording did, so
    // the side's change has to be triggered directly.
    if (selectedSideID_ == target)
        selectedSideDidChange();
    else
        setSelectedSideID(target);
    setNotice(notice);
    return true;
}

} // namespace quorvel
