#pragma once

// The CD Import window's main-thread model: the drives and media last found, the selected CD
// and its TOC, the proof of its byte order, the album details being edited, the drive's read
// offset and where it came from, the flags of the one background job that may run, the status
// texts, the last failure, the last import's outcome and the Discogs lookup while it shows.
// Every published property has its own change signal, emitted only on a real change. The window
// writes only what the user edits; the rest changes through the commands and the model's own
// work (the job driver, the watcher and the drive setup, in their own files).

#include "cd/core/cd_album_metadata.h"
#include "cd/core/cd_drive_offset.h"
#include "cd/core/cd_drive_offset_table.h"
#include "cd/core/cd_extraction_report.h"
#include "cd/core/cd_job_event.h"
#include "cd/core/cd_offset_calibration.h"
#include "cd/core/cd_pcm_confirmation.h"
#include "cd/core/cd_secure_rip.h"
#include "cd/workflow/cd_discogs_lookup.h"
#include "cd/workflow/cd_discogs_review.h"
#include "cd/workflow/cd_import_preferences.h"
#include "cd/workflow/cd_import_texts.h"
#include "cd/workflow/cd_job.h"
#include "cd/workflow/cd_job_runner.h"
#include "cd/core/probe_signature.h"
#include "platform/background_task.h"
#include "platform/disc_eject.h"
#include "platform/file_chooser.h"
#include "platform/cancellation.h"
#include "platform/optical_types.h"
#include "platform/published_value.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <chrono>
#include <concepts>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace quorvel {

class Clipboard;
class DesktopServices;
class SecretStore;


// What the model works with, handed over once at construction. The application passes the
// program's defaults and its desktop services; tests pass their own.
struct CDImportOperations {
    // Downloads the drive-offset table away from the main thread; throws on failure.
    std::function<CDDriveOffsetTable(const CancellationToken&)> lookupDriveTable;
    // Ejects a disc: called on the main thread, `done` runs once there with null or the error.
    std::function<void(const OpticalMedia&, std::function<void(std::exception_ptr)> done)> ejectDisc;
    // Runs one CD job away from the main thread; the sink may be called from any thread.
    std::function<CDJobResult(const CDJob&, const CDJobEventSink&, const CancellationToken&)> performJob;

    // The AccurateRip drive table, the ejector and the job runner on the machine's drives.
    static CDImportOperations standard();
    // The same over the given drives, their reading and ejection (virtual ones in tests).
    static CDImportOperations onDrives(CDJobEnvironment jobs, DiscEjectSystem& ejects);

    // Lists the drives and media for the disc watcher, away from the main thread; empty: the
    // machine's drives.
    std::function<OpticalDiscovery()> discoverDrives;

    // The services below must outlive the model.
    // Where open panels come from; none: every panel reads as cancelled.
    FileChooser* fileChooser = nullptr;
    // Where "Show Export" goes; none: the session's file manager.
    DesktopServices* desktop = nullptr;
    // Where "Copy Report" goes; none: the session's clipboard.
    Clipboard* clipboard = nullptr;
    // The clock drive setup ages the cached table by and reviews are dated with; empty: the system's.
    std::function<QDateTime()> now;
    // The pause after each watcher pass.
    std::chrono::milliseconds watchInterval{3000};
    // The keyring holding the Discogs token; none: no Discogs lookup opens.
    SecretStore* secrets = nullptr;
    // The Discogs API the lookups ask.
    HttpsOrigin discogsAPI = CDDiscogsClient::discogsAPI();
};

