#include "capture/workflow/capture_view_model.h"

#include "monitoring/monitor_view_model.h"

namespace quorvel {

CaptureViewModel::CaptureViewModel(MonitorViewModel* monitor, SettingsStore& defaults, FileChooser& chooser,
                                   QObject* parent)
    : QObject(parent), monitor_(monitor), storage_(defaults, chooser), draft_(CaptureProject::newDraft())
{
    poll_.setInterval(pollIntervalMilliseconds);
    connect(&poll_, &QTimer::timeout, this, &CaptureViewModel::poll);
    poll_.start();
}

CaptureViewModel::~CaptureViewModel() = default;

MonitorViewModel* CaptureViewModel::monitor() const
{
    return static_cast<MonitorViewModel*>(monitor_.data());
}

bool CaptureViewModel::isBusy() const
{
    return isRecording_ || backgroundWork_;
}

void CaptureViewModel::beginNewProject()
{
    if (isBusy())
        return;
    draft_ = CaptureProject::newDraft();
    draftArtwork_.reset();
    hasFetchedRelease_ = false;
    draftWarning_.reset();
    emit draftChanged();
    setError(std::nullopt);
    setShowsNewProject(true);
}

void CaptureViewModel::openProject()
{
    std::optional<CaptureDocument> opened = storage_.openProject();
    if (!opened)
        return;
    document_ = std::move(opened);
    emit documentChanged();
}

void CaptureViewModel::setError(std::optional<QString> error)
{
    if (error_ == error)
        return;
    error_ = std::move(error);
    emit errorChanged();
}

void CaptureViewModel::setShowsNewProject(bool shows)
{
    if (showsNewProject_ == shows)
        return;
    showsNewProject_ = shows;
    emit showsNewProjectChanged(shows);
}

void CaptureViewModel::setRecording(bool recording)
{
    if (isRecording_ == recording)
        return;
    const bool before = isBusy();
    isRecording_ = recording;
    emit isRecordingChanged(recording);
    publishBusy(before);
}

void CaptureViewModel::setBackgroundWorkRunning(bool running)
{
    const bool before = isBusy();
    backgroundWork_ = running;
    publishBusy(before);
}

void CaptureViewModel::publishBusy(bool before)
{
    if (isBusy() != before)
        emit isBusyChanged(isBusy());
}

void CaptureViewModel::poll() {}

void CaptureViewModel::shutdown()
{
    poll_.stop();
    // An open take is stopped and finalised before anything else goes away.
    setRecording(false);
    storage_.stopAccessing();
    isShutDown_ = true;
    emit didShutDown();
}

} // namespace quorvel
