#pragma once

// The changes of a side's master files, owned by the capture model for its whole life: replacing
// and restoring masters, removing earlier versions, deleting a recording, swapping recordings
// between sides, and the versions sheet with its list. Its three busy flags (a running replace or
// restore, a deletion, a clean-up) are part of the model's busy rule; each change of one is told
// to the host, which announces the busy state. Every published property has a change signal
// emitted only on a real change; the versions sheet's flag is the one views write.
//
// Main thread only. The file steps run on the host's file worker, after every waveform rendering
// has let go of the master; the versions list is read on a worker of this object. What it needs of
// the capture model (the document and its save, the selection, the busy rule, the player and the
// waveform editor, where errors and notices go) it reaches through its host.

#include "capture/media/recording_versions.h"
#include "capture/media/side_master_files.h"
#include "capture/model/capture_document.h"
#include "capture/model/capture_project.h"
#include "capture/workflow/capture_activities.h"
#include "capture/workflow/capture_model_host.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace quorvel {

class BackgroundTasks;
class CaptureReviewPlayer;
class CaptureWaveformEditor;
struct CaptureViewModelTestAccess;
class DesktopServices;
class ModalPrompt;

// Lists a side's versions; runs on a worker thread with a copy of the document.
using CaptureRecordingVersionsReader
    = std::function<std::vector<CaptureRecordingVersion>(const CaptureDocument&, const QUuid&)>;

// What the side-master changes need of the capture model beyond what every part does.
class CaptureSideMasterHost : public virtual CaptureModelHost {
public:
    // The metadata editor or the new-project sheet is up: both edit the project as it is.
    virtual bool projectSheetShown() const = 0;
    // Opens the selected side afresh: its master may have changed under the same selection.
    virtual void reloadSelectedSide() = 0;
    // Selects the side and opens it afresh, also when it was selected already.
    virtual void selectSide(const std::optional<QUuid>& id) = 0;
    // The side's master is gone: the take's clock, meters and format start over.
    virtual void clearTakeDisplay() = 0;
    // The one worker every file operation of the open project runs on.
    virtual BackgroundTasks& fileTasks() = 0;

protected:
    ~CaptureSideMasterHost() = default;
};

class CaptureSideMasterChanges final : public QObject {
    Q_OBJECT
public:
    // Without a prompt every confirmation is cancelled; without a reader the versions are read
    // from the project folder.
    CaptureSideMasterChanges(CaptureSideMasterHost& host, std::shared_ptr<ModalPrompt> prompt,
        std::shared_ptr<DesktopServices> desktop, CaptureRecordingVersionsReader versionsReader,
        QObject* parent = nullptr);
    ~CaptureSideMasterChanges() override;

    // ---- published state ----
    const std::optional<CaptureRecordingActivity>& recordingActivity() const { return recordingActivity_; }
    bool isDeletingRecording() const { return isDeletingRecording_; }
    bool isRemovingRecordingVersions() const { return isRemovingRecordingVersions_; }
    // Any of the three runs.
    bool isBusy() const
    {
        return recordingActivity_.has_value() || isDeletingRecording_ || isRemovingRecordingVersions_;
    }
    bool showsRecordingVersions() const { return showsRecordingVersions_; }
    // The selected side's versions, read off the main thread each time the versions sheet goes up
    // and not refreshed while it stays; empty while being read.
    const std::optional<std::vector<CaptureRecordingVersion>>& recordingVersions() const { return recordingVersions_; }

    void setShowsRecordingVersions(bool shows);

    // ---- commands ----
    // Opens the versions sheet of the selected side and withdraws the error it would cover;
    // nothing while busy or while a project sheet is up.
    void showRecordingVersions();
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
    // to the error.
    void revealOriginalCAF();
    // Removes earlier replacements of the selected side after a confirmation.
    void removeRecordingVersions(const std::set<QString>& paths);
    // Clears the selected side's recording after a confirmation.
    void deleteSelectedRecording();
    // Exchanges the recordings of two sides and selects the target; true when saved.
    bool swapRecordings(const QUuid& source, const QUuid& target);

signals:
    void recordingActivityChanged();
    void isDeletingRecordingChanged();
    void isRemovingRecordingVersionsChanged();
    void showsRecordingVersionsChanged();
    void recordingVersionsChanged();

private:
    friend struct CaptureViewModelTestAccess;

    void setRecordingActivity(std::optional<CaptureRecordingActivity> activity);
    void setDeletingRecording(bool deleting);
    void setRemovingRecordingVersions(bool removing);
    void setRecordingVersions(std::optional<std::vector<CaptureRecordingVersion>> versions);

    template <typename T>
    bool publish(T& member, T value, void (CaptureSideMasterChanges::*changed)());

    // Starts the read of the selected side's versions; an earlier read's answer is dropped.
    void readRecordingVersions();
    // The selected side, when it has a master and no long operation or project sheet is in the way.
    std::optional<CaptureSide> recordedSideWhenIdle() const;
    // Publishes the refusal and answers true when the open project is read-only.
    bool refusedAsReadOnly();
    // The document and the selected side are still the ones remembered before a modal step.
    bool stillOnSide(const CaptureDocument& document, const std::optional<CaptureSide>& side) const;

    CaptureSideMasterHost& host_;
    std::shared_ptr<ModalPrompt> prompt_;
    std::shared_ptr<DesktopServices> desktop_;
    CaptureRecordingVersionsReader versionsReader_;

    // Published.
    std::optional<CaptureRecordingActivity> recordingActivity_;
    bool isDeletingRecording_ = false;
    bool isRemovingRecordingVersions_ = false;
    bool showsRecordingVersions_ = false;
    std::optional<std::vector<CaptureRecordingVersion>> recordingVersions_;

    // The number of the newest versions read; a showing or hiding of the sheet starts a new one.
    quint64 versionsRead_ = 0;
    std::unique_ptr<BackgroundTasks> versionReads_;
};

} // namespace quorvel
