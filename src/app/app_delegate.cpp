/*
 * Decides when the application may quit and which title-bar buttons its windows get. Closing the
 * last visible watched window, the end of the session and requestQuit all ask the quit guard,
 * which may answer at once or call back later. Either way terminate() runs the termination handler
 * first and the quit callback second. The terminated_ flag is shared by all these paths, so the
 * handler runs once and later events pass through untouched. Windows take part only after
 * watchWindow.
 */
#include "app/app_delegate.h"

#include "cd/ui/cd_quit_alert.h"
#include "cd/workflow/cd_import_model.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QSessionManager>
#include <QTimer>
#include <QWidget>

namespace quorvel {

AppDelegate::AppDelegate(CDImportQuitGuard::Alert alert, QuitApplication quit, QObject* parent)
    : QObject(parent),
      guard_(alert ? std::move(alert) : cdQuitMessageBoxAlert(),
             [this] { replyToApplicationShouldTerminate(); }),
      quit_(quit ? std::move(quit) : QuitApplication([] { QCoreApplication::exit(0); }))
{
    // Also catches an exit that didn't come through terminate(); after one that did, terminated_
    // makes this call return at once.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &AppDelegate::applicationWillTerminate);
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::watchWindow(QWidget* window)
{
    if (!window)
        return;
    // Held weakly, so a window deleted elsewhere reads as null in the loops below.
    windows_.emplace_back(window);
    window->installEventFilter(this);
    applyWindowPolicy(window);
}

// Chooses by exact title: the capture window gets every button, the monitor window loses maximize
// and full screen, and other windows keep their flags.
Qt::WindowFlags AppDelegate::windowPolicyFlags(const QString& title, Qt::WindowFlags flags)
{
    constexpr Qt::WindowFlags buttons = Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                        Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;
    constexpr Qt::WindowFlags zoom = Qt::WindowMaximizeButtonHint | Qt::WindowFullscreenButtonHint;
    if (title == kCaptureTitle)
        return (flags | Qt::CustomizeWindowHint | buttons | zoom);
    if (title == kMonitorTitle)
        return ((flags | Qt::CustomizeWindowHint | buttons) & ~zoom);
    return flags;
}

void AppDelegate::applyWindowPolicy(QWidget* window)
{
    if (!window || !window->isWindow())
        return;
    const Qt::WindowFlags wanted = windowPolicyFlags(window->windowTitle(), window->windowFlags());
    // Unchanged flags stop here, which spares a visible window from being hidden and shown at each
    // title change.
    if (wanted == window->windowFlags())
        return;
    // Changing the flags of a shown window hides it; show it again where it was.
    const bool wasVisible = window->isVisible();
    window->setWindowFlags(wanted);
    if (wasVisible)
        window->show();
}

TerminateReply AppDelegate::applicationShouldTerminate()
{
    if (terminated_)
        return TerminateReply::terminateNow;
    return guard_.confirmQuitDuringCDImport();
}

TerminateReply AppDelegate::requestQuit()
{
    const TerminateReply reply = applicationShouldTerminate();
    if (reply == TerminateReply::terminateNow)
        terminate();
    return reply;
}

void AppDelegate::replyToApplicationShouldTerminate()
{
    terminate();
}

void AppDelegate::terminate()
{
    applicationWillTerminate();
    quit_();
}

void AppDelegate::applicationWillTerminate()
{
    if (terminated_)
        return;
    // Set before onTerminate is called, so a quit requested from inside the handler can't run it
    // again.
    terminated_ = true;
    for (const QPointer<QWidget>& window : windows_)
        if (window)
            window->removeEventFilter(this);
    if (onTerminate)
        onTerminate();
}

void AppDelegate::commitData(QSessionManager& manager)
{
    // Asking the guard may show an alert, which needs the session manager's permission to
    // interact.
    if (terminated_ || !manager.allowsInteraction())
        return;
    const TerminateReply reply = applicationShouldTerminate();
    // The session then ends the event loop, which runs the termination handler; a deferred quit
    // ends the application itself once the CD operation has wound down.
    if (reply != TerminateReply::terminateNow)
        manager.cancel();
    manager.release();
}

// Passing nullptr excludes no window, so the answer is then whether no watched window is visible
// at all.
bool AppDelegate::isLastVisibleWindow(QWidget* window) const
{
    for (const QPointer<QWidget>& other : windows_)
        if (other && other != window && other->isVisible())
            return false;
    return true;
}

void AppDelegate::quitAfterCDOperation(CDImportModel& model)
{
    // One connection is enough; closing a window again during the same wait adds no second one.
    if (quitAfterCDOperation_)
        return;
    QPointer<CDImportModel> cd(&model);
    quitAfterCDOperation_ = connect(&model, &CDImportModel::busyChanged, this, [this, cd](bool busy) {
        if (busy)
            return;
        // Once the job has wound down completely: its end may start the next step at once.
        QTimer::singleShot(0, this, [this, cd] {
            // Several ends may each have queued this check. The first to get through clears the
            // connection and the others stop here; if the model is busy again, the connection
            // stays for the next end.
            if (!quitAfterCDOperation_ || (cd && cd->busy()))
                return;
            disconnect(quitAfterCDOperation_);
            quitAfterCDOperation_ = {};
            // A window shown meanwhile keeps the application.
            if (!terminated_ && isLastVisibleWindow(nullptr))
                requestQuit();
        });
    });
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event)
{
    auto* window = qobject_cast<QWidget*>(watched);
    if (!window || terminated_)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::WindowTitleChange:
        applyWindowPolicy(window);
        break;
    case QEvent::Close: {
        // Without a dock to bring a window back, closing the last one is a quit request.
        if (!window->isVisible() || !isLastVisibleWindow(window))
            break;
        CDImportModel* cd = quitGuardModel();
        // The window may close while the CD operation carries on, and the quit follows later. If a
        // quit reply is already pending, the request goes to the guard instead.
        if (cd && cd->busy() && !guard_.isQuitReplyPending()) {
            quitAfterCDOperation(*cd);
            break;
        }
        // Refused or deferred: ignoring the event keeps the window open, and returning true stops
        // it from reaching the window.
        if (requestQuit() != TerminateReply::terminateNow) {
            event->ignore();
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace quorvel