class CDImportModel final : public QObject {
    Q_OBJECT
public:
    static inline const QString kIdleStatus = QStringLiteral("Insert an audio CD to get started.");
    static inline const QString& kCancellingStatus = CDImportText::kCancelling;
    static inline const QString kRememberedDetail =
        QStringLiteral("This drive’s settings are remembered. You can import CDs without entering an offset.");
    static inline const QString kRecognisedDetail =
        QStringLiteral("Drive recognised. Its settings have been saved automatically.");
    static inline const QString kSetupCompleteDetail =
        QStringLiteral("Drive setup complete. These settings are saved for future CDs.");
    static inline const QString kManualDetail = QStringLiteral("Using your manual override for this drive.");
    static inline const QString kConflictGuidance =
        QStringLiteral("These CDs gave different results. Restart setup and use three other commercial audio CDs.");
    static inline const QString kProgressGuidanceSuffix = QStringLiteral(
        " of 3 CDs checked. Insert a different commercial audio CD, wait for Audio Ready, then check it here.");
    static inline const QString kFirstGuidance = QStringLiteral(
        "This drive needs a one-time check using three different commercial audio CDs. Audio prepares "
        "automatically; check each CD here when it is ready. Quorvel will remember the result.");
    static inline const QString kDatabaseUnavailablePrefix = QStringLiteral(
        "The online drive database is unavailable. Connect to the internet and retry, or use CD setup below. ");
    static inline const QString kManualProvenance = QStringLiteral("Manual read sample offset correction");
    // A cached drive table this old is fetched again.
    static constexpr qint64 kTableMaxAgeSeconds = 86400;

    // Idle: the status above, no disc, no job. Starts nothing; the watcher starts when the window shows.
    CDImportModel(CDImportPreferences preferences, CDImportOperations operations, QObject* parent = nullptr);
    ~CDImportModel() override;

    const CDImportPreferences& preferences() const { return preferences_; }
    const CDImportOperations& operations() const { return operations_; }

    // --- Published state ---
    const std::optional<OpticalDiscovery>& discovery() const { return discovery_; }
    const std::optional<std::uint64_t>& selectedID() const { return selectedID_; }
    const std::optional<OpticalDisc>& disc() const { return disc_; }
    const std::optional<CDPCMConfirmation>& confirmation() const { return confirmation_; }
    const CDAlbumMetadata& metadata() const { return metadata_; }
    bool showingDiscogs() const { return showingDiscogs_; }
    bool showingDriveSettings() const { return showingDriveSettings_; }
    const QString& offsetText() const { return offsetText_; }
    const std::optional<CDDriveOffset>& driveOffset() const { return driveOffset_; }
    const QString& driveSetupDetail() const { return driveSetupDetail_; }
    bool isLookingUpDrive() const { return isLookingUpDrive_; }
    bool isCalibrating() const { return isCalibrating_; }
    const CDOffsetCalibration& calibration() const { return calibration_; }
    double calibrationFraction() const { return calibrationFraction_; }
    const std::optional<QDateTime>& calibrationStartedAt() const { return calibrationStartedAt_; }
    bool allowUnverified() const { return allowUnverified_; }
    const std::optional<CDDiscogsReview>& discogsReview() const { return discogsReview_; }
    const std::set<int>& selectedTracks() const { return selectedTracks_; }
    // A CD job or an ejection runs.
    bool busy() const { return busy_; }
    bool isCancelling() const { return cancelling_; }
    // The status line. A failure is said here too, and stays in `error` while it is on show.
    const QString& status() const { return status_; }
    const std::optional<CDExtractionProgress>& progress() const { return progress_; }
    const std::optional<CDExtractionResult>& result() const { return result_; }
    const QStringList& events() const { return events_; }
    // The sentence of the last failure while the status line still says it.
    const std::optional<QString>& error() const { return error_; }
    bool isExtracting() const { return isExtracting_; }
    bool isPreparingAudio() const { return isPreparingAudio_; }
    bool needsCDVolumeSelection() const { return needsCDVolumeSelection_; }
    bool needsRemovableVolumeAccess() const { return needsRemovableVolumeAccess_; }
    bool isEjecting() const { return isEjecting_; }
    const std::optional<OpticalMedia>& ejectedMedia() const { return ejectedMedia_; }
    // The Discogs identification of the selected disc while it shows; null otherwise.
    CDDiscogsLookup* discogsLookup() const { return discogsLookup_.data(); }

