/*
 * Fetches releases, search results and cover images from Discogs over HTTPS. release and search
 * pass through request, which checks the token, builds the URL and turns the status into a body or
 * an error text, and then decode that body. cover calls exchange directly and sends no token. The
 * profile supplies the texts, limits, time-outs and optional rules, so a change here affects
 * callers with different profiles.
 */
#include "discogs/discogs_client.h"

#include "platform/discogs_text.h"

#include <QChar>

namespace quorvel {

DiscogsApiClient::DiscogsApiClient(HttpsOrigin api, DiscogsClientProfile profile)
    : api_(std::move(api)), profile_(std::move(profile))
{
}

// Names and values are escaped separately, so an & or = inside a value cannot split it: with no
// extra literals, artist and A & B become artist=A%20%26%20B. Characters listed in literals stay
// unescaped.
QByteArray DiscogsApiClient::encodeQuery(const QueryItems& items, const QByteArray& literals)
{
    QByteArray query;
    for (const auto& [name, value] : items) {
        if (!query.isEmpty())
            query += '&';
        query += QUrl::toPercentEncoding(name, literals) + '=' + QUrl::toPercentEncoding(value, literals);
    }
    return query;
}

// A control character in a header value would end the header early (CR, LF) or be refused by
// the server; such a token is never sent.
QByteArray DiscogsApiClient::checkedToken(const QString& token) const
{
    // Trimming comes before the checks: with trimToken a pasted trailing newline is dropped, while
    // without it the newline is a control character and the token is refused. The length limit
    // counts UTF-8 bytes, so é counts as two.
    const QString sent = profile_.trimToken ? token.trimmed() : token;
    const QByteArray bytes = sent.toUtf8();
    if (bytes.size() > profile_.maxTokenBytes)
        fail(profile_.texts.unsafeToken);
    for (const char32_t scalar : sent.toUcs4()) {
        const auto category = QChar::category(scalar);
        if (category == QChar::Other_Control || (profile_.refuseFormatCharacters && category == QChar::Other_Format))
            fail(profile_.texts.unsafeToken);
    }
    return bytes;
}

// The origin's GET with the side's time-outs; redirects are followed as any HTTPS client would
// (httpsGet keeps the token with the first origin) and the body of any 200 answer is read.
HttpsRequest DiscogsApiClient::getRequest(const HttpsOrigin& origin, const QUrl& url, const QByteArray& userAgent,
                                          qint64 maxBodyBytes) const
{
    HttpsRequest request = origin.request(url, userAgent, maxBodyBytes);
    request.idleTimeout = profile_.idleTimeout;
    request.totalTimeout = profile_.totalTimeout;
    request.allowRedirect = [](const QUrl&, const QUrl&) { return true; };
    request.wantBody = [](const HttpsResponseHead& head) { return head.status == 200; };
    return request;
}

HttpsResponse DiscogsApiClient::exchange(const HttpsRequest& request, const char* tooLarge,
                                         const CancellationToken& cancellation) const
{
    HttpsResponse response;
    try {
        // Callers sharing this mutex transfer one at a time. The lock is released before the error
        // handling and the cancellation checks below.
        const std::lock_guard lock(exchangeMutex_);
        response = httpsGet(request, cancellation);
    } catch (const HttpsError& error) {
        if (error.kind() != HttpsError::Kind::bodyTooLarge)
            throw;
        // With cancelAfterAnswer a cancellation wins over the size error, so a cancelled call does
        // not end as a size failure.
        if (profile_.cancelAfterAnswer)
            cancellation.throwIfCancelled();
        fail(tooLarge);
    }
    if (profile_.cancelAfterAnswer)
        cancellation.throwIfCancelled();
    return response;
}

QByteArray DiscogsApiClient::request(const QString& path, const QueryItems& query, const QString& token,
                                     const CancellationToken& cancellation) const
{
    const QByteArray checked = checkedToken(token);
    QUrl url = api_.url(path);
    if (!query.isEmpty())
        url.setQuery(QString::fromLatin1(encodeQuery(query, profile_.queryLiterals)), QUrl::StrictMode);

    // Only a successful answer's body is read; any other is discarded unread.
    HttpsRequest get = getRequest(api_, url, profile_.apiUserAgent, profile_.maxResponseBytes);
    // An empty token means an anonymous request, which release permits and search refuses
    // beforehand.
    if (!checked.isEmpty())
        get.headers.append({"Authorization", "Discogs token=" + checked});

    const HttpsResponse response = exchange(get, profile_.texts.tooLarge, cancellation);
    const int status = response.head.status;
    const DiscogsClientTexts& texts = profile_.texts;
    if (status < 100 || status > profile_.highestStatus)
        fail(texts.invalidResponse);
    // The cases depend on fail not returning; otherwise 403 would run on into 404. The otherStatus
    // text has to open the parenthesis that is closed here, as a status of 500 appends "500).".
    switch (status) {
    case 200: return response.body;
    case 401:
    case 403: fail(texts.denied);
    case 404: fail(texts.notFound);
    case 429: fail(texts.rateLimited);
    default: fail(texts.otherStatus + std::to_string(status) + ").");
    }
}

DiscogsRelease DiscogsApiClient::release(std::int64_t id, const QString& token,
                                         const CancellationToken& cancellation) const
{
    if (id < 1)
        fail(profile_.texts.invalidReleaseID);
    return decodeDiscogsRelease(request(QStringLiteral("/releases/") + QString::number(id), {}, token, cancellation),
                                profile_.keys);
}

QList<DiscogsSearchResult> DiscogsApiClient::search(const QString& artist, const QString& title,
                                                    const QString& token,
                                                    const CancellationToken& cancellation) const
{
    // Uses the same trimming rule as checkedToken, so under trimToken a token of blanks counts as
    // missing instead of going out as an anonymous search.
    if ((profile_.trimToken ? token.trimmed() : token).isEmpty())
        fail(profile_.texts.searchNeedsToken);
    // Without a searchNeedsTerms text this check is off. One filled term is enough, and a blank
    // one is still sent as it is.
    if (profile_.texts.searchNeedsTerms && trimmedSpacesAndTabs(artist).isEmpty()
        && trimmedSpacesAndTabs(title).isEmpty())
        fail(profile_.texts.searchNeedsTerms);
    QueryItems query{{QStringLiteral("type"), QStringLiteral("release")}};
    if (profile_.searchFormat)
        query.append({QStringLiteral("format"), *profile_.searchFormat});
    query.append({{QStringLiteral("artist"), artist},
                  {QStringLiteral("release_title"), title},
                  {QStringLiteral("per_page"), QString::number(profile_.searchPageSize)}});
    return decodeDiscogsSearchResults(request(QStringLiteral("/database/search"), query, token, cancellation),
                                      profile_.keys);
}

QByteArray DiscogsApiClient::cover(const QUrl& url, const CancellationToken& cancellation) const
{
    if (url.scheme() != QLatin1String("https"))
        fail(profile_.texts.insecureCover);
    // Covers live on a host of their own, vetted by the same authorities as the API.
    const HttpsOrigin host{url.host(), std::nullopt, api_.caCertificates};
    const HttpsResponse response = exchange(getRequest(host, url, profile_.coverUserAgent, profile_.maxCoverBytes),
                                            profile_.texts.coverFailed, cancellation);
    // An oversized cover gets the same text through exchange. The bytes are returned without a
    // check that they are an image.
    if (response.head.status != 200 || !response.bodyRead)
        fail(profile_.texts.coverFailed);
    return response.body;
}

} // namespace quorvel
