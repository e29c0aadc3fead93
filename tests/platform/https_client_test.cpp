/*
 * Sends httpsGet requests to a local HTTPS server, once per transport, and checks both what the
 * caller gets back and what the server saw on the wire. A test registers a canned answer under a
 * path, builds a request with the fixture's request(), sends it with the shared token and then
 * reads server.requests() in arrival order. HTTP statuses, errors included, come back as
 * responses; transport, limit, time-out and scheme failures arrive as HttpsError, which
 * failureKind() turns into a value to compare. The plain tests at the end check HttpsOrigin and
 * the system's root certificates without contacting a server.
 */
#include "platform/https_client.h"

#include "support/https_test_server.h"
#include "support/test_ca.h"

#include <QSslConfiguration>

#include <gtest/gtest.h>

#include <thread>

namespace quorvel {
namespace {

using test::HttpsTestRequest;
using test::HttpsTestResponse;
using test::HttpsTestServer;
using test::TestCertificateAuthority;

// Every exchange runs through both ways of sending: Qt's HTTP stack and the hand-written
// request that carries only the headers it lists.
class HttpsClientTest : public ::testing::TestWithParam<bool> {
protected:
    HttpsRequest request(const QString& path) const
    {
        HttpsRequest r;
        r.url = server.url(path);
        r.userAgent = "QuorvelTest/1.0";
        // The server's certificate comes from the test authority, so a request that does not name
        // that authority fails its handshake.
        r.caCertificates = TestCertificateAuthority::instance().caCertificates();
        r.onlyListedHeaders = GetParam();
        return r;
    }

    // Sends the request and returns the kind of the HttpsError it throws, leaving the text in
    // lastMessage for the caller to check afterwards.
    HttpsError::Kind failureKind(const HttpsRequest& r)
    {
        try {
            httpsGet(r, token);
        } catch (const HttpsError& error) {
            lastMessage = error.what();
            return error.kind();
        }
        // ADD_FAILURE records the failure but does not leave the function, so a value must still
        // follow. The test fails even when its caller expects invalidRequest.
        ADD_FAILURE() << "the request did not fail";
        return HttpsError::Kind::invalidRequest;
    }

    HttpsTestServer server;
    // gtest builds a new fixture for each test, so a token cancelled in one test does not stop the
    // requests of another.
    CancellationToken token;
    std::string lastMessage;
};

TEST_P(HttpsClientTest, FetchesBodyAndHeadWithOnlyTheAgreedHeaders)
{
    HttpsTestResponse answer = HttpsTestResponse::withBody(200, "hello, world");
    answer.headers.emplaceBack("Set-Cookie", "session=1");
    answer.headers.emplaceBack("X-Note", "kept");
    server.respond("/a", answer);

    HttpsRequest r = request("/a");
    r.headers.emplaceBack("Authorization", "Discogs token=abc");
    const HttpsResponse first = httpsGet(r, token);
    EXPECT_EQ(first.head.status, 200);
    EXPECT_EQ(first.head.url, server.url("/a"));
    // "hello, world" is 12 bytes long, and the length is announced because the answer is not
    // chunked.
    EXPECT_EQ(first.head.announcedLength, 12);
    // The server sent "X-Note", so this lookup by another spelling shows that header names match
    // regardless of case.
    EXPECT_EQ(first.head.header("x-note"), "kept");
    EXPECT_TRUE(first.bodyRead);
    EXPECT_EQ(first.body, "hello, world");

    httpsGet(r, token); // a cookie set by the first answer must not come back
    const QList<HttpsTestRequest> seen = server.requests();
    // Two requests on the server also show that the second answer was not served from a cache. The
    // missing If-Modified-Since below shows that no cached copy was being revalidated either.
    ASSERT_EQ(seen.size(), 2);
    for (const HttpsTestRequest& request : seen) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.target, "/a");
        EXPECT_EQ(request.header("User-Agent"), "QuorvelTest/1.0");
        EXPECT_EQ(request.header("Authorization"), "Discogs token=abc");
        EXPECT_FALSE(request.hasHeader("Cookie"));
        EXPECT_FALSE(request.hasHeader("If-Modified-Since"));
    }
}

