#include "platform/linux/keychain_secret_store.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QThread>

#include <qt6keychain/keychain.h>

#include <functional>
#include <future>
#include <memory>
#include <mutex>

namespace quorvel {

namespace {

// The one thread every QtKeychain job runs on (see the header).
struct KeychainThread {
    std::mutex mutex;
    QThread* thread = nullptr;
    QObject* context = nullptr; // lives in `thread`
    bool stopped = false;
};

KeychainThread& keychainThread()
{
    static KeychainThread state;
    return state;
}

void stopKeychainThread()
{
    KeychainThread& state = keychainThread();
    QThread* thread = nullptr;
    {
        std::lock_guard lock(state.mutex);
        state.stopped = true;
        thread = std::exchange(state.thread, nullptr);
        state.context = nullptr;
    }
    if (thread) {
        thread->quit();
        thread->wait();
        delete thread;
    }
}

// The thread's context object, started on first use; null without an application object or
// once the application is going away.
QObject* keychainContext()
{
    KeychainThread& state = keychainThread();
    std::lock_guard lock(state.mutex);
    if (state.stopped || !QCoreApplication::instance())
        return nullptr;
    if (!state.thread) {
        state.thread = new QThread;
        state.thread->setObjectName(QStringLiteral("secret-store"));
        state.context = new QObject;
        state.context->moveToThread(state.thread);
        QObject::connect(state.thread, &QThread::finished, state.context, &QObject::deleteLater);
        state.thread->start();
        qAddPostRoutine(stopKeychainThread);
    }
    return state.context;
}

// QtKeychain gives a missing Secret Service no code of its own: libsecret's D-Bus failure arrives
// as OtherError with a text in the user's language. So the session bus is asked instead: when it
// cannot be reached, or nothing on it owns the service or could start it, no store runs at all.
// Where the bus cannot tell, the failure stays a failure.
bool noSecretService()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusConnectionInterface* daemon = bus.isConnected() ? bus.interface() : nullptr;
    if (!daemon)
        return true;
    const QString service = QStringLiteral("org.freedesktop.secrets");
    const QDBusReply<bool> owned = daemon->isServiceRegistered(service);
    if (!owned.isValid() || owned.value())
        return false;
    const QDBusReply<QStringList> startable = daemon->activatableServiceNames();
    return startable.isValid() && !startable.value().contains(service);
}

// KDE's wallet daemon answers every `open` with -1 while the wallet is switched off in the
// desktop's settings, and QtKeychain calls that AccessDenied, as it does a user's refusal. Only the
// daemon can tell the two apart: a wallet that is not enabled is no keyring at all. It is asked
// without being started (it has just answered the job if it runs); no clear "not enabled" keeps
// the refusal.
bool walletSwitchedOff()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.kde.kwalletd5"),
                                                      QStringLiteral("/modules/kwalletd5"),
                                                      QStringLiteral("org.kde.KWallet"), QStringLiteral("isEnabled"));
    ask.setAutoStartService(false);
    const QDBusReply<bool> enabled = bus.call(ask);
    return enabled.isValid() && !enabled.value();
}

SecretStatus statusOf(const QKeychain::Job& job)
{
    const QKeychain::Error error = job.error();
    const auto code = qint32(error);
    switch (error) {
    case QKeychain::NoError:
        return SecretStatus::success();
    case QKeychain::EntryNotFound:
        return SecretStatus::failure(SecretStatus::Kind::notFound, code, job.errorString());
    case QKeychain::AccessDenied:
        return SecretStatus::failure(walletSwitchedOff() ? SecretStatus::Kind::unavailable : SecretStatus::Kind::denied,
                                     code, job.errorString());
    case QKeychain::AccessDeniedByUser:
        return SecretStatus::failure(SecretStatus::Kind::denied, code, job.errorString());
    case QKeychain::NoBackendAvailable:
        return SecretStatus::failure(SecretStatus::Kind::unavailable, code, job.errorString());
    case QKeychain::OtherError:
        return SecretStatus::failure(noSecretService() ? SecretStatus::Kind::unavailable : SecretStatus::Kind::failed,
                                     code, job.errorString());
    default:
        return SecretStatus::failure(SecretStatus::Kind::failed, code, job.errorString());
    }
}

SecretRead notRunning()
{
    return {SecretStatus::failure(SecretStatus::Kind::unavailable, qint32(QKeychain::NoBackendAvailable),
                                  QStringLiteral("The system keyring can only be used while Quorvel runs.")),
            {}};
}

