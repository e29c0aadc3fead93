/*
 * Carries out one blocking HTTPS GET and returns the answer's head, with its body where the caller
 * wants it, or throws. httpsGet checks the request and picks one of two exchanges, one over Qt's
 * network stack and one writing HTTP/1.1 on a TLS socket, both driven by signals inside
 * ExchangeLoop's event loop. Each judges the head first, for redirects, then wantBody, then the
 * announced size, and takes body bytes after that, checking the size limit and the token as it
 * goes. The first failure or finish settles the exchange. HttpsOrigin builds requests bound to one
 * host.
 */
#include "platform/https_client.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

namespace quorvel {

QUrl HttpsOrigin::url(const QString& path) const
{
    QUrl result;
    result.setScheme(QStringLiteral("https"));
    result.setHost(host);
    // Without a port the URL carries none, and users of it fall back to 443.
    if (port)
        result.setPort(*port);
    // setPath takes the path as decoded text: a "?" in it becomes part of the path and starts no
    // query.
    result.setPath(path);
    return result;
}

bool HttpsOrigin::owns(const QUrl& url) const
{
    if (!url.isValid() || url.scheme() != QLatin1String("https")
        || url.host().compare(host, Qt::CaseInsensitive) != 0)
        return false;
    // QUrl::port() gives -1 where the URL names no port, so an origin with a port matches URLs
    // that spell it out, as those made by url() do. An origin without one accepts the host on
    // whatever port.
    return !port || url.port() == int(*port);
}

HttpsRequest HttpsOrigin::request(const QUrl& url, const QByteArray& userAgent, qint64 maxBodyBytes) const
{
    HttpsRequest result;
    result.url = url;
    result.userAgent = userAgent;
    result.caCertificates = caCertificates;
    result.maxBodyBytes = maxBodyBytes;
    // The origin is captured by value, so the request may outlive the object that made it.
    result.allowRedirect = [origin = *this](const QUrl&, const QUrl& to) { return origin.owns(to); };
    // A redirect inside the origin is followed, but an answer that ends at another URL than the
    // one asked for is returned without its body. An unannounced length is -1 and passes here; the
    // limit is then enforced on the bytes as they arrive.
    result.wantBody = [url, maxBodyBytes](const HttpsResponseHead& head) {
        return head.status == 200 && head.url == url && head.announcedLength <= maxBodyBytes;
    };
    return result;
}

// Compares names without regard to letter case. The first of several equal names wins, and an
// absent header gives the same empty result as one with an empty value.
QByteArray HttpsResponseHead::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

namespace {

// Body slices end on multiples of this many bytes, which is where both exchanges look at the token
// during a long transfer.
constexpr qint64 kCancellationStride = 4096;
// Bounds what Qt holds for a reply before drain() takes it, so a body beyond the limit can't pile
// up in memory first.
constexpr qint64 kReadBufferBytes = 64 * 1024;
constexpr int kCancellationPollMs = 20;

// Statuses that Qt turns into reply errors are answers, not failures; these codes are not.
bool isTransportError(QNetworkReply::NetworkError error)
{
    // Qt numbers connection errors from 1 and proxy errors from 101, both below 200; errors made
    // from an HTTP status start at 201. A 404, for instance, arrives as 203 and counts as an
    // answer, while a refused connection is 1 and counts as a failure.
    const int code = int(error);
    return (code > 0 && code < 200) || error == QNetworkReply::ProtocolUnknownError
        || error == QNetworkReply::ProtocolFailure;
}

bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    return a.scheme() == b.scheme() && a.host() == b.host() && a.port(443) == b.port(443);
}

// The event loop, time-outs, cancellation poll and outcome every exchange shares.
class ExchangeLoop {
protected:
    ExchangeLoop(const HttpsRequest& request, const CancellationToken& cancellation)
        : request_(request), cancellation_(cancellation)
    {
    }