TEST_P(HttpsClientTest, StatusesAreAnswersAndWantBodyCanLeaveTheBodyUnread)
{
    HttpsTestResponse missing = HttpsTestResponse::withBody(404, QByteArray(5000, 'x'));
    missing.stallAfterBodyBytes = 0; // reading it would hang until the idle time-out
    server.respond("/missing", missing);
    server.respond("/broken", HttpsTestResponse::withBody(500, "oops"));

    HttpsRequest r = request("/missing");
    // The callback sees the head before any body is read. Here 404 is not 200, so httpsGet returns
    // with the head alone instead of waiting for 5000 bytes that never come.
    r.wantBody = [](const HttpsResponseHead& head) { return head.status == 200; };
    const HttpsResponse notFound = httpsGet(r, token);
    EXPECT_EQ(notFound.head.status, 404);
    EXPECT_FALSE(notFound.bodyRead);
    EXPECT_TRUE(notFound.body.isEmpty());

    // This request sets no wantBody, so the body is read whatever the status is.
    const HttpsResponse broken = httpsGet(request("/broken"), token);
    EXPECT_EQ(broken.head.status, 500);
    EXPECT_EQ(broken.body, "oops");
}

TEST_P(HttpsClientTest, UntrustedCertificateFails)
{
    // A second server whose certificate the test authority does not vouch for. The request still
    // carries that authority, so the certificate is what makes it fail.
    HttpsTestServer impostor(TestCertificateAuthority::instance().untrustedServerConfiguration());
    impostor.respond("/a", HttpsTestResponse::withBody(200, "secret"));
    HttpsRequest r = request("/a");
    // request() builds addresses of the fixture's own server, so the address has to be pointed at
    // the impostor.
    r.url = impostor.url("/a");
    EXPECT_EQ(failureKind(r), HttpsError::Kind::transport);
    EXPECT_FALSE(lastMessage.empty());

    // The system trust store does not know the test CA either.
    HttpsRequest system = request("/a");
    // An empty list means the system trust store is used. The server has a good answer ready, so a
    // failure here comes from the trust check and not from the exchange.
    system.caCertificates.clear();
    server.respond("/a", HttpsTestResponse::withBody(200, "fine"));
    EXPECT_EQ(failureKind(system), HttpsError::Kind::transport);
}

TEST_P(HttpsClientTest, RedirectsAreVettedByTheCaller)
{
    server.respond("/start", HttpsTestResponse::redirect(302, server.url("/next")));
    server.respond("/next", HttpsTestResponse::withBody(200, "moved"));
    // Same host, port and path as the redirect that is followed, so the scheme alone makes the
    // difference.
    QUrl plain = server.url("/next");
    plain.setScheme("http");
    server.respond("/plain", HttpsTestResponse::redirect(301, plain));

    QList<QPair<QUrl, QUrl>> asked;
    HttpsRequest follow = request("/start");
    // Records each hop it is asked about and agrees to it, so asked shows exactly which redirects
    // the client left to the caller.
    follow.allowRedirect = [&asked](const QUrl& from, const QUrl& to) {
        asked.append({from, to});
        return true;
    };
    const HttpsResponse followed = httpsGet(follow, token);
    EXPECT_EQ(followed.head.url, server.url("/next"));
    EXPECT_EQ(followed.body, "moved");
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].first, server.url("/start"));

    HttpsRequest refuse = request("/start");
    refuse.allowRedirect = [](const QUrl&, const QUrl&) { return false; };
    // A refused redirect is no error: the 302 itself becomes the response, with the address that
    // sent it and its Location header for the caller to act on.
    const HttpsResponse refused = httpsGet(refuse, token);
    EXPECT_EQ(refused.head.status, 302);
    EXPECT_EQ(refused.head.url, server.url("/start"));
    EXPECT_EQ(refused.head.header("Location"), server.url("/next").toEncoded());

    // A plain-http target is never even offered.
    asked.clear();
    // follow keeps its callback that agrees to everything, so the 301 coming back can only be the
    // client's own refusal.
    follow.url = server.url("/plain");
    EXPECT_EQ(httpsGet(follow, token).head.status, 301);
    EXPECT_TRUE(asked.isEmpty());

    // Extra headers such as a token stay with the first origin; the user agent goes along.
    const QUrl otherHost = server.otherHostUrl("/next");
    server.respond("/away", HttpsTestResponse::redirect(302, otherHost));
    follow.url = server.url("/away");
    follow.headers.emplaceBack("Authorization", "Discogs token=abc");
    EXPECT_EQ(httpsGet(follow, token).head.url, otherHost);
    const QList<HttpsTestRequest> seen = server.requests();
    // Guards the index below, which would be out of range with fewer than two requests.
    ASSERT_GE(seen.size(), 2);
    // The last two exchanges are "/away" and the "/next" it led to. Both host names reach the same
    // server, so they stand in one list.
    EXPECT_EQ(seen[seen.size() - 2].header("Authorization"), "Discogs token=abc");
    EXPECT_FALSE(seen.back().hasHeader("Authorization"));
    EXPECT_EQ(seen.back().header("User-Agent"), "QuorvelTest/1.0");

    // The answer redirects to itself and the callback agrees to each hop, so only the client's own
    // limit on redirects can end the chain.
    server.respond("/loop", HttpsTestResponse::redirect(307, server.url("/loop")));
    follow.url = server.url("/loop");
    EXPECT_EQ(failureKind(follow), HttpsError::Kind::tooManyRedirects);
}

