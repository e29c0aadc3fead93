/*
 * Runs a scripted HTTPS server inside the test process: it records the request of a connection and
 * plays back the answer set for its path. Sockets and their callbacks live on a thread of the
 * server's own, while the tests' threads set routes and read requests; they meet in State, where
 * routes and requests are touched under the mutex. The constructor waits until the thread is
 * listening or has failed, so the port can be read without a lock afterwards. The destructor ends
 * the thread before State can go, because connections refer to it.
 */
#include "support/https_test_server.h"

#include "platform/tsan_handover.h"
#include "support/test_ca.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QSslServer>
#include <QSslSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <mutex>
#include <semaphore>
#include <stdexcept>
#include <thread>

namespace quorvel::test {

namespace {

// A connection that sends more than this without finishing its request head is aborted.
constexpr qint64 kMaxRequestHead = 64 * 1024;
// The most that may wait in the socket, plain and encrypted together, before pump pauses. It keeps
// a huge body out of memory and `bodyBytesSent` from running far ahead of a client that reads
// slowly.
constexpr qint64 kMaxQueuedBytes = 256 * 1024;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// The first match wins, whatever its letter case. `found` tells a missing header from an empty
// one, as both return an empty array.
QByteArray findHeader(const TestHeaders& headers, const QByteArray& name, bool* found = nullptr)
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            if (found)
                *found = true;
            return value;
        }
    }
    if (found)
        *found = false;
    return {};
}

} // namespace

HttpsTestResponse HttpsTestResponse::redirect(int status, const QUrl& location)
{
    HttpsTestResponse response;
    response.status = status;
    response.headers.append({"Location", location.toEncoded()});
    return response;
}