    // Runs `begin`, then the loop until the exchange settles.
    void runLoop(const std::function<void()>& begin)
    {
        // Started once, so it spans the whole exchange with its redirects, whereas idle_ starts
        // afresh with each connection and each arrival of data. Both this timer and the poll are
        // local and stop when the loop is left.
        QTimer total;
        total.setSingleShot(true);
        QObject::connect(&total, &QTimer::timeout, &loop_, [this] { failTimedOut(); });
        total.start(request_.totalTimeout);

        idle_.setSingleShot(true);
        QObject::connect(&idle_, &QTimer::timeout, &loop_, [this] { failTimedOut(); });

        // Cancellation must also be seen while the server sends nothing.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop_, [this] {
            if (cancellation_.isCancelled())
                fail(std::make_exception_ptr(CancellationError()));
        });
        poll.start(kCancellationPollMs);

        begin();
        // `begin` may settle the exchange before the loop runs. A quit() made before exec() has no
        // effect, and fail() does nothing once done_ is set, so entering the loop then would leave
        // nothing to end it.
        if (!done_)
            loop_.exec();
    }

    // Call once, after runLoop: the response is moved out. A failure takes precedence over
    // whatever part of the response had been collected.
    HttpsResponse outcome()
    {
        if (failure_)
            std::rethrow_exception(failure_);
        return std::move(response_);
    }

    void failTooLarge()
    {
        fail(std::make_exception_ptr(HttpsError(HttpsError::Kind::bodyTooLarge,
                                                "The server's response exceeded the size limit.")));
    }

    void failTimedOut()
    {
        fail(std::make_exception_ptr(
            HttpsError(HttpsError::Kind::timedOut, "The request timed out.")));
    }

    void fail(std::exception_ptr failure)
    {
        // The first result stands. Time-outs, the poll and network signals can still fire after
        // the exchange is settled and must not replace its outcome.
        if (done_)
            return;
        failure_ = std::move(failure);
        finish();
    }

    void finish()
    {
        done_ = true;
        loop_.quit();
    }

    // Held by reference: the caller's request must live until run() returns, which it does because
    // httpsGet blocks.
    const HttpsRequest& request_;
    CancellationToken cancellation_;
    // Also the context object of the signal connections, so they end with it.
    QEventLoop loop_;
    QTimer idle_;
    bool done_ = false;
    HttpsResponse response_;
    std::exception_ptr failure_;
};

// One GET through QNetworkAccessManager. Redirects are followed here by hand, each with a new
// reply, so that allowRedirect is asked and the caller's headers are dropped when the origin
// changes.
class Exchange : ExchangeLoop {
public:
    Exchange(const HttpsRequest& request, const CancellationToken& cancellation)
        : ExchangeLoop(request, cancellation)
    {
        manager_.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        // Replies stay children of the manager and go when it does. One replaced by a redirect
        // therefore remains valid while its own signal handler is still returning.
        manager_.setAutoDeleteReplies(false);
    }

