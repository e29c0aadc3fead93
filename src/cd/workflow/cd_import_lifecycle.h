#pragma once

// Quitting while a CD operation runs: the quit guard the application asks before it terminates,
// and the menu command that opens the CD Import window.

#include <QKeySequence>
#include <QString>

#include <functional>


namespace quorvel {

class CDImportModel;

// The process-wide CD import model the guard reads; the application registers it right after
// creating it. Held weakly: a destroyed model reads as none.
void registerQuitGuardModel(CDImportModel* model);
CDImportModel* quitGuardModel();

// The application's answer to a quit request.
enum class TerminateReply {
    terminateNow,
    terminateCancel,
    terminateLater, // the guard replies later through its reply function
};

struct CDQuitAlert {
    QString message;
    QString informativeText;
    QString keepOpenButton;  // first, default
    QString quitButton;

    static CDQuitAlert standard();
};

enum class CDQuitAlertAnswer { keepOpen, cancelOperationAndQuit };

class CDImportQuitGuard {
public:
    // Shows the alert modally and returns the button chosen.
    using Alert = std::function<CDQuitAlertAnswer(const CDQuitAlert&)>;
    // Tells the application that a deferred termination may go ahead.
    using Reply = std::function<void()>;

    CDImportQuitGuard(Alert alert, Reply replyMayTerminate);

    // Decides a quit request on the main thread.
    TerminateReply confirmQuitDuringCDImport();

    bool isQuitReplyPending() const { return quitReplyPending_; }

private:
    Alert alert_;
    Reply reply_;
    bool quitReplyPending_ = false;
};

// The menu command of the CD import: "Import Audio CD…" with Ctrl+Shift+I, always enabled.
struct CDImportCommands {
    static inline const QString kTitle = QStringLiteral("Import Audio CD…");
    static QKeySequence shortcut() { return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_I); }
};

} // namespace quorvel
