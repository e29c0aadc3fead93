/*
 * Runs the Discogs client used for CD identification against local HTTPS servers and checks its
 * requests, error texts, size limits, redirects, cancellation and cover decoding. A test registers
 * responses, makes a call and then inspects what the server recorded. probeMessage turns a thrown
 * error into text that also tells its type, so one comparison covers both; an empty text means
 * that the call succeeded. The record grows during a test, so loops over cases compare it with a
 * count taken before the call. Some tests start a second server to act as another origin or to
 * present a certificate the client must refuse.
 */
#include "cd/identification/cd_discogs_client.h"

#include "discogs/discogs_error.h"
#include "platform/optical_types.h"
#include "platform/json_reader.h"
#include "cd/workflow/discogs_lookup_fixture.h"
#include "support/https_test_server.h"
#include "support/test_ca.h"

#include <QBuffer>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <thread>

using namespace quorvel;
using test::HttpsTestRequest;
using test::HttpsTestResponse;
using test::HttpsTestServer;

namespace {

const QByteArray kAPIUserAgent = "MarlowickQuorvel-CD/0.1 (Linux CD identification)";
// Holds just the three fields a release can't do without; an empty tracklist is valid.
const QByteArray kMinimalRelease = R"({"id": 1, "title": "Album", "tracklist": []})";

// The message of the DiscogsError `call` throws; empty when it throws nothing, marked when it
// throws another type (the cover's decoding, shared with local covers, throws the CD core's).
std::string probeMessage(const std::function<void()>& call)
{
    // The specific handlers stand before std::exception, because handlers are tried in order and a
    // general one placed first would also take any type derived from it.
    try {
        call();
    } catch (const DiscogsError& error) {
        return error.message();
    } catch (const OpticalProbeError& error) {
        return "optical error: " + error.message();
    } catch (const std::exception& error) {
        return std::string("other error: ") + error.what();
    }
    return {};
}

// A JSON release of exactly `size` bytes: its title pads it.
const QByteArray kPaddedHead = R"({"id": 1, "tracklist": [], "title": ")";
const QByteArray kPaddedTail = "\"}";

QByteArray releaseOfSize(qsizetype size)
{
    // The head is 37 bytes and the tail 2, so a size of 100 gives 61 letters of title. The size
    // must be at least 39, or no padding could make the total right.
    return kPaddedHead + QByteArray(size - kPaddedHead.size() - kPaddedTail.size(), 't') + kPaddedTail;
}

class CDDiscogsClientTest : public ::testing::Test {
protected:
    HttpsTestRequest onlyRequest() const
    {
        const auto seen = server.requests();
        EXPECT_EQ(seen.size(), 1);
        // An empty list gives a default request, so that a failed count above is reported without
        // calling last() on nothing.
        return seen.isEmpty() ? HttpsTestRequest{} : seen.last();
    }

    HttpsTestServer server;
    // Initialised after `server`, whose origin it reads; keep this order of declaration.
    CDDiscogsClient client{server.origin()};
    CancellationToken cancellation;
};

