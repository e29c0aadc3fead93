#pragma once

#include "platform/cancellation.h"
#include "platform/user_facing_error.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace quorvel {

struct HttpsRequest;

// One HTTPS server the program talks to: its host, an optional fixed port, and the
// certificate authorities it must chain to (empty: the system's trust store).
struct HttpsOrigin {
    QString host;
    std::optional<quint16> port;
    QList<QSslCertificate> caCertificates;

    // https://host[:port] followed by `path` (which starts with "/").
    QUrl url(const QString& path) const;
    // True for an "https" URL on exactly this host, and on this port when one is set.
    bool owns(const QUrl& url) const;

    // A GET of `url` that trusts this origin's authorities, follows redirects only
    // within this origin and reads the body only of a 200 answer from `url` itself
    // that announces at most `maxBodyBytes`; callers may narrow any of these further.
    HttpsRequest request(const QUrl& url, const QByteArray& userAgent, qint64 maxBodyBytes) const;
};

using HttpsHeaders = QList<QPair<QByteArray, QByteArray>>;

// What the server answered before its body.
struct HttpsResponseHead {
    QUrl url;                     // where the answer came from, after followed redirects
    int status = 0;
    qint64 announcedLength = -1;  // Content-Length, -1 when not announced
    HttpsHeaders headers;

    // The first header of that name (case-insensitive), empty when absent.
    QByteArray header(const QByteArray& name) const;
};

struct HttpsResponse {
    HttpsResponseHead head;
    QByteArray body;       // empty unless the body was read
    bool bodyRead = false;
};

// One GET. The client always sends no cookies and uses no cache.
struct HttpsRequest {
    QUrl url;                              // must be https
    QByteArray userAgent;                  // sent as "User-Agent" when not empty
    HttpsHeaders headers;                  // further headers, sent only to the first URL's origin
    QList<QSslCertificate> caCertificates; // empty: the system's trust store
    qint64 maxBodyBytes = 1 << 20;         // the body may hold at most this many bytes
    std::chrono::milliseconds idleTimeout{20000};  // no byte for this long fails the request
    std::chrono::milliseconds totalTimeout{30000}; // the whole exchange, redirects included
    int maxRedirects = 10;
    // True: the request carries Host, the User-Agent and `headers` and nothing else — none of
    // the headers an HTTP stack adds on its own (Accept-Encoding, Accept-Language,
    // Connection, cache directives). Bodies then come as the server sends them (identity).
    bool onlyListedHeaders = false;

    // Asked before following each redirect (3xx with a Location); only https targets are
    // ever offered. Unset or false: the redirect response itself becomes the answer.
    std::function<bool(const QUrl& from, const QUrl& to)> allowRedirect;
    // Asked once the final head is in. Unset or true: read the body; false: leave it unread.
    std::function<bool(const HttpsResponseHead&)> wantBody;
};

// A failed exchange. `message` is a complete sentence for the user.
class HttpsError : public UserFacingError {
public:
    enum class Kind { invalidRequest, transport, timedOut, bodyTooLarge, tooManyRedirects };
    HttpsError(Kind kind, const std::string& message) : UserFacingError(message), kind_(kind) {}
    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

// The pieces of an HTTP/1.1 answer that the hand-written exchange (`onlyListedHeaders`) reads
// itself, apart from any socket so that anything can be fed to them.
namespace http1 {

struct Head {
    int status = 0;
    HttpsHeaders headers;
};

// The status line and header lines of one head (the text before its blank line); nothing when
// it is no HTTP/1.x answer. Lines without a colon are skipped.
std::optional<Head> parseHead(const QByteArray& text);

// A chunked body, read from the front of the bytes received so far.
class ChunkReader {
public:
    enum class Step { needMore, data, end, malformed };

    // Consumes chunk sizes and the line ends between chunks from the front of `buffer`. On
    // `data`, the first `available` bytes of `buffer` are body: the caller removes those it
    // takes and reports them with taken(). `end` comes after the last (empty) chunk; trailers
    // are left unread.
    Step next(QByteArray& buffer, qint64& available);
    void taken(qint64 count) { left_ -= count; }

private:
    qint64 left_ = -1; // bytes left in the current chunk; -1 before a size line
};

} // namespace http1

// Redirects are followed by the client itself (Qt's own redirect handling would re-send every
// header, a token included, to whatever host the server names).
//
// Runs one HTTPS GET on the calling thread (which waits in a local event loop; its network
// manager lives and dies in that thread). The body is counted as it streams in and the
// transfer is aborted as soon as it passes `maxBodyBytes`, or when the announced length
// already does. The token is checked before the request, before every 4096 body bytes and
// while waiting. Throws `HttpsError` or `CancellationError`; any HTTP status is an answer.
HttpsResponse httpsGet(const HttpsRequest& request, const CancellationToken& cancellation);

} // namespace quorvel
