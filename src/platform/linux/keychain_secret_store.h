#pragma once

// The Secret Service (GNOME Keyring, KeePassXC, KWallet's bridge, ...) through QtKeychain, with
// its plain-text fallback switched off: without a running service every call fails and nothing
// is written anywhere else. Such a failure is `unavailable` (no session bus, or nothing on it owns
// or could start the service), told apart from a keyring that refuses or fails. On KDE, where
// QtKeychain talks to the wallet daemon instead, a wallet switched off in the desktop's settings
// is `unavailable` too; a wallet that is on and refuses stays a refusal.
//
// QtKeychain queues its jobs on one process-wide executor that belongs to the thread that first
// used it, so every job runs on one private thread that lives until the application object is
// destroyed. The blocking forms wait until their job ends or `timeout` passes; the start… forms
// answer through the job's finished signal, with no time limit (an unlock prompt may stay open).

#include "platform/secret_store.h"

#include <chrono>

namespace quorvel {

class KeychainSecretStore final : public SecretStore {
public:
    // A locked keyring may ask the user for its password, hence the generous default.
    explicit KeychainSecretStore(std::chrono::milliseconds timeout = std::chrono::minutes(2));

    SecretRead read(const QString& service, const QString& account) override;
    SecretStatus write(const QString& service, const QString& account, const QByteArray& value) override;
    SecretStatus remove(const QString& service, const QString& account) override;

    void startRead(const QString& service, const QString& account, QObject* context, ReadDone done) override;
    void startWrite(const QString& service, const QString& account, const QByteArray& value, QObject* context,
                    StatusDone done) override;
    void startRemove(const QString& service, const QString& account, QObject* context, StatusDone done) override;

private:
    std::chrono::milliseconds timeout_;
};

} // namespace quorvel
