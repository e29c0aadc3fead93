#pragma once

// A secret store in memory for tests: answers like the system keyring (absent items read as
// notFound, removing an absent item is ok), records every call, and can be told to fail. It can
// also keep its asynchronous calls waiting, as a keyring does while its unlock prompt is open, and
// counts the blocking calls made on the application's main thread.

#include "platform/secret_store.h"

#include <QList>
#include <QPointer>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace quorvel {

class MemorySecretStore final : public SecretStore {
public:
    enum class Operation { read, write, remove };
    struct Call {
        Operation operation;
        QString service;
        QString account;
        friend bool operator==(const Call&, const Call&) = default;
    };

    SecretRead read(const QString& service, const QString& account) override;
    SecretStatus write(const QString& service, const QString& account, const QByteArray& value) override;
    SecretStatus remove(const QString& service, const QString& account) override;

    // Answered through `context`'s event loop, or kept waiting while held.
    void startRead(const QString& service, const QString& account, QObject* context, ReadDone done) override;
    void startWrite(const QString& service, const QString& account, const QByteArray& value, QObject* context,
                    StatusDone done) override;
    void startRemove(const QString& service, const QString& account, QObject* context, StatusDone done) override;

    // Main thread. From now on asynchronous calls wait unanswered (and do nothing yet).
    void hold();
    // Main thread. Carries out the waiting calls in order, answers them, and stops holding.
    void release();
    std::size_t waitingCalls() const;
    // Blocking calls that ran on the application's main thread.
    std::size_t blockingCallsOnMainThread() const;

    // From now on every call of `operation` answers `status` and changes nothing.
    void failWith(Operation operation, SecretStatus status);
    void clearFailures();

    // Sets an item without recording a call (what another program or an earlier run stored).
    void seed(const QString& service, const QString& account, const QByteArray& value);
    std::optional<QByteArray> value(const QString& service, const QString& account) const;
    std::size_t itemCount() const;
    QList<Call> calls() const;

private:
    using Key = std::pair<QString, QString>;

    std::optional<SecretStatus> injected(Operation operation, const QString& service, const QString& account);
    void countBlockingCall();
    SecretRead readNow(const QString& service, const QString& account);
    SecretStatus writeNow(const QString& service, const QString& account, const QByteArray& value);
    SecretStatus removeNow(const QString& service, const QString& account);
    // Runs `call` now or once released, then answers on `context`'s thread.
    void later(QObject* context, std::function<std::function<void()>()> call);

    struct Waiting {
        QPointer<QObject> context;
        std::function<std::function<void()>()> call;
    };

    mutable std::mutex mutex_;
    std::map<Key, QByteArray> items_;
    std::map<Operation, SecretStatus> failures_;
    QList<Call> calls_;
    bool held_ = false;
    std::vector<Waiting> waiting_;
    std::size_t blockingOnMain_ = 0;
};

} // namespace quorvel