    HttpsResponse run()
    {
        runLoop([this] { start(request_.url); });
        if (reply_) {
            // Disconnected first, because abort() emits finished and would call back into an
            // exchange that is already settled.
            reply_->disconnect();
            if (!reply_->isFinished())
                reply_->abort();
        }
        return outcome();
    }

private:
    void start(const QUrl& url)
    {
        // State of a single reply is reset here; redirects_ is kept, as it counts over the whole
        // chain.
        current_ = url;
        headSeen_ = false;
        reading_ = false;

        QNetworkRequest networkRequest(url);
        networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                    QNetworkRequest::ManualRedirectPolicy);
        networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                                    QNetworkRequest::AlwaysNetwork);
        networkRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        networkRequest.setAttribute(QNetworkRequest::CookieLoadControlAttribute,
                                    QNetworkRequest::Manual);
        networkRequest.setAttribute(QNetworkRequest::CookieSaveControlAttribute,
                                    QNetworkRequest::Manual);
        networkRequest.setAttribute(QNetworkRequest::AuthenticationReuseAttribute,
                                    QNetworkRequest::Manual);
        // Identity encoding keeps the announced length equal to the bytes we count.
        networkRequest.setRawHeader("Accept-Encoding", "identity");
        if (!request_.userAgent.isEmpty())
            networkRequest.setRawHeader("User-Agent", request_.userAgent);
        // Credentials such as a token header stay with the origin they were meant for.
        if (sameOrigin(url, request_.url)) {
            for (const auto& [name, value] : request_.headers)
                networkRequest.setRawHeader(name, value);
        }

        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setProtocol(QSsl::TlsV1_2OrLater);
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        // These replace the default authorities instead of adding to them: the server's chain must
        // then lead to one of the listed certificates.
        if (!request_.caCertificates.isEmpty())
            tls.setCaCertificates(request_.caCertificates);
        networkRequest.setSslConfiguration(tls);

        reply_ = manager_.get(networkRequest);
        reply_->setReadBufferSize(kReadBufferBytes);
        QObject::connect(reply_, &QNetworkReply::metaDataChanged, &loop_, [this] { onHead(); });
        QObject::connect(reply_, &QNetworkReply::readyRead, &loop_, [this] {
            idle_.start(request_.idleTimeout);
            // If onHead() follows a redirect, reading_ is false again and the drain() after it
            // returns at once, without touching the new reply.
            onHead();
            drain();
        });
        QObject::connect(reply_, &QNetworkReply::finished, &loop_, [this] { onFinished(); });
        idle_.start(request_.idleTimeout);
    }

    // Called from all three reply signals, since whichever comes first may be the one that shows
    // the status; headSeen_ lets the head be handled once per reply.
    void onHead()
    {
        if (done_ || headSeen_)
            return;
        const QVariant statusValue = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!statusValue.isValid())
            return;
        headSeen_ = true;
        const int status = statusValue.toInt();

        // A redirect that lacks a Location, leads away from https or is refused by allowRedirect
        // falls through and becomes the answer itself, with its 3xx status.
        if (isRedirectStatus(status) && reply_->hasRawHeader("Location")) {
            const QUrl target =
                current_.resolved(QUrl::fromEncoded(reply_->rawHeader("Location")));
            if (target.isValid() && target.scheme() == QLatin1String("https")
                && request_.allowRedirect && request_.allowRedirect(current_, target)) {
                // With maxRedirects at 3, the third redirect is still followed and the fourth
                // fails.
                if (++redirects_ > request_.maxRedirects) {
                    fail(std::make_exception_ptr(HttpsError(
                        HttpsError::Kind::tooManyRedirects,
                        "The server redirected the request too many times.")));
                    return;
                }
                // The old reply is detached and silenced before it is aborted, so its finished
                // signal can't be taken for the end of the new one.
                QNetworkReply* old = std::exchange(reply_, nullptr);
                old->disconnect();
                old->abort();
                start(target);
                return;
            }
        }

        HttpsResponseHead& head = response_.head;
        head.url = current_;
        head.status = status;
        const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
        head.announcedLength = length.isValid() ? length.toLongLong() : -1;
        head.headers = reply_->rawHeaderPairs();

        // Refusing the body is a success: the caller gets the head, and run() aborts the rest of
        // the transfer.
        if (request_.wantBody && !request_.wantBody(head)) {
            finish();
            return;
        }
        // Checked before the reserve below, so an announced length can't make us allocate more
        // than the limit. An unknown length, -1, passes and is left to drain().
        if (head.announcedLength > request_.maxBodyBytes) {
            failTooLarge();
            return;
        }
        reading_ = true;
        response_.bodyRead = true;
        if (head.announcedLength > 0)
            response_.body.reserve(head.announcedLength);
        // Body bytes may have come in together with the head, with no further readyRead to
        // announce them.
        drain();
    }

    // Reads what has arrived, in slices that end on every 4096th byte so that the token is
    // checked there; stops the transfer the moment one byte more than allowed is waiting.
    void drain()
    {
        if (done_ || !reading_)
            return;
        QByteArray& body = response_.body;
        while (reply_->bytesAvailable() > 0) {
            const qint64 held = body.size();
            if (held % kCancellationStride == 0 && cancellation_.isCancelled()) {
                fail(std::make_exception_ptr(CancellationError()));
                return;
            }
            // Reached only while more bytes wait, so a body of exactly the limit passes. With a
            // limit of 5000 and 6000 bytes waiting, the slices are 4096 and 904, and the next
            // round fails with 1096 still unread.
            if (held >= request_.maxBodyBytes) {
                failTooLarge();
                return;
            }
            const qint64 slice = std::min({kCancellationStride - held % kCancellationStride,
                                           request_.maxBodyBytes - held,
                                           reply_->bytesAvailable()});
            body.resize(held + slice);
            const qint64 got = reply_->read(body.data() + held, slice);
            // Cuts the body back to what was really read; a read error, -1, counts as nothing.
            body.resize(held + std::max<qint64>(got, 0));
            if (got <= 0)
                break;
        }
    }

    void onFinished()
    {
        // Remembered because onHead() may follow a redirect and put a new reply in reply_; this
        // finish then says nothing about the running request.
        QNetworkReply* const finished = reply_;
        if (done_ || !finished)
            return;
        onHead();
        if (done_ || reply_ != finished)
            return; // settled, or a followed redirect is already running
        // Takes the last bytes before the exchange is settled, since run() drops the reply
        // afterwards.
        drain();
        if (done_)
            return;
        const QNetworkReply::NetworkError error = finished->error();
        // A connection that breaks in mid-body is a failure even though the head was seen, so a
        // shortened body is not passed off as whole. Error statuses such as 404 go on to finish().
        if (!headSeen_ || isTransportError(error)) {
            const std::string message = error == QNetworkReply::NoError
                ? std::string("The server's answer was not an HTTP response.")
                : finished->errorString().toStdString();
            fail(std::make_exception_ptr(HttpsError(HttpsError::Kind::transport, message)));
            return;
        }
        finish();
    }

    QNetworkAccessManager manager_;
    QNetworkReply* reply_ = nullptr;
    QUrl current_;
    int redirects_ = 0;
    bool headSeen_ = false;
    bool reading_ = false;
};

