/*
 * Runs the AccurateRip lookup against a local HTTPS server and checks the status, detail text and
 * records that come back. The fixture points the process-wide server setting at its own server and
 * puts the old one back afterwards. A typical test scripts an answer for the path derived from the
 * disc, fetches, then inspects both the lookup and the requests the server saw. Refused answers
 * mostly carry well-formed records, so a lookup that wrongly read them would show it. Failures of
 * the network or the answer come back as a status, while cancellation and an unidentifiable disc
 * throw.
 */
#include "cd/core/accurate_rip.h"

#include "support/accurate_rip_chunk.h"
#include "support/https_test_server.h"
#include "support/test_ca.h"

#include <gtest/gtest.h>

#include <thread>

namespace quorvel {
namespace {

using test::HttpsTestRequest;
using test::HttpsTestResponse;
using test::HttpsTestServer;
using test::TestCertificateAuthority;

using Status = CDAccurateRipLookup::Status;

// Lays audio tracks end to end from sector 0: with the default length, track 2 runs from 15000 to
// 30000, and the end belongs to the next track.
OpticalDisc audioDisc(int tracks, std::int64_t sectorsPerTrack = 15000)
{
    OpticalDisc disc;
    for (int n = 1; n <= tracks; ++n)
        disc.tracks.push_back({n, 1, 0, (n - 1) * sectorsPerTrack, n * sectorsPerTrack});
    return disc;
}

// Every track listed with the same confidence and checksums counting up from `checksum`.
QByteArray uniformChunk(const CDAccurateRipDiscID& id, std::uint8_t confidence, std::uint32_t checksum)
{
    // The chunk needs one entry for each audio track in the identity, which may be fewer than the
    // disc's physical tracks.
    std::vector<test::AccurateRipEntry> entries;
    for (std::int64_t k = 0; k < id.trackCount; ++k)
        entries.push_back({confidence, checksum + std::uint32_t(k)});
    return test::accurateRipChunk(id, entries);
}

// The members are built in declaration order, so the server exists before the constructor's body
// asks for its origin, and `disc` is ready when `discID` is computed from it. A test that changes
// `disc` must compute `discID` again, or its chunks would describe the old layout.
class AccurateRipLookupTest : public ::testing::Test {
protected:
    // The old setting has to be read before the body replaces it.
    AccurateRipLookupTest() : saved_(accurateRipServer())
    {
        setAccurateRipServer(server.origin());
    }
    // The setting outlives the fixture, so leaving it would send later tests in this process to a
    // server that is gone.
    ~AccurateRipLookupTest() override { setAccurateRipServer(saved_); }

    QString pathOf(const OpticalDisc& disc) const
    {
        return CDAccurateRipDiscID::fromLayout(disc).url().path();
    }

    // Answers the three-track disc's record path with `response` and fetches it.
    CDAccurateRipLookup fetchWith(const HttpsTestResponse& response)
    {
        // The path is taken from `disc` as it is now, so a changed layout is answered at its own
        // address.
        server.respond(pathOf(disc), response);
        return CDAccurateRipLookup::fetch(disc, token);
    }

