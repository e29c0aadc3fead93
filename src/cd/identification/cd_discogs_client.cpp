/*
 * Sets up the shared Discogs client for the CD workflow and forwards to it. The profile built here
 * fixes limits, search format and user-facing sentences once, at construction; releases, searches,
 * covers and raw requests then all go through the one api_ member. On top of that client this code
 * only filters search hits and normalises covers. Token access is separate: it builds a keyring
 * item from a service name and loads or saves through it, so callers pass the loaded token to each
 * network call themselves.
 */
#include "cd/identification/cd_discogs_client.h"

#include "discogs/discogs_release_id.h"
#include "platform/optical_types.h"

#include <limits>

namespace quorvel {

namespace {

DiscogsClientProfile cdProfile()
{
    // Fields not assigned below keep the defaults of DiscogsClientProfile.
    DiscogsClientProfile profile;
    profile.apiUserAgent = "MarlowickQuorvel-CD/0.1 (Linux CD identification)";
    profile.coverUserAgent = "MarlowickQuorvel-CD/0.1";
    profile.idleTimeout = std::chrono::seconds(30);
    // No byte for 30 seconds fails a request; a slow but steady one may take this long in all.
    profile.totalTimeout = std::chrono::minutes(10);
    profile.maxResponseBytes = CDDiscogsClient::kMaxResponseBytes;
    profile.maxCoverBytes = CDDiscogsClient::kMaxCoverBytes;
    profile.highestStatus = std::numeric_limits<int>::max();
    profile.trimToken = true;
    profile.maxTokenBytes = CDDiscogsClient::kMaxTokenBytes;
    profile.refuseFormatCharacters = true;
    profile.searchFormat = QStringLiteral("CD");
    profile.searchPageSize = 50;
    profile.cancelAfterAnswer = true;
    // The same key set the decode helpers in the records header use, so a reply is read alike on
    // both routes.
    profile.keys = kCDDiscogsKeys;
    // Designated initialisers have to follow the declaration order of the struct's members, so a
    // new text can't be inserted just anywhere.
    profile.texts = {
        .invalidResponse = "Discogs returned an invalid response.",
        .denied = "Discogs denied access. Check the personal token.",
        .notFound = "Discogs release not found. Use a Release ID, rather than a Master ID.",
        .rateLimited = "Discogs is rate limiting requests. Wait before trying again.",
        .otherStatus = "Discogs request failed (HTTP ",
        .tooLarge = "The Discogs response is too large.",
        .unsafeToken = "The Discogs token contains invalid characters.",
        .invalidReleaseID = "Enter a positive Discogs Release ID.",
        .searchNeedsToken = "Discogs search needs a personal token. A known Release ID can be fetched without one.",
        .searchNeedsTerms = "Enter an artist or album title to search.",
        .insecureCover = "The Discogs cover URL is not HTTPS.",
        .coverFailed = "The cover download failed. Choose local artwork or confirm without a cover.",
    };
    // The keyring token below gets the same factory, so both are set up to report failures as
    // DiscogsError.
    profile.error = &makeDiscogsError<DiscogsError>;
    return profile;
}

// Ties a keyring item to the CD workflow's own sentences. Only the service name varies between the
// two tokens; the account is the same for both.
DiscogsKeyringToken tokenOf(SecretStore& store, const QString& service)
{
    return {store, CDDiscogsClient::keychainQuery(service),
            {"Enter a token before saving it.", "The CD workflow couldn't save its token in the system keyring (",
             &makeDiscogsError<DiscogsError>}};
}

} // namespace

HttpsOrigin CDDiscogsClient::discogsAPI()
{
    return HttpsOrigin{QStringLiteral("api.discogs.com"), std::nullopt, {}};
}

// The profile is copied into the client once, so changing a limit means changing cdProfile, not an
// existing instance.
CDDiscogsClient::CDDiscogsClient(HttpsOrigin api) : api_(std::move(api), cdProfile()) {}

QByteArray CDDiscogsClient::request(const QString& path, const QList<QPair<QString, QString>>& query,
                                    const QString& token, const CancellationToken& cancellation) const
{
    return api_.request(path, query, token, cancellation);
}

CDDiscogsRelease CDDiscogsClient::release(std::int64_t id, const QString& token,
                                          const CancellationToken& cancellation) const
{
    return api_.release(id, token, cancellation);
}

QList<CDDiscogsSearchResult> CDDiscogsClient::search(const QString& artist, const QString& title,
                                                     const QString& token,
                                                     const CancellationToken& cancellation) const
{
    QList<CDDiscogsSearchResult> hits = api_.search(artist, title, token, cancellation);
    // Filtering runs after the page has arrived and no further page is fetched, so the result can
    // hold fewer than 50 hits even when Discogs has more. The remaining hits keep their order.
    hits.removeIf([](const CDDiscogsSearchResult& hit) { return hit.id <= 0; });
    return hits;
}

CDArtwork CDDiscogsClient::cover(const QUrl& url, const CancellationToken& cancellation) const
{
    // The size limit applies to the downloaded bytes; normalising starts only once the whole cover
    // is there.
    return CDArtwork::normalize(api_.cover(url, cancellation));
}

std::optional<std::int64_t> CDDiscogsClient::parseReleaseID(const QString& text)
{
    return parseDiscogsReleaseID(text, DiscogsReleaseIDRules::wholeReferenceOnDiscogs);
}

CDDiscogsClient::KeychainQuery CDDiscogsClient::keychainQuery(const QString& service)
{
    return {service, DiscogsTokenItem::kPersonalTokenAccount};
}

DiscogsKeyringToken CDDiscogsClient::keyringToken(SecretStore& store, bool albumCaptureToken)
{
    // The flag picks the service: true selects the album capture's item, false the CD workflow's
    // own.
    return tokenOf(store, albumCaptureToken ? kCaptureTokenService : kCDTokenService);
}

QString CDDiscogsClient::loadToken(SecretStore& store, bool albumCaptureToken)
{
    return keyringToken(store, albumCaptureToken).load();
}

void CDDiscogsClient::saveToken(SecretStore& store, const QString& token)
{
    // Relies on the default flag of false, which keeps the album capture's token from being
    // overwritten here.
    keyringToken(store).save(token);
}

} // namespace quorvel