    // What the window edits directly; everything else changes only through the commands below.
    // An edit that breaks a confirmed Discogs release says so on the status line.
    void setMetadata(CDAlbumMetadata value);
    // Opens the Discogs lookup of the selected disc, its stored token asked for at once. Without a
    // disc the request lapses; without a keyring or file chooser no lookup opens.
    void showDiscogs() { setShowingDiscogs(true); }
    // Closes the Discogs lookup; a request it still runs is cancelled.
    void closeDiscogs() { setShowingDiscogs(false); }
    void setShowingDriveSettings(bool value)
    {
        publish(showingDriveSettings_, value, &CDImportModel::showingDriveSettingsChanged);
    }
    void setOffsetText(QString value) { publish(offsetText_, std::move(value), &CDImportModel::offsetTextChanged); }
    // Allowing unverified files withdraws an import refused for want of them.
    void setAllowUnverified(bool value);
    void setSelectedTracks(std::set<int> value)
    {
        publish(selectedTracks_, std::move(value), &CDImportModel::selectedTracksChanged);
    }

    // --- Derived values, computed on every read ---
    std::optional<OpticalMedia> selectedMedia() const;
    bool hasEjectedMedia() const { return ejectedMedia_.has_value(); }
    // Stereo audio without pre-emphasis: control AND 0x0D is 0.
    std::vector<OpticalTrack> audioTracks() const;
    double selectedDuration() const;
    bool needsDriveSetup() const;
    std::optional<CDSecureRipOptions> secureRipOptions() const;
    std::optional<std::int64_t> filterOffsetText() const { return parseOffsetText(offsetText_); }
    // Why the typed offset cannot be applied, to say beside the field: out of range, or not a whole
    // number. Nothing while it can be, or while nothing but a sign has been typed.
    std::optional<QString> offsetTextProblem() const { return offsetTextProblem(offsetText_); }
    // A finished import's summary is on show while another disc waits in the drive list.
    bool hasWaitingDisc() const;
    bool isCurrentDiscInCalibration() const;
    // The CD in the drive was checked, or its check was refused (a disc AccurateRip does not
    // know): either way the next step is another CD, so "Eject CD for Next Check" is offered.
    bool isCurrentDiscDoneForCalibration() const;
    bool canCheckCalibrationDisc() const;
    QString driveStatusTitle() const;
    // An optional sign and ASCII digits within ±2939, white space around it ignored.
    static std::optional<std::int64_t> parseOffsetText(const QString& text);
    static std::optional<QString> offsetTextProblem(const QString& text);

    bool isError() const { return error_.has_value(); }

    // --- Track selection ---
    // Both leave the selection alone while a job runs.
    void selectAllTracks();
    void selectNoTracks();

    // --- Drive setup ---
    void lookUpDriveOnline();
    void applyManualOffset();
    // The drive setup panel's "Restart CD Setup" and "Use Automatic".
    void restartCalibration();
    void useAutomaticOffset();
    // The panel's "Check This CD": starts the calibrate job for the prepared CD in the drive.
    void checkCalibrationDisc();
    // The panel's "Eject CD for Next Check": ejects the CD just checked, busy until it is out.
    void ejectForNextCalibrationDisc();

    // --- Jobs, the watcher and quitting ---
    bool isPreparingToQuit() const { return isPreparingToQuit_; }
    bool isWatching() const { return isWatching_; }
    const std::optional<OpticalDiscovery>& pendingDiscovery() const { return pendingDiscovery_; }

    // The CD window became visible or was hidden: the watcher runs while the window shows, and
    // keeps running past a hide until the running job has ended.
    void windowShown();
    void windowHidden();
    void scanDrives();
    void selectDrive(std::optional<std::uint64_t> id);
    // Puts the last import's summary away and reads the disc waiting in the drive list (the
    // remembered drive's, else the first); nothing unless hasWaitingDisc and idle.
    void readWaitingDisc();
    // Asks for a folder of the disc's numbered AIFF tracks and confirms the byte order with it.
    void chooseMountedVolume();
    // Confirms the byte order of the selected disc, unless that is done or a job runs.
    void prepareAudio();

    // Asks the running job to stop; an ejection is not interrupted.
    void cancelOperation();

    // Stops the watcher, the lookup and the job, then calls `done` on the main thread once nothing is
    // busy any more (never from inside this call).
    void prepareForQuit(std::function<void()> done);

