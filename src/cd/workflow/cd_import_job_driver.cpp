// The job driver: one CD job at a time, its events applied on the main thread in the order
// they were sent and all before its outcome, then the outcome and the end of the job; and the
// user's cancelling of it.

#include "cd/workflow/cd_import_model.h"

#include "cd/core/accurate_rip.h"
#include "cd/core/digest.h"
#include "cd/workflow/cd_import_texts.h"
#include "platform/cancellation.h"
#include "platform/error_text.h"

#include <QPointer>

#include <atomic>

namespace quorvel {

using namespace CDImportText;

// The events of one job on their way from the worker to the main thread. The worker posts one
// drain at a time; a drain takes everything sent so far.
struct CDImportModel::JobStream {
    // The sink, the posted drains and the outcome callback share ownership of the stream, so it
    // lives on after start() has returned.
    CDJobEventStream events;
    // True from the first send until the next drain begins, so a burst of 100 events that arrives
    // before that drain runs posts one drain, not 100.
    std::atomic<bool> drainPosted{false};
};

namespace {

// An exception_ptr can't be inspected directly, so the error is rethrown to learn its type. It
// must not be null; the one caller gets it from an outcome already tested for an error.
bool refusedAsUnverifiable(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CDUnverifiableRipError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Groups the two jobs that prove the byte order. start() withdraws the volume and access prompts
// for them, and applyJobFailure decides which prompt to raise.
bool isAudioPreparation(const CDJob& job)
{
    return std::holds_alternative<CDJob::Prepare>(job.value) || std::holds_alternative<CDJob::Confirm>(job.value);
}

} // namespace

void CDImportModel::cancelOperation()
{
    // finishExtraction keeps busy_ set while the disc is ejected, so busy_ alone would let a
    // cancel through here.
    if (!busy_ || isEjecting_)
        return;
    // From here on applyJobEvent leaves the status line alone, so messages still arriving from the
    // worker don't overwrite the cancelling text.
    setCancelling(true);
    if (worker_)
        worker_->cancel();
    setStatus(kCancelling);
}

void CDImportModel::appendEvent(const QString& line)
{
    // A copy is changed and handed over whole, because setEvents signals only when the new list
    // differs from the one on show.
    QStringList lines = events_;
    lines.append(line);
    setEvents(std::move(lines));
}

void CDImportModel::beginJob(CancellationToken worker)
{
    // The token is stored before busyChanged goes out, so a listener that cancels at once already
    // finds the worker to stop.
    worker_ = std::move(worker);
    setCancelling(false);
    setBusy(true);
}

void CDImportModel::start(CDJob job, std::function<void()> finish)
{
    // The job is dropped here, not queued, and `finish` runs before start() returns. A caller
    // can't tell from `finish` alone that its job ran.
    if (busy_) {
        if (finish)
            finish();
        return;
    }
    // The same token goes to worker_ and to run() below, which is how cancelOperation reaches this
    // job.
    CancellationToken token;
    beginJob(token);
    setProgress(std::nullopt);
    setResult(std::nullopt);
    setEvents({});
    // Replacing the status text also clears the previous failure and its refusal, through
    // setStatus.
    setStatus(kPreparing);
    if (std::holds_alternative<CDJob::Extract>(job.value))
        setExtracting(true);
    // A new attempt withdraws both prompts; applyJobFailure raises one again if this attempt fails
    // too.
    if (isAudioPreparation(job)) {
        setPreparingAudio(true);
        setNeedsCDVolumeSelection(false);
        setNeedsRemovableVolumeAccess(false);
        setStatus(kPreparingAudio);
    }

    auto stream = std::make_shared<JobStream>();
    BackgroundTasks* tasks = jobTasks_.get();
    // The event is sent before the flag is tested. If the flag is already up, the drain still due
    // takes this event as well. Raising the flag first would let a drain run between the two steps
    // and leave the event lying until a later one.
    CDJobEventSink sink = [this, stream, tasks](CDJobEvent event) {
        stream->events.send(std::move(event));
        if (!stream->drainPosted.exchange(true))
            tasks->post([this, stream] { drainEvents(*stream); });
    };
    // The worker gets its own copy of the function and so doesn't read operations_ from another
    // thread.
    auto perform = operations_.performJob;
    jobTasks_->run([perform, job, sink](const CancellationToken& cancel) { return perform(job, sink, cancel); },
                   [this, stream, job, finish](TaskResult<CDJobResult> outcome) {
                       // Every event was sent before the worker returned: apply them all first.
                       drainEvents(*stream);
                       applyJobOutcome(std::move(outcome), job, finish);
                   },
                   token);
}

void CDImportModel::drainEvents(JobStream& stream)
{
    // Lowered before the events are taken: one sent after takeAll then finds the flag down and
    // posts a new drain. Lowering it afterwards would strand an event sent in between. The cost is
    // an occasional drain that finds nothing.
    stream.drainPosted = false;
    for (const CDJobEvent& event : stream.events.takeAll())
        applyJobEvent(event);
}

void CDImportModel::applyJobEvent(const CDJobEvent& event)
{
    // Messages go into the log even while cancelling; progress and drive setup reports are not
    // logged. The status line follows all three only while no cancel is pending.
    if (const auto* message = std::get_if<CDJobEvent::Message>(&event.value)) {
        const QString text = QString::fromStdString(message->text);
        appendEvent(text);
        if (!cancelling_)
            setStatus(text);
    } else if (const auto* progress = std::get_if<CDJobEvent::Progress>(&event.value)) {
        setProgress(progress->progress);
        if (!cancelling_)
            setStatus(QString::fromUtf8(CDExtractionProgress::rawValue(progress->progress.phase))
                      + QStringLiteral(" · ") + QString::fromStdString(progress->progress.title));
    } else if (const auto* setup = std::get_if<CDJobEvent::DriveSetupProgress>(&event.value)) {
        setCalibrationFraction(setup->fraction);
        if (!cancelling_)
            setStatus(QString::fromStdString(setup->message));
    }
}

void CDImportModel::applyJobOutcome(TaskResult<CDJobResult> outcome, const CDJob& job, std::function<void()> finish)
{
    // Every path below must reach finishJob exactly once, directly or through finishExtraction, or
    // the model would stay busy.
    if (outcome.error) {
        applyJobFailure(outcome.error, job);
        finishJob(std::move(finish));
        return;
    }
    // The dereference relies on an outcome without an error carrying a value.
    CDJobResult& result = *outcome.value;
    if (const auto* extracted = std::get_if<CDJobResult::Extracted>(&result.value)) {
        // A published album is shown even when the cancel request came too late to stop it.
        if (const auto* extract = std::get_if<CDJob::Extract>(&job.value)) {
            // The eject can answer after the model is destroyed, so the callback holds it weakly.
            // Until the answer comes the job counts as running and busy_ stays set.
            QPointer<CDImportModel> self(this);
            finishExtraction(extracted->result, extract->media, [self, finish] {
                if (self)
                    self->finishJob(finish);
            });
            return;
        }
        finishJob(std::move(finish));
        return;
    }
    // The job succeeded although a cancel was requested: its result is dropped whole, so a scan
    // finished too late changes neither the drive list nor the disc.
    if (cancelling_) {
        setStatus(kCancelled);
        finishJob(std::move(finish));
        return;
    }
    // Only a scan or an inspection fills this in; finishJob then goes straight on to preparing the
    // audio of that disc.
    std::optional<DiscToPrepare> prepare;
    if (const auto* scanned = std::get_if<CDJobResult::Scanned>(&result.value)) {
        prepare = takeOverScan(*scanned);
    } else if (const auto* inspected = std::get_if<CDJobResult::Inspected>(&result.value)) {
        applyInspectedDisc(inspected->media, inspected->disc);
        prepare = DiscToPrepare{inspected->media, inspected->disc};
    } else if (const auto* confirmed = std::get_if<CDJobResult::Confirmed>(&result.value)) {
        takeOverConfirmation(*confirmed);
    } else if (const auto* artwork = std::get_if<CDJobResult::Artwork>(&result.value)) {
        CDAlbumMetadata metadata = metadata_;
        metadata.artwork = artwork->artwork;
        setMetadata(std::move(metadata));
        setStatus(kArtworkReady);
    } else if (const auto* calibration = std::get_if<CDJobResult::Calibration>(&result.value)) {
        applyCalibrationEvidence(calibration->evidence);
    }
    finishJob(std::move(finish), std::move(prepare));
}

void CDImportModel::applyJobFailure(const std::exception_ptr& error, const CDJob& job)
{
    // Either sign is enough: a cancelled worker may fail with some other error, and a cancellation
    // error may arrive without a request from cancelOperation.
    const bool cancelled = cancelling_ || isCancellationError(error);
    QString status = cancelled ? kCancelledNothingPublished : errorText(error);
    if (isAudioPreparation(job)) {
        // At most one prompt is raised. Denied access asks for access, another failure asks for a
        // volume, and a cancellation asks for neither.
        const bool denied = !cancelled && isAccessDenied(error);
        setNeedsRemovableVolumeAccess(denied);
        setNeedsCDVolumeSelection(!cancelled && !denied);
        if (denied)
            status = kAccessDenied;
        else if (!cancelled)
            status = kPreparationPrefix + status + kPreparationSuffix;
    }
    if (cancelled) {
        setStatus(status);
    } else {
        // publishError resets refusal_ to none, so the cause has to be recorded after this call.
        publishError(status);
        // Refusals that a setting caused, so that changing the setting withdraws them.
        if (std::holds_alternative<CDJob::Extract>(job.value) && refusedAsUnverifiable(error))
            refusal_ = Refusal::unverifiedFiles;
        else if (std::holds_alternative<CDJob::Calibrate>(job.value))
            refusal_ = Refusal::calibrationCheck;
    }
    stopReason_ = status;
    if (const auto* calibrate = std::get_if<CDJob::Calibrate>(&job.value)) {
        // The refusal is pinned on the disc only if it is still the one shown; a job for an
        // earlier disc must not mark the present one as done.
        if (!cancelled && calibrate->disc == disc_)
            calibrationRefused_ = true;
        setDriveSetupDetail(status);
    }
    appendEvent(status);
}

std::optional<CDImportModel::DiscToPrepare> CDImportModel::takeOverScan(const CDJobResult::Scanned& scanned)
{
    // Read before setDiscovery, because selectedMedia() looks the selection up in the list about
    // to be replaced.
    const std::optional<OpticalMedia> before = selectedMedia();
    setDiscovery(scanned.discovery);
    if (!scanned.media || !scanned.disc) {
        resetDisc();
        setSelectedID(std::nullopt);
        setStatus(kNoDisc);
        return std::nullopt;
    }
    // An unchanged disc keeps its edited details, track selection and confirmation;
    // applyInspectedDisc would reset them all. It is still returned for preparation, which
    // finishJob skips once a confirmation exists.
    if (before == scanned.media && disc_ == scanned.disc)
        setStatus(confirmation_ ? kDiscUnchanged : kPreparingAudio);
    else
        applyInspectedDisc(*scanned.media, *scanned.disc);
    return DiscToPrepare{*scanned.media, *scanned.disc};
}

void CDImportModel::takeOverConfirmation(const CDJobResult::Confirmed& confirmed)
{
    const std::optional<OpticalMedia> media = selectedMedia();
    // A proof of another disc (changed while the job ran) is dropped.
    if (!media || !disc_ || confirmed.confirmation.mediaID != media->id
        || QString::fromStdString(confirmed.confirmation.tocSHA256) != sha256DigestText(disc_->rawTOC))
        return;
    setConfirmation(confirmed.confirmation);
    setNeedsCDVolumeSelection(false);
    setNeedsRemovableVolumeAccess(false);
    CDAlbumMetadata metadata = metadata_;
    // Titles read from the disc must not overwrite those of a chosen Discogs release. They are
    // matched by physical number: an entry for track 3 retitles the row numbered 3, and one
    // without a row is ignored.
    if (!metadata.discogsReleaseID) {
        for (const CDTrackMetadata& entry : confirmed.titles) {
            for (CDTrackMetadata& track : metadata.tracks) {
                if (track.physicalNumber == entry.physicalNumber) {
                    track.title = entry.title;
                    break;
                }
            }
        }
    }
    // The volume name only fills a gap; a title already entered stays.
    if (metadata.title.isEmpty())
        metadata.title = confirmed.volumeName;
    setMetadata(std::move(metadata));
    setStatus(kAudioReady);
}

void CDImportModel::applyInspectedDisc(const OpticalMedia& media, const OpticalDisc& disc)
{
    // selectedMedia() resolves the ID through discovery_. A medium missing from the list would
    // leave the selection pointing at nothing, so the list is replaced by one holding just this
    // medium.
    if (!discovery_ || std::find(discovery_->media.begin(), discovery_->media.end(), media) == discovery_->media.end())
        setDiscovery(OpticalDiscovery{{media.name}, {media}});
    // Must come before the setters below, since it clears the disc, the details and the track
    // selection they fill.
    resetDisc();
    setSelectedID(media.id);
    setDisc(disc);
    preferences_.defaults().setValue(preferences_.driveKey(), QString::fromStdString(media.name));
    // Runs after the selection is set, because the offset is resolved for the selected drive.
    refreshDriveSetup();

    CDAlbumMetadata metadata = metadata_;
    metadata.tracks.clear();
    std::set<int> selected;
    for (const OpticalTrack& track : disc.tracks) {
        if (!track.isData())
            metadata.tracks.append({track.number, defaultTrackTitle(track.number), QString()});
        // The mask ignores bit 1: control values 0 and 2 pass, while 1, 4 and 8 fail. A track that
        // fails without being data still gets a title row above but starts unselected.
        if ((track.control & 0x0D) == 0)
            selected.insert(track.number);
    }
    setMetadata(std::move(metadata));
    setSelectedTracks(std::move(selected));
    setStatus(tracksFound(static_cast<long long>(disc.tracks.size())));
}

void CDImportModel::prepareAudio()
{
    const std::optional<OpticalMedia> media = selectedMedia();
    if (busy_ || !media || !disc_ || confirmation_)
        return;
    // The job works on copies of the medium, disc and offset. If the disc changes meanwhile,
    // takeOverConfirmation drops the proof.
    start(CDJob{CDJob::Prepare{*media, *disc_, driveOffset_, allowUnverified_}});
}

bool CDImportModel::stillTheSameDisc(const std::optional<OpticalMedia>& media,
                                     const std::optional<OpticalDisc>& disc) const
{
    // Both the medium and the disc contents must match. Missing values never count as the same
    // disc, even when nothing is selected now either.
    return media && disc && selectedMedia() == media && disc_ == disc;
}

void CDImportModel::finishJob(std::function<void()> finish, std::optional<DiscToPrepare> prepare)
{
    // Saved because the flag is cleared below, before the decision on preparing the next disc.
    const bool wasCancelling = cancelling_;
    // Runs while busy_ is still set, so a start() made from `finish` would be turned away.
    if (finish)
        finish();
    worker_.reset();
    setEjecting(false);
    setBusy(false);
    setExtracting(false);
    setCalibrating(false);
    setPreparingAudio(false);
    setCancelling(false);

    // Needs busy_ cleared. The replay may change the disc or start a job, which is why the disc is
    // compared again before preparing it.
    replayPendingDiscovery();
    if (prepare && !wasCancelling && !isPreparingToQuit_ && stillTheSameDisc(prepare->media, prepare->disc)
        && !confirmation_)
        prepareAudio();
    // prepareAudio may just have made the model busy again; the watcher then runs on until that
    // job ends here.
    if (!windowVisible_ && !busy_)
        stopWatcher();
}

// --- The outcome of an import and the automatic eject ---

void CDImportModel::finishExtraction(const CDExtractionResult& result, const OpticalMedia& media,
                                     std::function<void()> done)
{
    setResult(result);
    const QString summary = QString::fromStdString(result.summary());
    QStringList lines = events_;
    for (const CDExtractedTrack& track : result.report.tracks) {
        const CDSecureTrackVerification& rip = track.secureRip;
        lines.append(QStringLiteral("Track %1: %2; %3 read(s); zero padding %4 leading / %5 trailing frames.")
                         .arg(track.physicalTrack)
                         .arg(QString::fromUtf8(toString(rip.status)))
                         .arg(rip.attempts.size())
                         .arg(rip.leadingZeroFrames)
                         .arg(rip.trailingZeroFrames));
    }
    for (const CDFailedTrack& failed : result.report.failedTracks)
        lines.append(QStringLiteral("Track %1 — %2: %3")
                         .arg(failed.physicalTrack)
                         .arg(QString::fromStdString(failed.title), QString::fromStdString(failed.detail)));
    setEvents(std::move(lines));
    setStatus(summary);
    // After a cancel or during a quit the album stays published but the disc is left in the drive.
    if (cancelling_ || isPreparingToQuit_) {
        done();
        return;
    }

    // Makes cancelOperation ignore requests until the drive has answered.
    setEjecting(true);
    setStatus(summary + kEjecting);
    appendEvent(status_);
    QPointer<CDImportModel> self(this);
    // A failed eject changes only the text after the summary; the import still counts as done. If
    // the model is gone, `done` is not called.
    operations_.ejectDisc(media, [self, media, summary, done](std::exception_ptr error) {
        if (!self)
            return;
        if (!error) {
            self->forgetEjectedMedia(media);
            self->setShowingDiscogs(false);
            self->setShowingDriveSettings(false);
            self->setStatus(afterSummary(summary, kEjected));
        } else {
            self->setStatus(afterSummary(summary, kEjectFailed) + errorText(error));
        }
        self->appendEvent(self->status_);
        self->setEjecting(false);
        done();
    });
}

} // namespace quorvel
