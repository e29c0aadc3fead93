/*
 * Keeps the CD window's state on the main thread: busy flag, watcher switch, cancellation tokens
 * and the callbacks waiting to quit. The setters emit only on a real change, after storing the new
 * value. Quitting cancels what runs and waits for finishJob to clear the busy flag, which then
 * schedules the callbacks.
 */
#include "cd/import/cd_import_model.h"

#include <QTimer>

namespace quorvel {

CDImportOperations CDImportOperations::standard()
{
    // The drive table download, the ejector and the job runner plug in here as they land; until
    // then a job or lookup that somehow starts ends at once as unavailable.
    CDImportOperations operations;
    // Stubs rather than empty functions, since calling an empty std::function throws
    // bad_function_call.
    operations.lookupDriveTable = [](const CancellationToken& token) { token.throwIfCancelled(); };
    operations.ejectDisc = [](const OpticalMedia&) {};
    operations.performJob = [](const CancellationToken& token) { token.throwIfCancelled(); };
    return operations;
}

CDImportModel::CDImportModel(CDImportPreferences preferences, CDImportOperations operations, QObject* parent)
    : QObject(parent), preferences_(std::move(preferences)), operations_(std::move(operations))
{
}

CDImportModel::~CDImportModel() = default;

void CDImportModel::windowShown()
{
    windowVisible_ = true;
    if (!isPreparingToQuit_)
        setWatching(true);
}

void CDImportModel::windowHidden()
{
    windowVisible_ = false;
    // While a job runs the watcher stays on; finishJob switches it off later if the window is
    // still hidden.
    if (!busy_)
        setWatching(false);
}

void CDImportModel::beginJob(CancellationToken worker)
{
    worker_ = std::move(worker);
    cancelling_ = false;
    setBusy(true);
}

void CDImportModel::finishJob()
{
    worker_.reset();
    cancelling_ = false;
    isEjecting_ = false;
    if (!windowVisible_)
        setWatching(false);
    // Comes last because directly connected listeners run inside the signal and should see the
    // job's state already cleared.
    setBusy(false);
}

void CDImportModel::beginDriveLookup(CancellationToken lookup)
{
    // Cancels an earlier lookup first, so at most one token is held.
    invalidateDriveLookup();
    driveLookup_ = std::move(lookup);
}

void CDImportModel::cancelOperation()
{
    if (!busy_ || isEjecting_ || !worker_)
        return;
    // The job stays busy after this; only finishJob ends it.
    cancelling_ = true;
    worker_->cancel();
    setStatus(kCancellingStatus);
}

void CDImportModel::invalidateDriveLookup()
{
    if (driveLookup_)
        driveLookup_->cancel();
    driveLookup_.reset();
}

void CDImportModel::prepareForQuit(std::function<void()> done)
{
    isPreparingToQuit_ = true;
    setWatching(false);
    invalidateDriveLookup();
    cancelOperation();
    quitWaiters_.push_back(std::move(done));
    // When busy, the setBusy call that ends the job schedules this instead.
    if (!busy_)
        QTimer::singleShot(0, this, [this] { completeQuitPreparation(); });
}

void CDImportModel::completeQuitPreparation()
{
    // A job may have begun between scheduling and this call; the callbacks then stay queued for
    // its end.
    if (busy_)
        return;
    std::vector<std::function<void()>> waiters;
    // Swapping first lets a callback call prepareForQuit again without altering the list being
    // walked, and leaves nothing for a second timer to repeat.
    waiters.swap(quitWaiters_);
    for (auto& waiter : waiters)
        waiter();
}

void CDImportModel::setStatus(const QString& status)
{
    if (status_ == status)
        return;
    status_ = status;
    emit statusChanged(status_);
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

} // namespace quorvel
