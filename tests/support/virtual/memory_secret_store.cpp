#include "support/virtual/memory_secret_store.h"

namespace quorvel {

std::optional<SecretStatus> MemorySecretStore::injected(Operation operation, const QString& service,
                                                        const QString& account)
{
    calls_.append({operation, service, account});
    const auto failure = failures_.find(operation);
    if (failure == failures_.end())
        return std::nullopt;
    return failure->second;
}

SecretRead MemorySecretStore::read(const QString& service, const QString& account)
{
    std::lock_guard lock(mutex_);
    if (auto status = injected(Operation::read, service, account))
        return {*status, {}};
    const auto item = items_.find({service, account});
    if (item == items_.end())
        return {SecretStatus::failure(SecretStatus::Kind::notFound, 1, QStringLiteral("No such item.")), {}};
    return {SecretStatus::success(), item->second};
}

SecretStatus MemorySecretStore::write(const QString& service, const QString& account, const QByteArray& value)
{
    std::lock_guard lock(mutex_);
    if (auto status = injected(Operation::write, service, account))
        return *status;
    items_[{service, account}] = value;
    return SecretStatus::success();
}

SecretStatus MemorySecretStore::remove(const QString& service, const QString& account)
{
    std::lock_guard lock(mutex_);
    if (auto status = injected(Operation::remove, service, account))
        return *status;
    items_.erase({service, account});
    return SecretStatus::success();
}

void MemorySecretStore::failWith(Operation operation, SecretStatus status)
{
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
    std::lock_guard lock(mutex_);
    items_[{service, account}] = value;
}

std::optional<QByteArray> MemorySecretStore::value(const QString& service, const QString& account) const
{
    std::lock_guard lock(mutex_);
    const auto item = items_.find({service, account});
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
