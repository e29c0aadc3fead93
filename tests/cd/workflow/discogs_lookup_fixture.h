/*
 * Builds canned release and search replies as compact JSON and runs a lookup against them from a
 * test fixture. A test registers a reply with the server, makes a lookup pointed at the server's
 * origin, then runs the event loop until the keyring has answered or the lookup is idle. The reply
 * defaults, the disc and the base metadata all describe three tracks, so a test changes just the
 * part it is about.
 */
#pragma once

// A lookup against the loopback Discogs server, for the lookup and sheet tests: a three-track
// virtual disc, an in-memory keyring, a scripted file chooser, a recording desktop and small
// release replies.

#include "cd/workflow/cd_discogs_lookup.h"
#include "support/https_test_server.h"
#include "support/image_fixtures.h"
#include "support/run_events.h"
#include "support/scripted_file_chooser.h"
#include "support/virtual/memory_secret_store.h"
#include "support/virtual/virtual_desktop_services.h"
#include "support/virtual_disc_builder.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <memory>

namespace quorvel::test {

inline constexpr std::uint64_t kLookupMedia = 41;
inline constexpr std::int64_t kReleaseID = 4242;

// Sectors 15000 (3:20), 14999 (3:19.99) and 20000 (4:26.67).
inline OpticalDisc threeTrackDisc()
{
    // At 75 sectors a second, 15000 sectors are exactly 200 s. The second track is one sector
    // shorter, so its length reads 3:19 when truncated but 3:20 when rounded.
    return OpticalDisc::parse(audioCDToc({15000, 14999, 20000}));
}

struct ReleaseReply {
    QString format = QStringLiteral("CD");
    QStringList positions{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")};
    // Against the disc these are 2 s over, just over 3 s over and about 0.67 s under, so the
    // tracks differ from it by unequal amounts.
    QStringList durations{QStringLiteral("3:22"), QStringLiteral("3:23"), QStringLiteral("4:26")};
    std::optional<QString> coverURL; // none: no images
    QString artist = QStringLiteral("Band");
    QJsonArray identifiers;
};

inline QByteArray releaseJSON(const ReleaseReply& reply, std::int64_t id = kReleaseID)
{
    QJsonArray tracks;
    // The positions set the track count. A shorter durations list is allowed: value(i) yields an
    // empty string past its end, where indexing would be out of range.
    for (qsizetype i = 0; i < reply.positions.size(); ++i)
        tracks.append(QJsonObject{{"position", reply.positions[i]},
                                  {"title", QStringLiteral("Song %1").arg(i + 1)},
                                  {"duration", reply.durations.value(i)}});
    // A double holds whole numbers exactly up to 2^53, so ids such as 4242 come through unchanged.
    QJsonObject release{{"id", double(id)},
                        {"title", "Album"},
                        {"artists", QJsonArray{QJsonObject{{"name", reply.artist}}}},
                        {"released", "1999-03-04"},
                        {"country", "UK"},
                        {"genres", QJsonArray{"Rock"}},
                        {"formats", QJsonArray{QJsonObject{{"name", reply.format}, {"qty", "1"}}}},
                        {"tracklist", tracks}};
    // Without a cover the key is left out altogether, not sent as an empty array; identifiers
    // below follow the same rule.
    if (reply.coverURL)
        release["images"] = QJsonArray{QJsonObject{{"type", "primary"}, {"uri", *reply.coverURL}}};
    if (!reply.identifiers.isEmpty())
        release["identifiers"] = reply.identifiers;
    return QJsonDocument(release).toJson(QJsonDocument::Compact);
}

// Results keep the order of the ids, and an empty list gives an empty results array. Artist and
// album share one title string here, as in "Band - Album 4242", while a release keeps them apart.
inline QByteArray searchJSON(const QList<std::int64_t>& ids)
{
    QJsonArray results;
    for (const std::int64_t id : ids)
        results.append(QJsonObject{{"id", double(id)},
                                   {"title", QStringLiteral("Band - Album %1").arg(id)},
                                   {"country", "UK"},
                                   {"year", "1999"},
                                   {"format", QJsonArray{"CD", "Album"}}});
    return QJsonDocument(QJsonObject{{"results", results}}).toJson(QJsonDocument::Compact);
}

inline CDAlbumMetadata lookupBase()
{
    // These texts differ from the reply's "Band", "Album" and "Song 1", so a test can tell which
    // source a value came from.
    CDAlbumMetadata base;
    base.artist = QStringLiteral("Typed Artist");
    base.title = QStringLiteral("Typed Album");
    base.tracks = {{1, QStringLiteral("Track 1"), {}}, {2, QStringLiteral("Track 2"), {}},
                   {3, QStringLiteral("Track 3"), {}}};
    return base;
}

class DiscogsLookupTest : public ::testing::Test {
protected:
    std::unique_ptr<CDDiscogsLookup> makeLookup(const std::optional<CDDiscogsReview>& previous = std::nullopt,
                                                CDAlbumMetadata base = lookupBase(),
                                                std::uint64_t media = kLookupMedia)
    {
        // The lookup receives the address of a fixture member, so it should be destroyed before
        // the fixture is.
        return std::make_unique<CDDiscogsLookup>(disc, media, std::move(base), CDDiscogsClient(server.origin()),
                                                 secrets, chooser, &desktop, previous);
    }

    // Runs the event loop until the lookup is idle; false after ten seconds.
    static bool settle(const CDDiscogsLookup& lookup)
    {
        // Idle says nothing about success; a failed lookup must be told apart by the test.
        return test::runEventsUntil([&lookup] { return !lookup.busy(); }, std::chrono::seconds(10));
    }

    // Runs the event loop until the keyring has answered; false after ten seconds.
    static bool answered(const CDDiscogsLookup& lookup)
    {
        return test::runEventsUntil([&lookup] { return !lookup.keyringPending(); }, std::chrono::seconds(10));
    }

    void serveRelease(const ReleaseReply& reply = {}, std::int64_t id = kReleaseID)
    {
        // The same id goes into the path and the body, so the two agree.
        server.respond(QStringLiteral("/releases/%1").arg(id), HttpsTestResponse::withBody(200, releaseJSON(reply, id)));
    }

    // A release whose cover lives on the test server.
    ReleaseReply withCover() const
    {
        // This only puts the address in the reply; the image response itself has to be registered
        // separately.
        ReleaseReply reply;
        reply.coverURL = server.url(QStringLiteral("/images/cover.png")).toString();
        return reply;
    }

    HttpsTestServer server;
    MemorySecretStore secrets;
    ScriptedFileChooser chooser;
    RecordingDesktopServices desktop;
    OpticalDisc disc = threeTrackDisc();
};

} // namespace quorvel::test
