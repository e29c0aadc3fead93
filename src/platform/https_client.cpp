#include "platform/https_client.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <utility>

namespace quorvel {

QUrl HttpsOrigin::url(const QString& path) const
{
    QUrl result;
    result.setScheme(QStringLiteral("https"));
    result.setHost(host);
    if (port)
        result.setPort(*port);
    result.setPath(path);
    return result;
}

bool HttpsOrigin::owns(const QUrl& url) const
{
    if (!url.isValid() || url.scheme() != QLatin1String("https")
        || url.host().compare(host, Qt::CaseInsensitive) != 0)
        return false;
    return !port || url.port() == int(*port);
}

HttpsRequest HttpsOrigin::request(const QUrl& url, const QByteArray& userAgent, qint64 maxBodyBytes) const
{
    HttpsRequest result;
    result.url = url;
    result.userAgent = userAgent;
    result.caCertificates = caCertificates;
    result.maxBodyBytes = maxBodyBytes;
    result.allowRedirect = [origin = *this](const QUrl&, const QUrl& to) { return origin.owns(to); };
    result.wantBody = [url, maxBodyBytes](const HttpsResponseHead& head) {
        return head.status == 200 && head.url == url && head.announcedLength <= maxBodyBytes;
    };
    return result;
}

QByteArray HttpsResponseHead::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

namespace {

constexpr qint64 kCancellationStride = 4096;
constexpr qint64 kReadBufferBytes = 64 * 1024;
constexpr int kCancellationPollMs = 20;

// Statuses that Qt turns into reply errors are answers, not failures; these codes are not.
bool isTransportError(QNetworkReply::NetworkError error)
{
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

class Exchange {
public:
    Exchange(const HttpsRequest& request, const CancellationToken& cancellation)
        : request_(request), cancellation_(cancellation)
    {
        manager_.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        manager_.setAutoDeleteReplies(false);
    }

    HttpsResponse run()
    {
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

        start(request_.url);
        if (!done_)
            loop_.exec();
        if (reply_) {
            reply_->disconnect();
            if (!reply_->isFinished())
                reply_->abort();
        }
        if (failure_)
            std::rethrow_exception(failure_);
        return std::move(response_);
    }

private:
    void start(const QUrl& url)
    {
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
        if (!request_.caCertificates.isEmpty())
            tls.setCaCertificates(request_.caCertificates);
        networkRequest.setSslConfiguration(tls);

        reply_ = manager_.get(networkRequest);
        reply_->setReadBufferSize(kReadBufferBytes);
        QObject::connect(reply_, &QNetworkReply::metaDataChanged, &loop_, [this] { onHead(); });
        QObject::connect(reply_, &QNetworkReply::readyRead, &loop_, [this] {
            idle_.start(request_.idleTimeout);
            onHead();
            drain();
        });
        QObject::connect(reply_, &QNetworkReply::finished, &loop_, [this] { onFinished(); });
        idle_.start(request_.idleTimeout);
    }

    void onHead()
    {
        if (done_ || headSeen_)
            return;
        const QVariant statusValue = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!statusValue.isValid())
            return;
        headSeen_ = true;
        const int status = statusValue.toInt();

        if (isRedirectStatus(status) && reply_->hasRawHeader("Location")) {
            const QUrl target =
                current_.resolved(QUrl::fromEncoded(reply_->rawHeader("Location")));
            if (target.isValid() && target.scheme() == QLatin1String("https")
                && request_.allowRedirect && request_.allowRedirect(current_, target)) {
                if (++redirects_ > request_.maxRedirects) {
                    fail(std::make_exception_ptr(HttpsError(
                        HttpsError::Kind::tooManyRedirects,
                        "The server redirected the request too many times.")));
                    return;
                }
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

        if (request_.wantBody && !request_.wantBody(head)) {
            finish();
            return;
        }
        if (head.announcedLength > request_.maxBodyBytes) {
            failTooLarge();
            return;
        }
        reading_ = true;
        response_.bodyRead = true;
        if (head.announcedLength > 0)
            response_.body.reserve(head.announcedLength);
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
            if (held >= request_.maxBodyBytes) {
                failTooLarge();
                return;
            }
            const qint64 slice = std::min({kCancellationStride - held % kCancellationStride,
                                           request_.maxBodyBytes - held,
                                           reply_->bytesAvailable()});
            body.resize(held + slice);
            const qint64 got = reply_->read(body.data() + held, slice);
            body.resize(held + std::max<qint64>(got, 0));
            if (got <= 0)
                break;
        }
    }

    void onFinished()
    {
        QNetworkReply* const finished = reply_;
        if (done_ || !finished)
            return;
        onHead();
        if (done_ || reply_ != finished)
            return; // settled, or a followed redirect is already running
        drain();
        if (done_)
            return;
        const QNetworkReply::NetworkError error = finished->error();
        if (!headSeen_ || isTransportError(error)) {
            const std::string message = error == QNetworkReply::NoError
                ? std::string("The server's answer was not an HTTP response.")
                : finished->errorString().toStdString();
            fail(std::make_exception_ptr(HttpsError(HttpsError::Kind::transport, message)));
            return;
        }
        finish();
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

    const HttpsRequest& request_;
    CancellationToken cancellation_;
    QNetworkAccessManager manager_;
    QEventLoop loop_;
    QTimer idle_;
    QNetworkReply* reply_ = nullptr;
    QUrl current_;
    int redirects_ = 0;
    bool headSeen_ = false;
    bool reading_ = false;
    bool done_ = false;
    HttpsResponse response_;
    std::exception_ptr failure_;
};

} // namespace

HttpsResponse httpsGet(const HttpsRequest& request, const CancellationToken& cancellation)
{
    if (!request.url.isValid() || request.url.scheme() != QLatin1String("https")
        || request.url.host().isEmpty())
        throw HttpsError(HttpsError::Kind::invalidRequest, "Only HTTPS addresses can be requested.");
    cancellation.throwIfCancelled();
    Exchange exchange(request, cancellation);
    return exchange.run();
}

} // namespace quorvel
