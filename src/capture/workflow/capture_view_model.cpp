#include "capture/workflow/capture_view_model.h"

#include "capture/media/capture_review_player.h"
#include "capture/media/native_recorder.h"
#include "capture/media/project_recovery.h"
#include "capture/model/capture_project_writer.h"
#include "capture/workflow/capture_meter.h"
#include "capture/workflow/capture_release_lookup.h"
#include "monitoring/monitor_view_model.h"
#include "platform/background_task.h"
#include "platform/published_value.h"

#include <QEventLoop>

#include <algorithm>
#include <exception>

namespace quorvel {

namespace {

// The stall rule measures time between polls; a clock that can be set would stop takes.
static_assert(MonitorClock::is_steady);

// Recovery lists every file of the project, which may hold tens of thousands: it runs on the file
// worker while the window goes on painting; input waits until the project is open. False when the
// wait ended without it (the application is quitting): the project is not opened.
bool recoverOnFileWorker(BackgroundTasks& tasks, CaptureDocument& document, const SideMasterFileOperations& files)
{
    struct Waiting {
        QEventLoop loop;
        std::optional<TaskResult<CaptureDocument>> recovered;
    };
    const auto waiting = std::make_shared<Waiting>();
    tasks.run(
        [opened = std::move(document), files](const CancellationToken&) mutable {
            recoverInterruptedProject(opened, files);
            return std::move(opened);
        },
        [waiting](TaskResult<CaptureDocument> result) {
            waiting->recovered = std::move(result);
            waiting->loop.quit();
        });
    if (!waiting->recovered)
        waiting->loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!waiting->recovered)
        return false;
    document = std::move(waiting->recovered->get());
    return true;
}

} // namespace

CaptureViewModel::CaptureViewModel(MonitorViewModel* monitor, SettingsStore& defaults, FileChooser& chooser,
    CaptureViewModelServices services, QObject* parent)
    : QObject(parent)
    , services_(std::move(services))
    , time_(services_.time ? services_.time : systemMonitorTimeSource())
    , draft_(CaptureProject::newDraft())
    , storage_(defaults, chooser)
{
    CaptureWaveformEditorHost& host = *this;
    waveformEditor_ = std::make_unique<CaptureWaveformEditor>(host, services_.waveformHook, services_.waveformStopHook);
    CaptureSideMasterHost& sideMasterHost = *this;
    sideMasterChanges_ = std::make_unique<CaptureSideMasterChanges>(
        sideMasterHost, services_.prompt, services_.desktop, services_.recordingVersionsReader);
    CaptureArtworkHost& artworkHost = *this;
    artwork_ = std::make_unique<CaptureArtwork>(artworkHost, services_.coverDecodeHook);
    CaptureModelHost& exportHost = *this;
    exporter_ = std::make_unique<CaptureExporter>(exportHost, services_.exportReportHook);
    const AudioEnvironment* audio = services_.audio ? &*services_.audio : monitor ? &monitor->environment() : nullptr;
    if (audio && audio->hardware && audio->audioSystem) {
        recorder_ = std::make_unique<NativeRecorder>(*audio->hardware, *audio->audioSystem, services_.writerHook);
        player_ = std::make_unique<CaptureReviewPlayer>(*audio->audioSystem, audio->hardware.get());
    } else {
        player_ = std::make_unique<CaptureReviewPlayer>();
    }
    CaptureReleaseLookupHost& lookupHost = *this;
    releaseLookup_ = std::make_unique<CaptureReleaseLookup>(*this, lookupHost, services_.secrets, services_.discogs,
                                                            services_.desktop);
    connect(releaseLookup_.get(), &CaptureReleaseLookup::isFetchingChanged, this, [this] {
        updateCanBeginProject();
        // The blocker follows the request alone: it changes whether or not canBeginProject does.
        emit beginProjectBlockerChanged();
    });
    connect(this, &CaptureViewModel::isBusyChanged, this, &CaptureViewModel::updateCanBeginProject);
    lastProgress_ = time_->now();
    monitor_ = monitor;
    refreshLibraryPath();
    pollTimer_ = time_->makeTimer([this] { pollRecorder(); });
    pollTimer_->start(kPollInterval, true);
}

