/*
 * Runs the Discogs client used for audio capture against a local HTTPS server and checks both ends
 * of the exchange. A test registers a canned response for a path, calls the client, then reads the
 * result or the error text and the requests the server recorded. GoogleTest builds a new fixture
 * for each test, so the record starts empty; tests of local refusals rely on it staying empty.
 * Size limits are checked with bodies the server generates, and the token's handling with
 * redirects between two host names.
 */
#include "capture/workflow/capture_discogs_client.h"

#include "platform/json_reader.h"
#include "support/https_test_server.h"

#include <gtest/gtest.h>

#include <functional>

namespace quorvel {
namespace {

using test::HttpsTestRequest;
using test::HttpsTestResponse;
using test::HttpsTestServer;

// The id matches the path the tests ask for, so a decoded id of 249 also proves that this body
// arrived after a chain of redirects.
const QByteArray kRelease = R"j({"id": 249, "title": "Rumours", "tracklist": [{"position": "A1", "title": "x"}]})j";
const QByteArray kApiAgent = "MarlowickQuorvel/0.2 (standalone Linux audio capture)";

class DiscogsClientTest : public ::testing::Test {
protected:
    HttpsTestServer server;
    // Must stay below `server`: members are initialised in declaration order, and origin() is read
    // here.
    DiscogsClient client{DiscogsEndpoints{server.origin(), QUrl()}};

    // The message of the error `call` throws; fails the test when it throws none.
    template <typename Error = CaptureError>
    std::string failure(const std::function<void()>& call)
    {
        // Only Error and types derived from it are caught. Any other exception leaves the helper
        // and GoogleTest reports it, so the template argument also checks the type that was
        // thrown.
        try {
            call();
        } catch (const Error& error) {
            return error.what();
        }
        ADD_FAILURE() << "no error thrown";
        return {};
    }

    HttpsTestRequest onlyRequest() const
    {
        const QList<HttpsTestRequest> seen = server.requests();
        EXPECT_EQ(seen.size(), 1);
        // value(0) gives a default request when the list is empty, so a failed count above is
        // reported without an out-of-range access.
        return seen.value(0);
    }

    CancellationToken cancellation;
};

TEST_F(DiscogsClientTest, ReleaseRequestIsExactAndSendsTheTokenOnlyWhenSet)
{
    // One registration serves both calls below; a response isn't used up by being sent.
    server.respond("/releases/249", HttpsTestResponse::withBody(200, kRelease));
    EXPECT_EQ(client.release(249, QStringLiteral("abc"), cancellation).title, "Rumours");
    EXPECT_EQ(client.release(249, QString(), cancellation).id, 249);

    const QList<HttpsTestRequest> seen = server.requests();
    ASSERT_EQ(seen.size(), 2);
    // The two requests may differ only in Authorization, which is checked by position after the
    // loop.
    for (const HttpsTestRequest& request : seen) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.target, "/releases/249");
        EXPECT_EQ(request.header("User-Agent"), kApiAgent);
        EXPECT_FALSE(request.hasHeader("Cookie"));
    }
    EXPECT_EQ(seen[0].header("Authorization"), "Discogs token=abc");
    EXPECT_FALSE(seen[1].hasHeader("Authorization"));
}

TEST_F(DiscogsClientTest, SearchQueryKeepsEveryCharacterOfItsTerms)
{
    const QByteArray answer = R"j({"results": [{"id": 7, "title": "A - B"}], "pagination": {}})j";
    server.respond("/database/search", HttpsTestResponse::withBody(200, answer));
    // The terms hold characters that would split or change a query if sent raw: & becomes %26, +
    // becomes %2B, = becomes %3D and # becomes %23. The / and ? stay as they are, since a query
    // may contain them. The ö goes out as its two UTF-8 bytes, %C3%B6.
    const std::vector<DiscogsSearchResult> hits = client.search(
        QStringLiteral("AC/DC + Friends & Co"), QStringLiteral("a=b #1 Björk?"), QStringLiteral("tok"), cancellation);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].id, 7);
    const HttpsTestRequest request = onlyRequest();
    EXPECT_EQ(request.target, "/database/search?type=release&artist=AC/DC%20%2B%20Friends%20%26%20Co"
                              "&release_title=a%3Db%20%231%20Bj%C3%B6rk?&per_page=12");
    EXPECT_EQ(request.header("Authorization"), "Discogs token=tok");
    EXPECT_EQ(request.header("User-Agent"), kApiAgent);

    // Empty terms are sent as empty values.
    client.search(QString(), QStringLiteral("Rumours"), QStringLiteral("tok"), cancellation);
    // Index 1, because the first search is still on the server's record.
    EXPECT_EQ(server.requests().value(1).target,
              "/database/search?type=release&artist=&release_title=Rumours&per_page=12");
}

