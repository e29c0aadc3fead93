// The CD model's construction, published state, the selected disc and its tracks. The drive
// setup, the disc watcher, the job driver, the Discogs sheet, the import and the report live in
// the model's other cd_import_*.cpp files.

#include "cd/workflow/cd_import_model.h"

#include "cd/core/cd_ejector.h"
#include "cd/core/optical_discovery.h"
#include "platform/background_task.h"

#include <QTimer>

namespace quorvel {

CDImportOperations CDImportOperations::standard()
{
    CDImportOperations operations;
    operations.lookupDriveTable = [](const CancellationToken& token) { return CDDriveOffsetTable::fetch(token); };
    operations.ejectDisc = [](const OpticalMedia& media, std::function<void(std::exception_ptr)> done) {
        CDEjector::eject(media, std::move(done));
    };
    // The machine's drives are reached only when a job runs.
    operations.performJob = [](const CDJob& job, const CDJobEventSink& sink, const CancellationToken& token) {
        return CDJobRunner::runJob(job, sink, token, CDJobEnvironment::system());
    };
    return operations;
}

// Starts from standard() and replaces what touches the drives; the drive table lookup stays the
// standard one. `ejects` is captured by reference and must outlive the returned operations, while
// `jobs` is copied.
CDImportOperations CDImportOperations::onDrives(CDJobEnvironment jobs, DiscEjectSystem& ejects)
{
    CDImportOperations operations = standard();
    operations.ejectDisc = [drives = jobs.drives, &ejects](const OpticalMedia& media,
                                                          std::function<void(std::exception_ptr)> done) {
        CDEjector::eject(media, std::move(done), *drives, ejects);
    };
    operations.discoverDrives = [drives = jobs.drives] { return opticalDiscovery::discover(*drives); };
    operations.performJob = [jobs](const CDJob& job, const CDJobEventSink& sink, const CancellationToken& token) {
        return CDJobRunner::runJob(job, sink, token, jobs);
    };
    return operations;
}

CDImportModel::CDImportModel(CDImportPreferences preferences, CDImportOperations operations, QObject* parent)
    : QObject(parent), preferences_(std::move(preferences)), operations_(std::move(operations))
{
    // Parented to the model but deleted in the destructor, because QObject would remove its
    // children only after the model's own fields are gone.
    driveLookupTasks_ = new BackgroundTasks("cd-drive-lookup", this);
}

CDImportModel::~CDImportModel()
{
    // Join the lookup's worker while the fields a late result would read still exist.
    delete driveLookupTasks_;
}

// --- Published state ---

void CDImportModel::setResult(std::optional<CDExtractionResult> value)
{
    // Two empty results are the same, and two present ones are when folder and report JSON agree.
    // The first test guarantees that `value` is set whenever result_ is, so both can be
    // dereferenced.
    const bool same = result_.has_value() == value.has_value()
        && (!result_ || (result_->directory == value->directory && result_->report.toJson() == value->report.toJson()));
    if (same)
        return;
    result_ = std::move(value);
    emit resultChanged();
}

void CDImportModel::setStatus(const QString& status)
{
    if (status_ == status)
        return;
    // An error lasts only as long as the status line repeats it. Any other text clears it, along
    // with the refusal behind it.
    if (error_ && *error_ != status)
        clearError();
    status_ = status;
    emit statusChanged(status_);
}

void CDImportModel::publishError(const QString& sentence)
{
    // The order matters: error_ is set before the status, so setStatus finds the two equal and
    // keeps the error. The other way round, an older error would be cleared first and errorChanged
    // would go out twice.
    refusal_ = Refusal::none;
    publish(error_, std::optional<QString>(sentence), &CDImportModel::errorChanged);
    setStatus(sentence);
}

void CDImportModel::setAllowUnverified(bool value)
{
    publish(allowUnverified_, value, &CDImportModel::allowUnverifiedChanged);
    // The new status differs from the refusal's sentence, so setStatus also clears the error and
    // resets refusal_.
    if (value && refusal_ == Refusal::unverifiedFiles)
        setStatus(CDImportText::kUnverifiedNowAllowed);
}

void CDImportModel::withdrawCalibrationRefusal()
{
    // The drive has an offset now: the check that was refused is no longer needed.
    if (driveOffset_ && refusal_ == Refusal::calibrationCheck)
        setStatus(driveSetupDetail_);
}

void CDImportModel::setBusy(bool busy)
{
    if (busy_ == busy)
        return;
    busy_ = busy;
    emit busyChanged(busy_);
    // Deferred to the event loop because finishJob still has flags to clear after setBusy(false);
    // the waiters must not run in the middle of that.
    if (!busy_ && !quitWaiters_.empty())
        QTimer::singleShot(0, this, [this] { completeQuitPreparation(); });
}

void CDImportModel::setWatching(bool watching)
{
    if (isWatching_ == watching)
        return;
    isWatching_ = watching;
    emit watchingChanged(isWatching_);
}

std::optional<QString> CDImportModel::chooseFile(const FileChooserRequest& request) const
{
    return operations_.fileChooser ? operations_.fileChooser->choose(request) : std::nullopt;
}

// --- Derived values ---

std::optional<OpticalMedia> CDImportModel::selectedMedia() const
{
    // An ID whose medium has left the list yields nothing, so a selection can be set and still
    // resolve to no medium.
    if (!discovery_ || !selectedID_)
        return std::nullopt;
    for (const OpticalMedia& media : discovery_->media) {
        if (media.id == *selectedID_)
            return media;
    }
    return std::nullopt;
}

std::vector<OpticalTrack> CDImportModel::audioTracks() const
{
    std::vector<OpticalTrack> tracks;
    if (!disc_)
        return tracks;
    for (const OpticalTrack& track : disc_->tracks) {
        // The same mask preselects tracks in applyInspectedDisc; the two must agree, or Select All
        // would differ from the initial selection.
        if ((track.control & 0x0D) == 0)
            tracks.push_back(track);
    }
    return tracks;
}

double CDImportModel::selectedDuration() const
{
    // Counts 75 sectors to the second, with the end sector exclusive: a track from 0 to 22500
    // lasts 300 seconds. Selected numbers that are not audio tracks add nothing.
    double seconds = 0;
    for (const OpticalTrack& track : audioTracks()) {
        if (selectedTracks_.count(track.number))
            seconds += double(track.endSector - track.startSector) / 75.0;
    }
    return seconds;
}

// --- Disc state ---

void CDImportModel::resetDisc()
{
    // Comes first so that a lookup still running can't write an offset into the state cleared
    // below.
    invalidateDriveLookup();
    setEjectedMedia(std::nullopt);
    setShowingDiscogs(false);
    setShowingDriveSettings(false);
    setOffsetText(QString());
    setAllowUnverified(false);
    // The offset goes too, although the drive may be the same; applyInspectedDisc has it resolved
    // again through refreshDriveSetup.
    setDriveOffset(std::nullopt);
    setCalibration({});
    setDriveSetupDetail(QString());
    setCalibrationFraction(0);
    setCalibrationStartedAt(std::nullopt);
    setDisc(std::nullopt);
    setConfirmation(std::nullopt);
    // Empty details carry no release ID, so setMetadata doesn't report a changed Discogs
    // confirmation here.
    setMetadata({});
    setDiscogsReview(std::nullopt);
    setSelectedTracks({});
    setResult(std::nullopt);
    calibrationRefused_ = false;
    setNeedsCDVolumeSelection(false);
    setNeedsRemovableVolumeAccess(false);
}

void CDImportModel::selectNoTracks()
{
    if (!busy_)
        setSelectedTracks({});
}

void CDImportModel::selectAllTracks()
{
    if (busy_)
        return;
    std::set<int> numbers;
    // Goes through audioTracks(), so tracks outside the mask stay unselected, and without a disc
    // the selection becomes empty.
    for (const OpticalTrack& track : audioTracks())
        numbers.insert(track.number);
    setSelectedTracks(std::move(numbers));
}

} // namespace quorvel
