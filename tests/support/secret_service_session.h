#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

#include <memory>

namespace quorvel::test {

// A private D-Bus session bus with a Secret Service (gnome-keyring-daemon, its login keyring
// created and unlocked) for this test process. The daemons get temporary HOME, XDG_* and runtime
// folders, and the bus activates nothing by itself. Started on first use; this process's
// DBUS_SESSION_BUS_ADDRESS then points at it. The client libraries keep their bus connection for
// the life of the process, so it stays up until the application object is destroyed (after
// QtKeychain's own thread has stopped) and dies with the process in any case.
class SecretServiceSession {
public:
    // The running session, or null with `failure` set when it could not be started.
    static SecretServiceSession* shared(QString* failure);

    QString busAddress() const;
    // The daemons' home folder: the keyring files are below it.
    QString homeDirectory() const;

    struct State;

private:
    explicit SecretServiceSession(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// An environment with no Secret Service to be found: the session bus address names a socket
// that does not exist, and HOME, XDG_* and XDG_RUNTIME_DIR point into `root`.
QProcessEnvironment environmentWithoutSecretService(const QString& root);

// A private D-Bus session bus with nothing on it and nothing it could start (no Secret Service),
// its files below `root`, running until this object goes. For a child process of this program.
class BareSessionBus {
public:
    explicit BareSessionBus(const QString& root);
    ~BareSessionBus();

    // Why the bus did not start; empty while it runs.
    const QString& failure() const { return failure_; }
    // HOME, XDG_* and XDG_RUNTIME_DIR in `root`, the session bus address naming this bus.
    QProcessEnvironment environment() const;

private:
    struct State;
    std::unique_ptr<State> state_;
    QString failure_;
};

// Every file below `root` whose bytes contain `needle` (relative paths).
QStringList filesContaining(const QString& root, const QByteArray& needle);

// Runs the current test again in a fresh process of this program with `environment`; in that
// process `inChildProcess()` is true. Fails the calling test, with the child's output, when the
// child fails.
void rerunCurrentTestInChildProcess(QProcessEnvironment environment);
bool inChildProcess();

} // namespace quorvel::test
