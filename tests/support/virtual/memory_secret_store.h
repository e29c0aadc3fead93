#pragma once

// A secret store in memory for tests: answers like the system keyring (absent items read as
// notFound, removing an absent item is ok), records every call, and can be told to fail.

#include "platform/secret_store.h"

#include <QList>

#include <map>
#include <mutex>
#include <optional>
#include <utility>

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

    mutable std::mutex mutex_;
    std::map<Key, QByteArray> items_;
    std::map<Operation, SecretStatus> failures_;
    QList<Call> calls_;
};

} // namespace quorvel
