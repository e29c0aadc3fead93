#pragma once

// The album-capture Discogs personal token in the system keyring: service
// "com.marlowick.quorvel.discogs", account "personal-token" (discogs/discogs_token_store.h).
// The CD import may read this item too, so its form stays fixed.

#include "discogs/discogs_token_store.h"

#include <QString>

namespace quorvel {

class DiscogsTokenStore : public DiscogsKeyringToken {
public:
    static inline const QString kService = kAlbumCaptureTokenItem.service;
    static inline const QString kAccount = kAlbumCaptureTokenItem.account;

    // load(): the stored token; empty when none is stored, it cannot be read or it is not UTF-8.
    // save(): an empty token removes the item (a missing item is no failure); throws CaptureError
    // "Couldn't save the Discogs token in the system keyring (<code>)."
    explicit DiscogsTokenStore(SecretStore& secrets);
};

} // namespace quorvel