TEST_F(CDDiscogsClientTest, ReleaseRequestCarriesTheTrimmedTokenOnlyWhenThereIsOne)
{
    server.respond("/releases/1", HttpsTestResponse::withBody(200, kMinimalRelease));
    struct Case {
        QString token;
        QByteArray authorization; // empty: no header at all
    };
    // Trimming covers Unicode spaces such as U+00A0 and U+2003 as well as ASCII ones, and a token
    // with nothing left is treated as none. The last two cases sit exactly on the limit of 512,
    // which counts UTF-8 bytes: 256 letters é of two bytes each also make 512.
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {" \t\n", ""},
        {"  abc123 \n", "Discogs token=abc123"},
        {"\u00A0tok\u2003\r\n", "Discogs token=tok"},
        {QString(512, 'a'), "Discogs token=" + QByteArray(512, 'a')},
        {QString(256, QChar(0xE9)), "Discogs token=" + QString(256, QChar(0xE9)).toUtf8()},
    };
    for (const Case& c : cases) {
        server.clearRoutes();
        server.respond("/releases/1", HttpsTestResponse::withBody(200, kMinimalRelease));
        // Requests of earlier cases are counted out, so the check below means that this case sent
        // exactly one.
        const qsizetype before = server.requests().size();
        EXPECT_EQ(client.release(1, c.token, cancellation).title, QStringLiteral("Album"));
        const auto seen = server.requests();
        // Fatal, because last() on the next line needs a list that isn't empty.
        ASSERT_EQ(seen.size(), before + 1);
        const HttpsTestRequest& request = seen.last();
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.target, "/releases/1");
        EXPECT_EQ(request.header("User-Agent"), kAPIUserAgent);
        // header() gives an empty value for a missing header, so only hasHeader can tell a missing
        // Authorization from one sent empty.
        EXPECT_EQ(request.hasHeader("Authorization"), !c.authorization.isEmpty()) << c.token.toStdString();
        EXPECT_EQ(request.header("Authorization"), c.authorization);
        EXPECT_FALSE(request.hasHeader("Cookie"));
    }
}

TEST_F(CDDiscogsClientTest, UnsendableTokensAndBadIDsFailBeforeAnythingIsSent)
{
    // The first two go just over the limit: 513 bytes, and 257 characters that take 514 bytes. A
    // tab or line break inside the token is refused, although the same characters at its ends are
    // trimmed away. The zero-width space, the soft hyphen and the direction override U+202E can't
    // be seen when pasted; they aren't trimmed as spaces either, so they fail even at the start.
    const QString invalid[] = {
        QString(513, 'a'),
        QString(257, QChar(0xE9)), // 514 UTF-8 bytes
        "ab\tcd",
        "ab\u200Bcd", // zero-width space
        "ab\u00ADcd", // soft hyphen
        "ab\u0007cd",
        "ab\ncd",
        "\u202Etok",
    };
    for (const QString& token : invalid) {
        EXPECT_EQ(probeMessage([&] { client.release(1, token, cancellation); }),
                  "The Discogs token contains invalid characters.")
            << token.toStdString();
        // Artist and title are both filled in, which leaves the token as the only reason to
        // refuse.
        EXPECT_EQ(probeMessage([&] { client.search("Artist", "Title", token, cancellation); }),
                  "The Discogs token contains invalid characters.");
    }
    for (const std::int64_t id : {std::int64_t(0), std::int64_t(-5), std::numeric_limits<std::int64_t>::min()})
        EXPECT_EQ(probeMessage([&] { client.release(id, "tok", cancellation); }),
                  "Enter a positive Discogs Release ID.");
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(CDDiscogsClientTest, SearchSendsItsQueryInOrderAndKeepsOnlyPositiveIDs)
{
    // The ids 0 and -1 are well-formed numbers, so the reply decodes; those two hits are then left
    // out and the others keep their order.
    server.respond("/database/search",
                   HttpsTestResponse::withBody(200, R"({"pagination": {}, "results": [
                       {"id": 5, "title": "Five", "year": 2004},
                       {"id": 0, "title": "Zero"},
                       {"id": 7, "title": "Seven", "format": ["CD"]},
                       {"id": -1, "title": "Minus"}]})"));
    const auto hits = client.search("Simon & Garfunkel", " Bridge + Water=1?#/ ", " tok \n", cancellation);
    ASSERT_EQ(hits.size(), 2);
    EXPECT_EQ(hits[0].id, 5);
    // The reply gives this year as a number, and the record holds its digits as text.
    EXPECT_EQ(hits[0].year, QStringLiteral("2004"));
    EXPECT_EQ(hits[1].id, 7);

    const HttpsTestRequest request = onlyRequest();
    // Only the token is trimmed. The spaces around the title are sent as %20, and every reserved
    // character in the terms is escaped, including ?, # and /.
    EXPECT_EQ(request.target, "/database/search?type=release&format=CD&artist=Simon%20%26%20Garfunkel"
                              "&release_title=%20Bridge%20%2B%20Water%3D1%3F%23%2F%20&per_page=50");
    EXPECT_EQ(request.header("Authorization"), "Discogs token=tok");
    EXPECT_EQ(request.header("User-Agent"), kAPIUserAgent);
}

