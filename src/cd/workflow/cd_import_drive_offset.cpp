// The drive setup: the read offset of the selected disc's drive from the saved choices, the
// bundled or downloaded drive table, or the user's typed correction; and the three-CD check,
// checking the prepared CD in the drive and ejecting it so that the next one can go in. The
// eject keeps the model busy until the drive has answered, so the watcher holds back drive
// changes and quitting waits for it.

#include "cd/workflow/cd_import_model.h"

#include "cd/core/accurate_rip.h"
#include "cd/workflow/cd_import_texts.h"
#include "platform/background_task.h"
#include "platform/error_text.h"

#include <QPointer>

namespace quorvel {

using namespace CDImportText;

namespace {

// Empty when there is no offset, which clears the field. A positive value is written without a
// sign, so 12 reads "12" and -12 reads "-12"; parseOffsetText reads both back to the same number.
QString correctionText(const std::optional<CDDriveOffset>& offset)
{
    return offset ? QString::number(offset->correctionFrames) : QString();
}

// The disc's AccurateRip file name, or nothing when its identity cannot be computed.
std::optional<std::string> accurateRipFileName(const OpticalDisc& disc)
{
    // Only an OpticalProbeError becomes "no identity"; any other exception passes through to the
    // caller.
    try {
        return CDAccurateRipDiscID::fromLayout(disc).fileName();
    } catch (const OpticalProbeError&) {
        return std::nullopt;
    }
}

// The method set here is what later protects the user's choice: refreshDriveSetup does not save a
// manual profile as the automatic one, and lookUpDriveOnline refuses to start while one is in use.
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

// Also false when no medium is selected, so false alone does not mean that an offset is known.
bool CDImportModel::needsDriveSetup() const
{
    return selectedMedia().has_value() && !driveOffset_;
}

// Nothing unless the offset was made for exactly the selected drive's name and lies within the
// limit, both ends included. An offset left over from another drive therefore never reaches a rip.
std::optional<CDSecureRipOptions> CDImportModel::secureRipOptions() const
{
    const std::optional<OpticalMedia> media = selectedMedia();
    if (!media || !driveOffset_ || driveOffset_->driveName != media->name
        || driveOffset_->correctionFrames < -CDDriveOffset::kMaxCorrectionFrames
        || driveOffset_->correctionFrames > CDDriveOffset::kMaxCorrectionFrames)
        return std::nullopt;
    return CDSecureRipOptions{*driveOffset_, allowUnverified_};
}

// Judges text while it is being typed: no message for a usable number or an unfinished one. An
// empty field or a lone "-" passes, "12a" is not a whole number, and digits alone that
// parseOffsetText refuses are out of range.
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

// Accepts surrounding spaces, one optional sign and the digits 0 to 9, nothing else. For "-12" the
// sign is noted, the magnitude grows from 0 to 1 to 12, and the result is -12.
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
    // The test in the loop sees the magnitude before each digit is added, so the value after the
    // last digit still needs its own check.
    if (magnitude > CDDriveOffset::kMaxCorrectionFrames)
        return std::nullopt;
    return negative ? -magnitude : magnitude;
}

// Compares by the name computed from the disc's layout, not by medium id, so a CD that is put in
// again is still recognised. A disc without a computable identity counts as not yet checked.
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

// Done means counted as evidence or refused by the check. Either one allows ejecting for the next
// CD, so a refused disc does not block the setup.
bool CDImportModel::isCurrentDiscDoneForCalibration() const
{
    if (isCurrentDiscInCalibration())
        return true;
    return calibrationRefused_;
}

// A refused disc may be checked again, since the refusal is not tested here; a disc already
// counted may not. After a conflict no further disc is accepted until the calibration is
// restarted.
bool CDImportModel::canCheckCalibrationDisc() const
{
    return !busy_ && !isLookingUpDrive_ && needsDriveSetup() && confirmation_ && !isCurrentDiscInCalibration()
        && !calibration_.hasConflict();
}

QString CDImportModel::driveStatusTitle() const
{
    // Tested first, so a running lookup shows even when the drive already has an offset.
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

// The new generation makes any outcome still on its way compare as stale in applyLookupOutcome,
// even if the task finishes despite being cancelled.
void CDImportModel::invalidateDriveLookup()
{
    driveSetupGeneration_ = QUuid::createUuid();
    if (driveLookup_)
        driveLookup_->cancel();
    driveLookup_.reset();
    setLookingUpDrive(false);
}

// Chooses the offset anew for the selected drive. A manual correction wins, then a calibrated
// profile, then the newer of the two tables; the saved profile and the built-in preset count only
// when there is no table at all. A table that does not list the drive leaves the offset empty, and
// setup is needed.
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
        // Points into cached or the resource table, so cached has to stay alive until the offset
        // is read. With equal fetch times the downloaded copy is kept.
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

    // A manual offset stays out of the automatic profile, so that useAutomaticOffset does not find
    // the user's own number there again.
    if (offset) {
        if (offset->method != CDDriveOffset::Method::manual)
            preferences_.saveAutomaticProfile(*offset);
        setDriveSetupDetail(kRememberedDetail);
        return;
    }
    // Set before any lookup, so the guidance already stands if none starts. A download younger
    // than the limit is not fetched again merely because it gave no offset; one exactly at the
    // limit is.
    calibrationGuidance();
    // Only the downloaded copy ages; the resource table never counts here.
    if (!cached || cached->fetchedAt.secsTo(now()) >= kTableMaxAgeSeconds)
        lookUpDriveOnline();
}

// The conflict comes first because conflicting evidence also has discs, and their count would look
// like progress.
void CDImportModel::calibrationGuidance()
{
    if (calibration_.hasConflict())
        setDriveSetupDetail(kConflictGuidance);
    else if (!calibration_.discs.empty())
        setDriveSetupDetail(QString::number(calibration_.discs.size()) + kProgressGuidanceSuffix);
    else
        setDriveSetupDetail(kFirstGuidance);
}

// The old lookup has to be invalidated before the new token is stored, as invalidating cancels and
// drops whatever token is held.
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
    // Read after beginDriveLookup, which draws a new generation; a value taken earlier would make
    // this lookup's own outcome look stale.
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
        // The guidance is written afresh before the prefix is added to it, so repeated failures do
        // not stack prefixes. With an offset in use, a failed lookup changes no text.
        if (!driveOffset_) {
            calibrationGuidance();
            setDriveSetupDetail(kDatabaseUnavailablePrefix + driveSetupDetail_);
        }
        return;
    }
    preferences_.saveDriveOffsetTable(table);
    setLookingUpDrive(false);
    // The fresh table is saved, but an offset measured on this drive outranks it.
    if (driveOffset_ && driveOffset_->method == CDDriveOffset::Method::calibrated)
        return;
    // Replaces the offset even when the table does not list the drive, which then needs setup
    // again.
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