TEST_F(DiscogsClientTest, StatusesGiveTheirSentences)
{
    struct Case {
        int status;
        const char* message;
    };
    // 204 counts as success in HTTP but isn't 200, so it gets the same sentence as 500. 999 lies
    // outside the HTTP status classes and is reported as an invalid response.
    const Case cases[] = {
        {401, "Discogs denied access. Check the personal access token."},
        {403, "Discogs denied access. Check the personal access token."},
        {404, "This Discogs release wasn't found. Use the physical Release ID, rather than a Master ID."},
        {429, "Discogs is rate limiting requests. Wait a moment and try again."},
        {500, "Discogs couldn't return this release (HTTP 500)."},
        {204, "Discogs couldn't return this release (HTTP 204)."},
        {999, "Discogs returned an invalid response."},
    };
    for (const Case& c : cases) {
        // A body that would not decode shows that only the status is looked at.
        server.respond("/releases/5", HttpsTestResponse::withBody(c.status, "not json"));
        server.respond("/database/search", HttpsTestResponse::withBody(c.status, "not json"));
        EXPECT_EQ(failure([&] { client.release(5, QStringLiteral("t"), cancellation); }), c.message) << c.status;
        // Search shares the release sentences, even where they speak of "this release". The token
        // must not be empty here, or the search would be refused locally and the status never
        // seen.
        EXPECT_EQ(failure([&] { client.search(QStringLiteral("a"), QString(), QStringLiteral("t"), cancellation); }),
                  c.message)
            << c.status;
    }
    // A redirect the client cannot follow (not HTTPS) is itself the answer.
    server.respond("/releases/5", HttpsTestResponse::redirect(302, QUrl(QStringLiteral("http://127.0.0.1/x"))));
    EXPECT_EQ(failure([&] { client.release(5, QString(), cancellation); }),
              "Discogs couldn't return this release (HTTP 302).");
}

TEST_F(DiscogsClientTest, LocalRefusalsSendNothing)
{
    // This client doesn't trim: a line break at the very end is refused as well. The last two
    // entries are DEL and a control character beyond ASCII, so a check for codes below 0x20 alone
    // would not be enough.
    const QString badTokens[] = {QStringLiteral("abc\r\nX-Injected: 1"), QStringLiteral("abc\n"),
                                 QStringLiteral("a\tb"), QString(QChar(0x7f)), QString(QChar(0x85))};
    const std::string unsafe =
        "The Discogs token contains a line break or another control character. Paste the token again.";
    for (const QString& token : badTokens) {
        EXPECT_EQ(failure([&] { client.release(1, token, cancellation); }), unsafe);
        EXPECT_EQ(failure([&] { client.search(QStringLiteral("a"), QString(), token, cancellation); }), unsafe);
    }
    for (const std::int64_t id : {std::int64_t(0), std::int64_t(-5), INT64_MIN})
        EXPECT_EQ(failure([&] { client.release(id, QStringLiteral("t"), cancellation); }),
                  "Enter a valid Discogs Release ID.");
    // An empty token stops a search, whereas a release request without one is sent.
    EXPECT_EQ(failure([&] { client.search(QStringLiteral("a"), QStringLiteral("b"), QString(), cancellation); }),
              "Discogs search needs a personal access token. Add it below, or enter a known Release ID.");
    // The last two addresses have no scheme at all, so the check must demand https and not merely
    // reject http.
    for (const char* address : {"http://127.0.0.1/c.jpg", "ftp://127.0.0.1/c.jpg", "//127.0.0.1/c.jpg", "c.jpg"})
        EXPECT_EQ(failure([&] { client.downloadImage(QUrl(QString::fromLatin1(address)), cancellation); }),
                  "The release artwork URL isn't secure.")
            << address;
    // Checked once for all the calls above; a single request from one of them would show here.
    EXPECT_TRUE(server.requests().isEmpty());
}

// Only an empty token counts as missing. One space passes the check that refuses a search without
// a token.
TEST_F(DiscogsClientTest, TokenOfOneSpaceIsSent)
{
    server.respond("/database/search", HttpsTestResponse::withBody(200, R"j({"results": []})j"));
    EXPECT_TRUE(client.search(QStringLiteral("a"), QString(), QStringLiteral(" "), cancellation).empty());
    // The server trims header values; the header being there at all is the point.
    EXPECT_TRUE(onlyRequest().hasHeader("Authorization"));
}