TEST_F(CDDiscogsClientTest, SearchChecksTheTokenFirstThenNeedsAnArtistOrTitle)
{
    server.respond("/database/search", HttpsTestResponse::withBody(200, R"({"results": []})"));
    const std::string needsToken =
        "Discogs search needs a personal token. A known Release ID can be fetched without one.";
    const std::string needsWords = "Enter an artist or album title to search.";
    struct Case {
        QString artist, title, token;
        std::string message; // empty: the search is sent
        QByteArray target;
    };
    // The first case lacks everything and gets the token's message, which proves that the token is
    // checked before the words. Either word alone is enough. A title with blanks around it is sent
    // unchanged, so " Title\t" becomes %20Title%09.
    const Case cases[] = {
        {"", "", "", needsToken, {}},
        {"Artist", "Title", " \n\t", needsToken, {}},
        {"  ", "\t \u3000", "tok", needsWords, {}},
        {"Artist", "", "tok", {},
         "/database/search?type=release&format=CD&artist=Artist&release_title=&per_page=50"},
        {"", " Title\t", "tok", {},
         "/database/search?type=release&format=CD&artist=&release_title=%20Title%09&per_page=50"},
        // Only spaces and tabs are blank here; a line break is something to search for.
        {"\n", "", "tok", {}, "/database/search?type=release&format=CD&artist=%0A&release_title=&per_page=50"},
    };
    for (const Case& c : cases) {
        const qsizetype before = server.requests().size();
        // For a search that is sent, both sides are empty: probeMessage caught nothing and the
        // case has no message.
        EXPECT_EQ(probeMessage([&] { client.search(c.artist, c.title, c.token, cancellation); }), c.message);
        const auto seen = server.requests();
        if (c.message.empty()) {
            ASSERT_EQ(seen.size(), before + 1);
            EXPECT_EQ(seen.last().target, c.target);
        } else {
            // A refused search must not reach the server, so the count stays where it was.
            EXPECT_EQ(seen.size(), before);
        }
    }
}

TEST_F(CDDiscogsClientTest, StatusesMapToTheirTexts)
{
    struct Case {
        int status;
        std::string message;
    };
    // 204 and 304 are in the list because anything but 200 is a failure here, including statuses
    // that aren't errors in HTTP.
    const Case cases[] = {
        {401, "Discogs denied access. Check the personal token."},
        {403, "Discogs denied access. Check the personal token."},
        {404, "Discogs release not found. Use a Release ID, rather than a Master ID."},
        {429, "Discogs is rate limiting requests. Wait before trying again."},
        {400, "Discogs request failed (HTTP 400)."},
        {500, "Discogs request failed (HTTP 500)."},
        {503, "Discogs request failed (HTTP 503)."},
        {204, "Discogs request failed (HTTP 204)."},
        {304, "Discogs request failed (HTTP 304)."},
    };
    for (const Case& c : cases) {
        // Whatever an error page holds is never read, however large.
        HttpsTestResponse answer = HttpsTestResponse::withBody(c.status, QByteArray(9'000'000, 'e'));
        // 9,000,000 bytes is over the limit for a response. A client that read the body first
        // would report the size and not the status.
        server.respond("/releases/8", answer);
        server.respond("/database/search", answer);
        EXPECT_EQ(probeMessage([&] { client.release(8, "", cancellation); }), c.message) << c.status;
        EXPECT_EQ(probeMessage([&] { client.search("A", "", "tok", cancellation); }), c.message) << c.status;
    }
}

