#include "cd/workflow/cd_import_model.h"

#include "cd/core/accurate_rip.h"
#include "cd/core/cd_ejector.h"
#include "cd/core/optical_discovery.h"
#include "platform/background_task.h"

#include <QTimer>

namespace quorvel {

namespace {

QString correctionText(const std::optional<CDDriveOffset>& offset)
{
    return offset ? QString::number(offset->correctionFrames) : QString();
}

// The disc's AccurateRip file name, or nothing when its identity cannot be computed.
std::optional<std::string> accurateRipFileName(const OpticalDisc& disc)
{
    try {
        return CDAccurateRipDiscID::fromLayout(disc).fileName();
    } catch (const OpticalProbeError&) {
        return std::nullopt;
    }
}

CDDriveOffset manualProfile(const std::string& driveName, std::int64_t frames)
{
    CDDriveOffset profile;
    profile.driveName = driveName;
    profile.correctionFrames = frames;
    profile.provenance = CDImportModel::kManualProvenance.toStdString();
    profile.method = CDDriveOffset::Method::manual;
    return profile;
}

} // namespace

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
    if (error_ && *error_ != status)
        clearError();
    status_ = status;
    emit statusChanged(status_);
}

void CDImportModel::publishError(const QString& sentence)
{
    refusal_ = Refusal::none;
    publish(error_, std::optional<QString>(sentence), &CDImportModel::errorChanged);
    setStatus(sentence);
}

void CDImportModel::setAllowUnverified(bool value)
{
    publish(allowUnverified_, value, &CDImportModel::allowUnverifiedChanged);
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
        if ((track.control & 0x0D) == 0)
            tracks.push_back(track);
    }
    return tracks;
}

double CDImportModel::selectedDuration() const
{
    double seconds = 0;
    for (const OpticalTrack& track : audioTracks()) {
        if (selectedTracks_.count(track.number))
            seconds += double(track.endSector - track.startSector) / 75.0;
    }
    return seconds;
}

bool CDImportModel::needsDriveSetup() const
{
    return selectedMedia().has_value() && !driveOffset_;
}

std::optional<CDSecureRipOptions> CDImportModel::secureRipOptions() const
{
    const std::optional<OpticalMedia> media = selectedMedia();
    if (!media || !driveOffset_ || driveOffset_->driveName != media->name
        || driveOffset_->correctionFrames < -CDDriveOffset::kMaxCorrectionFrames
        || driveOffset_->correctionFrames > CDDriveOffset::kMaxCorrectionFrames)
        return std::nullopt;
    return CDSecureRipOptions{*driveOffset_, allowUnverified_};
}

std::optional<QString> CDImportModel::offsetTextProblem(const QString& text)
{
    const QString trimmed = text.trimmed();
    const bool hasSign = !trimmed.isEmpty() && (trimmed[0] == u'+' || trimmed[0] == u'-');
    // Nothing yet, or a sign still waiting for its digits.
    if (trimmed.size() == (hasSign ? 1 : 0) || parseOffsetText(text))
        return std::nullopt;
    for (qsizetype i = hasSign ? 1 : 0; i < trimmed.size(); ++i) {
        const char16_t c = trimmed[i].unicode();
        if (c < u'0' || c > u'9')
            return CDImportText::kOffsetNotWholeNumber;
    }
    return CDImportText::kOffsetOutOfRange;
}