// A GET written by hand over TLS, for requests that must carry exactly the headers they
// list: Qt's HTTP stack always adds its own. HTTP/1.1, one request per connection; bodies
// framed by their length, by chunks or by the server closing the connection.
class ListedHeadersExchange : ExchangeLoop {
public:
    ListedHeadersExchange(const HttpsRequest& request, const CancellationToken& cancellation)
        : ExchangeLoop(request, cancellation)
    {
    }

    HttpsResponse run()
    {
        runLoop([this] { start(request_.url); });
        // The loop has ended, so no handler of the socket is running and it can be destroyed
        // directly, unlike in start().
        if (socket_) {
            socket_->disconnect();
            socket_->abort();
            socket_.reset();
        }
        return outcome();
    }

private:
    enum class Framing { none, length, chunked, untilClose };

    void start(const QUrl& url)
    {
        if (socket_) {
            // Called from the old socket's own signal: it may only go once control returns.
            socket_->disconnect();
            socket_->abort();
            socket_.release()->deleteLater();
        }
        // Bytes and framing left from the previous connection must not be read as part of the new
        // answer. redirects_ is kept, to count the whole chain.
        current_ = url;
        buffer_.clear();
        headSeen_ = false;
        framing_ = Framing::none;
        chunks_ = {};

        socket_ = std::make_unique<QSslSocket>();
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setProtocol(QSsl::TlsV1_2OrLater);
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        if (!request_.caCertificates.isEmpty())
            tls.setCaCertificates(request_.caCertificates);
        socket_->setSslConfiguration(tls);
        QSslSocket* socket = socket_.get();
        // The request, which may carry credentials, is written only after the handshake has
        // succeeded; a certificate that fails verification ends in errorOccurred instead.
        QObject::connect(socket, &QSslSocket::encrypted, &loop_, [this] { sendRequest(); });
        QObject::connect(socket, &QSslSocket::readyRead, &loop_, [this, socket] {
            idle_.start(request_.idleTimeout);
            buffer_ += socket->readAll();
            process();
        });
        QObject::connect(socket, &QSslSocket::disconnected, &loop_, [this] { onClosed(); });
        QObject::connect(socket, &QSslSocket::errorOccurred, &loop_, [this, socket](QAbstractSocket::SocketError error) {
            // The server closing the connection may be the proper end of a body, so onClosed()
            // decides. Other errors fail the exchange at once.
            if (error == QAbstractSocket::RemoteHostClosedError)
                onClosed();
            else
                failTransport(socket->errorString().toStdString());
        });
        socket->connectToHostEncrypted(url.host(), quint16(url.port(443)));
        idle_.start(request_.idleTimeout);
    }

