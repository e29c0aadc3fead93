#pragma once

// The user's secret store: generic-password items keyed by (service, account).
//
//   class SecretStore                          interface
//     SecretRead read(service, account)        the item's bytes, or notFound / a failure
//     SecretStatus write(service, account, v)  creates the item or replaces its value
//     SecretStatus remove(service, account)    ok also when there was no such item
//     startRead / startWrite / startRemove     the same, answered later on the caller's thread
//     keepForSession / sessionValue            what this run keeps in memory where no store runs
//   KeychainSecretStore (linux/)               the Secret Service through QtKeychain
//   MemorySecretStore (tests/support/virtual)  in memory, statuses injectable, for tests

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace quorvel {

struct SecretStatus {
    enum class Kind {
        ok,
        notFound,    // no item for this service and account
        denied,      // the store refused access (locked, or the user said no)
        unavailable, // no store is running or reachable (or the desktop's wallet is switched off)
        failed,      // anything else
    };

    Kind kind = Kind::ok;
    // 0 for ok; otherwise the store's own error number (signed), shown to the user in messages.
    qint32 code = 0;
    // The store's own description of a failure; empty for ok.
    QString text;

    bool isOk() const noexcept { return kind == Kind::ok; }
    bool isNotFound() const noexcept { return kind == Kind::notFound; }

    static SecretStatus success() { return {}; }
    static SecretStatus failure(Kind kind, qint32 code, QString text) { return {kind, code, std::move(text)}; }

    friend bool operator==(const SecretStatus&, const SecretStatus&) = default;
};

struct SecretRead {
    SecretStatus status;
    QByteArray value; // the stored bytes when status is ok, empty otherwise
};

// A keyring may keep a call waiting as long as its unlock prompt stays open, so the main thread
// uses only the start… forms: they return at once, and `done` runs later on `context`'s thread
// through its event loop, never once `context` is gone. Call them on `context`'s thread. The
// blocking forms are for workers and may be called from any thread.
class SecretStore {
public:
    using ReadDone = std::function<void(SecretRead)>;
    using StatusDone = std::function<void(SecretStatus)>;

    virtual ~SecretStore() = default;
    virtual SecretRead read(const QString& service, const QString& account) = 0;
    virtual SecretStatus write(const QString& service, const QString& account, const QByteArray& value) = 0;
    virtual SecretStatus remove(const QString& service, const QString& account) = 0;

    virtual void startRead(const QString& service, const QString& account, QObject* context, ReadDone done) = 0;
    virtual void startWrite(const QString& service, const QString& account, const QByteArray& value,
                            QObject* context, StatusDone done) = 0;
    virtual void startRemove(const QString& service, const QString& account, QObject* context,
                             StatusDone done) = 0;

    // Where no store runs (`unavailable`), a caller may keep an item's value in memory instead,
    // until the program quits; everyone holding this store sees it. None forgets it. Any thread.
    void keepForSession(const QString& service, const QString& account, std::optional<QByteArray> value)
    {
        std::lock_guard lock(sessionMutex_);
        if (value)
            session_[{service, account}] = std::move(*value);
        else
            session_.erase({service, account});
    }
    std::optional<QByteArray> sessionValue(const QString& service, const QString& account) const
    {
        std::lock_guard lock(sessionMutex_);
        const auto kept = session_.find({service, account});
        return kept == session_.end() ? std::nullopt : std::optional<QByteArray>(kept->second);
    }

private:
    mutable std::mutex sessionMutex_;
    std::map<std::pair<QString, QString>, QByteArray> session_;
};

} // namespace quorvel
