#pragma once

// The application's window policies and its quit path.
//
// Every quit request — the Quit command, closing the last visible window, the end of the desktop
// session — asks the CD import's quit guard first. When the guard lets the application go, the
// termination handler runs (shutting the models down) and the event loop ends. Closing the last
// window while a CD operation runs is the one exception: the CD window promises the operation
// continues when the window closes, so the window closes and the quit follows once it has ended.

#include "cd/workflow/cd_import_lifecycle.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <Qt>

#include <functional>
#include <vector>

class QSessionManager;
class QWidget;

namespace quorvel {

class AppDelegate final : public QObject {
    Q_OBJECT
public:
    // Ends the event loop; QCoreApplication::exit(0) by default.
    using QuitApplication = std::function<void()>;

    static inline const QString kMonitorTitle = QStringLiteral("Marlowick Quorvel");
    static inline const QString kCaptureTitle = QStringLiteral("Album Capture");

    explicit AppDelegate(CDImportQuitGuard::Alert alert = {}, QuitApplication quit = {}, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Runs once when the application terminates; empty at first.
    std::function<void()> onTerminate;

    // Watches a top-level window: applies the window policy now and whenever it is shown, and turns
    // the close of the last visible watched window into a quit request.
    void watchWindow(QWidget* window);

    // By title: the monitor window cannot be maximised, the album capture window can; any other
    // window keeps its buttons. Flags are written only when they change.
    static void applyWindowPolicy(QWidget* window);
    // The window flags the policy wants for a window with `title` and the current `flags`.
    static Qt::WindowFlags windowPolicyFlags(const QString& title, Qt::WindowFlags flags);

    // The guard's answer to a quit request, without acting on it.
    TerminateReply applicationShouldTerminate();
    // Asks the guard and acts: terminates now, does nothing, or terminates once the guard replies.
    TerminateReply requestQuit();
    // The guard's deferred reply: the application may terminate.
    void replyToApplicationShouldTerminate();
    // Runs the termination handler (once) and ends the event loop.
    void terminate();
    // Runs the termination handler once; also reached when the event loop ends some other way.
    void applicationWillTerminate();
    // The last window closed during a CD operation: the application quits when it has ended.
    bool isQuitWaitingForCDOperation() const { return static_cast<bool>(quitAfterCDOperation_); }

    // The end of the desktop session: asks the guard when the session allows it, and cancels the
    // logout when the application must stay or is still winding a CD operation down.
    void commitData(QSessionManager& manager);

    const CDImportQuitGuard& quitGuard() const { return guard_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool isLastVisibleWindow(QWidget* window) const;
    // Quits once the CD model is idle again, unless a window has been shown meanwhile.
    void quitAfterCDOperation(CDImportModel& model);

    CDImportQuitGuard guard_;
    QuitApplication quit_;
    std::vector<QPointer<QWidget>> windows_;
    QMetaObject::Connection quitAfterCDOperation_;
    bool terminated_ = false;
};

} // namespace quorvel