    // --- Album details and the import ---
    // Takes a confirmed review as the album details: the Discogs sheet's confirmation step. A
    // review of another disc, or one whose details fail their validation, is refused by throwing
    // its sentence, which the sheet's lookup shows as its error; nothing changes then.
    void applyDiscogsReview(const CDDiscogsReview& review);
    void useManualMetadata();
    void chooseArtwork();
    void chooseDestinationAndExtract();
    void revealResult();
    // The album details are the Discogs edition the user confirmed for the disc shown, unedited
    // since: whether that disc is still in the drive or was ejected after its import. The album
    // panel's badge and Discogs button follow it.
    bool isDiscogsEditionConfirmed() const;
    // The same for the disc in the drive: what an import needs.
    bool hasVerifiedDiscogsEdition() const;
    bool canExtract() const;

    // --- Report ---
    // The rip report after an import, else the diagnostic record of the model's state.
    QByteArray reportBytes(const ProbeSignature& signature) const;
    // Puts reportBytes (with this process's signature) on the clipboard as text.
    void copyDiagnostics();

signals:
    void discoveryChanged();
    void selectedIDChanged();
    void discChanged();
    void confirmationChanged();
    void metadataChanged();
    void showingDiscogsChanged();
    void showingDriveSettingsChanged();
    void offsetTextChanged();
    void driveOffsetChanged();
    void driveSetupDetailChanged();
    void isLookingUpDriveChanged();
    void isCalibratingChanged();
    void calibrationChanged();
    void calibrationFractionChanged();
    void calibrationStartedAtChanged();
    void allowUnverifiedChanged();
    void discogsReviewChanged();
    void selectedTracksChanged();
    void busyChanged(bool busy);
    void isCancellingChanged();
    void statusChanged(const QString& status);
    void progressChanged();
    void resultChanged();
    void eventsChanged();
    void errorChanged();
    void isExtractingChanged();
    void isPreparingAudioChanged();
    void needsCDVolumeSelectionChanged();
    void needsRemovableVolumeAccessChanged();
    void isEjectingChanged();
    void ejectedMediaChanged();
    void discogsLookupChanged();
    void watchingChanged(bool watching);

private:
    // The job driver, the watcher and the drive setup (their own files) write the state below;
    // tests reach it through their access fixture.
    friend struct CDImportModelTestAccess;

    template <typename T>
    void publish(T& field, T value, void (CDImportModel::*changed)())
    {
        publishValue(*this, field, std::move(value), changed);
    }