CaptureViewModel::~CaptureViewModel()
{
    pollTimer_.reset();
    // A running Discogs request is cancelled and its worker waited for.
    releaseLookup_.reset();
    // The renderer and the recorder finish their threads before the rest goes.
    waveformEditor_->stopRendering();
    recorder_.reset();
}

MonitorViewModel* CaptureViewModel::monitor() const
{
    return monitor_.data();
}

// ---- published properties ----

template <typename T>
bool CaptureViewModel::publish(T& member, T value, void (CaptureViewModel::*changed)())
{
    return publishValue(*this, member, std::move(value), changed);
}

void CaptureViewModel::setDocument(std::optional<CaptureDocument> document)
{
    // The same project under another claim (its writer) is no change to announce, but the claim is kept.
    if (document_ && document && *document_ == *document) {
        document_->writer = std::move(document->writer);
        return;
    }
    if (publish(document_, std::move(document), &CaptureViewModel::documentChanged)) {
        withdrawBoundaryNotice(false);
        artwork_->decodeCover();
    }
}

void CaptureViewModel::setSelectedSideID(std::optional<QUuid> id)
{
    if (publish(selectedSideID_, std::move(id), &CaptureViewModel::selectedSideIDChanged)) {
        withdrawBoundaryNotice(true);
        selectedSideDidChange();
    }
}

void CaptureViewModel::withdrawBoundaryNotice(bool always)
{
    if (!boundaryNoticeSideID_)
        return;
    if (notice_ != boundaryNotice_) {
        boundaryNoticeSideID_.reset();
        return;
    }
    bool done = always || !document_;
    if (!done) {
        const auto& sides = document_->project.sides;
        const auto side = std::find_if(
            sides.begin(), sides.end(), [this](const CaptureSide& s) { return s.id == *boundaryNoticeSideID_; });
        done = side == sides.end()
            || (side->master && side->capturedRegionCount() == static_cast<std::int64_t>(side->tracks.size()));
    }
    if (!done)
        return;
    boundaryNoticeSideID_.reset();
    setNotice(std::nullopt);
}

void CaptureViewModel::setRecording(bool recording)
{
    storeTakeFlag(isRecording_, recording, &CaptureViewModel::isRecordingChanged);
}

void CaptureViewModel::setFinalizing(bool finalizing)
{
    storeTakeFlag(isFinalizing_, finalizing, &CaptureViewModel::isFinalizingChanged);
}

void CaptureViewModel::storeTakeFlag(bool& member, bool value, void (CaptureViewModel::*changed)(bool))
{
    const bool before = isBusy();
    if (member != value) {
        member = value;
        emit (this->*changed)(value);
    }
    // The observer runs after every store, so the monitor's lock never lapses between phases.
    updateMonitorInputLock();
    if (isBusy() != before)
        emit isBusyChanged(isBusy());
}

void CaptureViewModel::busyPartChanged(bool wasBusy)
{
    if (isBusy() != wasBusy)
        emit isBusyChanged(isBusy());
}

void CaptureViewModel::setElapsed(double seconds)
{
    publish(elapsed_, seconds, &CaptureViewModel::elapsedChanged);
}

void CaptureViewModel::setCaptureFormat(QString format)
{
    publish(captureFormat_, std::move(format), &CaptureViewModel::captureFormatChanged);
}

void CaptureViewModel::setLeftMeter(const MeterReading& reading)
{
    publish(leftMeter_, reading, &CaptureViewModel::leftMeterChanged);
}

void CaptureViewModel::setRightMeter(const MeterReading& reading)
{
    publish(rightMeter_, reading, &CaptureViewModel::rightMeterChanged);
}

void CaptureViewModel::setError(std::optional<QString> error)
{
    publish(error_, std::move(error), &CaptureViewModel::errorChanged);
}

void CaptureViewModel::setNotice(std::optional<QString> notice)
{
    publish(notice_, std::move(notice), &CaptureViewModel::noticeChanged);
}

void CaptureViewModel::setShowsNewProject(bool shows)
{
    if (showsNewProject_ == shows)
        return;
    showsNewProject_ = shows;
    emit showsNewProjectChanged(shows);
}

void CaptureViewModel::setShowsMetadataEditor(bool shows)
{
    publish(showsMetadataEditor_, shows, &CaptureViewModel::showsMetadataEditorChanged);
}

void CaptureViewModel::setDraft(CaptureProject draft)
{
    publish(draft_, std::move(draft), &CaptureViewModel::draftChanged);
}