HttpsTestResponse HttpsTestResponse::withBody(int status, QByteArray body)
{
    HttpsTestResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

QByteArray HttpsTestRequest::header(const QByteArray& name) const
{
    return findHeader(headers, name);
}

bool HttpsTestRequest::hasHeader(const QByteArray& name) const
{
    bool found = false;
    findHeader(headers, name, &found);
    return found;
}

// Standard locks rather than Qt's, which ThreadSanitizer cannot see: the tests' own threads and the
// server's meet here.
struct HttpsTestServer::State {
    mutable std::mutex mutex;
    QHash<QString, HttpsTestResponse> routes;
    QList<HttpsTestRequest> requests;
    quint16 port = 0;
    QString startError;
    QThread* thread = nullptr;
    // Released once, after listening has worked or failed. `port` and `startError` are written
    // before that and read after the acquire, which is why they need no lock.
    std::binary_semaphore started {0};

    // Takes an index, not a reference, because a later append may move the entries. `change` runs
    // with the mutex held, so it must not lock it again. Lists already handed out by requests()
    // stay as they were.
    template <typename F>
    void updateRequest(qsizetype index, F change)
    {
        std::lock_guard lock(mutex);
        change(requests[index]);
    }
};

namespace {

// One accepted connection: reads one request head, then plays its scripted answer.
class Connection {
public:
    Connection(QSslSocket* socket, HttpsTestServer::State& state) : socket_(socket), state_(state) {}

    // Using the socket as context runs the handlers in its thread and ends them with it.
    static void attach(QSslSocket* socket, HttpsTestServer::State& state)
    {
        auto connection = std::make_shared<Connection>(socket, state);
        QObject::connect(socket, &QSslSocket::readyRead, socket,
                         [connection] { connection->onReadable(); });
        QObject::connect(socket, &QSslSocket::encryptedBytesWritten, socket,
                         [connection] { connection->pump(); });
        QObject::connect(socket, &QSslSocket::disconnected, socket, [connection] {
            connection->onDisconnected();
            connection->socket_->deleteLater();
        });
        // Data that arrived before the handlers were connected raises no further signal, so it is
        // looked for once here; with nothing there the call does no harm.
        connection->onReadable();
    }

private:
    void onReadable()
    {
        if (index_ >= 0) {
            socket_->readAll(); // one request per connection
            return;
        }
        // A head may arrive in pieces, so they are collected until the blank line shows up.
        inbound_ += socket_->readAll();
        const qsizetype end = inbound_.indexOf("\r\n\r\n");
        if (end < 0) {
            if (inbound_.size() > kMaxRequestHead)
                socket_->abort();
            return;
        }
        HttpsTestRequest request;
        // Splitting at the newline leaves a carriage return on the lines, which trimmed() takes
        // off.
        const QList<QByteArray> lines = inbound_.left(end).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        // value() gives an empty array for a missing part, so a malformed request line is recorded
        // with empty fields.
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            // Splits at the first colon: "Host: localhost:8443" gives "Host" and "localhost:8443".
            // Lines without a name are skipped.
            if (colon > 0)
                request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        // Routes go by path alone: "/a?x=1" is looked up as "/a", while the recorded target keeps
        // its query.
        const QString path = QString::fromUtf8(request.target.left(
            request.target.contains('?') ? request.target.indexOf('?') : request.target.size()));
        {
            // The request is recorded before a byte of the answer goes out, so a test that has the
            // answer also finds the request. The answer is copied, so respond() or clearRoutes()
            // doesn't alter one under way; a path without a route gets an empty 404.
            std::lock_guard lock(state_.mutex);
            index_ = state_.requests.size();
            state_.requests.append(request);
            response_ = state_.routes.value(path, HttpsTestResponse::withBody(404, {}));
        }
        // With the socket as context, the timer does nothing if the connection is gone by then.
        QTimer::singleShot(response_.headDelay, socket_, [this] { sendHead(); });
    }

    void sendHead()
    {
        if (response_.dropBeforeHead) {
            close();
            return;
        }
        const qint64 total = bodySize();
        QByteArray head = "HTTP/1.1 " + QByteArray::number(response_.status) + ' '
            + reasonPhrase(response_.status) + "\r\n";
        for (const auto& [name, value] : response_.headers)
            head += name + ": " + value + "\r\n";
        // A set `contentLength` replaces the real size, so an answer can announce a length its
        // body doesn't keep. A chunked answer sends no length and ignores it.
        if (response_.chunked)
            head += "Transfer-Encoding: chunked\r\n";
        else
            head += "Content-Length: "
                + QByteArray::number(response_.contentLength.value_or(total))
                + "\r\n";
        head += "Connection: close\r\n\r\n";
        socket_->write(head);
        // Until this is set pump does nothing; encryptedBytesWritten can call it earlier, and the
        // body must not overtake the head.
        headSent_ = true;
        pump();
    }

    // Writes as much of the body as the limits allow, then returns; encryptedBytesWritten or the
    // slice timer calls it again. Progress is kept in `sent_` and the flags, so a call at any
    // moment goes on where the last one stopped.
    void pump()
    {
        if (!headSent_ || closing_ || stalled_ || waiting_)
            return;
        const qint64 total = bodySize();
        while (sent_ < total) {
            // The nearest of the body's end, the drop point and the stall point. A body of 1000
            // bytes dropped after 300, in slices of 256, goes out as 256 and 44.
            qint64 stop = total;
            if (response_.dropAfterBodyBytes)
                stop = std::min(stop, *response_.dropAfterBodyBytes);
            if (response_.stallAfterBodyBytes)
                stop = std::min(stop, *response_.stallAfterBodyBytes);
            if (sent_ >= stop)
                break;
            // Checked before writing, so the queue can exceed the limit by one slice.
            if (socket_->bytesToWrite() + socket_->encryptedBytesToWrite() > kMaxQueuedBytes)
                return; // resumed by encryptedBytesWritten
            // A slice size of 0 or less counts as 1; otherwise the loop would never advance.
            const qint64 slice = std::min(std::max<qint64>(response_.sliceBytes, 1), stop - sent_);
            const QByteArray part = response_.generatedBodyBytes > 0 ? QByteArray(slice, 'q')
                                                                     : response_.body.mid(sent_, slice);
            // A slice is one chunk, led by its length in hexadecimal: 255 bytes start with "ff".
            if (response_.chunked)
                socket_->write(QByteArray::number(slice, 16) + "\r\n" + part + "\r\n");
            else
                socket_->write(part);
            sent_ += slice;
            const qint64 sent = sent_;
            // Counts body bytes handed to the socket, without chunk framing; the client may not
            // have them yet.
            state_.updateRequest(index_, [sent](HttpsTestRequest& r) { r.bodyBytesSent = sent; });
            if (response_.sliceDelay.count() > 0 && sent_ < total) {
                // Keeps encryptedBytesWritten from sending the next slice before the delay is
                // over. No delay follows the last slice.
                waiting_ = true;
                QTimer::singleShot(response_.sliceDelay, socket_, [this] {
                    waiting_ = false;
                    pump();
                });
                return;
            }
        }
        // Tested before the drop, so a stall at the same or an earlier point wins and the
        // connection stays open. A stall point at or past the body's end has no effect, and 0
        // stalls right after the head.
        if (response_.stallAfterBodyBytes && sent_ >= *response_.stallAfterBodyBytes
            && sent_ < total) {
            stalled_ = true;
            // Runs on the server's thread, so blocking in it holds up the other connections too.
            // The mutex is free, so it may call requests() or respond().
            if (response_.onStalled)
                response_.onStalled();
            return;
        }
        // Closes without marking the request answered and, when chunked, without the final empty
        // chunk, so the client can tell that the body was cut short.
        if (response_.dropAfterBodyBytes && sent_ >= *response_.dropAfterBodyBytes
            && sent_ < total) {
            close();
            return;
        }
        if (response_.chunked)
            socket_->write("0\r\n\r\n");
        state_.updateRequest(index_, [](HttpsTestRequest& r) { r.answered = true; });
        close();
    }

    qint64 bodySize() const
    {
        return response_.generatedBodyBytes > 0 ? response_.generatedBodyBytes : response_.body.size();
    }

    void close()
    {
        // Set before disconnecting, because `disconnected` may come at once and would be taken for
        // the peer's doing. It also stops pump from ending the answer twice while the queue
        // drains; disconnectFromHost still sends what is queued.
        closing_ = true;
        socket_->disconnectFromHost();
    }

    void onDisconnected()
    {
        // Marks a client that left before the answer was over, a stalled one included. A
        // connection without a complete request has no entry to mark.
        if (index_ >= 0 && !closing_)
            state_.updateRequest(index_, [](HttpsTestRequest& r) { r.peerClosed = true; });
    }

    // The socket's connections own this object, so it lives exactly as long as the socket.
    QSslSocket* socket_;
    HttpsTestServer::State& state_;
    QByteArray inbound_;
    // Place of this connection's request in State::requests; -1 until its head is complete.
    qsizetype index_ = -1;
    HttpsTestResponse response_;
    qint64 sent_ = 0;
    bool headSent_ = false;
    bool closing_ = false;
    bool stalled_ = false;
    bool waiting_ = false;
};

// Keeps both listening servers on the stack of run(), so they are created, served and destroyed in
// the same thread.
class ServerThread : public QThread {
public:
    ServerThread(HttpsTestServer::State& state, QSslConfiguration identity)
        : state_(state), identity_(std::move(identity)) {}

protected:
    void run() override
    {
        QSslServer server;
        server.setSslConfiguration(identity_);
        QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, &server, [&] {
            while (QTcpSocket* pending = server.nextPendingConnection()) {
                auto* socket = qobject_cast<QSslSocket*>(pending);
                if (socket)
                    Connection::attach(socket, state_);
                else
                    pending->deleteLater();
            }
        });
        // Port 0 lets the system pick a free one, so servers running side by side don't collide.
        if (!server.listen(QHostAddress::LocalHost, 0)) {
            state_.startError = server.errorString();
            state_.started.release();
            return;
        }
        state_.port = server.serverPort();
        // The same server under a second loopback address stands in for "another host" without any
        // name lookup: a test must work with no /etc/hosts and never ask a DNS server.
        QSslServer other;
        other.setSslConfiguration(identity_);
        QObject::connect(&other, &QTcpServer::pendingConnectionAvailable, &other, [&] {
            while (QTcpSocket* pending = other.nextPendingConnection()) {
                if (auto* socket = qobject_cast<QSslSocket*>(pending))
                    Connection::attach(socket, state_);
                else
                    pending->deleteLater();
            }
        });
        // Must get the same port number as the first address; if it is taken there, the whole
        // start fails.
        if (!other.listen(QHostAddress(QString::fromLatin1(HttpsTestServer::kOtherHost)), state_.port)) {
            state_.startError = other.errorString();
            state_.started.release();
            return;
        }
        // Both addresses listen by now. A client that connects before exec() runs waits in the
        // system's queue.
        state_.started.release();
        exec();
        // QThread::wait orders this before the destructor with Qt's lock, which the sanitizer can't see.
        markHandedOver(&state_);
    }

private:
    HttpsTestServer::State& state_;
    QSslConfiguration identity_;
};

} // namespace