    void sendRequest()
    {
        QByteArray target = current_.path(QUrl::FullyEncoded).toUtf8();
        if (target.isEmpty())
            target = "/";
        if (current_.hasQuery())
            target += '?' + current_.query(QUrl::FullyEncoded).toUtf8();
        QByteArray host = current_.host(QUrl::FullyEncoded).toUtf8();
        // QUrl gives an IPv6 host without its brackets, but the Host header needs them: "::1" with
        // port 8443 becomes "[::1]:8443".
        if (host.contains(':'))
            host = '[' + host + ']';
        if (current_.port() != -1)
            host += ':' + QByteArray::number(current_.port());

        QByteArray head = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
        if (!request_.userAgent.isEmpty())
            head += "User-Agent: " + request_.userAgent + "\r\n";
        if (sameOrigin(current_, request_.url)) {
            for (const auto& [name, value] : request_.headers)
                head += name + ": " + value + "\r\n";
        }
        // No Connection header is added, so the server may hold the connection open. The end of a
        // length-framed or chunked body is therefore found from the framing, without waiting for a
        // close.
        head += "\r\n";
        socket_->write(head);
    }

    void process()
    {
        if (done_)
            return;
        // Loops because an interim 1xx head leaves headSeen_ false, and the real head may already
        // be in the buffer behind it. Once the head is seen, later calls go straight to the body.
        while (!headSeen_) {
            const qsizetype end = buffer_.indexOf("\r\n\r\n");
            if (end < 0) {
                // Bounds the memory a server can take up by never ending its head.
                if (buffer_.size() > kMaxHeadBytes)
                    failTransport("The server's answer was not an HTTP response.");
                return;
            }
            const QByteArray head = buffer_.left(end);
            buffer_.remove(0, end + 4);
            // After a redirect start() has emptied the buffer and replaced the socket, so there is
            // nothing to read yet.
            if (!onHead(head) || done_)
                return;
        }
        readBody();
    }

