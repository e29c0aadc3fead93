#pragma once

// The album capture window's main-thread model, as far as the application shell and the monitor
// window use it: the busy and recording flags, the new-project and open-project actions, the
// error text and shutdown. The recording, editing and export workflow fills in the rest.

#include "capture/model/capture_document.h"
#include "capture/model/capture_project.h"
#include "capture/model/capture_storage.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <optional>

namespace quorvel {

class FileChooser;
class MonitorViewModel;
class SettingsStore;

class CaptureViewModel final : public QObject {
    Q_OBJECT
public:
    static constexpr int pollIntervalMilliseconds = 33;
    static constexpr int defaultWaveformWidth = 1100;

    // Keeps the monitor weakly, restores the storage folder and starts the poll; cannot fail.
    CaptureViewModel(MonitorViewModel* monitor, SettingsStore& defaults, FileChooser& chooser,
                     QObject* parent = nullptr);
    ~CaptureViewModel() override;

    MonitorViewModel* monitor() const;
    CaptureStorage& storage() { return storage_; }

    const std::optional<CaptureDocument>& document() const { return document_; }
    const CaptureProject& draft() const { return draft_; }
    const std::optional<QByteArray>& draftArtwork() const { return draftArtwork_; }
    bool hasFetchedRelease() const { return hasFetchedRelease_; }
    const std::optional<QString>& draftWarning() const { return draftWarning_; }
    const std::optional<QString>& error() const { return error_; }
    bool showsNewProject() const { return showsNewProject_; }
    int waveformWidth() const { return waveformWidth_; }

    // A take has started and is not yet finalised.
    bool isRecording() const { return isRecording_; }
    // A take records or finalises, an export, a deletion, a version clean-up or a master
    // replacement or restore runs.
    bool isBusy() const;
    bool isPolling() const { return poll_.isActive(); }
    bool isShutDown() const { return isShutDown_; }

    // Opens the new-project sheet on a fresh draft; nothing while busy.
    void beginNewProject();
    // Asks for a project folder; on cancel nothing changes. Throws CaptureError or FileError when
    // the folder cannot be opened.
    void openProject();
    void setError(std::optional<QString> error);
    void setShowsNewProject(bool shows);

    // Recorder and background-work state, set by the workflow as takes and tasks start and end.
    void setRecording(bool recording);
    void setBackgroundWorkRunning(bool running);

    // Cancels the poll, stops playback, stops and finalises an open take and ends storage access.
    void shutdown();

signals:
    void isRecordingChanged(bool recording);
    void isBusyChanged(bool busy);
    void errorChanged();
    void documentChanged();
    void draftChanged();
    void showsNewProjectChanged(bool shows);
    // After shutdown has finished its work.
    void didShutDown();

private:
    void poll();
    void publishBusy(bool before);

    QPointer<QObject> monitor_;
    CaptureStorage storage_;
    std::optional<CaptureDocument> document_;
    CaptureProject draft_;
    std::optional<QByteArray> draftArtwork_;
    bool hasFetchedRelease_ = false;
    std::optional<QString> draftWarning_;
    std::optional<QString> error_;
    bool showsNewProject_ = false;
    int waveformWidth_ = defaultWaveformWidth;
    bool isRecording_ = false;
    bool backgroundWork_ = false;
    bool isShutDown_ = false;
    QTimer poll_;
};

} // namespace quorvel