TEST_P(HttpsClientTest, BodyIsCappedAsAnnouncedAndAsStreamed)
{
    HttpsRequest r = request("/body");
    // The limit is inclusive: 1000 bytes pass, while 1001 fail in both cases below.
    r.maxBodyBytes = 1000;

    server.respond("/body", HttpsTestResponse::withBody(200, QByteArray(1000, 'a')));
    EXPECT_EQ(httpsGet(r, token).body.size(), 1000);

    HttpsTestResponse announced = HttpsTestResponse::withBody(200, QByteArray(1001, 'a'));
    // No body byte is ever sent, so bodyTooLarge can only come from the announced length of 1001.
    // A client that waited for the bytes would end in a time-out instead.
    announced.stallAfterBodyBytes = 0;
    server.respond("/body", announced);
    EXPECT_EQ(failureKind(r), HttpsError::Kind::bodyTooLarge);

    HttpsTestResponse streamed = HttpsTestResponse::withBody(200, QByteArray(1001, 'a'));
    // A chunked answer announces no length, so the limit has to be enforced by counting the bytes
    // as they arrive.
    streamed.chunked = true;
    server.respond("/body", streamed);
    EXPECT_EQ(failureKind(r), HttpsError::Kind::bodyTooLarge);
}

TEST_P(HttpsClientTest, OversizedStreamIsAbortedLongBeforeItEnds)
{
    // 64 MiB, or 67108864 bytes, against a limit of 1 MiB below. The wide gap leaves room for data
    // already in socket buffers when the client gives up.
    constexpr qint64 huge = 64ll << 20;
    HttpsTestResponse endless = HttpsTestResponse::withBody(200, QByteArray(huge, 'z'));
    endless.chunked = true;
    endless.sliceBytes = 64 * 1024;
    server.respond("/huge", endless);

    HttpsRequest r = request("/huge");
    r.maxBodyBytes = 1 << 20;
    EXPECT_EQ(failureKind(r), HttpsError::Kind::bodyTooLarge);
    // The client can report its failure before the server notices the closed connection, so the
    // counters are read only after peerClosed is set.
    ASSERT_TRUE(server.waitFor([](const QList<HttpsTestRequest>& seen) {
        return !seen.isEmpty() && seen[0].peerClosed;
    }));
    // Fewer bytes sent than the body holds proves that the transfer was cut off, not read to its
    // end and then rejected.
    EXPECT_LT(server.requests()[0].bodyBytesSent, huge);
    EXPECT_FALSE(server.requests()[0].answered);
}

TEST_P(HttpsClientTest, SlowButSteadyAnswerArrivesWhole)
{
    QByteArray body;
    // The alphabet does not divide the slices evenly: 1000 % 26 is 12, so the five slices start
    // with a, m, y, k and w. A lost or swapped slice therefore changes the body and is caught by
    // the comparison.
    for (int i = 0; i < 5000; ++i)
        body.append(char('a' + i % 26));
    HttpsTestResponse slow = HttpsTestResponse::withBody(200, body);
    slow.headDelay = std::chrono::milliseconds(50);
    slow.sliceBytes = 1000;
    slow.sliceDelay = std::chrono::milliseconds(20);
    slow.chunked = true;
    server.respond("/slow", slow);

    HttpsRequest r = request("/slow");
    // The pauses of 20 to 50 ms stay far below this limit, so a slow answer that keeps moving must
    // not count as idle.
    r.idleTimeout = std::chrono::seconds(5);
    const HttpsResponse response = httpsGet(r, token);
    // -1 stands for a length the server did not announce, as with chunked answers.
    EXPECT_EQ(response.head.announcedLength, -1);
    EXPECT_EQ(response.body, body);
}

