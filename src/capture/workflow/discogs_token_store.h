#pragma once

// The album-capture Discogs personal token in the system keyring: one generic-password item,
// service "com.marlowick.quorvel.discogs", account "personal-token", holding the token's UTF-8
// bytes as typed. The CD import may read this item too, so its form stays fixed.

#include "platform/secret_store.h"

#include <QString>

namespace quorvel {

class DiscogsTokenStore {
public:
    static inline const QString kService = QStringLiteral("com.marlowick.quorvel.discogs");
    static inline const QString kAccount = QStringLiteral("personal-token");

    explicit DiscogsTokenStore(SecretStore& secrets) : secrets_(secrets) {}

    // The stored token; empty when none is stored, it cannot be read or it is not UTF-8.
    QString load() const;
    // Stores the token; an empty one removes the item (a missing item is no failure).
    // Throws CaptureError "Couldn't save the Discogs token in the system keyring (<code>)."
    void save(const QString& token) const;

private:
    SecretStore& secrets_;
};

} // namespace quorvel