// Creates the job on the keychain thread (whose context object is `keychain`), starts it there
// and hands its answer to `finished` on that thread.
void startJob(QObject* keychain, const std::function<QKeychain::Job*()>& makeJob,
              std::function<void(SecretRead)> finished)
{
    QMetaObject::invokeMethod(
        keychain,
        [makeJob, finished = std::move(finished)] {
            QKeychain::Job* job = makeJob();
            job->setInsecureFallback(false);
            job->setAutoDelete(true);
            QObject::connect(job, &QKeychain::Job::finished, job, [finished](QKeychain::Job* done) {
                SecretRead read{statusOf(*done), {}};
                if (read.status.isOk()) {
                    if (auto* reader = qobject_cast<QKeychain::ReadPasswordJob*>(done))
                        read.value = reader->binaryData();
                }
                finished(std::move(read));
            });
            job->start();
        },
        Qt::QueuedConnection);
}

// Blocks the calling thread until the job ends or `timeout` passes.
SecretRead runJob(const std::function<QKeychain::Job*()>& makeJob, std::chrono::milliseconds timeout)
{
    QObject* keychain = keychainContext();
    if (!keychain)
        return notRunning();
    auto outcome = std::make_shared<std::promise<SecretRead>>();
    std::future<SecretRead> result = outcome->get_future();
    startJob(keychain, makeJob, [outcome](SecretRead read) { outcome->set_value(std::move(read)); });
    if (result.wait_for(timeout) != std::future_status::ready) {
        return {SecretStatus::failure(SecretStatus::Kind::failed, qint32(QKeychain::OtherError),
                                      QStringLiteral("The system keyring did not answer in time.")),
                {}};
    }
    try {
        return result.get();
    } catch (const std::future_error&) {
        // The thread stopped before the job ran.
        return {SecretStatus::failure(SecretStatus::Kind::unavailable, qint32(QKeychain::NoBackendAvailable),
                                      QStringLiteral("The system keyring is no longer available.")),
                {}};
    }
}

// Answers a job on `context`'s thread without the keychain thread ever touching `context`: the
// relay is connected here, on the caller's thread, and its destruction on the keychain thread
// carries the answer over. Qt drops the queued call once `context` is gone.
void answerLater(const std::function<QKeychain::Job*()>& makeJob, QObject* context,
                 std::function<void(SecretRead)> done)
{
    auto answer = std::make_shared<SecretRead>(notRunning());
    auto* relay = new QObject;
    QObject::connect(relay, &QObject::destroyed, context, [answer, done = std::move(done)] { done(*answer); },
                     Qt::QueuedConnection);
    QObject* keychain = keychainContext();
    if (!keychain) {
        delete relay;
        return;
    }
    relay->moveToThread(keychain->thread());
    startJob(keychain, makeJob, [answer, relay](SecretRead read) {
        *answer = std::move(read);
        delete relay;
    });
}

QKeychain::Job* readJob(const QString& service, const QString& account)
{
    auto* job = new QKeychain::ReadPasswordJob(service);
    job->setKey(account);
    return job;
}

QKeychain::Job* writeJob(const QString& service, const QString& account, const QByteArray& value)
{
    auto* job = new QKeychain::WritePasswordJob(service);
    job->setKey(account);
    // Binary mode keeps any bytes exact and always names the same item.
    job->setBinaryData(value);
    return job;
}

QKeychain::Job* removeJob(const QString& service, const QString& account)
{
    auto* job = new QKeychain::DeletePasswordJob(service);
    job->setKey(account);
    return job;
}

} // namespace

KeychainSecretStore::KeychainSecretStore(std::chrono::milliseconds timeout) : timeout_(timeout) {}

SecretRead KeychainSecretStore::read(const QString& service, const QString& account)
{
    return runJob([service, account] { return readJob(service, account); }, timeout_);
}

SecretStatus KeychainSecretStore::write(const QString& service, const QString& account, const QByteArray& value)
{
    return runJob([service, account, value] { return writeJob(service, account, value); }, timeout_).status;
}

SecretStatus KeychainSecretStore::remove(const QString& service, const QString& account)
{
    return runJob([service, account] { return removeJob(service, account); }, timeout_).status;
}

void KeychainSecretStore::startRead(const QString& service, const QString& account, QObject* context, ReadDone done)
{
    answerLater([service, account] { return readJob(service, account); }, context, std::move(done));
}

void KeychainSecretStore::startWrite(const QString& service, const QString& account, const QByteArray& value,
                                     QObject* context, StatusDone done)
{
    answerLater([service, account, value] { return writeJob(service, account, value); }, context,
                [done = std::move(done)](SecretRead read) { done(std::move(read.status)); });
}

void KeychainSecretStore::startRemove(const QString& service, const QString& account, QObject* context,
                                      StatusDone done)
{
    answerLater([service, account] { return removeJob(service, account); }, context,
                [done = std::move(done)](SecretRead read) { done(std::move(read.status)); });
}

} // namespace quorvel