HttpsTestServer::HttpsTestServer() : HttpsTestServer(TestCertificateAuthority::instance().serverConfiguration()) {}

HttpsTestServer::HttpsTestServer(const QSslConfiguration& identity) : state_(std::make_shared<State>())
{
    state_->thread = new ServerThread(*state_, identity);
    state_->thread->start();
    state_->started.acquire();
    if (!state_->startError.isEmpty()) {
        // A constructor that throws gets no destructor call, so the thread is ended and deleted
        // here; run() has already given up and needs no quit().
        state_->thread->wait();
        delete state_->thread;
        throw std::runtime_error("test HTTPS server cannot listen: " + state_->startError.toStdString());
    }
}

HttpsTestServer::~HttpsTestServer()
{
    state_->thread->quit();
    // Deleting a QThread that still runs is fatal in Qt, and connections may use State until run()
    // has ended.
    state_->thread->wait();
    markTakenOver(state_.get());
    // The thread's last wake-up of its waiters comes after run() ends, ordered by Qt's own lock.
    const OrderedByQt deleting;
    delete state_->thread;
}

quint16 HttpsTestServer::port() const
{
    return state_->port;
}

QUrl HttpsTestServer::url(const QString& path) const
{
    QUrl result;
    result.setScheme(QStringLiteral("https"));
    result.setHost(host());
    result.setPort(port());
    // setPath takes the text as a path alone: a "?" in it is encoded, not read as the start of a
    // query.
    result.setPath(path);
    return result;
}

