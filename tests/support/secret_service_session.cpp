/*
 * Gives tests a private D-Bus session bus, with or without a Secret Service, and a way to run a
 * test again in a child process. startBus serves both SecretServiceSession and BareSessionBus: it
 * makes the folders, writes the configuration and hands back the address dbus-daemon prints. The
 * session then starts gnome-keyring-daemon at that address, probes it until the default collection
 * is unlocked, and last points this process's DBUS_SESSION_BUS_ADDRESS at the bus. Failures travel
 * as texts, an empty one meaning success. The session is process-wide behind one mutex, while a
 * bare bus belongs to its creator.
 */
#include "support/secret_service_session.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <mutex>
#include <sys/prctl.h>

namespace quorvel::test {

namespace {

constexpr auto kChildMarker = "QUORVEL_TEST_CHILD_PROCESS";
constexpr auto kSecretsName = "org.freedesktop.secrets";
constexpr auto kKeyringPassword = "quorvel-test-keyring";

// Children die with this process even when it never gets to clean up.
void dieWithParent(QProcess& process)
{
    // The modifier runs in the forked child before the program is executed, so it must be set
    // before start(). Linux ties this signal to the thread that forked, so that thread has to
    // outlive the process.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

// A path as a value of a D-Bus address: every byte but the few an address leaves bare as %XX, so
// a temporary folder named after an application with a space in its name still makes a bus.
QByteArray addressValue(const QString& path)
{
    // '~' is forced into encoding because Qt would leave it bare, while '/', '.', '*' and '\' are
    // kept. "/tmp/My App/run/bus" becomes "/tmp/My%20App/run/bus".
    return path.toUtf8().toPercentEncoding("/.*\\", "~");
}

// The percent-encoding of the socket path also keeps '&' and '<' out of the XML. The policy lets a
// connection own any name, which a daemon needs to claim its service name here.
QByteArray busConfiguration(const QString& socketPath)
{
    // No service directories: nothing is activated behind the test's back.
    return QByteArrayLiteral(
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <type>session</type>\n"
               "  <listen>unix:path=")
        + addressValue(socketPath)
        + QByteArrayLiteral("</listen>\n"
                            "  <auth>EXTERNAL</auth>\n"
                            "  <policy context=\"default\">\n"
                            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                            "    <allow eavesdrop=\"true\"/>\n"
                            "    <allow own=\"*\"/>\n"
                            "  </policy>\n"
                            "</busconfig>\n");
}

// Starts from the system environment so that PATH and the like still work, then moves the home and
// XDG folders below `root`. DBUS_SESSION_BUS_ADDRESS stays as inherited, so whoever hands this to
// a bus client has to set it.
QProcessEnvironment daemonEnvironment(const QString& root)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/home/.local/share"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/home/.config"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/home/.cache"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/run"));
    // Without a display no daemon can put a prompt on the user's screen, and without the control
    // variable the keyring daemon doesn't turn to one already running for the user.
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("GNOME_KEYRING_CONTROL"));
    return environment;
}

// The folders are those daemonEnvironment names, so change both together. Folders that already
// exist are fine.
bool makeFolders(const QString& root)
{
    for (const char* folder : {"/home/.local/share", "/home/.config", "/home/.cache", "/run"}) {
        if (!QDir().mkpath(root + QLatin1String(folder)))
            return false;
    }
    // XDG_RUNTIME_DIR has to be accessible to its owner alone (mode 0700).
    return QFile::setPermissions(root + QStringLiteral("/run"),
                                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Starts a private session bus below `root` (its folders made there) for daemons of
// `environment`; sets `address`, or returns why it could not.
QString startBus(QProcess& bus, const QString& root, const QProcessEnvironment& environment, QString& address)
{
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
        return QStringLiteral("dbus-daemon is missing; run scripts/install-deps.sh");
    if (!makeFolders(root))
        return QStringLiteral("could not create the session bus's folders");
    const QString socket = root + QStringLiteral("/run/bus");
    const QString configPath = root + QStringLiteral("/bus.conf");
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly) || config.write(busConfiguration(socket)) < 0)
        return QStringLiteral("could not write the bus configuration");
    // Closing flushes the configuration to disk before dbus-daemon reads it.
    config.close();

    bus.setProcessEnvironment(environment);
    dieWithParent(bus);
    // --nofork keeps the daemon our direct child, so that terminate() and the parent-death signal
    // reach it.
    bus.start(QStringLiteral("dbus-daemon"),
              {QStringLiteral("--config-file=") + configPath, QStringLiteral("--nofork"),
               QStringLiteral("--print-address=1")});
    // The daemon prints its address once it is listening, so the first output both shows that it
    // is up and carries the address.
    if (!bus.waitForStarted(5000) || !bus.waitForReadyRead(5000))
        return QStringLiteral("dbus-daemon did not start: ") + QString::fromUtf8(bus.readAllStandardError());
    address = QString::fromUtf8(bus.readLine()).trimmed();
    return {};
}