    void setDiscovery(std::optional<OpticalDiscovery> value)
    {
        publish(discovery_, std::move(value), &CDImportModel::discoveryChanged);
    }
    void setSelectedID(std::optional<std::uint64_t> value)
    {
        publish(selectedID_, value, &CDImportModel::selectedIDChanged);
    }
    void setDisc(std::optional<OpticalDisc> value) { publish(disc_, std::move(value), &CDImportModel::discChanged); }
    void setConfirmation(std::optional<CDPCMConfirmation> value)
    {
        publish(confirmation_, std::move(value), &CDImportModel::confirmationChanged);
    }
    void setDriveOffset(std::optional<CDDriveOffset> offset)
    {
        publish(driveOffset_, std::move(offset), &CDImportModel::driveOffsetChanged);
    }
    void setDriveSetupDetail(QString detail)
    {
        publish(driveSetupDetail_, std::move(detail), &CDImportModel::driveSetupDetailChanged);
    }
    void setLookingUpDrive(bool value) { publish(isLookingUpDrive_, value, &CDImportModel::isLookingUpDriveChanged); }
    void setCalibrating(bool value) { publish(isCalibrating_, value, &CDImportModel::isCalibratingChanged); }
    void setCalibration(CDOffsetCalibration calibration)
    {
        publish(calibration_, std::move(calibration), &CDImportModel::calibrationChanged);
    }
    void setCalibrationFraction(double value)
    {
        publish(calibrationFraction_, value, &CDImportModel::calibrationFractionChanged);
    }
    void setCalibrationStartedAt(std::optional<QDateTime> value)
    {
        publish(calibrationStartedAt_, std::move(value), &CDImportModel::calibrationStartedAtChanged);
    }
    void setDiscogsReview(std::optional<CDDiscogsReview> value)
    {
        publish(discogsReview_, std::move(value), &CDImportModel::discogsReviewChanged);
    }
    void setBusy(bool busy);
    void setCancelling(bool value) { publish(cancelling_, value, &CDImportModel::isCancellingChanged); }
    void setStatus(const QString& status);
    void setProgress(std::optional<CDExtractionProgress> value)
    {
        publish(progress_, std::move(value), &CDImportModel::progressChanged);
    }
    void setResult(std::optional<CDExtractionResult> value);
    void setEvents(QStringList value) { publish(events_, std::move(value), &CDImportModel::eventsChanged); }
    // A failure: its sentence goes on the status line and stays in `error` until the status says
    // something else, so the lamp and the line never disagree.
    void publishError(const QString& sentence);
    void clearError()
    {
        refusal_ = Refusal::none;
        publish(error_, std::optional<QString>(), &CDImportModel::errorChanged);
    }
    // A refusal on show that a setting caused is withdrawn once the setting changes: the status
    // says what holds now, and the lamp goes out with the error.
    void withdrawCalibrationRefusal();
    void setExtracting(bool value) { publish(isExtracting_, value, &CDImportModel::isExtractingChanged); }
    void setPreparingAudio(bool value) { publish(isPreparingAudio_, value, &CDImportModel::isPreparingAudioChanged); }
    void setNeedsCDVolumeSelection(bool value)
    {
        publish(needsCDVolumeSelection_, value, &CDImportModel::needsCDVolumeSelectionChanged);
    }
    void setNeedsRemovableVolumeAccess(bool value)
    {
        publish(needsRemovableVolumeAccess_, value, &CDImportModel::needsRemovableVolumeAccessChanged);
    }
    void setEjecting(bool value) { publish(isEjecting_, value, &CDImportModel::isEjectingChanged); }
    void setEjectedMedia(std::optional<OpticalMedia> value)
    {
        publish(ejectedMedia_, std::move(value), &CDImportModel::ejectedMediaChanged);
    }
    void setWatching(bool watching);
    // Publishes showingDiscogs and opens or closes the lookup to match.
    void setShowingDiscogs(bool value);
    // Opens or closes the Discogs lookup to match showingDiscogs.
    void followDiscogsRequest();
    // Asks the file chooser; none reads as cancelled.
    std::optional<QString> chooseFile(const FileChooserRequest& request) const;

    // --- Disc state ---
    // Forgets everything that belongs to one disc; leaves the drives, the selection, the job
    // flags, the status, the log and the preferences alone.
    void resetDisc();
    // Makes a running drive-table lookup stale and stops it.
    void invalidateDriveLookup();

    // --- Drive setup ---
    // Resolves the selected drive's offset: manual > calibrated > the newer drive table > a
    // saved profile or the built-in one; looks the drive up online when nothing fits and the
    // cached table is missing or a day old.
    void refreshDriveSetup();
    void calibrationGuidance();
    void applyCalibrationEvidence(const CDOffsetCalibrationEvidence& evidence);
    // A drive-table lookup in flight, cancelled by invalidateDriveLookup.
    void beginDriveLookup(CancellationToken lookup);

    // --- Job driver ---
    // One job at a time: a start while busy only runs `finish`. Events are applied on the main
    // thread in the order sent, all before the outcome; `finish` runs once when the job ends.
    void start(CDJob job, std::function<void()> finish = {});
    // The busy half of a start.
    void beginJob(CancellationToken worker);
    struct DiscToPrepare {
        OpticalMedia media;
        OpticalDisc disc;
    };
    // Ends the job: clears the flags, replays a drive change seen meanwhile, prepares a newly
    // read disc and stops the watcher of a hidden window.
    void finishJob(std::function<void()> finish = {}, std::optional<DiscToPrepare> prepare = std::nullopt);
    void applyJobEvent(const CDJobEvent& event);
    void applyInspectedDisc(const OpticalMedia& media, const OpticalDisc& disc);
    // Takes over a new drive and media list (from the watcher or a replay).
    void handleDiscovery(const OpticalDiscovery& discovery);
    // The medium of the remembered drive among `media`, else the first; `media` is not empty.
    const OpticalMedia& preferredMedium(const std::vector<OpticalMedia>& media) const;

