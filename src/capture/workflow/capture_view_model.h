#pragma once

// The album capture window's main-thread model: the open project, the selected side, the take being
// recorded with its clock and meters, the busy rule that keeps the long operations apart and the
// sheets' fields. The waveform editor's state and the boundary and trim edits live in the
// `CaptureWaveformEditor` it owns, which reaches the document, the player and the busy rule through
// the model as its host; the review playback stays here and the editor publishes its state. One
// per process, main thread only; every published property has a change signal emitted only on a
// real change. Views may write the public properties; the flags and fields
// only the model's own work changes are private. A write of `selectedSideID`, `isRecording` or
// `isFinalizing` runs its observer right after the store.
//
// The 33 ms poll publishes the open take's length and meters, stops a take the recorder reports as
// interrupted or that makes no progress for more than 4 s, and mirrors the review player's position.
// Its clock is steady: a wall-clock change never stops a take.

#include "capture/media/master_writer.h"
#include "capture/media/recording_versions.h"
#include "capture/media/side_master_files.h"
#include "capture/model/capture_document.h"
#include "capture/model/capture_project.h"
#include "capture/model/capture_storage.h"
#include "capture/workflow/capture_activities.h"
#include "capture/workflow/capture_release_lookup.h"
#include "capture/workflow/capture_waveform_editor.h"
#include "capture/workflow/discogs_client.h"
#include "platform/audio_environment.h"
#include "platform/meter_reading.h"
#include "platform/monitor_clock.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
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
inline constexpr const char* kStalledTakeMessage
    = "The input stopped delivering audio. The interrupted take was retained.";
inline constexpr const char* kManifestFailedTakeMessage
    = "The project manifest couldn't be saved. The master is retained in the Masters folder.";

// Lists a side's versions; runs on a worker thread with a copy of the document.
using CaptureRecordingVersionsReader
    = std::function<std::vector<CaptureRecordingVersion>(const CaptureDocument&, const QUuid&)>;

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

class CaptureViewModel final : public QObject, private CaptureWaveformEditorHost, private CaptureReleaseLookupHost {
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
    CaptureStorage& storage() { return storage_; }
    CaptureReviewPlayer& player() override { return *player_; }
    // Present once recording is possible (an audio world was given or a monitor model was).
    NativeRecorder* recorder() const { return recorder_.get(); }
    // The waveform editor of the selected side; one for the model's life.
    CaptureWaveformEditor& waveformEditor() { return *waveformEditor_; }
    const CaptureWaveformEditor& waveformEditor() const { return *waveformEditor_; }

    // ---- published state ----
    const std::optional<CaptureDocument>& document() const { return document_; }
    const std::optional<QUuid>& selectedSideID() const { return selectedSideID_; }
    bool isRecording() const { return isRecording_; }
    bool isFinalizing() const { return isFinalizing_; }
    bool isExporting() const { return isExporting_; }
    const std::optional<CaptureExportActivity>& exportActivity() const { return exportActivity_; }
    bool isDeletingRecording() const { return isDeletingRecording_; }
    bool isRemovingRecordingVersions() const { return isRemovingRecordingVersions_; }
    const std::optional<CaptureRecordingActivity>& recordingActivity() const { return recordingActivity_; }
    double elapsed() const { return elapsed_; }
    const QString& captureFormat() const { return captureFormat_; }
    const MeterReading& leftMeter() const { return leftMeter_; }
    const MeterReading& rightMeter() const { return rightMeter_; }
    const std::optional<QString>& error() const { return error_; }
    const std::optional<QString>& notice() const { return notice_; }
    bool showsNewProject() const { return showsNewProject_; }
    bool showsMetadataEditor() const { return showsMetadataEditor_; }
    bool showsRecordingVersions() const { return showsRecordingVersions_; }
    // The selected side's versions, read off the main thread each time the versions sheet goes up
    // and not refreshed while it stays; empty while being read.
    const std::optional<std::vector<CaptureRecordingVersion>>& recordingVersions() const { return recordingVersions_; }
    const CaptureProject& draft() const { return draft_; }
    const std::optional<QByteArray>& draftArtwork() const { return draftArtwork_; }
    const QString& libraryPath() const { return libraryPath_; }