void CaptureViewModel::setDraftArtwork(std::optional<QByteArray> artwork)
{
    publish(draftArtwork_, std::move(artwork), &CaptureViewModel::draftArtworkChanged);
}

void CaptureViewModel::setLibraryPath(QString path)
{
    publish(libraryPath_, std::move(path), &CaptureViewModel::libraryPathChanged);
}

// ---- derived state ----

bool CaptureViewModel::isBusy() const
{
    return isRecording_ || isFinalizing_ || exporter_->isExporting() || sideMasterChanges_->isBusy();
}

bool CaptureViewModel::acceptsDirectEdits() const
{
    return !isBusy() && !projectSheetShown() && !sideMasterChanges_->showsRecordingVersions();
}

bool CaptureViewModel::projectSheetShown() const
{
    return showsMetadataEditor_ || showsNewProject_;
}

bool CaptureViewModel::isPolling() const
{
    return pollTimer_ && pollTimer_->isActive();
}

void CaptureViewModel::updateMonitorInputLock()
{
    if (MonitorViewModel* monitor = monitor_.data())
        monitor->setInputSelectionLocked(isRecording_ || isFinalizing_);
}

std::optional<CaptureSide> CaptureViewModel::selectedSide() const
{
    if (!document_ || !selectedSideID_)
        return std::nullopt;
    for (const CaptureSide& side : document_->project.sides)
        if (side.id == *selectedSideID_)
            return side;
    return std::nullopt;
}

bool CaptureViewModel::canRecordSelectedSide() const
{
    const auto side = selectedSide();
    return side && !side->master && !isBusy();
}

bool CaptureViewModel::canBeginProject() const
{
    return !isBusy() && !releaseLookup_->isFetching();
}

std::optional<QString> CaptureViewModel::beginProjectBlocker() const
{
    if (releaseLookup_->isFetching())
        return QString::fromUtf8(kWaitForDiscogsLookupMessage);
    return std::nullopt;
}

void CaptureViewModel::updateCanBeginProject()
{
    const bool can = canBeginProject();
    if (can == canBeginProject_)
        return;
    canBeginProject_ = can;
    emit canBeginProjectChanged(can);
}

// ---- selection ----

void CaptureViewModel::selectedSideDidChange()
{
    player_->stop();
    waveformEditor_->closeSide();

    if (isRecording_)
        return;
    const auto side = selectedSide();
    if (!side || !side->master || side->master->frameCount < 1)
        return;
    const CaptureMaster& master = *side->master;
    try {
        prepareReviewPlayer(*side, master);
    } catch (const std::exception& failure) {
        setError(QString::fromUtf8(failure.what()));
    }
    waveformEditor_->openSide(*document_, master);
}

void CaptureViewModel::selectSide(const std::optional<QUuid>& id)
{
    if (selectedSideID_ == id)
        selectedSideDidChange();
    else
        setSelectedSideID(id);
}

void CaptureViewModel::prepareReviewPlayer(const CaptureSide& side, const CaptureMaster& master)
{
    player_->load(document_->resolve(master.path));
    player_->seek(side.trimStartFrame.value_or(0));
    waveformEditor_->followPlayer();
}

// ---- projects and storage ----

const SideMasterFileOperations& CaptureViewModel::sideMasterFiles() const
{
    return services_.files ? *services_.files : SideMasterFileOperations::system();
}

BackgroundTasks& CaptureViewModel::fileTasks()
{
    if (!fileTasks_)
        fileTasks_ = std::make_unique<BackgroundTasks>("com.marlowick.quorvel.side-master-files");
    return *fileTasks_;
}

void CaptureViewModel::refreshLibraryPath()
{
    setLibraryPath(storage_.library().value_or(QString::fromUtf8(kChooseProjectStorageCaption)));
}

void CaptureViewModel::openCreatedProject(CaptureDocument document)
{
    showProject(std::move(document));
    refreshLibraryPath();
    setShowsNewProject(false);
}

void CaptureViewModel::beginNewProject()
{
    // The metadata editor works on `draft` too: a new draft would take the user's unsaved edits;
    // so does a Discogs request, whose answer is for the draft in the sheet.
    if (!canBeginProject() || showsMetadataEditor_)
        return;
    setDraft(CaptureProject::newDraft());
    setDraftArtwork(std::nullopt);
    releaseLookup_->startOver();
    setError(std::nullopt);
    setShowsNewProject(true);
}

