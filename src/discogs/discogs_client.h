#pragma once

// The Discogs web API over the shared HTTPS client: one release by its ID, one page of search
// hits, and a cover download. Each side configures it with a profile: who it says it is, how much
// it accepts, how it checks the token, which sentences its users read and in which exception
// type. Every call blocks the calling thread (never the main thread) and holds the client for its
// whole exchange, so requests go out one at a time. Nothing is retried or kept.
//
// Besides the side's own errors, calls throw HttpsError (transfer failures, unchanged),
// JsonDecodingError (an answer that does not decode, unchanged) and CancellationError. The
// token goes only to the API's own origin, never along a redirect to another host.

#include "discogs/discogs_error.h"
#include "discogs/discogs_records.h"
#include "platform/cancellation.h"
#include "platform/https_client.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>

namespace quorvel {

// The sentences one side shows for the client's own failures.
struct DiscogsClientTexts {
    const char* invalidResponse;
    const char* denied;       // 401, 403
    const char* notFound;     // 404
    const char* rateLimited;  // 429
    const char* otherStatus;  // followed by the status and ")."
    const char* tooLarge;
    const char* unsafeToken;
    const char* invalidReleaseID;
    const char* searchNeedsToken;
    const char* searchNeedsTerms; // null: empty terms are searched as they are
    const char* insecureCover;
    const char* coverFailed;
};

struct DiscogsClientProfile {
    QByteArray apiUserAgent;
    QByteArray coverUserAgent;
    std::chrono::seconds idleTimeout{30};
    std::chrono::seconds totalTimeout{30};
    qint64 maxResponseBytes = 0;
    qint64 maxCoverBytes = 0;
    int highestStatus = 599; // a status above it is no HTTP answer

    // The token as sent: trimmed of white space and line breaks or exactly as typed; refused
    // when longer than maxTokenBytes in UTF-8 or holding a control character (Cc, and Cf too
    // when format characters are refused).
    bool trimToken = false;
    qsizetype maxTokenBytes = std::numeric_limits<qsizetype>::max();
    bool refuseFormatCharacters = false;

    // Search query items: "type" = "release", "format" when set, "artist", "release_title",
    // "per_page"; values percent-encoded except for unreserved characters and these.
    std::optional<QString> searchFormat;
    int searchPageSize = 0;
    QByteArray queryLiterals;

    // A cancellation that comes while the answer arrives still wins over the answer.
    bool cancelAfterAnswer = false;

    DiscogsRecordKeys keys;
    DiscogsClientTexts texts{};
    DiscogsErrorFactory error = nullptr;
};

class DiscogsApiClient {
public:
    using QueryItems = QList<QPair<QString, QString>>;

    // `api` also lends its certificate authorities to cover downloads (tests use one test CA).
    DiscogsApiClient(HttpsOrigin api, DiscogsClientProfile profile);
    // A copy is a client of its own: it waits for no exchange of the original.
    DiscogsApiClient(const DiscogsApiClient& other) : api_(other.api_), profile_(other.profile_) {}
    DiscogsApiClient& operator=(const DiscogsApiClient&) = delete;

    const HttpsOrigin& api() const { return api_; }
    const DiscogsClientProfile& profile() const { return profile_; }

    // The release; a token is sent only when one is given.
    DiscogsRelease release(std::int64_t id, const QString& token, const CancellationToken& cancellation) const;
    // The first page of hits, in Discogs' order; needs a token.
    QList<DiscogsSearchResult> search(const QString& artist, const QString& title, const QString& token,
                                      const CancellationToken& cancellation) const;
    // The cover's bytes, undecoded, at most maxCoverBytes; never sends the token.
    QByteArray cover(const QUrl& url, const CancellationToken& cancellation) const;

    // One API GET of `path` with the query items in order (none: no query); the body of a 200.
    QByteArray request(const QString& path, const QueryItems& query, const QString& token,
                       const CancellationToken& cancellation) const;

    // The query text for these items: names and values percent-encoded, except for unreserved
    // characters and `literals`.
    static QByteArray encodeQuery(const QueryItems& items, const QByteArray& literals);

private:
    [[noreturn]] void fail(const std::string& message) const { throwDiscogsError(profile_.error, message); }
    QByteArray checkedToken(const QString& token) const;
    HttpsRequest getRequest(const HttpsOrigin& origin, const QUrl& url, const QByteArray& userAgent,
                            qint64 maxBodyBytes) const;
    // One exchange while holding the client; a body over the cap fails with `tooLarge`.
    HttpsResponse exchange(const HttpsRequest& request, const char* tooLarge,
                           const CancellationToken& cancellation) const;

    HttpsOrigin api_;
    DiscogsClientProfile profile_;
    mutable std::mutex exchangeMutex_;
};

} // namespace quorvel