QUrl HttpsTestServer::otherHostUrl(const QString& path) const
{
    QUrl result = url(path);
    result.setHost(QString::fromLatin1(kOtherHost));
    return result;
}

HttpsOrigin HttpsTestServer::origin() const
{
    // The certificates are the shared test authority's, whichever identity the server was built
    // with.
    return HttpsOrigin{host(), port(), TestCertificateAuthority::instance().caCertificates()};
}

void HttpsTestServer::respond(const QString& path, const HttpsTestResponse& response)
{
    std::lock_guard lock(state_->mutex);
    // Replaces an earlier answer for the same path and applies to requests whose head is completed
    // afterwards.
    state_->routes.insert(path, response);
}

void HttpsTestServer::clearRoutes()
{
    std::lock_guard lock(state_->mutex);
    state_->routes.clear();
}

QList<HttpsTestRequest> HttpsTestServer::requests() const
{
    std::lock_guard lock(state_->mutex);
    // A snapshot: later requests and progress don't show in it, so a test asks again.
    return state_->requests;
}

bool HttpsTestServer::waitFor(const std::function<bool(const QList<HttpsTestRequest>&)>& done,
                              std::chrono::milliseconds timeout) const
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // The condition gets a fresh snapshot, runs in the caller's thread without the lock, and
        // is tested at least once, even with a timeout of 0. Since it comes before the clock, a
        // condition met late still counts.
        if (done(requests()))
            return true;
        if (clock.elapsed() > timeout.count())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace quorvel::test
