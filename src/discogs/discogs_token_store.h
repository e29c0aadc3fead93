#pragma once

// A Discogs personal token in the system keyring: one generic-password item named by a service
// and an account, holding the token's UTF-8 bytes exactly as typed. Each side names its own item;
// a side may read another side's item through a store of its own for that item.

#include "discogs/discogs_error.h"
#include "platform/secret_store.h"

#include <QString>

#include <exception>
#include <functional>

namespace quorvel {

struct DiscogsTokenItem {
    QString service;
    QString account = kPersonalTokenAccount;

    static inline const QString kPersonalTokenAccount = QStringLiteral("personal-token");

    bool operator==(const DiscogsTokenItem&) const = default;
};

// The album capture's item. The CD import may read it too, so both name it from here and its
// form stays fixed.
inline const DiscogsTokenItem kAlbumCaptureTokenItem{QStringLiteral("com.marlowick.quorvel.discogs")};

class DiscogsKeyringToken {
public:
    // How saving fails: `emptyRefused` null means an empty token removes the item (a missing item
    // is no failure); a failed write throws `saveFailed` followed by "(<status code>).".
    struct SavePolicy {
        const char* emptyRefused;
        const char* saveFailed;
        DiscogsErrorFactory error;
    };

    DiscogsKeyringToken(SecretStore& secrets, DiscogsTokenItem item, SavePolicy policy)
        : secrets_(secrets), item_(std::move(item)), policy_(policy)
    {
    }

    const DiscogsTokenItem& item() const { return item_; }

    // The stored token; empty when none is stored, it cannot be read or it is not UTF-8.
    QString load() const;
    void save(const QString& token) const;

    // The same without waiting for the keyring, for the main thread: `done` runs later on
    // `context`'s thread (never once it is gone). A refused empty token throws at once; the
    // keyring's failure reaches `done` as the error save() would throw, success as null.
    void startLoad(QObject* context, std::function<void(QString)> done) const;
    void startSave(const QString& token, QObject* context, std::function<void(std::exception_ptr)> done) const;

private:
    void refuseEmpty() const;
    // Null for success, else the error save() throws.
    static std::exception_ptr saveFailure(const SavePolicy& policy, const SecretStatus& status);

    SecretStore& secrets_;
    DiscogsTokenItem item_;
    SavePolicy policy_;
};

} // namespace quorvel