    void applyLookupOutcome(const QUuid& generation, const OpticalMedia& media, const CancellationToken& token,
                            const std::optional<CDDriveOffsetTable>& table);
    void completeQuitPreparation();
    // Ends the calibration eject: clears its flags, replays a drive change seen meanwhile and
    // stops the watcher of a hidden window.
    void finishEject();
    void replayPendingDiscovery();
    // Hides a medium the program ejected from the drive lists and drops the selection.
    void forgetEjectedMedia(const OpticalMedia& media);
    struct JobStream;
    void drainEvents(JobStream& stream);
    void applyJobOutcome(TaskResult<CDJobResult> outcome, const CDJob& job, std::function<void()> finish);
    void applyJobFailure(const std::exception_ptr& error, const CDJob& job);
    std::optional<DiscToPrepare> takeOverScan(const CDJobResult::Scanned& scanned);
    void takeOverConfirmation(const CDJobResult::Confirmed& confirmed);
    void finishExtraction(const CDExtractionResult& result, const OpticalMedia& media, std::function<void()> done);
    void appendEvent(const QString& line);
    void startWatcher();
    void stopWatcher();
    void scheduleWatchPass(std::uint64_t generation);
    bool stillTheSameDisc(const std::optional<OpticalMedia>& media, const std::optional<OpticalDisc>& disc) const;
    // The clock drive setup ages the cached table by and reviews are dated with.
    QDateTime now() const { return operations_.now ? operations_.now() : QDateTime::currentDateTimeUtc(); }

    CDImportPreferences preferences_;
    CDImportOperations operations_;

    std::optional<OpticalDiscovery> discovery_;
    std::optional<std::uint64_t> selectedID_;
    std::optional<OpticalDisc> disc_;
    std::optional<CDPCMConfirmation> confirmation_;
    CDAlbumMetadata metadata_;
    bool showingDiscogs_ = false;
    bool showingDriveSettings_ = false;
    QString offsetText_;
    std::optional<CDDriveOffset> driveOffset_;
    QString driveSetupDetail_;
    bool isLookingUpDrive_ = false;
    bool isCalibrating_ = false;
    CDOffsetCalibration calibration_;
    double calibrationFraction_ = 0;
    std::optional<QDateTime> calibrationStartedAt_;
    bool allowUnverified_ = false;
    std::optional<CDDiscogsReview> discogsReview_;
    std::set<int> selectedTracks_;
    bool busy_ = false;
    bool cancelling_ = false;
    QString status_ = kIdleStatus;
    // The failure or cancellation a job ended with, kept on show until something else is said.
    std::optional<QString> stopReason_;
    std::optional<CDExtractionProgress> progress_;
    std::optional<CDExtractionResult> result_;
    QStringList events_;
    std::optional<QString> error_;
    // What the failure on show was refused for, when a setting lifts it.
    enum class Refusal { none, unverifiedFiles, calibrationCheck };
    Refusal refusal_ = Refusal::none;
    bool isExtracting_ = false;
    bool isPreparingAudio_ = false;
    bool needsCDVolumeSelection_ = false;
    bool needsRemovableVolumeAccess_ = false;
    bool isEjecting_ = false;
    std::optional<OpticalMedia> ejectedMedia_;
    // The calibration check of the disc in the drive failed; forgotten with the disc.
    bool calibrationRefused_ = false;
    QPointer<CDDiscogsLookup> discogsLookup_; // child

    BackgroundTasks* driveLookupTasks_ = nullptr; // child
    std::optional<CancellationToken> driveLookup_;
    QUuid driveSetupGeneration_ = QUuid::createUuid();
    std::optional<CancellationToken> worker_;
    bool windowVisible_ = false;
    bool isPreparingToQuit_ = false;
    bool isWatching_ = false;
    std::vector<std::function<void()>> quitWaiters_;
    std::optional<OpticalDiscovery> pendingDiscovery_;
    std::uint64_t watcherGeneration_ = 0;
    // Declared last so they go first: their workers are joined before any field they reach.
    std::unique_ptr<BackgroundTasks> watchTasks_ = std::make_unique<BackgroundTasks>("cd-disc-watcher");
    std::unique_ptr<BackgroundTasks> jobTasks_ = std::make_unique<BackgroundTasks>("cd-job");
};

} // namespace quorvel
