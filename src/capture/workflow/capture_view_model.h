#pragma once

// The album capture window's main-thread model: the open project, the selected side, the take being
// recorded with its clock and meters, the busy rule that keeps the long operations apart and the
// sheets' fields. Its coherent parts live in objects it owns for its whole life, which reach the
// document, the player and the busy rule through the model as their host: the waveform editor's
// state and the boundary and trim edits (`CaptureWaveformEditor`), the side-master changes and the
// versions sheet (`CaptureSideMasterChanges`), the covers (`CaptureArtwork`), the export
// (`CaptureExporter`) and the review playback's commands (`CaptureReviewPlayback`, whose state the
// editor publishes). One per process, main thread only; every published property has a change
// signal emitted only on a real change. Views may write the public properties; the flags and fields
// only the model's own work changes are private. A write of `selectedSideID`, `isRecording` or
// `isFinalizing` runs its observer right after the store.
//
// The 33 ms poll publishes the open take's length and meters, stops a take the recorder reports as
// interrupted or that makes no progress for more than 4 s, and mirrors the review player's position.
// Its clock is steady: a wall-clock change never stops a take.

#include "capture/media/master_writer.h"
#include "capture/media/side_master_files.h"
#include "capture/model/capture_document.h"
#include "capture/model/capture_project.h"
#include "capture/model/capture_storage.h"
#include "capture/workflow/capture_activities.h"
#include "capture/workflow/capture_artwork.h"
#include "capture/workflow/capture_discogs_client.h"
#include "capture/workflow/capture_exporter.h"
#include "capture/workflow/capture_release_lookup.h"
#include "capture/workflow/capture_review_playback.h"
#include "capture/workflow/capture_side_master_changes.h"
#include "capture/workflow/capture_waveform_editor.h"
#include "platform/audio_environment.h"
#include "platform/meter_reading.h"
#include "platform/monitor_clock.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace quorvel {

class BackgroundTasks;
class CaptureReviewPlayer;
struct CaptureViewModelTestAccess;
class DesktopServices;
class FileChooser;
class ModalPrompt;
class MonitorTimeSource;
class MonitorTimer;
class MonitorViewModel;
class NativeRecorder;
class SecretStore;
class SettingsStore;
struct AudioChannelPair;
struct AudioInputDevice;

inline constexpr const char* kChooseProjectStorageCaption = "Choose project storage…";
inline constexpr const char* kProjectOpenedNotice = "Project opened from local storage.";
// Access to capture devices is granted through device-node rights on Linux, not a settings page.
inline constexpr const char* kRecordingPermissionMessage = "Allow audio input access through the audio group to record.";
inline constexpr const char* kSelectUnrecordedSideMessage = "Select an unrecorded side.";
// Why New Capture and Open Project wait while the New Capture sheet's Discogs request runs.
inline constexpr const char* kWaitForDiscogsLookupMessage
    = "Wait for the Discogs lookup to finish before starting or opening another project.";
// A finished take's notice; when the side has more than one track, it goes on to ask for the
// boundaries between them.
inline constexpr const char* kSideMasterSavedNotice = "Side master saved.";
inline constexpr const char* kStalledTakeMessage
    = "The input stopped delivering audio. The interrupted take was retained.";
inline constexpr const char* kManifestFailedTakeMessage
    = "The project manifest couldn't be saved. The master is retained in the Masters folder.";

// What the model records with and measures time by; everything left empty comes from the monitor
// model (audio) or the system (time).
struct CaptureViewModelServices {
    std::optional<AudioEnvironment> audio;
    std::shared_ptr<MonitorTimeSource> time;
    // Handed to the recorder's writer at each pass (tests only).
    MasterWriter::PassHook writerHook;
    // Run by the waveform renderers before each call (tests only).
    WaveformRenderer::CallHook waveformHook;
    // Run on the file worker before it waits for each stopped rendering's call (tests only).
    std::function<void()> waveformStopHook;
    // Run on the cover worker after the stored cover is read and before it is decoded (tests only).
    std::function<void()> coverDecodeHook;
    // Run on the export's threads before each progress report, with the export's token (tests only).
    std::function<void(const CancellationToken&)> exportReportHook;
    // Confirms destructive steps; empty: every confirmation is cancelled.
    std::shared_ptr<ModalPrompt> prompt;
    // Shows files in the file manager; empty: nothing is shown.
    std::shared_ptr<DesktopServices> desktop;
    // The file steps of side-master changes and every manifest save of a take's start and of the
    // versions, swap, metadata and cover operations; empty: the real file system (tests replace steps).
    std::optional<SideMasterFileOperations> files;
    // How the versions sheet's list is read; empty: from the project folder (tests hold it up or
    // make it fail).
    CaptureRecordingVersionsReader recordingVersionsReader;
    // The keyring holding the Discogs token; empty: none, the token lasts for this run only.
    std::shared_ptr<SecretStore> secrets;
    DiscogsEndpoints discogs;
};