    void setSelectedSideID(std::optional<QUuid> id);
    void setLeftMeter(const MeterReading& reading);
    void setRightMeter(const MeterReading& reading);
    void setError(std::optional<QString> error);
    void setNotice(std::optional<QString> notice);
    void setShowsNewProject(bool shows);
    void setShowsMetadataEditor(bool shows);
    void setShowsRecordingVersions(bool shows);
    void setDraft(CaptureProject draft);
    void setDraftArtwork(std::optional<QByteArray> artwork);

    // ---- release lookup (the new-project sheet) ----
    // The sheet's Discogs lookup: its fields, fetch, search and confirmation; it fills `draft`.
    CaptureReleaseLookup& releaseLookup() { return *releaseLookup_; }
    const CaptureReleaseLookup& releaseLookup() const { return *releaseLookup_; }

    // ---- review playback (capture_playback.cpp) ----
    // A failure of the player goes to `error`; the editor publishes the player's state.
    // Plays or pauses; nothing while busy.
    void togglePlayback();
    // Moves the review position; while playing inside the side's trims playback continues there.
    void play(std::int64_t frame);
    // Review playback goes to the output device `device` from now on.
    void setReviewOutputDevice(std::uint32_t device);
    // Two seconds after or before the selected boundary edge.
    void listenAroundSelectedBoundary(bool after);
    void jumpToBoundary(bool forward);

    // Lets an interrupted take with frames be exported (capture_editing.cpp); saved like the
    // editor's edits.
    void acceptUnfinishedTake();

    // ---- side-master versions, deletion, swaps (capture_versions.cpp) ----
    // Each refuses silently while busy or while a project sheet is up, asks where a choice is
    // needed and checks the project and side again afterwards, stops every waveform rendering
    // before a file is touched, works on a copy of the document and publishes it only on success.
    // Asks for a corrected CAF and replaces the selected side's master with it.
    void replaceSelectedSideCAF();
    // Makes the selected side's preserved master with this path current again.
    void restoreRecordingVersion(const QString& path);
    // The run both use: a replacement file or the path of a version to restore.
    void runRecordingChange(const std::optional<QString>& replacementFile, const std::optional<QString>& restorePath);
    // Shows the side's very first original in the file manager; a path that can't be resolved goes
    // to `error`.
    void revealOriginalCAF();
    // Removes earlier replacements of the selected side after a confirmation.
    void removeRecordingVersions(const std::set<QString>& paths);
    // Clears the selected side's recording after a confirmation.
    void deleteSelectedRecording();
    // Exchanges the recordings of two sides and selects the target; true when saved.
    bool swapRecordings(const QUuid& source, const QUuid& target);

    // ---- metadata and cover (capture_metadata.cpp) ----
    // Makes the editor's draft the open project; true when saved. A refusal or the save's failure
    // goes to `error`.
    bool applyMetadataEdits();
    // Asks for a cover image and makes it the project's cover; the storage's or save's failure goes
    // to `error`.
    void chooseArtwork();
    // Asks for a cover image for the new-project draft; kept only while the sheet still shows the
    // draft it was chosen for. A failure to read it goes to `error`.
    void chooseDraftArtwork();

    // ---- export (capture_export_flow.cpp) ----
    // Exports the album (true) or the selected side into a folder the user chooses; the outcome
    // arrives in `notice` or `error`.
    void startExport(bool album);

    // ---- derived state ----
    // A take records or finalises, an export, a deletion, a version clean-up or a master
    // replacement or restore runs.
    bool isBusy() const override;
    std::optional<CaptureSide> selectedSide() const override;
    // The project's cover, read once per file.
    // The decoded cover of the open project. The stored file is decoded on a worker: until that
    // result arrives this is empty, and artworkImageChanged announces a cover that came.
    std::optional<QImage> artworkImage();
    bool canRecordSelectedSide() const;
    bool canExportSelectedSide() const;
    bool canExportAlbum() const;
    // Complete master with frames, one more expected track than boundaries, valid trim and boundaries.
    static bool isSideReadyForExport(const CaptureSide& side);
    bool isPolling() const;
    bool isShutDown() const { return isShutDown_; }

