#pragma once

// A Discogs personal token in the system keyring: one generic-password item named by a service
// and an account, holding the token's UTF-8 bytes exactly as typed. Each side names its own item;
// a side may read another side's item through a store of its own for that item.
//
// Where no keyring runs at all (the store is `unavailable`), saving is no failure: the token is
// kept in the store's memory until the program quits and loads from there, for both sides. A
// keyring that refuses (locked, denied) or fails still fails the save.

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

// What both sheets say once the keyring answered that none runs.
inline const QString kDiscogsTokenForSession =
    QStringLiteral("No system keyring is running, so this token is used until Quorvel quits.");

// A token as loaded, and whether it lives only in this run's memory because no keyring runs.
struct DiscogsLoadedToken {
    QString token;
    bool forSession = false;
};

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

    // The stored token (or the one kept for this run where no keyring runs); empty when none is
    // stored, it cannot be read or it is not UTF-8.
    QString load() const;
    void save(const QString& token) const;

    // The same without waiting for the keyring, for the main thread: `done` runs later on
    // `context`'s thread (never once it is gone). A refused empty token throws at once; the
    // keyring's failure reaches `done` as the error save() would throw, success as null, with
    // `forSession` true where no keyring runs.
    using Saved = std::function<void(std::exception_ptr failure, bool forSession)>;
    void startLoad(QObject* context, std::function<void(DiscogsLoadedToken)> done) const;
    void startSave(const QString& token, QObject* context, Saved done) const;

private:
    void refuseEmpty() const;
    DiscogsLoadedToken loaded(const SecretRead& read) const;
    // Keeps `token` (none: forgets it) in memory where the keyring answered that none runs; true then.
    bool keptForSession(const SecretStatus& status, const QString& token) const;
    // Null for success, else the error save() throws.
    static std::exception_ptr saveFailure(const SavePolicy& policy, const SecretStatus& status);

    SecretStore& secrets_;
    DiscogsTokenItem item_;
    SavePolicy policy_;
};

} // namespace quorvel