// True once the service answers on the bus and its default collection is unlocked.
bool serviceReady(const QString& address)
{
    // A connection name of its own keeps the probe apart from the process's shared session bus
    // connection, which would otherwise be fixed to whatever address is set now.
    const QString name = QStringLiteral("quorvel-secret-service-probe");
    bool ready = false;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(address, name);
        // Asking for the owner first avoids a method call to a name nobody has taken yet.
        if (bus.isConnected() && bus.interface()->isServiceRegistered(QLatin1String(kSecretsName))) {
            QDBusMessage get = QDBusMessage::createMethodCall(
                QLatin1String(kSecretsName), QStringLiteral("/org/freedesktop/secrets/aliases/default"),
                QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
            get << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
            const QDBusMessage reply = bus.call(get, QDBus::Block, 2000);
            // An error or a timeout counts as not ready, and so does Locked = true; a reply with
            // Locked = false makes this true.
            ready = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                && !reply.arguments().first().value<QDBusVariant>().variant().toBool();
        }
    }
    // Done after the block, when the local QDBusConnection is gone, so that the connection really
    // closes and the next probe opens a new one.
    QDBusConnection::disconnectFromBus(name);
    return ready;
}

} // namespace

// Held by both the session handle and sessionState, so the exit routine can stop the daemons while
// the handle still exists.
struct SecretServiceSession::State {
    QTemporaryDir root;
    QString address;
    std::unique_ptr<QProcess> bus;
    std::unique_ptr<QProcess> keyring;

    QString start();
    void stop();
};

// Returns an empty text once the service is usable, otherwise the reason. A failure can leave the
// bus or the keyring daemon running, so the caller has to call stop() then.
QString SecretServiceSession::State::start()
{
    if (!root.isValid())
        return QStringLiteral("no temporary folder for the secret service");
    if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty())
        return QStringLiteral("gnome-keyring-daemon is missing; run scripts/install-deps.sh");
    const QProcessEnvironment environment = daemonEnvironment(root.path());
    bus = std::make_unique<QProcess>();
    if (const QString failure = startBus(*bus, root.path(), environment, address); !failure.isEmpty())
        return failure;

    // The address is known only after startBus, so the keyring daemon gets its own copy of the
    // environment with it.
    QProcessEnvironment keyringEnvironment = environment;
    keyringEnvironment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    keyring = std::make_unique<QProcess>();
    keyring->setProcessEnvironment(keyringEnvironment);
    dieWithParent(*keyring);
    // --unlock reads the login keyring's password from standard input and creates the keyring
    // when there is none; in the foreground the daemon stays our child.
    keyring->start(QStringLiteral("gnome-keyring-daemon"),
                   {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                    QStringLiteral("--components=secrets")});
    if (!keyring->waitForStarted(5000))
        return QStringLiteral("gnome-keyring-daemon did not start");
    keyring->write(kKeyringPassword);
    keyring->waitForBytesWritten(5000);
    // The end of input tells the daemon that the password is complete.
    keyring->closeWriteChannel();

    // The deadline is checked between probes, and a probe's call may block for up to 2 seconds, so
    // the wait can run somewhat past 15 seconds.
    const QDeadlineTimer deadline(15000);
    while (!serviceReady(address)) {
        if (deadline.hasExpired() || keyring->state() != QProcess::Running) {
            // Gives QProcess a moment to collect the daemon's error output for the message below.
            keyring->waitForFinished(100);
            return QStringLiteral("the secret service did not come up: ")
                + QString::fromUtf8(keyring->readAllStandardError());
        }
        QThread::msleep(50);
    }
    // Set last, so a failed start leaves this process's environment as it was. Client libraries
    // must not open the session bus before this, since they keep their first connection.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    return {};
}

// Also handles a start that stopped halfway: processes that were never created or have ended are
// skipped. The keyring goes before the bus so that it can shut down while still connected.
void SecretServiceSession::State::stop()
{
    for (auto* process : {keyring.get(), bus.get()}) {
        if (process && process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(5000)) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }
    keyring.reset();
    bus.reset();
    // Removed after both processes have ended, as they keep files and the socket in it.
    root.remove();
}

