// The operations that touch a side's master files: replacing and restoring masters, removing earlier
// versions, deleting a recording and swapping recordings between sides. Each passes the busy rule,
// checks the project and side again after any modal step, stops the waveform renderings before a file
// is touched, works on a copy of the document and publishes the copy only when it was saved.

#include "capture/workflow/capture_side_master_changes.h"

#include "capture/media/capture_review_player.h"
#include "capture/media/recording_versions.h"
#include "capture/media/side_master.h"
#include "capture/model/capture_error.h"
#include "capture/model/capture_storage.h"
#include "capture/workflow/capture_clock_text.h"
#include "capture/workflow/capture_waveform_editor.h"
#include "platform/background_task.h"
#include "platform/desktop_services.h"
#include "platform/error_text.h"
#include "platform/modal_prompt.h"
#include "platform/newest_value_channel.h"
#include "platform/published_value.h"

#include <QDateTime>

#include <exception>
#include <utility>

namespace quorvel {

namespace {

// Only exactly one goes without the ending; zero takes the plural.
QString plural(std::int64_t count)
{
    return count == 1 ? QString() : QStringLiteral("s");
}

// The front of the list is the very first original, which is protected, so the order of the
// backups carries meaning. A missing list and an empty one both mean that there is no original to
// compare.
bool isFirstBackup(const CaptureSide& side, const QString& path)
{
    return side.recordingBackups && !side.recordingBackups->empty()
        && side.recordingBackups->front().master.path == path;
}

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

// An empty reader falls back to the ordinary one. Whichever is used is called on the worker thread
// with a copy of the document, so it must not depend on main-thread state.
CaptureSideMasterChanges::CaptureSideMasterChanges(CaptureSideMasterHost& host, std::shared_ptr<ModalPrompt> prompt,
    std::shared_ptr<DesktopServices> desktop, CaptureRecordingVersionsReader versionsReader, QObject* parent)
    : QObject(parent)
    , host_(host)
    , prompt_(std::move(prompt))
    , desktop_(std::move(desktop))
    , versionsReader_(versionsReader ? std::move(versionsReader) : &quorvel::recordingVersions)
{
}

CaptureSideMasterChanges::~CaptureSideMasterChanges() = default;

// ---- published properties ----

template <typename T>
bool CaptureSideMasterChanges::publish(T& member, T value, void (CaptureSideMasterChanges::*changed)())
{
    return publishValue(*this, member, std::move(value), changed);
}

// This setter and the next two go through publishBusyPart with the host, because running work is
// part of the host's busy state; the sheet flag and the version list use publish() alone.
void CaptureSideMasterChanges::setRecordingActivity(std::optional<CaptureRecordingActivity> activity)
{
    publishBusyPart(
        host_, *this, recordingActivity_, std::move(activity), &CaptureSideMasterChanges::recordingActivityChanged);
}

void CaptureSideMasterChanges::setDeletingRecording(bool deleting)
{
    publishBusyPart(host_, *this, isDeletingRecording_, deleting, &CaptureSideMasterChanges::isDeletingRecordingChanged);
}

void CaptureSideMasterChanges::setRemovingRecordingVersions(bool removing)
{
    publishBusyPart(host_, *this, isRemovingRecordingVersions_, removing,
        &CaptureSideMasterChanges::isRemovingRecordingVersionsChanged);
}

void CaptureSideMasterChanges::setShowsRecordingVersions(bool shows)
{
    // Read before the flag is published, so that the sheet comes up showing the read under way.
    if (shows != showsRecordingVersions_) {
        // Opening and closing both advance the count, which is what marks an older read as stale:
        // a read begun at 1 is dropped after closing (2) and also after opening again (3).
        ++versionsRead_;
        if (shows)
            readRecordingVersions();
    }
    publish(showsRecordingVersions_, shows, &CaptureSideMasterChanges::showsRecordingVersionsChanged);
}

void CaptureSideMasterChanges::showRecordingVersions()
{
    if (host_.isBusy() || host_.projectSheetShown())
        return;
    host_.setError(std::nullopt);
    setShowsRecordingVersions(true);
}

void CaptureSideMasterChanges::setRecordingVersions(std::optional<std::vector<CaptureRecordingVersion>> versions)
{
    publish(recordingVersions_, std::move(versions), &CaptureSideMasterChanges::recordingVersionsChanged);
}

// ---- shared steps ----

std::optional<CaptureSide> CaptureSideMasterChanges::recordedSideWhenIdle() const
{
    // Returns a copy of the side, not a reference, so that callers can compare it with the
    // selected side after a panel or prompt.
    if (host_.isBusy() || host_.projectSheetShown())
        return std::nullopt;
    std::optional<CaptureSide> side = host_.selectedSide();
    if (!side || !side->master)
        return std::nullopt;
    return side;
}

bool CaptureSideMasterChanges::refusedAsReadOnly()
{
    // Before any panel or prompt: a project open read-only takes no change at all.
    const std::optional<CaptureDocument>& document = host_.document();
    // True means refused, with the reason already published as the error. Without a document there
    // is nothing to refuse and the answer is false, so callers must establish separately that one
    // is open.
    return document && !host_.publishingError([&] { document->checkWritable(); });
}

bool CaptureSideMasterChanges::stillOnSide(
    const CaptureDocument& document, const std::optional<CaptureSide>& side) const
{
    // The side is compared by value and not just by id, so a side edited while a panel was open no
    // longer matches. The directory counts as well as the project id, since the same id in another
    // folder is a different document to write to.
    const std::optional<CaptureDocument>& current = host_.document();
    return current && current->project.id == document.project.id && current->directory == document.directory
        && host_.selectedSide() == side;
}

void CaptureSideMasterChanges::readRecordingVersions()
{
    const auto side = host_.selectedSide();
    // An empty list says that there are no versions, whereas nullopt below says that the read is
    // still running.
    if (!host_.document() || !side) {
        setRecordingVersions(std::vector<CaptureRecordingVersion> {});
        return;
    }
    setRecordingVersions(std::nullopt);
    // Made at the first read and kept for later ones. With its own queue the read does not line up
    // behind the host's file work.
    if (!versionReads_)
        versionReads_ = std::make_unique<BackgroundTasks>("com.marlowick.quorvel.capture-versions");
    // The worker gets copies of the document and the side's id, so edits on the main thread cannot
    // reach it. The count is captured at the start and compared when the answer comes.
    versionReads_->run([reader = versionsReader_, copy = *host_.document(), sideID = side->id](
                           const CancellationToken&) { return reader(copy, sideID); },
        [this, request = versionsRead_](TaskResult<std::vector<CaptureRecordingVersion>> result) {
            // A failure goes to the error whether or not the sheet is still up.
            if (result.error)
                host_.setError(errorText(result.error));
            if (request != versionsRead_)
                return;
            // A failed read ends in an empty list, so the sheet does not go on showing a read
            // under way.
            setRecordingVersions(result.value ? std::move(*result.value) : std::vector<CaptureRecordingVersion> {});
        });
}

// ---- replace and restore ----

void CaptureSideMasterChanges::replaceSelectedSideCAF()
{
    // Only a side with a current master can have it replaced; restoring has no such condition and
    // also works after a recording was deleted.
    const std::optional<CaptureSide> side = recordedSideWhenIdle();
    if (!side || refusedAsReadOnly())
        return;
    const CaptureDocument remembered = *host_.document();
    const std::optional<QString> file = host_.storage().chooseReplacementCAF(*side);
    if (!file)
        return;
    // The panel ran the event loop: anything may have changed meanwhile.
    if (host_.isBusy() || host_.projectSheetShown() || !stillOnSide(remembered, side))
        return;
    runRecordingChange(file, std::nullopt);
}

void CaptureSideMasterChanges::restoreRecordingVersion(const QString& path)
{
    if (host_.isBusy() || host_.projectSheetShown())
        return;
    const std::optional<CaptureSide> side = host_.selectedSide();
    // The path comes from the caller, so it has to name one of this side's backups and not the
    // recording already in use.
    if (!side || (side->master && side->master->path == path) || !isAnyBackup(*side, path) || refusedAsReadOnly())
        return;
    // Closing the sheet also makes a pending version read stale, so its list cannot arrive after
    // the restore has changed the versions.
    setShowsRecordingVersions(false);
    runRecordingChange(std::nullopt, path);
}

// The shared path of both operations. Callers pass one of the two arguments; if both were set, the
// replacement would win in the title as well as in the work.
void CaptureSideMasterChanges::runRecordingChange(
    const std::optional<QString>& replacementFile, const std::optional<QString>& restorePath)
{
    if (host_.isBusy() || host_.projectSheetShown() || !host_.document() || (!replacementFile && !restorePath))
        return;
    const std::optional<CaptureSide> side = host_.selectedSide();
    if (!side)
        return;
    // Settled before the work starts and used only to word the title and the notice.
    const bool isOriginal = restorePath && isFirstBackup(*side, *restorePath);

    CaptureRecordingActivity activity;
    activity.id = QUuid::createUuid();
    activity.title = replacementFile ? QStringLiteral("Replacing Side CAF")
        : isOriginal                 ? QStringLiteral("Restoring Original CAF")
                                     : QStringLiteral("Restoring CAF Version");
    activity.sideTitle = side->title();
    activity.startedAt = QDateTime::currentDateTime();
    activity.isRestoringRecording = !replacementFile;
    setRecordingActivity(activity);
    host_.setError(std::nullopt);
    host_.setNotice(std::nullopt);

    // Cancelling gives back something to wait on. The wait is left to the worker, so the main
    // thread does not stand still until the renderings have ended.
    const WaveformWorkStopped renderings = host_.waveformEditor().cancelWaveformWork();
    // The player stops before the master is changed, and the editor is then brought in line with
    // it.
    host_.player().stop();
    host_.waveformEditor().followPlayer();

    // Ties the progress values to this run.
    const QUuid id = activity.id;
    auto progress = NewestValueChannel<CaptureRecordingProgress>::create(
        host_.fileTasks(), [this, id](CaptureRecordingProgress value) {
            // A value can be delivered after its activity has ended or another has begun; the id
            // keeps it from altering the wrong one.
            if (!recordingActivity_ || recordingActivity_->id != id)
                return;
            // A changed copy is published instead of editing the member in place, so that the
            // setter has an old and a new value to tell apart.
            CaptureRecordingActivity moved = *recordingActivity_;
            moved.progress = value;
            setRecordingActivity(std::move(moved));
        });
    struct Outcome {
        CaptureDocument document;
        bool timingChanged = false;
    };
    host_.fileTasks().run(
        [copy = *host_.document(), sideID = side->id, replacementFile, restorePath, progress, renderings,
            files = host_.sideMasterFiles()](const CancellationToken&) mutable {
            // Must come before any file work: a rendering may still have the master or its
            // waveform open.
            renderings.wait();
            const auto report = [progress](const CaptureRecordingProgress& value) { progress->send(value); };
            // The change is made to this copy. If it throws, the copy is lost with the exception
            // and the host's document stays as it was.
            Outcome outcome {std::move(copy)};
            if (replacementFile)
                outcome.timingChanged = replaceSideCAF(outcome.document, sideID, *replacementFile, report, files);
            else
                quorvel::restoreRecordingVersion(outcome.document, sideID, *restorePath, report, files);
            return outcome;
        },
        [this, progress, sideTitle = activity.sideTitle, replacing = replacementFile.has_value(), isOriginal](
            TaskResult<Outcome> result) {
            // Nothing is published on failure, but the side is still reloaded, because playback
            // and renderings were stopped at the start.
            if (result.error) {
                host_.setError(errorText(result.error));
                host_.reloadSelectedSide();
            } else {
                // Published before the reload, so that the reload finds the new master in the
                // document.
                host_.publishSavedDocument(std::move(result.value->document));
                host_.reloadSelectedSide();
                host_.waveformEditor().setAddMarkersOnClick(false);
                if (replacing)
                    host_.setNotice(QStringLiteral("Replaced the CAF for ") + sideTitle
                        + QStringLiteral(". Original CAF backup kept in Masters. ")
                        + (result.value->timingChanged
                                ? QStringLiteral("Timing changed; track boundaries and trim were reset.")
                                : QStringLiteral("Track boundaries and trim were preserved.")));
                else
                    host_.setNotice(QStringLiteral("Restored ")
                        + (isOriginal ? QStringLiteral("the very first original CAF")
                                      : QStringLiteral("the preserved CAF version"))
                        + QStringLiteral(" and its saved boundaries and trim for ") + sideTitle
                        + QStringLiteral(". The previous recording remains available in CAF Versions."));
            }
            // The channel is finished before the activity is cleared, and this happens after
            // success and failure alike. The busy state therefore lasts until the outcome has been
            // published.
            progress->finish();
            setRecordingActivity(std::nullopt);
        });
}

void CaptureSideMasterChanges::revealOriginalCAF()
{
    if (!host_.document())
        return;
    const std::optional<CaptureSide> side = host_.selectedSide();
    if (!side || !side->recordingBackups || side->recordingBackups->empty())
        return;
    // Resolving the stored path and showing the file may both fail; either failure becomes the
    // host's error.
    host_.publishingError([&] {
        host_.showInFileManager(host_.document()->resolve(side->recordingBackups->front().master.path));
    });
}

// ---- removing earlier versions ----

void CaptureSideMasterChanges::removeRecordingVersions(const std::set<QString>& paths)
{
    if (host_.isBusy() || host_.projectSheetShown() || !host_.document())
        return;
    // A current master is not required here: earlier versions can be removed from a side whose
    // recording was deleted.
    const std::optional<CaptureSide> side = host_.selectedSide();
    if (!side || paths.empty() || refusedAsReadOnly())
        return;
    const CaptureDocument remembered = *host_.document();

    // Read again instead of using the sheet's list, which dates from when it was opened. The sizes
    // and the protection tested below are thus current.
    std::vector<CaptureRecordingVersion> versions;
    try {
        versions = quorvel::recordingVersions(remembered, side->id);
    } catch (const std::exception& failure) {
        host_.setError(errorText(failure));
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
    // One unknown or protected path refuses the whole selection. With three paths of which two
    // match, chosen is 2 and not 3, so nothing is removed. This also keeps the count in the prompt
    // equal to what was selected.
    if (chosen != std::int64_t(paths.size()) || protectedChosen) {
        host_.setError(QString::fromUtf8(kVersionsSelectionProtectedMessage));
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
    // Without a prompt nobody can agree, so nothing is removed.
    if (!prompt_ || !prompt_->confirm(request))
        return;
    // The prompt ran the event loop: the removal applies only to the project and side it named.
    const std::optional<CaptureDocument>& current = host_.document();
    // The whole project is compared, not just the side, because the work starts from the
    // remembered copy: an edit made during the prompt would be lost when that copy is published.
    if (host_.isBusy() || !current || current->project != remembered.project
        || current->directory != remembered.directory || host_.selectedSideID() != side->id)
        return;

    setRemovingRecordingVersions(true);
    host_.setError(std::nullopt);
    host_.setNotice(std::nullopt);
    // Playback goes on: the current master stays where it is.
    const WaveformWorkStopped renderings = host_.waveformEditor().cancelWaveformWork();

    struct Outcome {
        CaptureDocument document;
        CaptureRecordingCleanupResult cleanup;
    };
    host_.fileTasks().run(
        [copy = remembered, sideID = side->id, paths, renderings, files = host_.sideMasterFiles()](
            const CancellationToken&) mutable {
            // The waveform caches go together with the CAFs, so the renderings have to be done
            // with them first.
            renderings.wait();
            Outcome outcome {std::move(copy), {}};
            // Qualified because the member function of the same name would otherwise be found
            // here.
            outcome.cleanup = quorvel::removeRecordingVersions(outcome.document, sideID, paths, files);
            return outcome;
        },
        [this, sideTitle = side->title()](TaskResult<Outcome> result) {
            if (result.error) {
                host_.setError(errorText(result.error));
            } else {
                const CaptureRecordingCleanupResult cleanup = result.value->cleanup;
                host_.publishSavedDocument(std::move(result.value->document));
                // The list it shows is out of date now; opening the sheet again reads a new one.
                setShowsRecordingVersions(false);
                host_.setNotice(QStringLiteral("Removed ") + QString::number(cleanup.removedCount)
                    + QStringLiteral(" earlier CAF version") + plural(cleanup.removedCount) + QStringLiteral(" for ")
                    + sideTitle + QStringLiteral(". The original and current CAFs are kept."));
                // The removal itself has succeeded and the document is published, so this error
                // stands beside the notice and tells only of files left on disk.
                if (cleanup.remainingFilesDirectory) {
                    host_.setError(QStringLiteral("The system couldn't erase some selected files. They remain in ")
                        + *cleanup.remainingFilesDirectory + QStringLiteral("."));
                    // The error already gives the folder to copy.
                    if (desktop_)
                        desktop_->reveal(*cleanup.remainingFilesDirectory, {});
                }
            }
            setRemovingRecordingVersions(false);
            // Needed after a failure too, since the renderings were cancelled before the work
            // began. The side is not reloaded, because its current master did not change.
            host_.waveformEditor().refreshWaveform();
        });
}

// ---- deleting a recording ----

void CaptureSideMasterChanges::deleteSelectedRecording()
{
    const std::optional<CaptureSide> side = recordedSideWhenIdle();
    if (!side || refusedAsReadOnly())
        return;
    const CaptureDocument remembered = *host_.document();
    // The texts below depend on where else this file is listed: a recording that is also a backup
    // keeps its CAF, and one that is not loses it for good.
    const QString current = side->master->path;

    ModalPromptRequest request;
    request.message = QStringLiteral("Delete the recording for ") + side->title() + QStringLiteral("?");
    // The order of the tests matters: the first backup is also one of the backups, so testing for
    // any backup first would describe the protected original as removable.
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
    if (!prompt_ || !prompt_->confirm(request))
        return;
    // The user agreed to delete this recording only, so another project, another side or a changed
    // side ends the command without a message.
    if (host_.isBusy() || host_.projectSheetShown() || !stillOnSide(remembered, side))
        return;

    setDeletingRecording(true);
    host_.setError(std::nullopt);
    const WaveformWorkStopped renderings = host_.waveformEditor().cancelWaveformWork();
    // Unlike the removal of earlier versions, this takes away the recording being played, so
    // playback has to stop.
    host_.player().stop();
    host_.waveformEditor().followPlayer();
    // The files go on the file work's thread, once the renderings have let go of them.
    host_.fileTasks().run(
        [copy = remembered, sideID = side->id, renderings, files = host_.sideMasterFiles()](
            const CancellationToken&) mutable {
            renderings.wait();
            // Changes the lambda's own copy, which is why the lambda is mutable. The copy is
            // returned for publishing only if this call did not throw.
            deleteRecording(copy, sideID, files);
            return copy;
        },
        [this, sideTitle = side->title()](TaskResult<CaptureDocument> result) {
            if (result.error) {
                // The side is reloaded from the unchanged document, which brings back what was
                // stopped above.
                host_.setError(errorText(result.error));
                host_.reloadSelectedSide();
            } else {
                host_.publishSavedDocument(std::move(*result.value));
                host_.reloadSelectedSide();
                host_.waveformEditor().setAddMarkersOnClick(false);
                host_.clearTakeDisplay();
                host_.setNotice(QStringLiteral("Deleted the recording for ") + sideTitle
                    + QStringLiteral(". Ready to record again."));
            }
            // Lowered last, so no other command that respects the busy state starts between the
            // deletion and its published result.
            setDeletingRecording(false);
        });
}

// ---- swapping recordings ----

bool CaptureSideMasterChanges::swapRecordings(const QUuid& source, const QUuid& target)
{
    if (host_.isBusy() || host_.projectSheetShown() || !host_.document())
        return false;
    // These point into the host's document and are good only until it is replaced, so they are
    // used for the titles and not after publishing.
    const CaptureSide* from = nullptr;
    const CaptureSide* to = nullptr;
    for (const CaptureSide& side : host_.document()->project.sides) {
        if (!from && side.id == source)
            from = &side;
        if (!to && side.id == target)
            to = &side;
    }
    if (!from || !to)
        return false;
    // Put together while both pointers are still valid; it is shown only after the save.
    const QString notice = QStringLiteral("Swapped recordings and boundaries for ") + from->title()
        + QStringLiteral(" and ") + to->title() + QStringLiteral(". Each side kept its tracklist.");
    CaptureDocument copy = *host_.document();
    // A refusal by the project returns false without setting an error, and only the copy has been
    // touched.
    if (!copy.project.swapRecordings(source, target))
        return false;
    try {
        // Saved on the calling thread, with no task and so no busy flag. If it fails, the copy is
        // dropped and the document on screen keeps its old arrangement.
        host_.sideMasterFiles().save(copy);
    } catch (const std::exception& failure) {
        host_.setError(errorText(failure));
        return false;
    }
    host_.publishSavedDocument(std::move(copy));
    // Selected after publishing, so that the target side comes up with the recording it has just
    // received.
    host_.selectSide(target);
    host_.setNotice(notice);
    return true;
}

} // namespace quorvel
