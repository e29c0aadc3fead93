#include "cd/identification/cd_discogs_client.h"

#include "platform/optical_types.h"
#include "platform/discogs_text.h"

#include <QRegularExpression>

#include <chrono>

namespace quorvel {

namespace {

const QByteArray kAPIUserAgent = "MarlowickQuorvel-CD/0.1 (Linux CD identification)";
const QByteArray kCoverUserAgent = "MarlowickQuorvel-CD/0.1";
constexpr std::chrono::seconds kIdleTimeout{30};
// No byte for 30 seconds fails a request; a slow but steady one may take this long in all.
constexpr std::chrono::minutes kTotalTimeout{10};

constexpr auto kInvalidToken = "The Discogs token contains invalid characters.";
constexpr auto kTooLarge = "The Discogs response is too large.";
constexpr auto kCoverFailed = "The cover download failed. Choose local artwork or confirm without a cover.";

bool isInvisibleControl(char32_t scalar)
{
    const auto category = QChar::category(scalar);
    return category == QChar::Other_Control || category == QChar::Other_Format;
}

// The trimmed token, refused before anything is sent when it could not be a header value.
QByteArray checkedToken(const QString& token)
{
    const QString trimmed = token.trimmed();
    const QByteArray bytes = trimmed.toUtf8();
    if (bytes.size() > CDDiscogsClient::kMaxTokenBytes)
        throw OpticalProbeError(kInvalidToken);
    for (const char32_t scalar : trimmed.toUcs4()) {
        if (isInvisibleControl(scalar))
            throw OpticalProbeError(kInvalidToken);
    }
    return bytes;
}

// The origin's GET, with redirects followed like the system's default (to any HTTPS host, the
// token header staying with the first origin: httpsGet) and the body of any 200 answer read.
HttpsRequest getRequest(const HttpsOrigin& origin, const QUrl& url, const QByteArray& userAgent,
                        qint64 maxBodyBytes)
{
    HttpsRequest request = origin.request(url, userAgent, maxBodyBytes);
    request.idleTimeout = kIdleTimeout;
    request.totalTimeout = kTotalTimeout;
    request.allowRedirect = [](const QUrl&, const QUrl&) { return true; };
    request.wantBody = [](const HttpsResponseHead& head) { return head.status == 200; };
    return request;
}

// httpsGet with its size failure turned into `tooLarge`, after a cancellation check.
HttpsResponse fetch(const HttpsRequest& request, const CancellationToken& cancellation, const char* tooLarge)
{
    HttpsResponse response;
    try {
        response = httpsGet(request, cancellation);
    } catch (const HttpsError& error) {
        if (error.kind() != HttpsError::Kind::bodyTooLarge)
            throw;
        cancellation.throwIfCancelled();
        throw OpticalProbeError(tooLarge);
    }
    // The answer is in, but a cancelled caller gets no result.
    cancellation.throwIfCancelled();
    return response;
}

QString encodedQuery(const QList<QPair<QString, QString>>& items)
{
    QStringList pairs;
    for (const auto& [name, value] : items)
        pairs.append(QString::fromLatin1(QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value)));
    return pairs.join(QLatin1Char('&'));
}

bool isDiscogsWebHost(const QString& host)
{
    return host == QLatin1String("discogs.com") || host == QLatin1String("www.discogs.com");
}

std::optional<std::int64_t> positive(std::optional<std::int64_t> number)
{
    return number && *number > 0 ? number : std::nullopt;
}

} // namespace

HttpsOrigin CDDiscogsClient::discogsAPI()
{
    return HttpsOrigin{QStringLiteral("api.discogs.com"), std::nullopt, {}};
}

CDDiscogsClient::CDDiscogsClient(HttpsOrigin api) : api_(std::move(api)) {}

