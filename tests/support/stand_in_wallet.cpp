/*
 * Answers KDE wallet calls on a given bus without any wallet behind them. The constructor moves a
 * virtual D-Bus object to a thread of its own, connects to the bus, registers the object and then
 * claims the daemon's name. Calls are answered in that thread, so the test's thread may block
 * meanwhile; the two share just the atomic count of `open` calls. The destructor undoes this in
 * reverse, leaving the bus before it stops the thread.
 */
#include "support/stand_in_wallet.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QThread>

#include <atomic>

namespace quorvel::test {

namespace {

const QString kWalletDaemonName = QStringLiteral("org.kde.kwalletd5");
const QString kWalletDaemonPath = QStringLiteral("/modules/kwalletd5");
const QString kWalletInterface = QStringLiteral("org.kde.KWallet");
// Connection names are unique within a process and connectToBus returns an existing one of the
// same name, so have one StandInWallet at a time.
const QString kWalletConnection = QStringLiteral("quorvel-stand-in-wallet");

// The three calls a client makes before it reads or writes anything: which wallet, open it, and
// (after a refusal) whether the wallet is on at all.
class WalletDaemonObject final : public QDBusVirtualObject {
public:
    // Keeps a reference to the counter, which therefore has to outlive this object.
    WalletDaemonObject(bool enabled, std::atomic<int>& opens) : enabled_(enabled), opens_(opens)
    {
    }

    // Keep in step with handleMessage: the input types s, x, s listed for `open` are the signature
    // "sxs" it compares with.
    QString introspect(const QString&) const override
    {
        return QStringLiteral("<interface name=\"org.kde.KWallet\">"
                              "<method name=\"networkWallet\"><arg type=\"s\" direction=\"out\"/></method>"
                              "<method name=\"open\"><arg name=\"wallet\" type=\"s\" direction=\"in\"/>"
                              "<arg name=\"wId\" type=\"x\" direction=\"in\"/>"
                              "<arg name=\"appid\" type=\"s\" direction=\"in\"/>"
                              "<arg type=\"i\" direction=\"out\"/></method>"
                              "<method name=\"isEnabled\"><arg type=\"b\" direction=\"out\"/></method>"
                              "</interface>");
    }

    // Returning false makes QtDBus answer with an error, which is what calls of another name or
    // signature get.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        // D-Bus allows a call to leave out its interface, so an empty one is accepted.
        if (!message.interface().isEmpty() && message.interface() != kWalletInterface)
            return false;
        QVariant answer;
        if (message.member() == QLatin1String("networkWallet") && message.signature().isEmpty()) {
            answer = QStringLiteral("kdewallet");
        } else if (message.member() == QLatin1String("open") && message.signature() == QLatin1String("sxs")) {
            // Counted before the reply is sent, so a client that has its answer is already in
            // opens().
            ++opens_;
            answer = int(-1);
        } else if (message.member() == QLatin1String("isEnabled") && message.signature().isEmpty()) {
            answer = enabled_;
        } else {
            return false;
        }
        return connection.send(message.createReply(answer));
    }

private:
    const bool enabled_;
    std::atomic<int>& opens_;
};

} // namespace

// Members are destroyed in reverse order: the daemon object first, the counter it refers to last.
struct StandInWallet::State {
    std::atomic<int> opens{0};
    QThread thread;
    std::unique_ptr<WalletDaemonObject> daemon; // lives in `thread` until it has stopped
};

StandInWallet::StandInWallet(const QString& busAddress, bool enabled) : state_(std::make_unique<State>())
{
    state_->daemon = std::make_unique<WalletDaemonObject>(enabled, state_->opens);
    state_->thread.setObjectName(QStringLiteral("stand-in-wallet"));
    // Moved before it is registered, so that calls are delivered in the wallet's thread from the
    // first one on.
    state_->daemon->moveToThread(&state_->thread);
    state_->thread.start();

    QDBusConnection bus = QDBusConnection::connectToBus(busAddress, kWalletConnection);
    // The first step that fails sets the text and skips the rest. The name comes last, so a client
    // that sees it finds the object in place.
    if (!bus.isConnected())
        failure_ = QStringLiteral("the stand-in wallet could not reach the bus: ") + bus.lastError().message();
    else if (!bus.registerVirtualObject(kWalletDaemonPath, state_->daemon.get()))
        failure_ = QStringLiteral("the stand-in wallet could not register its object");
    else if (!bus.registerService(kWalletDaemonName))
        failure_ = QStringLiteral("the stand-in wallet could not take its name: ") + bus.lastError().message();
}

StandInWallet::~StandInWallet()
{
    {
        QDBusConnection bus(kWalletConnection);
        if (bus.isConnected()) {
            bus.unregisterService(kWalletDaemonName);
            bus.unregisterObject(kWalletDaemonPath);
        }
    }
    QDBusConnection::disconnectFromBus(kWalletConnection);
    // The thread has to be finished before State is destroyed, since the daemon object lives in it
    // and a running QThread must not be deleted.
    state_->thread.quit();
    state_->thread.wait();
}

int StandInWallet::opens() const
{
    return state_->opens;
}

// Works on a copy, so the caller's environment and this process's own stay unchanged.
QProcessEnvironment onPlasma5(QProcessEnvironment environment)
{
    environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
    environment.insert(QStringLiteral("KDE_SESSION_VERSION"), QStringLiteral("5"));
    return environment;
}

} // namespace quorvel::test