void CaptureViewModel::openProject()
{
    if (!canBeginProject())
        return;
    std::optional<CaptureDocument> opened;
    // A crash may have left a take open-ended or a version clean-up half done: put the folder right
    // before anything reads it.
    try {
        opened = storage_.openProject();
        // The panel ran the event loop: a file operation started meanwhile would put its own
        // project back when it ends, and the recovery must not touch the files it works on.
        // The project open here already was put right, and its drawings may be writing their
        // caches in it now.
        if (opened && !isBusy() && !isOpenHere(*opened))
            if (!recoverOnFileWorker(fileTasks(), *opened, sideMasterFiles()))
                opened.reset();
    } catch (const std::exception& failure) {
        setProjectStepError(QString::fromUtf8(failure.what()));
        return;
    }
    if (!opened || !canBeginProject())
        return;
    artwork_->forget();
    const QString readOnly = opened->writer ? opened->writer->readOnlyNotice() : QString();
    showProject(std::move(*opened));
    // The same project again publishes nothing: its cover is read afresh all the same.
    artwork_->decodeCover();
    // The window says so while nothing has replaced the notice; every refused change says it again.
    setNotice(QString::fromUtf8(kProjectOpenedNotice) + (readOnly.isEmpty() ? QString() : QLatin1Char(' ') + readOnly));
}

void CaptureViewModel::showProject(CaptureDocument document)
{
    clearProjectStepError();
    setDocument(std::move(document));
    const auto& sides = document_->project.sides;
    // The same id in another document is still another side.
    selectSide(sides.empty() ? std::nullopt : std::optional<QUuid>(sides.front().id));
}

void CaptureViewModel::setProjectStepError(const QString& error)
{
    setError(error);
    projectStepError_ = error;
}

void CaptureViewModel::clearProjectStepError()
{
    if (projectStepError_ && error_ == projectStepError_)
        setError(std::nullopt);
    projectStepError_.reset();
}

void CaptureViewModel::chooseLibrary()
{
    if (!publishingError([this] { storage_.chooseLibrary(); }))
        return;
    refreshLibraryPath();
    // The folder a refused creation asked for is there now.
    if (storage_.library() && error_ == QString::fromUtf8(CaptureStorage::kNoLibrary)
        && projectStepError_ == error_)
        clearProjectStepError();
}

// ---- poll ----

void CaptureViewModel::pollRecorder()
{
    if (isRecording_ && !isFinalizing_) {
        recorder_ring* ring = recorder_ ? recorder_->ring() : nullptr;
        const CaptureMaster* master = recorder_ && recorder_->master() ? &*recorder_->master() : nullptr;
        double seconds = 0;
        if (ring && master && master->sampleRate > 0)
            seconds = double(recorder_ring_written_frames(ring)) / master->sampleRate;
        setElapsed(seconds);

        const MonitorTimePoint now = time_->now();
        const float left = ring ? recorder_ring_take_peak(ring, 0) : 0.0f;
        const float right = ring ? recorder_ring_take_peak(ring, 1) : 0.0f;
        setLeftMeter(nextCaptureMeterReading(leftMeter_, left, now, peakHold_[0]));
        setRightMeter(nextCaptureMeterReading(rightMeter_, right, now, peakHold_[1]));

        if (elapsed_ != lastElapsed_) {
            lastElapsed_ = elapsed_;
            lastProgress_ = now;
        }
        if (const auto interruption = recorder_ ? recorder_->interruptionMessage() : std::nullopt)
            stopRecording(interruption);
        else if (now - lastProgress_ > kStallLimit)
            stopRecording(QString::fromUtf8(kStalledTakeMessage));
    }
    waveformEditor_->followPlayer();
}

// ---- shutdown ----

void CaptureViewModel::shutdown()
{
    pollTimer_->stop();
    waveformEditor_->cancelCurrentTask();
    exporter_->cancel();
    player_->halt();
    if (recorder_) {
        if (auto master = recorder_->stopSynchronously())
            finalizeTake(std::move(*master));
    }
    storage_.stopAccessing();
    isShutDown_ = true;
    emit didShutDown();
}

} // namespace quorvel