class CaptureViewModel final : public QObject,
                               private CaptureWaveformEditorHost,
                               private CaptureSideMasterHost,
                               private CaptureArtworkHost,
                               private CaptureReleaseLookupHost {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kPollInterval {33};
    static constexpr std::chrono::seconds kStallLimit {4};

    // Keeps the monitor weakly, restores the storage folder and starts the poll; cannot fail.
    CaptureViewModel(MonitorViewModel* monitor, SettingsStore& defaults, FileChooser& chooser,
        CaptureViewModelServices services = {}, QObject* parent = nullptr);
    ~CaptureViewModel() override;

    MonitorViewModel* monitor() const;
    // The clock the poll runs on (CaptureTimer runs on it too).
    MonitorTimeSource& timeSource() const { return *time_; }
    CaptureStorage& storage() override { return storage_; }
    CaptureReviewPlayer& player() override { return *player_; }
    // Present once recording is possible (an audio world was given or a monitor model was).
    NativeRecorder* recorder() const { return recorder_.get(); }
    // The waveform editor of the selected side; one for the model's life.
    CaptureWaveformEditor& waveformEditor() override { return *waveformEditor_; }
    const CaptureWaveformEditor& waveformEditor() const { return *waveformEditor_; }
    // The side-master changes and the versions sheet; one for the model's life.
    CaptureSideMasterChanges& sideMasterChanges() { return *sideMasterChanges_; }
    const CaptureSideMasterChanges& sideMasterChanges() const { return *sideMasterChanges_; }
    // The project's and the new-project draft's covers; one for the model's life.
    CaptureArtwork& artwork() { return *artwork_; }
    // The album's and the selected side's export; one for the model's life.
    CaptureExporter& exporter() { return *exporter_; }
    const CaptureExporter& exporter() const { return *exporter_; }
    // The review playback's commands; one for the model's life.
    CaptureReviewPlayback& reviewPlayback() { return reviewPlayback_; }

    // ---- published state ----
    const std::optional<CaptureDocument>& document() const override { return document_; }
    const std::optional<QUuid>& selectedSideID() const override { return selectedSideID_; }
    bool isRecording() const { return isRecording_; }
    bool isFinalizing() const { return isFinalizing_; }
    double elapsed() const { return elapsed_; }
    const QString& captureFormat() const { return captureFormat_; }
    const MeterReading& leftMeter() const { return leftMeter_; }
    const MeterReading& rightMeter() const { return rightMeter_; }
    const std::optional<QString>& error() const { return error_; }
    const std::optional<QString>& notice() const override { return notice_; }
    bool showsNewProject() const override { return showsNewProject_; }
    bool showsMetadataEditor() const { return showsMetadataEditor_; }
    const CaptureProject& draft() const override { return draft_; }
    const std::optional<QByteArray>& draftArtwork() const { return draftArtwork_; }
    const QString& libraryPath() const { return libraryPath_; }

    void setSelectedSideID(std::optional<QUuid> id);
    void setShowsNewProject(bool shows);
    void setShowsMetadataEditor(bool shows);
    void setDraft(CaptureProject draft);

    // The banners' close buttons: the error (or the notice) goes.
    void dismissError() { setError(std::nullopt); }
    void dismissNotice() { setNotice(std::nullopt); }

    // ---- release lookup (the new-project sheet) ----
    // The sheet's Discogs lookup: its fields, fetch, search and confirmation; it fills `draft`.
    CaptureReleaseLookup& releaseLookup() { return *releaseLookup_; }
    const CaptureReleaseLookup& releaseLookup() const { return *releaseLookup_; }

    // Lets an interrupted take with frames be exported (capture_editing.cpp); saved like the
    // editor's edits.
    void acceptUnfinishedTake();

    // ---- metadata (capture_metadata.cpp) ----
    // Opens the metadata editor on a copy of the open project; nothing while busy or without one.
    void beginEditingMetadata();
    // Makes the editor's draft the open project; true when saved. A refusal or the save's failure
    // goes to `error`. A recorded side whose track count no longer matches its regions is named in
    // `notice`, since the export will refuse it.
    bool applyMetadataEdits();

    // ---- derived state ----
    // A take records or finalises, an export or a side-master change runs.
    bool isBusy() const override;
    // Nothing busy and no sheet over the window: the sides and the waveform take drags and keys.
    bool acceptsDirectEdits() const;
    std::optional<CaptureSide> selectedSide() const override;
    bool canRecordSelectedSide() const;
    // New Capture and Open Project: nothing busy, and no Discogs request running, whose answer
    // belongs to the draft in the New Capture sheet (the sheet waits for it too).
    bool canBeginProject() const;
    // Why they wait, for the views to say beside their disabled commands: the Discogs request's
    // sentence while one runs, busy or not (a request outlives its sheet, so an export may start
    // meanwhile); none otherwise (busy alone, the window's controls wait as a whole).
    std::optional<QString> beginProjectBlocker() const;
    bool isPolling() const;
    bool isShutDown() const { return isShutDown_; }

    // ---- operations ----
    // Opens the new-project sheet on a fresh draft; nothing unless canBeginProject().
    void beginNewProject();
    // Asks for a project folder; on cancel nothing changes, and nothing at all unless
    // canBeginProject(). A project that can't be read leaves the open one and its failure goes to
    // `error`.
    void openProject();
    // Asks for the project storage folder; a bookmark that can't be saved goes to `error`.
    void chooseLibrary();

    // A click on a recording meter: forgets the left (or right) channel's session peak, or puts out
    // its clip lamp.
    void releaseMeterPeak(bool left);
    void clearMeterClip(bool left);

    // Starts a take of the selected side from the monitor's selected input and channel pair; the
    // outcome arrives later in the published state.
    void startRecording(MonitorViewModel& monitor);
    // Stops the open take, with the interruption text when it did not end by the user's wish.
    void stopRecording(const std::optional<QString>& interruption = std::nullopt);
    // Cancels the poll, stops playback, stops and finalises an open take (waiting for it) and ends
    // storage access. The published flags keep their values.
    void shutdown();

signals:
    void documentChanged();
    void selectedSideIDChanged();
    void isRecordingChanged(bool recording);
    void isFinalizingChanged(bool finalizing);
    void elapsedChanged();
    void captureFormatChanged();
    void leftMeterChanged();
    void rightMeterChanged();
    void errorChanged();
    void noticeChanged();
    void showsNewProjectChanged(bool shows);
    void showsMetadataEditorChanged();
    void draftChanged();
    void draftArtworkChanged();
    void libraryPathChanged();
    // isBusy() changed.
    void isBusyChanged(bool busy);
    // canBeginProject() changed.
    void canBeginProjectChanged(bool can);
    // beginProjectBlocker() changed.
    void beginProjectBlockerChanged();
    // After shutdown has finished its work.
    void didShutDown();

private:
    // Whether `document` is the project this window has open: the same folder claim.
    bool isOpenHere(const CaptureDocument& document) const
    {
        return document_ && document.writer && document_->writer == document.writer;
    }
    // Tests reach the private setters through their access fixture.
    friend struct CaptureViewModelTestAccess;
    // The release lookup fills the draft's cover.
    friend class CaptureReleaseLookup;

    // Written by the model's own work and its parts, never by a view.
    void setLeftMeter(const MeterReading& reading);
    void setRightMeter(const MeterReading& reading);
    void setError(std::optional<QString> error) override;
    void setNotice(std::optional<QString> notice) override;
    void setDraftArtwork(std::optional<QByteArray> artwork) override;
    // Stores the take's final master in the side it was recorded for and saves the manifest.
    void finalizeTake(CaptureMaster master);
    // One pass of the poll.
    void pollRecorder();

    // Set only by the model's own work.
    void setDocument(std::optional<CaptureDocument> document);
    void setRecording(bool recording);
    void setFinalizing(bool finalizing);
    void setElapsed(double seconds);
    void setCaptureFormat(QString format);
    void setLibraryPath(QString path);
    // A refused project open or creation publishes its error through the first; the next project
    // that opens (or is created) withdraws it, unless another error has been shown since.
    void setProjectStepError(const QString& error);
    void clearProjectStepError();
    // Shows a project just opened or created on its first side; the project step's error goes.
    void showProject(CaptureDocument document);
    // The notice a finished take leaves, asking for its side's boundaries, goes once they are
    // placed (the regions match the tracks) or, `always`, when the user moves on: another side
    // selected, the metadata saved. Another notice in its place ends the watch.
    void withdrawBoundaryNotice(bool always);

    template <typename T>
    bool publish(T& member, T value, void (CaptureViewModel::*changed)());

    // isRecording and isFinalizing: stored, then the monitor lock is updated whatever the value.
    void storeTakeFlag(bool& member, bool value, void (CaptureViewModel::*changed)(bool));
    void updateMonitorInputLock();
    void selectedSideDidChange();
    void prepareReviewPlayer(const CaptureSide& side, const CaptureMaster& master);

    // The editor's host: the edits' save, playback following them and the drawings' failures.
    void editSelectedSide(const std::function<void(CaptureSide&)>& change) override;
    void restartPlaybackIfPlaying() override { reviewPlayback_.restartPlaybackIfPlaying(); }
    void reportFailure(const QString& failure) override { setError(failure); }
    // The release lookup's host: a confirmed release's new project opens here.
    void openCreatedProject(CaptureDocument document) override;
    void refuseProjectStep(const QString& error) override { setProjectStepError(error); }
    void refreshLibraryPath();
    void resetTakeDisplay();
    void updateCanBeginProject();
    // The parts' hosts: failures, the busy rule, the document's publication, the selection.
    bool publishingError(const std::function<void()>& step) override;
    bool projectSheetShown() const override;
    void busyPartChanged(bool wasBusy) override;
    void publishSavedDocument(CaptureDocument document) override { setDocument(std::move(document)); }
    void reloadSelectedSide() override { selectedSideDidChange(); }
    void selectSide(const std::optional<QUuid>& id) override;
    void clearTakeDisplay() override;
    // Shows a path in the file manager; where nothing can, `error` says so and gives the path.
    void showInFileManager(const QString& path, std::function<void()> unshown = {}) override;
    const SideMasterFileOperations& sideMasterFiles() const override;
    BackgroundTasks& fileTasks() override;
    // The checks and the save of applyMetadataEdits, which throw (capture_metadata.cpp).
    void saveMetadataEdits();
    void ensureRecorder(MonitorViewModel& monitor);

    // The start after the synchronous checks: permission, then arming.
    void continueStart(const AudioInputDevice& device, const AudioChannelPair& pair);
    void armTake(const AudioInputDevice& device, const AudioChannelPair& pair);
    void failStart(const QString& description);
    void finishStop(std::optional<CaptureMaster> master, const std::optional<QString>& interruption);

    QPointer<MonitorViewModel> monitor_;
    CaptureViewModelServices services_;
    std::shared_ptr<MonitorTimeSource> time_;
    std::unique_ptr<CaptureWaveformEditor> waveformEditor_;
    std::unique_ptr<CaptureSideMasterChanges> sideMasterChanges_;
    std::unique_ptr<CaptureArtwork> artwork_;
    CaptureReviewPlayback reviewPlayback_ {static_cast<CaptureModelHost&>(*this)};

    // Published.
    std::optional<CaptureDocument> document_;
    std::optional<QUuid> selectedSideID_;
    bool isRecording_ = false;
    bool isFinalizing_ = false;
    double elapsed_ = 0;
    QString captureFormat_;
    MeterReading leftMeter_;
    MeterReading rightMeter_;
    std::optional<QString> error_;
    std::optional<QString> projectStepError_;
    std::optional<QString> notice_;
    bool showsNewProject_ = false;
    bool showsMetadataEditor_ = false;
    CaptureProject draft_;
    std::optional<QByteArray> draftArtwork_;
    QString libraryPath_;

    // Private.
    CaptureStorage storage_;
    std::unique_ptr<NativeRecorder> recorder_;
    std::unique_ptr<CaptureReviewPlayer> player_;
    std::unique_ptr<CaptureReleaseLookup> releaseLookup_;
    std::optional<QUuid> recordingSideID_;
    std::optional<QUuid> boundaryNoticeSideID_;
    QString boundaryNotice_;
    std::unique_ptr<MonitorTimer> pollTimer_;
    MonitorTimePoint lastProgress_;
    double lastElapsed_ = 0;
    std::array<MonitorTimePoint, 2> peakHold_ {kDistantPast, kDistantPast};
    bool isShutDown_ = false;
    bool canBeginProject_ = true;
    // Last, so that they stop first: the side-master file work and the export, each on its own
    // worker, joined (an export cancelled) when the model goes.
    std::unique_ptr<BackgroundTasks> fileTasks_;
    std::unique_ptr<CaptureExporter> exporter_;
};

} // namespace quorvel
