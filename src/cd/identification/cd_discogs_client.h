#pragma once

// The CD side's Discogs client (discogs/discogs_client.h with the CD's own user agent, limits and
// texts): one release by ID, a search for CD releases, a cover download, the release ID in what
// the user typed, and the CD workflow's personal token in the system keyring.
//
// Network calls block the calling thread (run them in a task) and throw DiscogsError with a
// sentence for the user, CancellationError, HttpsError (transfer failures, unchanged) or
// JsonDecodingError (a reply that does not decode, unchanged). The token goes only to the API's
// own origin, never along a redirect to another host.

#include "cd/core/cd_album_metadata.h"
#include "cd/identification/cd_discogs_records.h"
#include "discogs/discogs_client.h"
#include "discogs/discogs_token_store.h"
#include "platform/cancellation.h"
#include "platform/https_client.h"
#include "platform/secret_store.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>

namespace quorvel {

class CDDiscogsClient {
public:
    static constexpr qint64 kMaxResponseBytes = 8'000'000;
    static constexpr qint64 kMaxCoverBytes = 12'000'000;
    static constexpr qsizetype kMaxTokenBytes = 512;

    // https://api.discogs.com, trusting the system's certificate authorities.
    static HttpsOrigin discogsAPI();

    // `api` also lends its certificate authorities to cover downloads (tests use one test CA).
    explicit CDDiscogsClient(HttpsOrigin api = discogsAPI());

    CDDiscogsRelease release(std::int64_t id, const QString& token, const CancellationToken& cancellation) const;
    // The hits with an id above 0, in Discogs' order; the first page of 50 only.
    QList<CDDiscogsSearchResult> search(const QString& artist, const QString& title, const QString& token,
                                        const CancellationToken& cancellation) const;
    // Downloaded over HTTPS without the token and normalised (CDArtwork::normalize).
    CDArtwork cover(const QUrl& url, const CancellationToken& cancellation) const;

    // One API GET of `path` with the query items in order (none: no query); the body of a 200.
    QByteArray request(const QString& path, const QList<QPair<QString, QString>>& query, const QString& token,
                       const CancellationToken& cancellation) const;

    // A positive ID from "123", "[r123]" or a release page address on the Discogs web site.
    static std::optional<std::int64_t> parseReleaseID(const QString& text);

    // The keyring items of the CD workflow's token and of the album capture's (read only).
    using KeychainQuery = DiscogsTokenItem;
    static inline const QString kCDTokenService = QStringLiteral("com.marlowick.quorvel.cd-discogs");
    static inline const QString kCaptureTokenService = kAlbumCaptureTokenItem.service;
    static KeychainQuery keychainQuery(const QString& service);
    // The stored token exactly as stored; the empty text when there is none or it can't be read.
    static QString loadToken(SecretStore& store, bool albumCaptureToken = false);
    // Stores `token` (untrimmed) as the CD workflow's token. Throws DiscogsError.
    static void saveToken(SecretStore& store, const QString& token);
    // The item behind both, for the asynchronous forms the main thread uses.
    static DiscogsKeyringToken keyringToken(SecretStore& store, bool albumCaptureToken = false);

private:
    DiscogsApiClient api_;
};

} // namespace quorvel
