/*
 * Keeps secrets in a map and answers both blocking and asynchronous calls from it. The two kinds
 * meet in readNow(), writeNow() and removeNow(), which lock the mutex, log the call, apply a
 * configured failure and only then touch the items. Asynchronous calls reach them through later(),
 * at once or on release(). The mutex guards items, failures, the call log and the counter, but not
 * held_ and waiting_, so the start methods belong on the same thread as hold() and release().
 */
#include "support/virtual/memory_secret_store.h"

#include <QCoreApplication>
#include <QThread>

namespace quorvel {

// Locks and unlocks the mutex by itself, because its callers go on to a method that locks it again
// and std::mutex is not recursive. Without an application object nothing is counted.
void MemorySecretStore::countBlockingCall()
{
    std::lock_guard lock(mutex_);
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
        ++blockingOnMain_;
}

SecretRead MemorySecretStore::read(const QString& service, const QString& account)
{
    countBlockingCall();
    return readNow(service, account);
}

SecretStatus MemorySecretStore::write(const QString& service, const QString& account, const QByteArray& value)
{
    countBlockingCall();
    return writeNow(service, account, value);
}

SecretStatus MemorySecretStore::remove(const QString& service, const QString& account)
{
    countBlockingCall();
    return removeNow(service, account);
}

// The caller must hold mutex_. The call is logged before the failure lookup, so failed calls show
// up in calls() too. A failure is not used up: it applies until clearFailures() or a new status
// replaces it.
std::optional<SecretStatus> MemorySecretStore::injected(Operation operation, const QString& service,
                                                        const QString& account)
{
    calls_.append({operation, service, account});
    const auto failure = failures_.find(operation);
    if (failure == failures_.end())
        return std::nullopt;
    return failure->second;
}

SecretRead MemorySecretStore::readNow(const QString& service, const QString& account)
{
    std::lock_guard lock(mutex_);
    if (auto status = injected(Operation::read, service, account))
        return {*status, {}};
    const auto item = items_.find({service, account});
    if (item == items_.end())
        return {SecretStatus::failure(SecretStatus::Kind::notFound, 1, QStringLiteral("No such item.")), {}};
    return {SecretStatus::success(), item->second};
}

SecretStatus MemorySecretStore::writeNow(const QString& service, const QString& account, const QByteArray& value)
{
    std::lock_guard lock(mutex_);
    if (auto status = injected(Operation::write, service, account))
        return *status;
    items_[{service, account}] = value;
    return SecretStatus::success();
}

SecretStatus MemorySecretStore::removeNow(const QString& service, const QString& account)
{
    std::lock_guard lock(mutex_);
    if (auto status = injected(Operation::remove, service, account))
        return *status;
    items_.erase({service, account});
    return SecretStatus::success();
}

std::size_t MemorySecretStore::blockingCallsOnMainThread() const
{
    std::lock_guard lock(mutex_);
    return blockingOnMain_;
}

void MemorySecretStore::later(QObject* context, std::function<std::function<void()>()> call)
{
    if (held_) {
        waiting_.push_back({context, std::move(call)});
        return;
    }
    // call() runs right here, so the store has changed before the start method returns. Only the
    // answer is queued, and Qt drops it if the context is destroyed first.
    QMetaObject::invokeMethod(context, call(), Qt::QueuedConnection);
}

void MemorySecretStore::hold()
{
    held_ = true;
}

void MemorySecretStore::release()
{
    held_ = false;
    // Taking the list out leaves waiting_ empty before the work starts. The work runs even when
    // its context is gone: a held write still lands, and only its answer is dropped.
    for (Waiting& waiting : std::exchange(waiting_, {})) {
        std::function<void()> answer = waiting.call();
        if (waiting.context)
            QMetaObject::invokeMethod(waiting.context.data(), std::move(answer), Qt::QueuedConnection);
    }
}

std::size_t MemorySecretStore::waitingCalls() const
{
    return waiting_.size();
}

void MemorySecretStore::startRead(const QString& service, const QString& account, QObject* context, ReadDone done)
{
    // The outer function does the store work, the inner one delivers the result. The arguments are
    // captured by value because a held call outlives the caller's references; the store itself
    // must outlive it too.
    later(context, [this, service, account, done = std::move(done)]() -> std::function<void()> {
        SecretRead read = readNow(service, account);
        return [done, read] { done(read); };
    });
}

void MemorySecretStore::startWrite(const QString& service, const QString& account, const QByteArray& value,
                                   QObject* context, StatusDone done)
{
    later(context, [this, service, account, value, done = std::move(done)]() -> std::function<void()> {
        SecretStatus status = writeNow(service, account, value);
        return [done, status] { done(status); };
    });
}

void MemorySecretStore::startRemove(const QString& service, const QString& account, QObject* context,
                                    StatusDone done)
{
    later(context, [this, service, account, done = std::move(done)]() -> std::function<void()> {
        SecretStatus status = removeNow(service, account);
        return [done, status] { done(status); };
    });
}

void MemorySecretStore::failWith(Operation operation, SecretStatus status)
{
    // Failures are looked up when the work runs, so a status set while a write is held also fails
    // that write on release.
    std::lock_guard lock(mutex_);
    failures_[operation] = std::move(status);
}

void MemorySecretStore::clearFailures()
{
    std::lock_guard lock(mutex_);
    failures_.clear();
}

void MemorySecretStore::seed(const QString& service, const QString& account, const QByteArray& value)
{
    // Does not go through injected(), so it stores the item even while writes are set to fail.
    std::lock_guard lock(mutex_);
    items_[{service, account}] = value;
}

std::optional<QByteArray> MemorySecretStore::value(const QString& service, const QString& account) const
{
    std::lock_guard lock(mutex_);
    const auto item = items_.find({service, account});
    // Nothing for an absent item keeps it apart from one stored with an empty value.
    if (item == items_.end())
        return std::nullopt;
    return item->second;
}

std::size_t MemorySecretStore::itemCount() const
{
    std::lock_guard lock(mutex_);
    return items_.size();
}

QList<MemorySecretStore::Call> MemorySecretStore::calls() const
{
    std::lock_guard lock(mutex_);
    return calls_;
}

} // namespace quorvel
