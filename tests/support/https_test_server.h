#pragma once

#include "platform/https_client.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quorvel::test {

using TestHeaders = QList<QPair<QByteArray, QByteArray>>;

// One scripted answer of the test server.
struct HttpsTestResponse {
    int status = 200;
    TestHeaders headers;            // sent as given, after the status line
    QByteArray body;
    qint64 generatedBodyBytes = 0;  // > 0: instead of `body`, this many pattern bytes made as sent
    bool chunked = false;           // true: chunked transfer encoding, no announced length
    std::optional<qint64> contentLength; // announce this instead of the body's size
    std::chrono::milliseconds headDelay{0};  // wait before sending the head
    qint64 sliceBytes = 16 * 1024;           // the body goes out in slices of this size...
    std::chrono::milliseconds sliceDelay{0}; // ...with this pause between them
    bool dropBeforeHead = false;             // close the connection without answering
    std::optional<qint64> dropAfterBodyBytes; // close the connection after this many body bytes
    std::optional<qint64> stallAfterBodyBytes; // stop sending (connection kept open) after this
    std::function<void()> onStalled;          // run on the server's thread when it stalls

    static HttpsTestResponse redirect(int status, const QUrl& location);
    static HttpsTestResponse withBody(int status, QByteArray body);
};

// What the server saw of one request, and how far its answer got.
struct HttpsTestRequest {
    QByteArray method;
    QByteArray target; // path and query as sent
    TestHeaders headers;
    qint64 bodyBytesSent = 0;
    bool answered = false;    // the whole scripted answer was written
    bool peerClosed = false;  // the client went away before that

    QByteArray header(const QByteArray& name) const; // case-insensitive, empty when absent
    bool hasHeader(const QByteArray& name) const;
};

// A loopback HTTPS/1.1 server on its own thread, answering each request on a fresh
// connection ("Connection: close") from a script keyed by path. Unscripted paths get 404.
class HttpsTestServer {
public:
    // Default identity: the test CA's certificate for localhost, 127.0.0.1 and 127.0.0.2.
    HttpsTestServer();
    explicit HttpsTestServer(const QSslConfiguration& identity);
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    quint16 port() const;
    QString host() const { return QStringLiteral("127.0.0.1"); }
    // A second loopback address the server also answers on, with the same port: another origin
    // on this machine.
    static constexpr const char* kOtherHost = "127.0.0.2";
    QUrl otherHostUrl(const QString& path) const;
    // https://127.0.0.1:port followed by `path`.
    QUrl url(const QString& path) const;
    // This server as a client configuration: its host and port, trusting the test CA.
    HttpsOrigin origin() const;

    // Answers every request for `path` (without its query) with `response`.
    void respond(const QString& path, const HttpsTestResponse& response);
    void clearRoutes();

    QList<HttpsTestRequest> requests() const;
    // Waits (up to `timeout`) until `done` holds for the requests seen so far.
    bool waitFor(const std::function<bool(const QList<HttpsTestRequest>&)>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace quorvel::test