TEST_F(DiscogsClientTest, TokenStaysWithTheApiHostAcrossRedirects)
{
    QUrl elsewhere = server.url("/moved/249");
    elsewhere.setHost(QStringLiteral("localhost")); // the same server under another host name
    // The chain is /releases/249 on the API host, /moved/249 on localhost, then /back/249 on the
    // API host. The host name decides whether the token goes along, even though one server answers
    // all three.
    server.respond("/releases/249", HttpsTestResponse::redirect(302, elsewhere));
    server.respond("/moved/249", HttpsTestResponse::redirect(307, server.url("/back/249")));
    server.respond("/back/249", HttpsTestResponse::withBody(200, kRelease));
    EXPECT_EQ(client.release(249, QStringLiteral("secret"), cancellation).id, 249);

    const QList<HttpsTestRequest> seen = server.requests();
    ASSERT_EQ(seen.size(), 3);
    EXPECT_EQ(seen[0].header("Authorization"), "Discogs token=secret");
    EXPECT_EQ(seen[1].target, "/moved/249");
    // The header goes on with the port, so only the nine letters of "localhost" are compared.
    EXPECT_EQ(seen[1].header("Host").left(9), "localhost");
    EXPECT_FALSE(seen[1].hasHeader("Authorization"));
    EXPECT_EQ(seen[2].header("Authorization"), "Discogs token=secret");
}

TEST_F(DiscogsClientTest, UndecodableAndFailedAnswersPassTheirOwnErrors)
{
    server.respond("/releases/1", HttpsTestResponse::withBody(200, R"j({"id": 1, "title": "No tracklist"})j"));
    // Asking for JsonDecodingError shows that the client passes the decoder's error on without
    // turning it into a CaptureError.
    const std::string decoding = failure<JsonDecodingError>([&] { client.release(1, QString(), cancellation); });
    EXPECT_NE(decoding.find("tracklist"), std::string::npos) << decoding;

    HttpsTestResponse dropped;
    dropped.dropBeforeHead = true;
    server.respond("/releases/2", dropped);
    EXPECT_FALSE(failure<HttpsError>([&] { client.release(2, QString(), cancellation); }).empty());

    HttpsTestResponse endless;
    endless.chunked = true;
    // 1 GiB, sent chunked so that no length is announced. The client can only find the excess by
    // counting what arrives.
    endless.generatedBodyBytes = qint64(1) << 30;
    server.respond("/releases/3", endless);
    EXPECT_EQ(failure([&] { client.release(3, QString(), cancellation); }),
              "Discogs returned a response larger than Quorvel accepts. Try again later.");
    // The client's error can come before the server notices the closed connection. Waiting for
    // peerClosed settles bodyBytesSent before it is compared.
    ASSERT_TRUE(server.waitFor([](const QList<HttpsTestRequest>& seen) { return seen.last().peerClosed; }));
    // Cut early: what the server got out is the cap plus socket buffers, nowhere near the stream.
    EXPECT_LT(server.requests().last().bodyBytesSent, qint64(64) << 20);
}

TEST_F(DiscogsClientTest, CoverIsCappedWhileItStreamsAndNeverCarriesTheToken)
{
    const std::string refused = "Artwork couldn't be downloaded. You can choose a local cover image.";
    struct Case {
        const char* what;
        qint64 bytes;
        bool chunked;
        int status;
        bool accepted;
    };
    // The cap is inclusive: exactly kMaxCoverBytes passes and one byte more fails, whether the
    // length is announced or has to be counted while streaming. An empty body with status 200 is
    // accepted too.
    const Case cases[] = {
        {"exactly the cap", DiscogsClient::kMaxCoverBytes, false, 200, true},
        {"exactly the cap, streamed", DiscogsClient::kMaxCoverBytes, true, 200, true},
        {"one byte more, announced", DiscogsClient::kMaxCoverBytes + 1, false, 200, false},
        {"one byte more, streamed", DiscogsClient::kMaxCoverBytes + 1, true, 200, false},
        {"empty", 0, false, 200, true},
        {"not found", 10, false, 404, false},
        {"server error", 10, false, 500, false},
    };
    for (const Case& c : cases) {
        HttpsTestResponse answer;
        answer.status = c.status;
        answer.generatedBodyBytes = c.bytes;
        answer.chunked = c.chunked;
        answer.sliceBytes = 256 * 1024;
        // Every case reuses this path, so a new registration has to replace the previous response.
        server.respond("/cover.jpg", answer);
        const QUrl url = server.url("/cover.jpg");
        // downloadImage hands back the bytes undecoded, which is why generated filler passes as a
        // cover and only its size is compared.
        if (c.accepted)
            EXPECT_EQ(client.downloadImage(url, cancellation).size(), c.bytes) << c.what;
        else
            EXPECT_EQ(failure([&] { client.downloadImage(url, cancellation); }), refused) << c.what;
    }
    for (const HttpsTestRequest& request : server.requests()) {
        // Image requests name the program in a shorter form than kApiAgent, which the API requests
        // send.
        EXPECT_EQ(request.header("User-Agent"), "MarlowickQuorvel/0.2");
        EXPECT_FALSE(request.hasHeader("Authorization"));
    }
}

} // namespace
} // namespace quorvel