std::optional<std::int64_t> CDImportModel::parseOffsetText(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    qsizetype first = 0;
    bool negative = false;
    if (trimmed[0] == u'+' || trimmed[0] == u'-') {
        negative = trimmed[0] == u'-';
        first = 1;
    }
    if (first == trimmed.size())
        return std::nullopt;
    std::int64_t magnitude = 0;
    for (qsizetype i = first; i < trimmed.size(); ++i) {
        const char16_t c = trimmed[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        // Anything past the range is refused anyway; stop before the 64-bit range overflows.
        if (magnitude > CDDriveOffset::kMaxCorrectionFrames)
            return std::nullopt;
        magnitude = magnitude * 10 + (c - u'0');
    }
    if (magnitude > CDDriveOffset::kMaxCorrectionFrames)
        return std::nullopt;
    return negative ? -magnitude : magnitude;
}

bool CDImportModel::isCurrentDiscInCalibration() const
{
    if (!disc_)
        return false;
    const std::optional<std::string> fileName = accurateRipFileName(*disc_);
    if (!fileName)
        return false;
    for (const CDOffsetCalibrationEvidence& evidence : calibration_.discs) {
        if (evidence.discID == *fileName)
            return true;
    }
    return false;
}

bool CDImportModel::isCurrentDiscDoneForCalibration() const
{
    if (isCurrentDiscInCalibration())
        return true;
    return calibrationRefused_;
}

bool CDImportModel::canCheckCalibrationDisc() const
{
    return !busy_ && !isLookingUpDrive_ && needsDriveSetup() && confirmation_ && !isCurrentDiscInCalibration()
        && !calibration_.hasConflict();
}

QString CDImportModel::driveStatusTitle() const
{
    if (isLookingUpDrive_)
        return QStringLiteral("Checking the drive database…");
    if (!driveOffset_)
        return QStringLiteral("Set up this drive once");
    if (driveOffset_->method == CDDriveOffset::Method::manual)
        return QStringLiteral("Drive ready · Manual override");
    if (driveOffset_->method == CDDriveOffset::Method::calibrated)
        return QStringLiteral("Drive ready · Calibrated");
    return QStringLiteral("Drive ready · Automatic");
}

// --- Disc state ---

void CDImportModel::resetDisc()
{
    invalidateDriveLookup();
    setEjectedMedia(std::nullopt);
    setShowingDiscogs(false);
    setShowingDriveSettings(false);
    setOffsetText(QString());
    setAllowUnverified(false);
    setDriveOffset(std::nullopt);
    setCalibration({});
    setDriveSetupDetail(QString());
    setCalibrationFraction(0);
    setCalibrationStartedAt(std::nullopt);
    setDisc(std::nullopt);
    setConfirmation(std::nullopt);
    setMetadata({});
    setDiscogsReview(std::nullopt);
    setSelectedTracks({});
    setResult(std::nullopt);
    calibrationRefused_ = false;
    setNeedsCDVolumeSelection(false);
    setNeedsRemovableVolumeAccess(false);
}

void CDImportModel::invalidateDriveLookup()
{
    driveSetupGeneration_ = QUuid::createUuid();
    if (driveLookup_)
        driveLookup_->cancel();
    driveLookup_.reset();
    setLookingUpDrive(false);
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
    for (const OpticalTrack& track : audioTracks())
        numbers.insert(track.number);
    setSelectedTracks(std::move(numbers));
}

// --- Drive setup ---

void CDImportModel::refreshDriveSetup()
{
    const std::optional<OpticalMedia> media = selectedMedia();
    if (!media)
        return;
    const std::string& name = media->name;
    invalidateDriveLookup();
    setCalibration(preferences_.calibration(name));

    const std::optional<CDDriveOffsetTable> cached = preferences_.driveOffsetTable();
    std::optional<CDDriveOffset> offset;
    if (const std::optional<std::int64_t> manual = preferences_.manualCorrection(name)) {
        offset = manualProfile(name, *manual);
    } else {
        const std::optional<CDDriveOffset> profile = preferences_.automaticProfile(name);
        const std::optional<CDDriveOffsetTable>& resource = CDDriveOffsetTable::resourceTable();
        const CDDriveOffsetTable* table = cached ? &*cached : nullptr;
        if (resource && (!table || resource->fetchedAt > table->fetchedAt))
            table = &*resource;
        if (profile && profile->method == CDDriveOffset::Method::calibrated)
            offset = profile;
        else if (table)
            offset = table->offset(name); // a saved database profile yields to a table
        else
            offset = profile ? profile : CDDriveOffset::builtInPreset(name);
    }
    setDriveOffset(offset);
    setOffsetText(correctionText(offset));

    if (offset) {
        if (offset->method != CDDriveOffset::Method::manual)
            preferences_.saveAutomaticProfile(*offset);
        setDriveSetupDetail(kRememberedDetail);
        return;
    }
    calibrationGuidance();
    // Only the downloaded copy ages; the resource table never counts here.
    if (!cached || cached->fetchedAt.secsTo(now()) >= kTableMaxAgeSeconds)
        lookUpDriveOnline();
}

void CDImportModel::calibrationGuidance()
{
    if (calibration_.hasConflict())
        setDriveSetupDetail(kConflictGuidance);
    else if (!calibration_.discs.empty())
        setDriveSetupDetail(QString::number(calibration_.discs.size()) + kProgressGuidanceSuffix);
    else
        setDriveSetupDetail(kFirstGuidance);
}

void CDImportModel::beginDriveLookup(CancellationToken lookup)
{
    invalidateDriveLookup();
    driveLookup_ = std::move(lookup);
    setLookingUpDrive(true);
}

void CDImportModel::lookUpDriveOnline()
{
    const std::optional<OpticalMedia> media = selectedMedia();
    if (isLookingUpDrive_ || !media || (driveOffset_ && driveOffset_->method == CDDriveOffset::Method::manual))
        return;
    CancellationToken token;
    beginDriveLookup(token);
    const QUuid generation = driveSetupGeneration_;
    auto lookup = operations_.lookupDriveTable;
    driveLookupTasks_->run([lookup](const CancellationToken& cancel) { return lookup(cancel); },
                           [this, generation, media = *media, token](TaskResult<CDDriveOffsetTable> outcome) {
                               std::optional<CDDriveOffsetTable> table;
                               if (!outcome.error)
                                   table = std::move(*outcome.value);
                               applyLookupOutcome(generation, media, token, table);
                           },
                           token);
}

void CDImportModel::applyLookupOutcome(const QUuid& generation, const OpticalMedia& media,
                                       const CancellationToken& token, const std::optional<CDDriveOffsetTable>& table)
{
    // A stale lookup changes nothing, not even the cache.
    if (token.isCancelled() || generation != driveSetupGeneration_ || selectedMedia() != media)
        return;
    driveLookup_.reset();
    if (!table) {
        setLookingUpDrive(false);
        if (!driveOffset_) {
            calibrationGuidance();
            setDriveSetupDetail(kDatabaseUnavailablePrefix + driveSetupDetail_);
        }
        return;
    }
    preferences_.saveDriveOffsetTable(table);
    setLookingUpDrive(false);
    if (driveOffset_ && driveOffset_->method == CDDriveOffset::Method::calibrated)
        return;
    const std::optional<CDDriveOffset> offset = table->offset(media.name);
    setDriveOffset(offset);
    setOffsetText(correctionText(offset));
    if (offset) {
        preferences_.saveAutomaticProfile(*offset);
        setDriveSetupDetail(kRecognisedDetail);
        withdrawCalibrationRefusal();
    } else {
        calibrationGuidance();
    }
}

void CDImportModel::applyCalibrationEvidence(const CDOffsetCalibrationEvidence& evidence)
{
    const std::optional<OpticalMedia> media = selectedMedia();
    if (!media || !disc_)
        return;
    const std::optional<std::string> fileName = accurateRipFileName(*disc_);
    if (!fileName || evidence.discID != *fileName
        || CDImportPreferences::entryKey(evidence.driveName) != CDImportPreferences::entryKey(media->name))
        return;
    CDOffsetCalibration calibration = calibration_;
    calibration.add(evidence, media->name);
    setCalibration(calibration);
    preferences_.saveCalibration(calibration_, media->name);
    if (const std::optional<CDDriveOffset> result = calibration_.result(media->name)) {
        setDriveOffset(result);
        setOffsetText(correctionText(result));
        preferences_.saveAutomaticProfile(*result);
        setDriveSetupDetail(kSetupCompleteDetail);
    } else {
        calibrationGuidance();
    }
    setStatus(driveSetupDetail_);
}

void CDImportModel::applyManualOffset()
{
    const std::optional<OpticalMedia> media = selectedMedia();
    const std::optional<std::int64_t> frames = filterOffsetText();
    if (busy_ || !media || !frames)
        return;
    invalidateDriveLookup();
    preferences_.setManualCorrection(*frames, media->name);
    setDriveOffset(manualProfile(media->name, *frames));
    setDriveSetupDetail(kManualDetail);
    withdrawCalibrationRefusal();
}

void CDImportModel::restartCalibration()
{
    // The evidence is gone for good once saved empty: never while a job (a check among them) runs,
    // nor for a drive whose setup is done.
    const std::optional<OpticalMedia> media = selectedMedia();
    if (busy_ || !needsDriveSetup() || !media)
        return;
    setCalibration({});
    preferences_.saveCalibration(calibration_, media->name);
    calibrationGuidance();
}

void CDImportModel::useAutomaticOffset()
{
    const std::optional<OpticalMedia> media = selectedMedia();
    if (busy_ || !media)
        return;
    preferences_.removeManualCorrection(media->name);
    refreshDriveSetup();
}

} // namespace quorvel