    // ---- operations ----
    // Opens the new-project sheet on a fresh draft; nothing while busy.
    void beginNewProject();
    // Asks for a project folder; on cancel nothing changes, and nothing at all while busy. A project
    // that can't be read leaves the open one and its failure goes to `error`.
    void openProject();
    // Asks for the project storage folder; a bookmark that can't be saved goes to `error`.
    void chooseLibrary();
    // A failure of work run for this model goes to `error`; none: nothing changes.
    void publishError(const std::exception_ptr& failure);

    // A click on a recording meter: forgets the left (or right) channel's session peak, or puts out
    // its clip lamp.
    void releaseMeterPeak(bool left);
    void clearMeterClip(bool left);

    // Starts a take of the selected side from the monitor's selected input and channel pair; the
    // outcome arrives later in the published state.
    void startRecording(MonitorViewModel& monitor);
    // Stops the open take, with the interruption text when it did not end by the user's wish.
    void stopRecording(const std::optional<QString>& interruption = std::nullopt);
    // Stores the take's final master in the side it was recorded for and saves the manifest.
    void finalizeTake(CaptureMaster master);

    // One pass of the poll.
    void pollRecorder();

    // Cancels the poll, stops playback, stops and finalises an open take (waiting for it) and ends
    // storage access. The published flags keep their values.
    void shutdown();

signals:
    void documentChanged();
    void selectedSideIDChanged();
    void isRecordingChanged(bool recording);
    void isFinalizingChanged(bool finalizing);
    void isExportingChanged();
    void exportActivityChanged();
    void isDeletingRecordingChanged();
    void isRemovingRecordingVersionsChanged();
    void recordingActivityChanged();
    void elapsedChanged();
    void captureFormatChanged();
    void leftMeterChanged();
    void rightMeterChanged();
    void errorChanged();
    void noticeChanged();
    void showsNewProjectChanged(bool shows);
    void showsMetadataEditorChanged();
    void showsRecordingVersionsChanged();
    void recordingVersionsChanged();
    void draftChanged();
    void draftArtworkChanged();
    void artworkImageChanged();
    void libraryPathChanged();
    // isBusy() changed.
    void isBusyChanged(bool busy);
    // After shutdown has finished its work.
    void didShutDown();

private:
    // Whether `document` is the project this window has open: the same folder claim.
    bool isOpenHere(const CaptureDocument& document) const
    {
        return document_ && document.writer && document_->writer == document.writer;
    }
    // The open project's cover file, resolved inside its folder; empty when it has none.
    std::optional<QString> artworkFile() const;
    // Drops the decoded cover and any decode under way (another project was opened).
    void forgetArtwork();
    // Tests reach the private setters through their access fixture.
    friend struct CaptureViewModelTestAccess;

    // Set only by the model's own work.
    void setDocument(std::optional<CaptureDocument> document);
    void setRecording(bool recording);
    void setFinalizing(bool finalizing);
    void setExporting(bool exporting);
    void setExportActivity(std::optional<CaptureExportActivity> activity);
    void setDeletingRecording(bool deleting);
    void setRemovingRecordingVersions(bool removing);
    void setRecordingActivity(std::optional<CaptureRecordingActivity> activity);
    void setElapsed(double seconds);
    void setCaptureFormat(QString format);
    void setLibraryPath(QString path);
    void setRecordingVersions(std::optional<std::vector<CaptureRecordingVersion>> versions);
    // A refused project open or creation publishes its error through the first; the next project
    // that opens (or is created) withdraws it, unless another error has been shown since.
    void setProjectStepError(const QString& error);
    void clearProjectStepError();

    template <typename T>
    bool publish(T& member, T value, void (CaptureViewModel::*changed)());
    // Stores a busy flag and announces the busy state when it changed with it.
    template <typename T>
    void publishBusyPart(T& member, T value, void (CaptureViewModel::*changed)());

    // isRecording and isFinalizing: stored, then the monitor lock is updated whatever the value.
    void storeTakeFlag(bool& member, bool value, void (CaptureViewModel::*changed)(bool));
    void updateMonitorInputLock();
    void selectedSideDidChange();
    void prepareReviewPlayer(const CaptureSide& side, const CaptureMaster& master);