namespace {

// Guards sessionState, sessionFailure and the static pointer in shared().
std::mutex sessionMutex;
std::shared_ptr<SecretServiceSession::State> sessionState;
QString sessionFailure;

// Takes no arguments because qAddPostRoutine accepts a plain function, hence the state at
// namespace scope.
void stopSession()
{
    std::lock_guard lock(sessionMutex);
    if (sessionState)
        sessionState->stop();
}

} // namespace

// The first call starts the daemons with the mutex held, so concurrent callers wait for the
// result. Later calls return the same handle, which is never deleted. A failure is remembered too:
// further calls return null with the same text instead of trying again.
SecretServiceSession* SecretServiceSession::shared(QString* failure)
{
    static SecretServiceSession* session = nullptr;
    std::lock_guard lock(sessionMutex);
    if (!session && sessionFailure.isEmpty()) {
        auto state = std::make_shared<State>();
        sessionFailure = state->start();
        if (sessionFailure.isEmpty()) {
            sessionState = state;
            session = new SecretServiceSession(state);
            // Post routines run in reverse order: QtKeychain's thread, started after this
            // point, stops before the bus goes away, so its bus connection never sees it close.
            qAddPostRoutine(stopSession);
        } else {
            // Ends whatever the failed start had already launched and removes its folder.
            state->stop();
        }
    }
    if (failure)
        *failure = sessionFailure;
    return session;
}

QString SecretServiceSession::busAddress() const
{
    return state_->address;
}

// The same folder daemonEnvironment sets as HOME.
QString SecretServiceSession::homeDirectory() const
{
    return state_->root.path() + QStringLiteral("/home");
}

QProcessEnvironment environmentWithoutSecretService(const QString& root)
{
    makeFolders(root);
    QProcessEnvironment environment = daemonEnvironment(root);
    // An address is set rather than removed, since with none D-Bus libraries may look for a bus
    // elsewhere. startBus listens on /run/bus, so /run/no-bus stays absent even if `root` also
    // holds a bus.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=") + QString::fromUtf8(addressValue(root + QStringLiteral("/run/no-bus"))));
    return environment;
}

struct BareSessionBus::State {
    QProcess bus;
    QString address;
    QString root;
};

// Doesn't throw when the bus can't start: the reason goes to failure_, which callers check before
// using environment().
BareSessionBus::BareSessionBus(const QString& root) : state_(std::make_unique<State>())
{
    state_->root = root;
    failure_ = startBus(state_->bus, root, daemonEnvironment(root), state_->address);
}

// Ends the bus but leaves `root` in place, as the caller owns that folder.
BareSessionBus::~BareSessionBus()
{
    if (state_->bus.state() != QProcess::NotRunning) {
        state_->bus.terminate();
        if (!state_->bus.waitForFinished(5000)) {
            state_->bus.kill();
            state_->bus.waitForFinished(5000);
        }
    }
}

QProcessEnvironment BareSessionBus::environment() const
{
    QProcessEnvironment environment = daemonEnvironment(state_->root);
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), state_->address);
    return environment;
}

// Hidden entries are included because the keyring's data lies below .local, which the search would
// otherwise not enter. An empty needle matches any file that can be read.
QStringList filesContaining(const QString& root, const QByteArray& needle)
{
    QStringList found;
    QDirIterator files(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle))
            found.append(QDir(root).relativeFilePath(path));
    }
    return found;
}

bool inChildProcess()
{
    // The variable's presence decides; its value is not looked at.
    return qEnvironmentVariableIsSet(kChildMarker);
}

// The ASSERT macros return from this function alone, so the calling test goes on afterwards and
// should return by itself.
void rerunCurrentTestInChildProcess(QProcessEnvironment environment)
{
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    ASSERT_NE(test, nullptr);
    // Without the marker the child would take the parent's branch and start yet another child.
    environment.insert(QLatin1String(kChildMarker), QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    dieWithParent(child);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=%1.%2")
                     .arg(QString::fromUtf8(test->test_suite_name()), QString::fromUtf8(test->name()))});
    ASSERT_TRUE(child.waitForStarted(10000));
    // After a timeout the output so far is still reported, and QProcess's destructor kills the
    // child.
    const bool finished = child.waitForFinished(120000);
    const QByteArray output = child.readAll();
    ASSERT_TRUE(finished) << output.toStdString();
    // A crashed child has no meaningful exit code, so the way it ended is checked separately.
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
}

} // namespace quorvel::test