    HttpsTestServer server;
    CancellationToken token;
    OpticalDisc disc = audioDisc(3);
    CDAccurateRipDiscID discID = CDAccurateRipDiscID::fromLayout(disc);

private:
    HttpsOrigin saved_;
};

TEST_F(AccurateRipLookupTest, FoundRecordsFromAValidBody)
{
    const QDateTime before = QDateTime::currentDateTimeUtc();
    // Two chunks for the same disc stand for two pressings. With three tracks each they give six
    // records, the first chunk's before the second's.
    const CDAccurateRipLookup lookup = fetchWith(HttpsTestResponse::withBody(
        200, uniformChunk(discID, 7, 0x1000) + uniformChunk(discID, 3, 0x2000)));

    EXPECT_EQ(lookup.status, Status::found);
    EXPECT_EQ(lookup.discID, discID);
    EXPECT_EQ(lookup.detail, "Exact layout lookup; confidence threshold 2; no submissions.");
    ASSERT_EQ(lookup.records.size(), 6u);
    EXPECT_EQ(lookup.records[0], (CDAccurateRipRecord{1, 7, 0x1000, 0}));
    // Index 5 is the third track of the second chunk: 0x2000 + 2.
    EXPECT_EQ(lookup.records[5], (CDAccurateRipRecord{3, 3, 0x2002, 0}));
    // Allows the fetch time to lie up to a second before the reading taken above.
    EXPECT_GE(lookup.fetchedAt, before.addSecs(-1));
    // The pair is the checksum version and the confidence: 0x1001 is track 2 in the first chunk,
    // with confidence 7.
    EXPECT_EQ(lookup.match(2, {0, 0x1001}), (std::pair<int, std::int64_t>{2, 7}));

    const QList<HttpsTestRequest> seen = server.requests();
    ASSERT_EQ(seen.size(), 1);
    // The three directories are the last hex digits of the first id, last one first: 00015f90
    // gives 0, 9, f.
    EXPECT_EQ(seen[0].target, "/accuraterip/0/9/f/dBAR-003-00015f90-000493e1-0c025803.bin");
    // Exactly the User-Agent (and the Host every HTTP/1.1 request names).
    ASSERT_EQ(seen[0].headers.size(), 2);
    EXPECT_EQ(seen[0].headers[0].first, "Host");
    EXPECT_EQ(seen[0].headers[1], qMakePair(QByteArray("User-Agent"),
                                            QByteArray("MARLOWICKQuorvelCD/0.1 (read-only verification)")));
}

TEST_F(AccurateRipLookupTest, AudioTrackNumbersFollowTheLayout)
{
    // A leading data track: the records belong to physical tracks 2 and 3.
    disc = audioDisc(3);
    // Control 0x4 marks a data track, which leaves two audio tracks in the identity and so two
    // entries in the chunk.
    disc.tracks[0].control = 0x4;
    discID = CDAccurateRipDiscID::fromLayout(disc);
    const CDAccurateRipLookup lookup = fetchWith(HttpsTestResponse::withBody(200, uniformChunk(discID, 2, 9)));
    ASSERT_EQ(lookup.status, Status::found);
    ASSERT_EQ(lookup.records.size(), 2u);
    EXPECT_EQ(lookup.records[0].track, 2);
    EXPECT_EQ(lookup.records[1].track, 3);
}

TEST_F(AccurateRipLookupTest, NotFoundLeavesTheBodyUnread)
{
    // The body holds valid records with confidence 9, so an empty result shows that the status
    // alone decided.
    HttpsTestResponse missing = HttpsTestResponse::withBody(404, uniformChunk(discID, 9, 1));
    missing.stallAfterBodyBytes = 0; // reading the body would wait for the time-out
    const CDAccurateRipLookup lookup = fetchWith(missing);
    EXPECT_EQ(lookup.status, Status::notFound);
    EXPECT_EQ(lookup.detail, "Disc layout not in AccurateRip (HTTP 404).");
    EXPECT_TRUE(lookup.records.empty());
    // A miss is an answer too, so it carries its time.
    EXPECT_TRUE(lookup.fetchedAt.isValid());
}

TEST_F(AccurateRipLookupTest, OtherStatusesAndAnnouncedOversizeAreUnavailable)
{
    struct Case {
        int status;
        std::optional<qint64> announced;
        std::string detail;
    };
    // A 204 is a success in HTTP but still refused, as only 200 can bring records. The last case
    // announces 1048576 + 1 bytes with status 200.
    for (const Case& c : {Case{500, {}, "AccurateRip lookup failed (HTTP 500) or exceeded the size limit."},
                          Case{503, {}, "AccurateRip lookup failed (HTTP 503) or exceeded the size limit."},
                          Case{403, {}, "AccurateRip lookup failed (HTTP 403) or exceeded the size limit."},
                          Case{204, {}, "AccurateRip lookup failed (HTTP 204) or exceeded the size limit."},
                          Case{200, 1048577, "AccurateRip lookup failed (HTTP 200) or exceeded the size limit."}}) {
        SCOPED_TRACE(c.status);
        HttpsTestResponse response = HttpsTestResponse::withBody(c.status, uniformChunk(discID, 9, 1));
        // Replaces the announced length alone; the body stays small, so the refusal can come only
        // from the header.
        response.contentLength = c.announced;
        if (c.announced)
            response.stallAfterBodyBytes = 0; // refused before reading
        const CDAccurateRipLookup lookup = fetchWith(response);
        EXPECT_EQ(lookup.status, Status::unavailable);
        EXPECT_EQ(lookup.detail, c.detail);
        EXPECT_TRUE(lookup.records.empty());
    }
}

TEST_F(AccurateRipLookupTest, BodyOfExactlyOneMebibyteIsReadAndOneByteMoreIsNot)
{
    disc = audioDisc(27, 1000); // 256-byte chunks
    discID = CDAccurateRipDiscID::fromLayout(disc);
    // A chunk takes 13 bytes plus 9 for each track: 13 + 27 * 9 = 256, and 4096 of them make
    // exactly 1048576 bytes.
    const QByteArray full = uniformChunk(discID, 2, 5).repeated(4096);
    ASSERT_EQ(full.size(), 1048576);

    // The limit must hold both with an announced length and with chunked transfer, where the size
    // is known only at the end.
    for (bool chunked : {false, true}) {
        HttpsTestResponse response = HttpsTestResponse::withBody(200, full);
        response.chunked = chunked;
        const CDAccurateRipLookup lookup = fetchWith(response);
        EXPECT_EQ(lookup.status, Status::found) << lookup.detail;
        EXPECT_EQ(lookup.records.size(), 27u * 4096u);
    }

    HttpsTestResponse tooLong = HttpsTestResponse::withBody(200, full + 'x');
    tooLong.chunked = true; // no announced length: caught while streaming
    const CDAccurateRipLookup lookup = fetchWith(tooLong);
    // The wording differs from the announced oversize above, which tells the two checks apart.
    EXPECT_EQ(lookup.status, Status::unavailable);
    EXPECT_EQ(lookup.detail, "AccurateRip response exceeded the size limit.");
}

TEST_F(AccurateRipLookupTest, RecordsOfAnotherDiscAreUnavailable)
{
    // Differs from the disc in the first id alone. The good chunk in front of it must not be kept.
    const CDAccurateRipDiscID other{discID.trackCount, discID.id1 + 1, discID.id2, discID.cddb};
    const CDAccurateRipLookup lookup =
        fetchWith(HttpsTestResponse::withBody(200, uniformChunk(discID, 5, 1) + uniformChunk(other, 5, 1)));
    EXPECT_EQ(lookup.status, Status::unavailable);
    EXPECT_EQ(lookup.detail, "AccurateRip returned records for a different disc layout.");
    EXPECT_TRUE(lookup.records.empty());

    // A three-track chunk has 13 + 3 * 9 = 40 bytes, so 20 cut it in the middle of an entry.
    const CDAccurateRipLookup truncated =
        fetchWith(HttpsTestResponse::withBody(200, uniformChunk(discID, 5, 1).left(20)));
    EXPECT_EQ(truncated.detail, "AccurateRip returned an empty, oversized or truncated record.");
}

TEST_F(AccurateRipLookupTest, RedirectsAwayFromTheServerAreRefused)
{
    const QString path = pathOf(disc);
    QUrl plain = server.url(path);
    plain.setScheme("http");
    const QUrl otherHost = server.otherHostUrl(path); // same machine, another origin
    QUrl otherPort = server.url(path);
    // Port 65535 has no successor, so the other port is then 1.
    otherPort.setPort(server.port() == 65535 ? 1 : server.port() + 1);

    struct Case {
        int status;
        QUrl target;
    };
    for (const Case& c : {Case{302, plain}, Case{301, otherHost}, Case{307, otherPort},
                          Case{308, QUrl("https://www.example.com/dBAR.bin")}}) {
        SCOPED_TRACE(c.target.toString().toStdString());
        // The server keeps its request list across the loop, so the count is compared with the one
        // before this fetch.
        const qsizetype before = server.requests().size();
        const CDAccurateRipLookup lookup = fetchWith(HttpsTestResponse::redirect(c.status, c.target));
        EXPECT_EQ(lookup.status, Status::unavailable);
        // The detail names the redirect's own status. That shows it was taken as the final answer
        // even for targets whose requests this server could not see.
        EXPECT_EQ(lookup.detail, "AccurateRip lookup failed (HTTP " + std::to_string(c.status)
                                     + ") or exceeded the size limit.");
        EXPECT_EQ(server.requests().size(), before + 1); // the target was never asked
    }
}

TEST_F(AccurateRipLookupTest, FollowedSameHostRedirectIsStillRefused)
{
    // The target answers with valid records, so the refusal comes from where the answer was found
    // and not from what it holds.
    server.respond("/elsewhere.bin", HttpsTestResponse::withBody(200, uniformChunk(discID, 9, 1)));
    const CDAccurateRipLookup lookup =
        fetchWith(HttpsTestResponse::redirect(302, server.url("/elsewhere.bin")));
    EXPECT_EQ(lookup.status, Status::unavailable);
    EXPECT_EQ(lookup.detail, "AccurateRip returned an unexpected response or redirect.");
    EXPECT_TRUE(lookup.records.empty());
    // Two requests prove that the redirect was followed and that the check came afterwards.
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[1].target, "/elsewhere.bin");
}

TEST_F(AccurateRipLookupTest, TransportFailuresAreUnavailableWithThePlatformText)
{
    HttpsTestResponse dropped = HttpsTestResponse::withBody(200, uniformChunk(discID, 9, 1).repeated(50));
    // 40 bytes are exactly one whole three-track chunk. Parsed by themselves they would pass as a
    // found record, so the broken transfer has to be noticed first.
    dropped.dropAfterBodyBytes = 40;
    CDAccurateRipLookup lookup = fetchWith(dropped);
    EXPECT_EQ(lookup.status, Status::unavailable);
    // The text comes from the platform and can vary, so it is only required to be there.
    EXPECT_FALSE(lookup.detail.empty());
    EXPECT_TRUE(lookup.records.empty());

    HttpsTestResponse silent;
    silent.dropBeforeHead = true;
    lookup = fetchWith(silent);
    EXPECT_EQ(lookup.status, Status::unavailable);
    EXPECT_FALSE(lookup.detail.empty());

    // Presents a certificate the client does not trust, with an otherwise perfect answer behind
    // it.
    HttpsTestServer impostor(TestCertificateAuthority::instance().untrustedServerConfiguration());
    impostor.respond(pathOf(disc), HttpsTestResponse::withBody(200, uniformChunk(discID, 9, 1)));
    // Fetches directly, since fetchWith would script the fixture's server instead. The fixture's
    // destructor undoes this setting as well.
    setAccurateRipServer(impostor.origin());
    lookup = CDAccurateRipLookup::fetch(disc, token);
    EXPECT_EQ(lookup.status, Status::unavailable);
    EXPECT_FALSE(lookup.detail.empty());
}

TEST_F(AccurateRipLookupTest, CancellationThrowsAndNeverReturnsUnavailable)
{
    HttpsTestResponse slow = HttpsTestResponse::withBody(200, uniformChunk(discID, 9, 1).repeated(1000));
    // Stops at byte 8199 of 40000, so the fetch has received data and is waiting for more when the
    // cancellation arrives.
    slow.stallAfterBodyBytes = 4096 * 2 + 7;
    // Copies share one state: cancelling this one from the server's callback cancels the `token`
    // given to the fetch.
    CancellationToken cancel = token;
    slow.onStalled = [cancel] { cancel.cancel(); };
    server.respond(pathOf(disc), slow);

    // The CD job calls the lookup from its worker thread.
    bool cancelled = false;
    // An exception must not leave a thread's function, or the process ends, so the expected one is
    // caught here and noted in a flag. A lookup that returned normally would leave the flag false.
    std::thread worker([&] {
        try {
            CDAccurateRipLookup::fetch(disc, token);
        } catch (const CancellationError&) {
            cancelled = true;
        }
    });
    // The flag is a plain bool; joining first makes it safe to read here.
    worker.join();
    EXPECT_TRUE(cancelled);

    // Cancelled before the request: nothing is sent.
    EXPECT_THROW(CDAccurateRipLookup::fetch(disc, token), CancellationError);
    // Still the one request from the cancelled fetch above.
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(AccurateRipLookupTest, UnidentifiableDiscSendsNoRequest)
{
    // 100 * 4000 = 400000 sectors stay within the sector range, so the track count alone is at
    // fault.
    const OpticalDisc hundred = audioDisc(100, 4000);
    try {
        CDAccurateRipLookup::fetch(hundred, token);
        FAIL() << "the lookup did not throw";
    } catch (const OpticalProbeError& error) {
        EXPECT_EQ(error.message(), "AccurateRip requires a CD layout with at least one audio track "
                                   "and no more than 99 physical tracks.");
    }
    // One track that is data leaves no audio track to look up.
    OpticalDisc dataOnly = audioDisc(1);
    dataOnly.tracks[0].control = 0x4;
    EXPECT_THROW(CDAccurateRipLookup::fetch(dataOnly, token), OpticalProbeError);
    EXPECT_TRUE(server.requests().isEmpty());
}

} // namespace
} // namespace quorvel