QByteArray CDDiscogsClient::request(const QString& path, const QList<QPair<QString, QString>>& query,
                                    const QString& token, const CancellationToken& cancellation) const
{
    QUrl url = api_.url(path);
    if (!query.isEmpty())
        url.setQuery(encodedQuery(query), QUrl::StrictMode);
    HttpsRequest get = getRequest(api_, url, kAPIUserAgent, kMaxResponseBytes);
    const QByteArray checked = checkedToken(token);
    if (!checked.isEmpty())
        get.headers.append({"Authorization", "Discogs token=" + checked});

    const HttpsResponse response = fetch(get, cancellation, kTooLarge);
    const int status = response.head.status;
    if (status < 100)
        throw OpticalProbeError("Discogs returned an invalid response.");
    switch (status) {
    case 200:
        return response.body;
    case 401:
    case 403:
        throw OpticalProbeError("Discogs denied access. Check the personal token.");
    case 404:
        throw OpticalProbeError("Discogs release not found. Use a Release ID, rather than a Master ID.");
    case 429:
        throw OpticalProbeError("Discogs is rate limiting requests. Wait before trying again.");
    default:
        throw OpticalProbeError("Discogs request failed (HTTP " + std::to_string(status) + ").");
    }
}

CDDiscogsRelease CDDiscogsClient::release(std::int64_t id, const QString& token,
                                          const CancellationToken& cancellation) const
{
    if (id < 1)
        throw OpticalProbeError("Enter a positive Discogs Release ID.");
    return CDDiscogsRelease::decode(
        request(QStringLiteral("/releases/") + QString::number(id), {}, token, cancellation));
}

QList<CDDiscogsSearchResult> CDDiscogsClient::search(const QString& artist, const QString& title,
                                                     const QString& token,
                                                     const CancellationToken& cancellation) const
{
    if (token.trimmed().isEmpty())
        throw OpticalProbeError(
            "Discogs search needs a personal token. A known Release ID can be fetched without one.");
    if (trimmedSpacesAndTabs(artist).isEmpty() && trimmedSpacesAndTabs(title).isEmpty())
        throw OpticalProbeError("Enter an artist or album title to search.");
    const QList<QPair<QString, QString>> query{
        {QStringLiteral("type"), QStringLiteral("release")},
        {QStringLiteral("format"), QStringLiteral("CD")},
        {QStringLiteral("artist"), artist},
        {QStringLiteral("release_title"), title},
        {QStringLiteral("per_page"), QStringLiteral("50")},
    };
    QList<CDDiscogsSearchResult> hits =
        decodeCDDiscogsSearchReply(request(QStringLiteral("/database/search"), query, token, cancellation));
    hits.removeIf([](const CDDiscogsSearchResult& hit) { return hit.id <= 0; });
    return hits;
}

CDArtwork CDDiscogsClient::cover(const QUrl& url, const CancellationToken& cancellation) const
{
    if (url.scheme() != QLatin1String("https"))
        throw OpticalProbeError("The Discogs cover URL is not HTTPS.");
    // Covers live on their own host; they are checked against the same authorities as the API.
    const HttpsOrigin host{url.host(), std::nullopt, api_.caCertificates};
    const HttpsResponse response =
        fetch(getRequest(host, url, kCoverUserAgent, kMaxCoverBytes), cancellation, kCoverFailed);
    if (response.head.status != 200 || !response.bodyRead)
        throw OpticalProbeError(kCoverFailed);
    return CDArtwork::normalize(response.body);
}

std::optional<std::int64_t> CDDiscogsClient::parseReleaseID(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (const auto id = positive(parseDecimalInt64(trimmed)))
        return id;

    static const QRegularExpression bracketed(QStringLiteral("\\A\\[r[0-9]+\\]\\z"));
    if (bracketed.match(trimmed).hasMatch()) {
        // An out-of-range number goes on to the address rules (which it never satisfies).
        if (const auto id = positive(parseDecimalInt64(QStringView(trimmed).mid(2, trimmed.size() - 3))))
            return id;
    }

    const QUrl url(trimmed, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || !isDiscogsWebHost(url.host().toLower())
        || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return std::nullopt;
    const QStringList components = url.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const qsizetype release = components.indexOf(QStringLiteral("release"));
    if (release < 0 || release + 1 >= components.size())
        return std::nullopt;
    const QString& next = components[release + 1];
    qsizetype digits = 0;
    while (digits < next.size() && next[digits].isNumber())
        ++digits;
    return positive(parseDecimalInt64(QStringView(next).left(digits)));
}

} // namespace quorvel