    // The editor's host: the edits' save, playback following them and the drawings' failures.
    void editSelectedSide(const std::function<void(CaptureSide&)>& change) override;
    void restartPlaybackIfPlaying() override;
    void reportFailure(const QString& failure) override { setError(failure); }
    // The release lookup's host: a confirmed release's new project opens here.
    void openCreatedProject(CaptureDocument document) override;
    void refuseProjectStep(const QString& error) override { setProjectStepError(error); }
    // Plays the side's track regions from the player's position (a position at or after the side's
    // end pauses); throws the player's failure.
    void startPlayback(const CaptureSide& side);
    void refreshLibraryPath();
    void resetTakeDisplay();
    // Runs a command's step; a thrown failure's sentence goes to `error`. True when it ran through.
    bool publishingError(const std::function<void()>& step);
    // Shows a path in the file manager; where nothing can, `error` says so and gives the path.
    void showInFileManager(const QString& path);
    // The checks and the save of applyMetadataEdits, which throw (capture_metadata.cpp).
    void saveMetadataEdits();

    // Side-master operations and export (capture_versions.cpp, capture_export_flow.cpp).
    bool projectSheetShown() const;
    // Starts the read of the selected side's versions; an earlier read's answer is dropped.
    void readRecordingVersions();
    // The selected side, when it has a master and no long operation or project sheet is in the way.
    std::optional<CaptureSide> recordedSideWhenIdle() const;
    // The document and the selected side are still the ones remembered before a modal step.
    bool stillOnSide(const CaptureDocument& document, const std::optional<CaptureSide>& side) const;
    // Cancels every waveform rendering and returns once none touches a master any more.
    // Stops the renderings at once; the file work waits (off the main thread) for what it returns.
    WaveformWorkStopped stopWaveformBeforeFileWork();
    const SideMasterFileOperations& sideMasterFiles() const;
    BackgroundTasks& fileTasks();
    // Cancels a running export and waits until its work folder is gone.
    void cancelExport();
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

    // Published.
    std::optional<CaptureDocument> document_;
    std::optional<QUuid> selectedSideID_;
    bool isRecording_ = false;
    bool isFinalizing_ = false;
    bool isExporting_ = false;
    std::optional<CaptureExportActivity> exportActivity_;
    bool isDeletingRecording_ = false;
    bool isRemovingRecordingVersions_ = false;
    std::optional<CaptureRecordingActivity> recordingActivity_;
    double elapsed_ = 0;
    QString captureFormat_;
    MeterReading leftMeter_;
    MeterReading rightMeter_;
    std::optional<QString> error_;
    std::optional<QString> projectStepError_;
    std::optional<QString> notice_;
    bool showsNewProject_ = false;
    bool showsMetadataEditor_ = false;
    bool showsRecordingVersions_ = false;
    std::optional<std::vector<CaptureRecordingVersion>> recordingVersions_;
    CaptureProject draft_;
    std::optional<QByteArray> draftArtwork_;
    QString libraryPath_;

    // Private.
    CaptureStorage storage_;
    std::unique_ptr<NativeRecorder> recorder_;
    std::unique_ptr<CaptureReviewPlayer> player_;
    std::unique_ptr<CaptureReleaseLookup> releaseLookup_;
    std::optional<QUuid> recordingSideID_;
    std::unique_ptr<MonitorTimer> pollTimer_;
    MonitorTimePoint lastProgress_;
    double lastElapsed_ = 0;
    std::array<MonitorTimePoint, 2> peakHold_ {kDistantPast, kDistantPast};
    std::optional<std::pair<QString, std::optional<QImage>>> artworkCache_;
    // The cover file being decoded, and the number of the newest request: an older result is dropped.
    std::optional<QString> artworkPending_;
    quint64 artworkRequest_ = 0;
    // The number of the newest versions read; a showing or hiding of the sheet starts a new one.
    quint64 versionsRead_ = 0;
    bool isShutDown_ = false;
    // Last, so that they stop first: the side-master file work and the export, each on its own
    // worker, joined (an export cancelled) when the model goes.
    std::unique_ptr<BackgroundTasks> fileTasks_;
    std::unique_ptr<BackgroundTasks> exportTasks_;
    std::unique_ptr<BackgroundTasks> coverTasks_;
    std::unique_ptr<BackgroundTasks> versionReads_;
};

} // namespace quorvel