TEST_P(HttpsClientTest, DroppedConnectionAndIdleServerFail)
{
    HttpsTestResponse dropped = HttpsTestResponse::withBody(200, QByteArray(5000, 'd'));
    // The connection ends after 100 of 5000 bytes. This must be a failure, not a success with a
    // shortened body.
    dropped.dropAfterBodyBytes = 100;
    server.respond("/dropped", dropped);
    EXPECT_EQ(failureKind(request("/dropped")), HttpsError::Kind::transport);

    HttpsTestResponse silent;
    silent.dropBeforeHead = true;
    server.respond("/silent", silent);
    EXPECT_EQ(failureKind(request("/silent")), HttpsError::Kind::transport);

    HttpsTestResponse stalled = HttpsTestResponse::withBody(200, QByteArray(5000, 's'));
    stalled.stallAfterBodyBytes = 10;
    server.respond("/stalled", stalled);
    HttpsRequest r = request("/stalled");
    // The server stops after 10 body bytes and keeps the connection open, so nothing but this
    // limit ends the wait. It is short to keep the test quick.
    r.idleTimeout = std::chrono::milliseconds(300);
    EXPECT_EQ(failureKind(r), HttpsError::Kind::timedOut);
    EXPECT_EQ(lastMessage, "The request timed out.");
}

TEST_P(HttpsClientTest, CancellationStopsATransferInFlightFromAWorkerThread)
{
    HttpsTestResponse slow = HttpsTestResponse::withBody(200, QByteArray(100000, 'c'));
    slow.stallAfterBodyBytes = 8192;
    // Copies of a token share their state: cancelling this copy also cancels the token that the
    // worker's request holds.
    CancellationToken cancel = token;
    // Called once 8192 of the 100000 bytes are out, so the cancellation arrives in the middle of
    // the body and not before the request starts.
    slow.onStalled = [cancel] { cancel.cancel(); };
    server.respond("/slow", slow);

    bool cancelled = false;
    const HttpsRequest r = request("/slow");
    std::thread worker([&] {
        try {
            httpsGet(r, token);
        } catch (const CancellationError&) {
            cancelled = true;
        }
    });
    // join() orders the worker's write to cancelled before the read below, so a plain bool is
    // enough.
    worker.join();
    EXPECT_TRUE(cancelled);

    EXPECT_THROW(httpsGet(r, token), CancellationError); // already cancelled: nothing is sent
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_P(HttpsClientTest, OnlyHttpsAddressesAreRequested)
{
    HttpsRequest r = request("/a");
    // The host and port still lead to the running server, so an empty request list shows that the
    // scheme was refused before anything was sent.
    r.url.setScheme("http");
    EXPECT_EQ(failureKind(r), HttpsError::Kind::invalidRequest);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_P(HttpsClientTest, ListedHeadersAreSentAndWhenAskedNothingElse)
{
    server.respond("/a", HttpsTestResponse::withBody(200, "ok"));
    HttpsRequest r = request("/a");
    // The answer is registered for "/a" alone, yet it is still found, and the query must reach the
    // server as part of the target.
    r.url.setQuery("x=1");
    EXPECT_EQ(httpsGet(r, token).body, "ok");
    r.headers.emplaceBack("Authorization", "Discogs token=abc");
    httpsGet(r, token);

    const QList<HttpsTestRequest> seen = server.requests();
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[0].target, "/a?x=1");
    // The exact list expected from the hand-written request: Host with its port first, then the
    // user agent, then the caller's own headers in withToken.
    const test::TestHeaders listed{{"Host", "127.0.0.1:" + QByteArray::number(server.port())},
                                   {"User-Agent", "QuorvelTest/1.0"}};
    const auto withToken =
        test::TestHeaders(listed) << qMakePair(QByteArray("Authorization"), QByteArray("Discogs token=abc"));
    if (GetParam()) {
        // Comparing whole lists makes an added, missing or reordered header fail the test.
        EXPECT_EQ(seen[0].headers, listed);
        EXPECT_EQ(seen[1].headers, withToken);
    } else { // Qt's stack adds headers of its own
        // Here each expected header is looked up by name, so further headers and another order are
        // accepted.
        for (const auto& [name, value] : withToken)
            EXPECT_EQ(seen[1].header(name), value) << name.toStdString();
    }
}

// Bool() runs every TEST_P above with false and true; the lambda gives the two runs readable names
// in place of indexes.
INSTANTIATE_TEST_SUITE_P(Transports, HttpsClientTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "ListedHeadersOnly" : "QtStack";
                         });

