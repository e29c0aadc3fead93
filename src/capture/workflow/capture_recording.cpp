// Recording a side: the start of a take from the monitor's input, its stop and its final record.

#include "capture/workflow/capture_view_model.h"

#include "capture/media/capture_review_player.h"
#include "capture/media/native_recorder.h"
#include "capture/media/side_master_files.h"
#include "capture/model/capture_error.h"
#include "capture/model/capture_project_writer.h"
#include "capture/workflow/capture_clock_text.h"
#include "monitoring/monitor_view_model.h"
#include "platform/error_text.h"

#include <QMetaObject>

#include <algorithm>
#include <exception>
#include <filesystem>

namespace quorvel {

namespace {

// The pointer reaches into the given document's own list, so it is good only while that document
// lives and its sides stay in place. Null when no side has the id.
CaptureSide* sideWithID(CaptureDocument& document, const QUuid& id)
{
    for (CaptureSide& side : document.project.sides)
        if (side.id == id)
            return &side;
    return nullptr;
}

// "Masters/Record 1 - Side A - 1F2E3D4C.caf": the UUID part keeps a second take of a side apart.
QString newMasterPath(const CaptureSide& side)
{
    const QString unique = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(8);
    return QStringLiteral("Masters/") + CaptureDocument::sideMasterFileName(side.record, side.label, unique);
}

} // namespace

// Starts a take in steps: this call checks and queues, continueStart settles the permission and
// armTake opens the file. Finalizing stays up across them, so each way out of the start has to
// lower it again. Device and pair are copied, so a later change of the monitor's selection does
// not affect this take.
void CaptureViewModel::startRecording(MonitorViewModel& monitor)
{
    if (!canRecordSelectedSide())
        return;
    const auto device = monitor.selectedDevice();
    const auto pair = monitor.selectedPair();
    if (!device || !pair)
        return;
    monitor_ = &monitor;
    setFinalizing(true);
    QMetaObject::invokeMethod(
        this, [this, device = *device, pair = *pair] { continueStart(device, pair); }, Qt::QueuedConnection);
}

void CaptureViewModel::continueStart(const AudioInputDevice& device, const AudioChannelPair& pair)
{
    // The model may have been shut down while this call waited in the event loop.
    if (isShutDown_) {
        setFinalizing(false);
        return;
    }
    AudioPermission* permission = nullptr;
    if (services_.audio)
        permission = services_.audio->permission.get();
    else if (monitor_)
        permission = monitor_->environment().permission.get();
    // Without a permission object there is nothing to ask, and the take goes ahead as if
    // authorized.
    const MicrophonePermission status = permission ? permission->status() : MicrophonePermission::authorized;
    if (status == MicrophonePermission::authorized) {
        armTake(device, pair);
    } else if (status == MicrophonePermission::notDetermined) {
        // The answer can come much later, so shutdown is tested again before arming.
        permission->requestAccess(resumeBoolContinuation(this, [this, device, pair](bool granted) {
            if (granted && !isShutDown_)
                armTake(device, pair);
            else
                failStart(QString::fromUtf8(kRecordingPermissionMessage));
        }));
    } else {
        failStart(QString::fromUtf8(kRecordingPermissionMessage));
    }
}

// A recorder already made is kept, whichever monitor is passed. Missing hardware throws, which
// armTake turns into the start's error.
void CaptureViewModel::ensureRecorder(MonitorViewModel& monitor)
{
    if (recorder_)
        return;
    const AudioEnvironment& audio = monitor.environment();
    if (!audio.hardware || !audio.audioSystem)
        throw CaptureError("The audio input is unavailable.");
    recorder_ = std::make_unique<NativeRecorder>(*audio.hardware, *audio.audioSystem, services_.writerHook);
}

// Everything that can refuse the take comes before the recorder starts, since from then on a file
// exists. A failure at any step ends in failStart, which publishes the sentence and lowers
// finalizing.
void CaptureViewModel::armTake(const AudioInputDevice& device, const AudioChannelPair& pair)
{
    try {
        // The side selected now, after any wait for the permission.
        const auto side = selectedSide();
        if (!document_ || !side || side->master)
            throw CaptureError(kSelectUnrecordedSideMessage);
        document_->checkWritable();
        player_->halt();
        waveformEditor_->followPlayer();

        const QString relative = newMasterPath(*side);
        const QString file = document_->resolve(relative);
        // The take's file is the first thing it makes in the folder.
        checkProjectClaim(*document_);
        // The monitor may be gone by now; a recorder left from an earlier take is then enough.
        if (MonitorViewModel* monitor = monitor_.data())
            ensureRecorder(*monitor);
        if (!recorder_)
            throw CaptureError("The audio input is unavailable.");
        const CaptureMaster master = recorder_->start(
            device, pair.leftChannel, pair.rightChannel, std::filesystem::path(file.toStdString()), relative);

        // The side gets its master in the published document before the save, so the window knows
        // of the take even if the manifest can't be written.
        CaptureDocument copy = *document_;
        sideWithID(copy, side->id)->master = master;
        setDocument(copy);
        recordingSideID_ = side->id;
        try {
            sideMasterFiles().save(copy);
        } catch (const std::exception&) {
            // The take's file exists: a cause saying nothing was changed would not be true.
            const QString cause = causeInProjectWords(std::current_exception());
            // The recorder is stopped here and now, so that its final record can replace the
            // starting one, marked incomplete. The throw below leaves this handler for the outer
            // catch, and so reaches failStart.
            if (auto stopped = recorder_->stopSynchronously()) {
                stopped->isComplete = false;
                stopped->interruption = QString::fromUtf8(kManifestFailedTakeMessage);
                sideWithID(copy, side->id)->master = *stopped;
                setDocument(copy);
            }
            recordingSideID_.reset();
            throw CaptureError(("Couldn't save the project metadata. The take is retained at " + relative + ". " + cause)
                                   .toStdString());
        }

        resetTakeDisplay();
        setCaptureFormat(master.clientFormat);
        // Recording goes up before finalizing comes down, so there is no moment when neither flag
        // is set.
        setRecording(true);
        setFinalizing(false);
        setNotice(std::nullopt);
    } catch (const std::exception& failure) {
        failStart(errorText(failure));
    }
}

void CaptureViewModel::failStart(const QString& description)
{
    setError(description);
    setFinalizing(false);
}

void CaptureViewModel::resetTakeDisplay()
{
    setElapsed(0);
    lastElapsed_ = 0;
    lastProgress_ = time_->now();
    setLeftMeter(MeterReading::reset());
    setRightMeter(MeterReading::reset());
    // Deadlines in the distant past keep a peak hold of the last take from carrying over.
    peakHold_ = {kDistantPast, kDistantPast};
}

void CaptureViewModel::clearTakeDisplay()
{
    resetTakeDisplay();
    setCaptureFormat(QString());
}

// A second stop is ignored while the first is finalizing. Both ways below end in finishStop, which
// lowers the flags.
void CaptureViewModel::stopRecording(const std::optional<QString>& interruption)
{
    if (!isRecording_ || isFinalizing_)
        return;
    setFinalizing(true);
    if (!recorder_) {
        QMetaObject::invokeMethod(
            this, [this, interruption] { finishStop(std::nullopt, interruption); }, Qt::QueuedConnection);
        return;
    }
    // The recorder's answer may come after the model is gone, so it holds a guarded pointer; the
    // queued call above is dropped with its receiver.
    QPointer<CaptureViewModel> self(this);
    recorder_->stop([self, interruption](std::optional<CaptureMaster> master) {
        if (self)
            self->finishStop(std::move(master), interruption);
    });
}

void CaptureViewModel::finishStop(std::optional<CaptureMaster> master, const std::optional<QString>& interruption)
{
    if (master) {
        // A reason given by the caller replaces one the recorder may have set; without it the
        // recorder's own stands.
        if (interruption) {
            master->isComplete = false;
            master->interruption = interruption;
        }
        finalizeTake(std::move(*master));
    }
    // Finalizing is still up here and covers the change, the reverse of the order at the start.
    // Both flags drop even when no master came back.
    setRecording(false);
    setFinalizing(false);
    if (!isShutDown_)
        selectedSideDidChange();
}

// Stores the final record on the side the take began on, found by recordingSideID_ and not by the
// selection. The document is published before it is saved, so a failed save still leaves the take
// in the window.
void CaptureViewModel::finalizeTake(CaptureMaster master)
{
    if (!document_ || !recordingSideID_)
        return;
    CaptureDocument copy = *document_;
    CaptureSide* side = sideWithID(copy, *recordingSideID_);
    if (!side)
        return;
    side->master = master;
    // Four tracks need three boundaries; a side without tracks gives 0 instead of -1.
    const auto boundaries = std::max<std::int64_t>(std::int64_t(side->tracks.size()) - 1, 0);
    setDocument(copy);
    try {
        copy.save();
    } catch (const std::exception&) {
        // The take is on disk and in the window: say where, not that nothing was changed.
        setError(QStringLiteral("Couldn't save the project metadata. The take is retained at ") + master.path
            + QStringLiteral(". ") + causeInProjectWords(std::current_exception()));
    }
    // An interrupted take ends with its reason as the error and asks for no boundaries.
    if (master.interruption) {
        setError(master.interruption);
    } else if (boundaries == 0) {
        // A side of one track has no boundaries to place.
        setNotice(QString::fromUtf8(kSideMasterSavedNotice));
    } else {
        boundaryNotice_ = QString::fromUtf8(kSideMasterSavedNotice) + QStringLiteral(" Place ")
            + countedText(boundaries, QStringLiteral("internal boundary"), QStringLiteral("internal boundaries"))
            + QStringLiteral(" for the expected tracks.");
        setNotice(boundaryNotice_);
        boundaryNoticeSideID_ = recordingSideID_;
    }
    recordingSideID_.reset();
}

} // namespace quorvel