TEST_F(CDDiscogsClientTest, ReleaseBodyMayHoldExactlyEightMillionBytes)
{
    const QByteArray atLimit = releaseOfSize(CDDiscogsClient::kMaxResponseBytes);
    // Pins the constant and the helper's arithmetic together, so that the cases below really lie
    // one byte apart.
    ASSERT_EQ(atLimit.size(), 8'000'000);
    server.respond("/releases/1", HttpsTestResponse::withBody(200, atLimit));
    // The title is all ASCII, one character per byte: 8,000,000 - 37 - 2 = 7,999,961.
    EXPECT_EQ(client.release(1, "", cancellation).title.size(), 8'000'000 - kPaddedHead.size() - kPaddedTail.size());

    const std::string tooLarge = "The Discogs response is too large.";
    HttpsTestResponse announced = HttpsTestResponse::withBody(200, releaseOfSize(8'000'001));
    server.respond("/releases/1", announced);
    EXPECT_EQ(probeMessage([&] { client.release(1, "", cancellation); }), tooLarge);

    // The same body without an announced length, so the limit has to be applied while the bytes
    // are counted.
    HttpsTestResponse streamed = announced;
    streamed.chunked = true;
    server.respond("/releases/1", streamed);
    EXPECT_EQ(probeMessage([&] { client.release(1, "", cancellation); }), tooLarge);
}

// The most the kernel lets one socket buffer in that direction (the last of its three figures).
static qint64 largestSocketBuffer(const char* name)
{
    // The file holds the minimum, the default and the maximum on one line; "4096 131072 6291456"
    // gives 6291456.
    QFile file(QStringLiteral("/proc/sys/net/ipv4/") + QLatin1String(name));
    // Without a readable file 8 MiB is assumed, as it is below when the line doesn't hold three
    // figures.
    if (!file.open(QIODevice::ReadOnly))
        return qint64(8) << 20;
    // simplified() turns tabs and the final line break into single spaces or nothing, so splitting
    // at a space gives exactly the figures.
    const QList<QByteArray> figures = file.readAll().simplified().split(' ');
    return figures.size() == 3 ? figures[2].toLongLong() : qint64(8) << 20;
}

TEST_F(CDDiscogsClientTest, EndlessReplyIsCutAtTheLimit)
{
    // 64 MiB is finite, but eight times the limit, which is enough to tell a cut transfer from a
    // complete one.
    constexpr qint64 endless = 64ll << 20;
    HttpsTestResponse stream = HttpsTestResponse::withBody(200, QByteArray(endless, ' '));
    stream.chunked = true;
    stream.sliceBytes = 64 * 1024;
    server.respond("/releases/3", stream);

    EXPECT_EQ(probeMessage([&] { client.release(3, "tok", cancellation); }), "The Discogs response is too large.");
    // The call can return before the server sees the connection close. Until then bodyBytesSent
    // may still grow, so the comparisons have to wait.
    ASSERT_TRUE(server.waitFor([](const QList<HttpsTestRequest>& seen) { return seen.size() == 1 && seen[0].peerClosed; }));
    // The client stopped reading at the limit; what the server got out is the limit plus what
    // the two sockets may buffer (the kernel grows them up to its maxima), never the stream.
    const qint64 buffers = largestSocketBuffer("tcp_rmem") + largestSocketBuffer("tcp_wmem");
    // With 8 MiB for each buffer the bound is 8,000,000 + 16,777,216 + 65,536 = 24,842,752 bytes.
    EXPECT_LT(server.requests()[0].bodyBytesSent, CDDiscogsClient::kMaxResponseBytes + buffers + stream.sliceBytes);
    // Needed beside the bound above, which grows with the kernel's settings and could exceed the
    // 67,108,864 bytes of the stream.
    EXPECT_LT(server.requests()[0].bodyBytesSent, endless);
}