// Evidence counts only while the disc and the drive it came from are still the selected ones;
// otherwise it is dropped unsaved.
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
    // Saved before the result is asked for, so the evidence is kept even when more discs are
    // needed.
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
    // A lookup still running would otherwise replace the manual offset when it ends, since
    // applyLookupOutcome spares only calibrated ones.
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
    // Has to come before the refresh, which reads the manual correction first and would choose it
    // again.
    preferences_.removeManualCorrection(media->name);
    refreshDriveSetup();
}

// --- The three-CD check ---

void CDImportModel::checkCalibrationDisc()
{
    // The disc is tested here as well because canCheckCalibrationDisc can be true without one: no
    // disc simply counts as not yet checked.
    const std::optional<OpticalMedia> media = selectedMedia();
    if (!canCheckCalibrationDisc() || !media || !disc_ || !confirmation_)
        return;
    setCalibrating(true);
    setCalibrationFraction(0);
    setCalibrationStartedAt(now());
    start(CDJob{CDJob::Calibrate{*media, *disc_, *confirmation_}});
}

void CDImportModel::ejectForNextCalibrationDisc()
{
    const std::optional<OpticalMedia> media = selectedMedia();
    if (busy_ || !needsDriveSetup() || !isCurrentDiscDoneForCalibration() || !media)
        return;
    invalidateDriveLookup();
    setBusy(true);
    // While this is set, handleDiscovery only stores a change. Busy alone would not do: the medium
    // leaving the drive would be taken for a lost disc and cancel the operation.
    setEjecting(true);
    setStatus(kEjectingForNextCheck);
    // The drive may answer after the model is gone; the callback then does nothing.
    QPointer<CDImportModel> self(this);
    operations_.ejectDisc(*media, [self, media = *media](std::exception_ptr error) {
        if (!self)
            return;
        if (error) {
            // The evidence was saved when the CD was checked: only the eject is left to the user.
            self->publishError(kEjectForNextCheckFailed + errorText(error));
        } else {
            const auto checked = self->calibration_.discs.size();
            self->resetDisc();
            self->forgetEjectedMedia(media);
            self->setStatus(QString::number(checked) + kNextCheckSuffix);
        }
        // Runs after success and failure alike, or the model would stay busy.
        self->finishEject();
    });
}

// Both flags are cleared before the replay, because handleDiscovery would otherwise store the
// change again. The watcher is stopped here if the window was hidden during the eject, as
// windowHidden leaves it running while the model is busy.
void CDImportModel::finishEject()
{
    setEjecting(false);
    setBusy(false);
    replayPendingDiscovery();
    if (!windowVisible_)
        stopWatcher();
}

void CDImportModel::replayPendingDiscovery()
{
    // While quitting the change stays where it is: nothing new may start.
    if (!pendingDiscovery_ || isPreparingToQuit_)
        return;
    // Taken out and cleared before the call, so that a change stored during handling is not wiped
    // afterwards.
    const OpticalDiscovery pending = std::move(*pendingDiscovery_);
    pendingDiscovery_.reset();
    handleDiscovery(pending);
}

// Removes the medium but keeps the drive names. Remembering it as ejected makes handleDiscovery
// filter it out, so a pass that still lists it does not select and read the disc again.
void CDImportModel::forgetEjectedMedia(const OpticalMedia& media)
{
    if (discovery_) {
        OpticalDiscovery remaining = *discovery_;
        std::erase(remaining.media, media);
        setDiscovery(std::move(remaining));
    }
    setSelectedID(std::nullopt);
    // Set after any reset of the disc, which forgets it.
    setEjectedMedia(media);
}

} // namespace quorvel