// Requests without their own authorities rely on the system's trust store: on a minimal system
// without ca-certificates every real HTTPS request would fail its certificate check.
TEST(HttpsTrust, DefaultConfigurationHasTheSystemsRootCertificates)
{
    // Qt loads the system roots at the handshake, so the default configuration's own list stays
    // empty; what it will load is what counts.
    EXPECT_GT(QSslConfiguration::systemCaCertificates().size(), 10);
}

TEST(HttpsOrigin, OwnsOnlyItsSchemeHostAndConfiguredPort)
{
    const HttpsOrigin any{"example.org", std::nullopt, {}};
    EXPECT_TRUE(any.owns(QUrl("https://example.org/x")));
    EXPECT_TRUE(any.owns(QUrl("https://example.org:8443/x")));
    EXPECT_FALSE(any.owns(QUrl("http://example.org/x")));
    EXPECT_FALSE(any.owns(QUrl("https://www.example.org/x")));
    EXPECT_EQ(any.url("/p").toString(), "https://example.org/p");

    const HttpsOrigin pinned{"127.0.0.1", quint16(4433), {}};
    EXPECT_TRUE(pinned.owns(QUrl("https://127.0.0.1:4433/x")));
    // An https address without a port means 443, which is not the configured 4433.
    EXPECT_FALSE(pinned.owns(QUrl("https://127.0.0.1/x")));
    EXPECT_FALSE(pinned.owns(QUrl("https://127.0.0.1:4434/x")));
}

TEST(HttpsOrigin, RequestStaysOnTheOriginAndReadsOnlyTheAskedAnswer)
{
    const QList<QSslCertificate> authorities = TestCertificateAuthority::instance().caCertificates();
    const HttpsOrigin origin{"127.0.0.1", quint16(4433), authorities};
    const QUrl page("https://127.0.0.1:4433/page");
    // The limit of 100 serves twice: as maxBodyBytes for the stream and inside wantBody for the
    // announced length.
    const HttpsRequest r = origin.request(page, "Agent/2", 100);
    EXPECT_EQ(r.url, page);
    EXPECT_EQ(r.userAgent, "Agent/2");
    EXPECT_EQ(r.caCertificates, authorities);
    EXPECT_EQ(r.maxBodyBytes, 100);
    EXPECT_TRUE(r.headers.isEmpty());

    // A body is wanted for a 200 from the asked page that announces at most 100 bytes. An unknown
    // length, -1, is let through as well, which leaves maxBodyBytes to stop a body that grows too
    // long.
    const struct {
        const char* name;
        QUrl url;
        int status;
        qint64 announced;
        bool read;
    } heads[] = {
        {"200 unannounced", page, 200, -1, true},
        {"200 at the limit", page, 200, 100, true},
        {"200 over the limit", page, 200, 101, false},
        {"404", page, 404, 10, false},
        {"301 without a followed redirect", page, 301, 0, false},
        {"200 from another page", QUrl("https://127.0.0.1:4433/other"), 200, 10, false},
    };
    for (const auto& c : heads) {
        HttpsResponseHead head;
        head.url = c.url;
        head.status = c.status;
        head.announcedLength = c.announced;
        EXPECT_EQ(r.wantBody(head), c.read) << c.name;
    }

    // Each refused target differs from the origin in port, scheme or host; a different path alone
    // is allowed.
    for (const auto& [target, allowed] : {std::pair{"https://127.0.0.1:4433/moved", true},
                                          std::pair{"https://127.0.0.1:4434/moved", false},
                                          std::pair{"http://127.0.0.1:4433/moved", false},
                                          std::pair{"https://example.org/moved", false}})
        EXPECT_EQ(r.allowRedirect(page, QUrl(target)), allowed) << target;
}

} // namespace
} // namespace quorvel