TEST_F(CDDiscogsClientTest, UndecodableRepliesAndTransferFailuresPassThroughUnchanged)
{
    // One reply is valid JSON without a required field and the next isn't JSON at all. Both must
    // surface as the decoder's own type, not as a DiscogsError.
    server.respond("/releases/1", HttpsTestResponse::withBody(200, R"({"id": 1, "title": "No tracklist"})"));
    EXPECT_THROW(client.release(1, "", cancellation), JsonDecodingError);
    server.respond("/database/search", HttpsTestResponse::withBody(200, "<html>maintenance</html>"));
    EXPECT_THROW(client.search("A", "B", "tok", cancellation), JsonDecodingError);

    HttpsTestResponse dropped;
    dropped.dropBeforeHead = true;
    server.respond("/releases/2", dropped);
    EXPECT_THROW(client.release(2, "", cancellation), HttpsError);

    // Uses the same responses as a normal server but a certificate the client doesn't accept, so
    // the certificate alone makes the call fail.
    HttpsTestServer impostor(test::TestCertificateAuthority::instance().untrustedServerConfiguration());
    impostor.respond("/releases/1", HttpsTestResponse::withBody(200, kMinimalRelease));
    const CDDiscogsClient trusting(impostor.origin());
    EXPECT_THROW(trusting.release(1, "secret", cancellation), HttpsError);
    // The list may well be empty, as the handshake fails first; the loop then has nothing to
    // check. What matters is that no recorded request holds the token.
    for (const auto& request : impostor.requests())
        EXPECT_FALSE(request.hasHeader("Authorization"));
}

TEST_F(CDDiscogsClientTest, TokenNeverFollowsARedirectToAnotherHost)
{
    HttpsTestServer elsewhere; // another port: another origin
    elsewhere.respond("/moved", HttpsTestResponse::withBody(200, kMinimalRelease));
    // The redirect is followed and the User-Agent goes along; only the Authorization header is
    // dropped.
    server.respond("/releases/1", HttpsTestResponse::redirect(302, elsewhere.url("/moved")));
    EXPECT_EQ(client.release(1, "tok", cancellation).id, 1);
    ASSERT_EQ(elsewhere.requests().size(), 1);
    EXPECT_FALSE(elsewhere.requests()[0].hasHeader("Authorization"));
    EXPECT_EQ(elsewhere.requests()[0].header("User-Agent"), kAPIUserAgent);

    // Back on the API's own origin it is sent again.
    server.respond("/releases/2", HttpsTestResponse::redirect(301, server.url("/releases/1-moved")));
    server.respond("/releases/1-moved", HttpsTestResponse::withBody(200, kMinimalRelease));
    EXPECT_EQ(client.release(2, "tok", cancellation).id, 1);
    EXPECT_EQ(server.requests().last().header("Authorization"), "Discogs token=tok");

    // A redirect to plain HTTP is not followed; it is an answer like any other.
    QUrl plain = elsewhere.url("/moved");
    plain.setScheme("http");
    server.respond("/releases/4", HttpsTestResponse::redirect(302, plain));
    EXPECT_EQ(probeMessage([&] { client.release(4, "tok", cancellation); }), "Discogs request failed (HTTP 302).");
    // Still the one request from the first redirect: the plain address was not fetched.
    EXPECT_EQ(elsewhere.requests().size(), 1);
}

