/*
 * Fetches release records, search hits and cover images over HTTPS and turns each failed status
 * into a text a user can act on. An API call checks its input, then goes through request(), which
 * builds the URL and token header, and exchange(), which runs the transfer under a mutex shared
 * with image downloads; the body then goes to the JSON decoders. Covers skip request() and go
 * straight to exchange(), so the token isn't attached to them. Reading a release ID from typed
 * text needs no network.
 */
#include "capture/workflow/discogs_client.h"

#include <QRegularExpression>

namespace quorvel {

namespace {

// The texts a CaptureError carries to the user; kArtworkFailed serves two failures, a cover over
// the size cap and any answer other than 200.
const char* const kInvalidResponse = "Discogs returned an invalid response.";
const char* const kDenied = "Discogs denied access. Check the personal access token.";
const char* const kNotFound =
    "This Discogs release wasn't found. Use the physical Release ID, rather than a Master ID.";
const char* const kRateLimited = "Discogs is rate limiting requests. Wait a moment and try again.";
const char* const kTooLarge = "Discogs returned a response larger than Quorvel accepts. Try again later.";
const char* const kUnsafeToken =
    "The Discogs token contains a line break or another control character. Paste the token again.";
const char* const kInvalidReleaseID = "Enter a valid Discogs Release ID.";
const char* const kSearchNeedsToken =
    "Discogs search needs a personal access token. Add it below, or enter a known Release ID.";
const char* const kInsecureArtwork = "The release artwork URL isn't secure.";
const char* const kArtworkFailed = "Artwork couldn't be downloaded. You can choose a local cover image.";

// A control character in a header value would end the header early (CR, LF) or be refused
// by the server; such a token is never sent.
bool hasControlCharacter(const QString& text)
{
    for (const QChar c : text) {
        // Other_Control is the Unicode class Cc, so tab, NUL and DEL are caught along with CR and
        // LF; an empty token passes and is dealt with by the callers.
        if (c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

// The origin's GET with the client's time-out; redirects are followed as any HTTPS client would
// (httpsGet keeps the token with the first origin) and the body of any 200 answer is read.
HttpsRequest getRequest(const HttpsOrigin& origin, const QUrl& url, const char* userAgent, qint64 cap)
{
    HttpsRequest request = origin.request(url, userAgent, cap);
    // The same limit bounds both a silent connection and the transfer as a whole, so an answer
    // that trickles in can't run on past it.
    request.idleTimeout = DiscogsClient::kTimeout;
    request.totalTimeout = DiscogsClient::kTimeout;
    request.allowRedirect = [](const QUrl&, const QUrl&) { return true; };
    request.wantBody = [](const HttpsResponseHead& head) { return head.status == 200; };
    return request;
}

} // namespace

DiscogsClient::DiscogsClient(DiscogsEndpoints endpoints) : endpoints_(std::move(endpoints)) {}

QByteArray DiscogsClient::encodeQuery(const QueryItems& items)
{
    // The characters a query may hold literally, less the ones that would split or end a
    // value ("&", "=", "#") or that servers read as a space ("+").
    static const QByteArray literal = "!$'()*,;:@/?";
    // Names and values are encoded one by one before they are joined, so only the separators added
    // here can split the query: the artist "AC/DC & Co" becomes "AC/DC%20%26%20Co", and a "+"
    // becomes "%2B".
    QByteArray query;
    for (const auto& [name, value] : items) {
        if (!query.isEmpty())
            query += '&';
        query += QUrl::toPercentEncoding(name, literal) + '=' + QUrl::toPercentEncoding(value, literal);
    }
    return query;
}

HttpsResponse DiscogsClient::exchange(const HttpsRequest& request, const char* tooLarge,
                                     const CancellationToken& cancellation)
{
    try {
        // One transfer runs at a time for this client, API calls and covers alike; the lock is
        // also released when httpsGet throws.
        const std::lock_guard lock(exchangeMutex_);
        return httpsGet(request, cancellation);
    } catch (const HttpsError& error) {
        // Only the size failure is reworded, with the caller's own text; every other HttpsError
        // leaves unchanged, so callers must expect both exception types.
        if (error.kind() == HttpsError::Kind::bodyTooLarge)
            throw CaptureError(tooLarge);
        throw;
    }
}

QByteArray DiscogsClient::request(const QString& path, const QueryItems& query, const QString& token,
                                  const CancellationToken& cancellation)
{
    // Checked before anything is built or sent, since the token goes into a header unescaped.
    if (hasControlCharacter(token))
        throw CaptureError(kUnsafeToken);
    // The query is already percent-encoded ASCII, so fromLatin1 loses nothing and StrictMode keeps
    // QUrl from repairing it; the tolerant mode is meant for text typed by people.
    QUrl url = endpoints_.api.url(path);
    if (!query.empty())
        url.setQuery(QString::fromLatin1(encodeQuery(query)), QUrl::StrictMode);

    // Only a successful answer's body is read; any other is discarded unread.
    HttpsRequest request = getRequest(endpoints_.api, url, kApiUserAgent, kMaxAnswerBytes);
    // Without a token the request goes out with no Authorization header; release() permits that,
    // while search() refuses before it gets here.
    if (!token.isEmpty())
        request.headers.append({"Authorization", "Discogs token=" + token.toUtf8()});

    const HttpsResponse response = exchange(request, kTooLarge, cancellation);
    const int status = response.head.status;
    // A number outside the HTTP range is reported as a broken answer, not quoted to the user as if
    // it were a real status.
    if (status < 100 || status > 599)
        throw CaptureError(kInvalidResponse);
    // Only 200 counts as success. Any other code without a case of its own, 204 or 500 for
    // example, ends in the default text with its number.
    switch (status) {
    case 200: return response.body;
    case 401:
    case 403: throw CaptureError(kDenied);
    case 404: throw CaptureError(kNotFound);
    case 429: throw CaptureError(kRateLimited);
    default: throw CaptureError("Discogs couldn't return this release (HTTP " + std::to_string(status) + ").");
    }
}

DiscogsRelease DiscogsClient::release(std::int64_t id, const QString& token, const CancellationToken& cancellation)
{
    // Refused locally, so an ID of zero or below costs no request.
    if (id < 1)
        throw CaptureError(kInvalidReleaseID);
    return decodeDiscogsRelease(request(QStringLiteral("/releases/") + QString::number(id), {}, token, cancellation));
}

std::vector<DiscogsSearchResult> DiscogsClient::search(const QString& artist, const QString& album,
                                                       const QString& token, const CancellationToken& cancellation)
{
    if (token.isEmpty())
        throw CaptureError(kSearchNeedsToken);
    const QueryItems query{{QStringLiteral("type"), QStringLiteral("release")},
                           {QStringLiteral("artist"), artist},
                           {QStringLiteral("release_title"), album},
                           {QStringLiteral("per_page"), QString::number(kSearchPageSize)}};
    return decodeDiscogsSearchResponse(request(QStringLiteral("/database/search"), query, token, cancellation))
        .results;
}

QByteArray DiscogsClient::downloadImage(const QUrl& url, const CancellationToken& cancellation)
{
    // QUrl keeps schemes in lower case, so "HTTPS" passes too; an empty URL has no scheme and is
    // refused here.
    if (url.scheme() != QLatin1String("https"))
        throw CaptureError(kInsecureArtwork);
    // Covers live on a host of their own, vetted by the same authorities as the API.
    const HttpsOrigin host{url.host(), std::nullopt, endpoints_.api.caCertificates};
    const HttpsRequest request = getRequest(host, url, kImageUserAgent, kMaxCoverBytes);
    // An oversized cover gets the same text as a failed one, because the advice to choose a local
    // image fits both.
    const HttpsResponse response = exchange(request, kArtworkFailed, cancellation);
    if (response.head.status != 200)
        throw CaptureError(kArtworkFailed);
    return response.body;
}

std::optional<std::int64_t> DiscogsClient::parseReleaseID(const QString& text)
{
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    static const QRegularExpression reference(QStringLiteral("(?:/release/|\\[r)([0-9]+)"));
    const QString trimmed = text.trimmed();
    // A plain number must be positive and fit 64 bits: "+42" gives 42, while "0" and "-5" fall
    // through to the reference pattern, which doesn't match them, and give nothing.
    if (decimal.match(trimmed).hasMatch()) {
        bool ok = false;
        const qlonglong value = trimmed.toLongLong(&ok);
        if (ok && value > 0)
            return value;
    }
    // The pattern isn't anchored, so it finds the ID inside longer text: "/release/42-Some-Title"
    // and "[r42]" both give 42. The first match wins.
    const QRegularExpressionMatch match = reference.match(trimmed);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const qlonglong value = match.captured(1).toLongLong(&ok);
    // Too many digits for 64 bits means no ID, rather than a truncated one.
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace quorvel
