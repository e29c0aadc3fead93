// Quitting: the guard the application asks while a CD operation runs, and the model winding down
// for it.

#include "cd/workflow/cd_import_lifecycle.h"

#include "cd/workflow/cd_import_model.h"

#include <QPointer>
#include <QTimer>

namespace quorvel {

namespace {

// A function-local static is built on first use, and the QPointer turns null by itself when the
// model is destroyed.
QPointer<CDImportModel>& guardModel()
{
    static QPointer<CDImportModel> model;
    return model;
}

} // namespace

void registerQuitGuardModel(CDImportModel* model)
{
    guardModel() = model;
}

CDImportModel* quitGuardModel()
{
    return guardModel().data();
}

CDQuitAlert CDQuitAlert::standard()
{
    return {QStringLiteral("A CD operation is still running"),
            QStringLiteral("Keep Quorvel open to finish, or cancel the CD operation before quitting. "
                           "Any unfinished CD export will be discarded."),
            QStringLiteral("Keep Quorvel Open"), QStringLiteral("Cancel CD Operation and Quit")};
}

CDImportQuitGuard::CDImportQuitGuard(Alert alert, Reply replyMayTerminate)
    : alert_(std::move(alert)), reply_(std::move(replyMayTerminate))
{
}

TerminateReply CDImportQuitGuard::confirmQuitDuringCDImport()
{
    // Held weakly because the modal alert below can outlast the model.
    QPointer<CDImportModel> model = quitGuardModel();
    if (!model || !model->busy())
        return TerminateReply::terminateNow;
    // A second quit request while the first is waiting shows no second alert and registers no
    // second waiter.
    if (quitReplyPending_)
        return TerminateReply::terminateLater;
    if (alert_(CDQuitAlert::standard()) != CDQuitAlertAnswer::cancelOperationAndQuit)
        return TerminateReply::terminateCancel;
    // The model may have finished while the alert was up; preparing still goes through the same path.
    if (!model)
        return TerminateReply::terminateNow;

    quitReplyPending_ = true;
    // The callback captures `this`, so the guard has to stay alive until the model replies.
    model->prepareForQuit([this] {
        quitReplyPending_ = false;
        if (reply_)
            reply_();
    });
    return TerminateReply::terminateLater;
}

void CDImportModel::prepareForQuit(std::function<void()> done)
{
    // Set before the cancel so that a job ending from now on neither ejects its disc nor starts
    // preparing another.
    isPreparingToQuit_ = true;
    stopWatcher();
    invalidateDriveLookup();
    cancelOperation();
    quitWaiters_.push_back(std::move(done));
    // While busy, setBusy(false) schedules the completion instead.
    if (!busy_)
        QTimer::singleShot(0, this, [this] { completeQuitPreparation(); });
}

void CDImportModel::completeQuitPreparation()
{
    // A job may have begun since the timer was set; its end schedules another attempt.
    if (busy_)
        return;
    std::vector<std::function<void()>> waiters;
    // Swapping first lets a waiter register a new one without disturbing the loop, and each runs
    // only once.
    waiters.swap(quitWaiters_);
    for (auto& waiter : waiters)
        waiter();
}

} // namespace quorvel