TEST_F(CDDiscogsClientTest, CancellationWinsBeforeAndDuringTheTransfer)
{
    CancellationToken cancelled;
    cancelled.cancel();
    // The route is in place, so a request that slipped through would be answered and recorded.
    server.respond("/releases/1", HttpsTestResponse::withBody(200, kMinimalRelease));
    EXPECT_THROW(client.release(1, "tok", cancelled), CancellationError);
    EXPECT_THROW(client.search("A", "B", "tok", cancelled), CancellationError);
    EXPECT_THROW(client.cover(server.url("/cover.png"), cancelled), CancellationError);
    EXPECT_TRUE(server.requests().isEmpty());

    // Cancelled from the server's side while the body is under way, on a worker thread.
    HttpsTestResponse slow = HttpsTestResponse::withBody(200, releaseOfSize(100'000));
    // Half of the 100,000 bytes go out, then the server stalls and calls onStalled. The client is
    // thus waiting for the rest when the token is cancelled.
    slow.stallAfterBodyBytes = 50'000;
    CancellationToken inFlight;
    // The lambda holds a copy while the client is given `inFlight` itself, so this works only
    // because copies of a token share one cancelled state.
    slow.onStalled = [inFlight] { inFlight.cancel(); };
    server.respond("/releases/5", slow);
    // Written by the worker and read only after join(), which orders the two accesses; a plain
    // bool is enough.
    bool sawCancellation = false;
    std::thread worker([&] {
        try {
            client.release(5, "tok", inFlight);
        } catch (const CancellationError&) {
            sawCancellation = true;
        }
    });
    worker.join();
    EXPECT_TRUE(sawCancellation);
}

TEST_F(CDDiscogsClientTest, CoverIsFetchedOverHttpsWithoutTheTokenAndNormalised)
{
    const QByteArray png = test::pngOf(300, 200);
    server.respond("/images/cover.png", HttpsTestResponse::withBody(200, png));
    const CDArtwork artwork = client.cover(server.url("/images/cover.png"), cancellation);
    EXPECT_EQ(artwork.width, 300u);
    EXPECT_EQ(artwork.height, 200u);
    EXPECT_FALSE(artwork.isManuallySelected);
    const HttpsTestRequest request = onlyRequest();
    EXPECT_EQ(request.target, "/images/cover.png");
    EXPECT_EQ(request.header("User-Agent"), "MarlowickQuorvel-CD/0.1");
    EXPECT_FALSE(request.hasHeader("Authorization"));

    // A relative address and an empty one are refused along with other schemes, since the scheme
    // must be https.
    for (const QString& address : {QStringLiteral("http://127.0.0.1/cover.png"), QStringLiteral("cover.png"),
                                   QStringLiteral("ftp://127.0.0.1/cover.png"), QString()}) {
        EXPECT_EQ(probeMessage([&] { client.cover(QUrl(address), cancellation); }),
                  "The Discogs cover URL is not HTTPS.")
            << address.toStdString();
    }
    // The one request is the successful fetch above; none of the refused addresses added another.
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(CDDiscogsClientTest, CoverMayHoldExactlyTwelveMillionBytes)
{
    const std::string failed = "The cover download failed. Choose local artwork or confirm without a cover.";
    // PNG decoders stop at the image's end chunk, so padding after it only adds bytes.
    QByteArray padded = test::pngOf(40, 30);
    padded.append(QByteArray(CDDiscogsClient::kMaxCoverBytes - padded.size(), '\0'));
    server.respond("/big.png", HttpsTestResponse::withBody(200, padded));
    EXPECT_EQ(client.cover(server.url("/big.png"), cancellation).width, 40u);

    // One byte over the limit and sent chunked, so the client learns of it only while reading.
    HttpsTestResponse over = HttpsTestResponse::withBody(200, padded + '\0');
    over.chunked = true;
    server.respond("/big.png", over);
    EXPECT_EQ(probeMessage([&] { client.cover(server.url("/big.png"), cancellation); }), failed);

    // The body is a valid PNG, so it is the status alone that makes these downloads fail.
    for (const int status : {404, 500, 204, 403}) {
        server.respond("/gone.png", HttpsTestResponse::withBody(status, test::pngOf(10, 10)));
        EXPECT_EQ(probeMessage([&] { client.cover(server.url("/gone.png"), cancellation); }), failed) << status;
    }

    server.respond("/broken.png", HttpsTestResponse::withBody(200, "not an image"));
    // The prefix shows that this error is an OpticalProbeError from the decoder, whereas failed
    // downloads are reported as DiscogsError.
    EXPECT_EQ(probeMessage([&] { client.cover(server.url("/broken.png"), cancellation); }),
              "optical error: The cover image couldn't be decoded.");
}

} // namespace