    // False when the head settled the exchange or a redirect took over.
    bool onHead(const QByteArray& text)
    {
        const std::optional<http1::Head> parsed = http1::parseHead(text);
        if (!parsed) {
            failTransport("The server's answer was not an HTTP response.");
            return false;
        }
        const int status = parsed->status;
        if (status >= 100 && status < 200)
            return true; // an interim answer: the real one follows

        const HttpsHeaders& headers = parsed->headers;
        headSeen_ = true;
        HttpsResponseHead& head = response_.head;
        head = HttpsResponseHead{current_, status, -1, headers};

        const QByteArray location = head.header("Location");
        if (isRedirectStatus(status) && !location.isEmpty()) {
            const QUrl target = current_.resolved(QUrl::fromEncoded(location));
            if (target.isValid() && target.scheme() == QLatin1String("https") && request_.allowRedirect
                && request_.allowRedirect(current_, target)) {
                if (++redirects_ > request_.maxRedirects) {
                    fail(std::make_exception_ptr(HttpsError(HttpsError::Kind::tooManyRedirects,
                                                            "The server redirected the request too many times.")));
                    return false;
                }
                start(target);
                return false;
            }
        }

        const QByteArray length = head.header("Content-Length");
        if (!length.isEmpty()) {
            bool numeric = false;
            head.announcedLength = length.toLongLong(&numeric);
            if (!numeric || head.announcedLength < 0) {
                failTransport("The server's answer was not an HTTP response.");
                return false;
            }
        }
        // Chunked framing goes before a Content-Length, as HTTP/1.1 has it. 204 and 304 answers
        // have no body, whatever length they announce. With neither chunks nor a length, only the
        // close marks the end.
        if (head.header("Transfer-Encoding").toLower().contains("chunked"))
            framing_ = Framing::chunked;
        else if (status == 204 || status == 304)
            framing_ = Framing::none;
        else
            framing_ = head.announcedLength >= 0 ? Framing::length : Framing::untilClose;

        if (request_.wantBody && !request_.wantBody(head)) {
            finish();
            return false;
        }
        if (head.announcedLength > request_.maxBodyBytes) {
            failTooLarge();
            return false;
        }
        response_.bodyRead = true;
        if (head.announcedLength > 0)
            response_.body.reserve(qsizetype(std::min(head.announcedLength, request_.maxBodyBytes)));
        // Without a body nothing more need arrive on an open connection, and readBody() does
        // nothing for Framing::none, so the exchange has to be finished here.
        if (framing_ == Framing::none || (framing_ == Framing::length && head.announcedLength == 0))
            finish();
        return !done_;
    }

    void readBody()
    {
        switch (framing_) {
        case Framing::none: return;
        case Framing::untilClose:
            // Never finishes by itself: onClosed() does, when the server hangs up.
            take(buffer_.size());
            return;
        case Framing::length:
            // Takes no more than is still owed. With 10 bytes announced, 6 held and 7 buffered, it
            // takes 4, finishes and leaves the other 3 alone.
            take(std::min<qint64>(buffer_.size(), response_.head.announcedLength - response_.body.size()));
            if (!done_ && response_.body.size() == response_.head.announcedLength)
                finish();
            return;
        case Framing::chunked:
            while (!done_) {
                qint64 available = 0;
                switch (chunks_.next(buffer_, available)) {
                case http1::ChunkReader::Step::needMore: return;
                case http1::ChunkReader::Step::malformed:
                    failTransport("The server's answer was not an HTTP response.");
                    return;
                case http1::ChunkReader::Step::end:
                    finish(); // trailers, if any, are of no interest
                    return;
                case http1::ChunkReader::Step::data:
                    if (!take(available))
                        return;
                    // take() has removed the bytes from the buffer; the reader must be told as
                    // well, because next() does not lower its own count when it offers data.
                    chunks_.taken(available);
                    break;
                }
            }
            return;
        }
    }

    // Moves `count` buffered bytes into the body, checking the token on every 4096th byte
    // and stopping the moment the body would pass its limit.
    bool take(qint64 count)
    {
        QByteArray& body = response_.body;
        qint64 offset = 0;
        while (offset < count) {
            const qint64 held = body.size();
            if (held % kCancellationStride == 0 && cancellation_.isCancelled()) {
                fail(std::make_exception_ptr(CancellationError()));
                return false;
            }
            if (held >= request_.maxBodyBytes) {
                failTooLarge();
                return false;
            }
            // With 4000 bytes held and 5000 to take, the slices are 96, 4096 and 808, so the token
            // is checked at 4096 and 8192.
            const qint64 slice = std::min({kCancellationStride - held % kCancellationStride,
                                           request_.maxBodyBytes - held, count - offset});
            body.append(buffer_.constData() + offset, qsizetype(slice));
            offset += slice;
        }
        // Removed in one go after the loop, which spares shifting the buffer for each slice. When
        // the loop returns early the exchange is settled and the buffer no longer matters.
        buffer_.remove(0, qsizetype(count));
        return true;
    }

    // May run twice for one close, from disconnected and from errorOccurred; done_ makes the
    // second call harmless.
    void onClosed()
    {
        if (done_)
            return;
        if (!buffer_.isEmpty())
            process();
        if (done_)
            return;
        // Bodies framed by length or chunks finish in readBody() as soon as they are complete, so
        // a close that comes before then means the answer was cut short.
        if (headSeen_ && framing_ == Framing::untilClose)
            finish();
        else
            failTransport(headSeen_ ? "The connection closed before the answer was complete."
                                    : "The server's answer was not an HTTP response.");
    }

    void failTransport(const std::string& message)
    {
        fail(std::make_exception_ptr(HttpsError(HttpsError::Kind::transport, message)));
    }

    static constexpr qsizetype kMaxHeadBytes = 64 * 1024;

    std::unique_ptr<QSslSocket> socket_;
    QUrl current_;
    QByteArray buffer_;
    Framing framing_ = Framing::none;
    http1::ChunkReader chunks_;
    int redirects_ = 0;
    bool headSeen_ = false;
};

} // namespace

namespace http1 {

std::optional<Head> parseHead(const QByteArray& text)
{
    // Splitting at "\n" leaves a "\r" on each line, which trimmed() takes off.
    const QList<QByteArray> lines = text.split('\n');
    const QByteArray statusLine = lines.front().trimmed();
    // The fixed layout is "HTTP/1.x NNN": the space at index 8 and the status at 9 to 11, hence at
    // least 12 characters. "HTTP/1.1 404 Not Found" gives 404; the reason text is optional and
    // ignored.
    bool valid = statusLine.startsWith("HTTP/1.") && statusLine.size() >= 12 && statusLine[8] == ' ';
    const int status = valid ? statusLine.mid(9, 3).toInt(&valid) : 0;
    if (!valid)
        return std::nullopt;
    Head head{status, {}};
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // Lines without a colon, or with nothing before it, are skipped without failing the head.
        // Repeated headers are all kept, in their order.
        if (colon > 0)
            head.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    return head;
}

// left_ holds the state between calls: negative while a size line is due, positive for the data
// bytes still owed, and 0 when the line end after the data is due. An incomplete size line or line
// end stays in the buffer until more arrives.
ChunkReader::Step ChunkReader::next(QByteArray& buffer, qint64& available)
{
    for (;;) {
        if (left_ < 0) {
            const qsizetype end = buffer.indexOf("\r\n");
            if (end < 0)
                return Step::needMore;
            bool numeric = false;
            // The size is hexadecimal and anything after ";" is an extension to ignore: "1a;x=1"
            // means 26 bytes.
            const qint64 size = buffer.left(end).split(';').front().trimmed().toLongLong(&numeric, 16);
            if (!numeric || size < 0)
                return Step::malformed;
            buffer.remove(0, end + 2);
            if (size == 0)
                return Step::end;
            left_ = size;
        }
        if (left_ > 0) {
            // A chunk may be handed out in parts: with 26 bytes owed and 10 buffered, 10 are
            // offered now and the rest on later calls. The caller removes them from the buffer.
            available = std::min<qint64>(left_, buffer.size());
            return available == 0 ? Step::needMore : Step::data;
        }
        if (buffer.size() < 2)
            return Step::needMore;
        // Drops the line end that closes the chunk's data, then goes round again for the next size
        // line.
        buffer.remove(0, 2);
        left_ = -1;
    }
}

} // namespace http1

// Blocks the calling thread in a nested event loop, so that thread's other events are still
// delivered meanwhile and may re-enter the caller's code.
HttpsResponse httpsGet(const HttpsRequest& request, const CancellationToken& cancellation)
{
    if (!request.url.isValid() || request.url.scheme() != QLatin1String("https")
        || request.url.host().isEmpty())
        throw HttpsError(HttpsError::Kind::invalidRequest, "Only HTTPS addresses can be requested.");
    // A token cancelled beforehand throws here, before a connection is opened.
    cancellation.throwIfCancelled();
    if (request.onlyListedHeaders)
        return ListedHeadersExchange(request, cancellation).run();
    Exchange exchange(request, cancellation);
    return exchange.run();
}

} // namespace quorvel
