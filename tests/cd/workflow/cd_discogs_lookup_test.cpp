/*
 * Drives CDDiscogsLookup through searches, release loads, cover choices and token handling, with a
 * test server, a scripted file chooser and an in-memory secret store in place of the real ones. A
 * test sets up the server's replies, starts the work, lets it finish with settle() or answered(),
 * and then reads the message, error, results and review. Requests are counted to show which
 * actions reach the server and which are turned down beforehand. Slow or stalled replies and a
 * held secret store keep work unfinished, so that presses and cancels can arrive in the middle of
 * it.
 */
#include "cd/workflow/cd_discogs_lookup.h"

#include "discogs_lookup_fixture.h"
#include "platform/fs_kit.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace quorvel;
using namespace quorvel::test;

namespace {

const QString kCheckEdition =
    QStringLiteral("Check the edition and map the physical CD tracks. Nothing is applied until you confirm.");

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class CDDiscogsLookupTest : public DiscogsLookupTest {};

// The picture is 40 wide and the downloadable one in the release test is 300, so the width alone
// tells which cover a review holds. The flag is set after normalize(), on the cover that it
// returns.
CDArtwork manualCover()
{
    CDArtwork cover = CDArtwork::normalize(pngOf(40, 30));
    cover.isManuallySelected = true;
    return cover;
}

} // namespace

TEST_F(CDDiscogsLookupTest, SearchPublishesTheHitsAndASecondPressWhileBusyDoesNothing)
{
    HttpsTestResponse slow = HttpsTestResponse::withBody(200, searchJSON({7, 8, 9}));
    // Holds the reply back, so the first search is still running when the further presses come.
    slow.headDelay = std::chrono::milliseconds(150);
    server.respond(QStringLiteral("/database/search"), slow);
    auto lookup = makeLookup();
    EXPECT_EQ(lookup->artist(), QStringLiteral("Typed Artist"));
    EXPECT_EQ(lookup->album(), QStringLiteral("Typed Album"));
    EXPECT_EQ(lookup->message(), QStringLiteral("Choose the exact CD edition you own."));
    lookup->setToken(QStringLiteral("tok"));
    QSignalSpy busy(lookup.get(), &CDDiscogsLookup::busyChanged);

    lookup->search();
    EXPECT_TRUE(lookup->busy());
    EXPECT_EQ(lookup->message(), QStringLiteral("Searching CD releases…"));
    lookup->search();
    // Neither press is queued for later: after settling, the server has still seen one request and
    // the message is the search's own.
    lookup->loadRelease(1);
    ASSERT_TRUE(settle(*lookup));

    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(lookup->results().size(), 3);
    EXPECT_EQ(lookup->results()[1].id, 8);
    EXPECT_EQ(lookup->message(), QStringLiteral("3 CD releases found. Choose an edition to review."));
    EXPECT_EQ(busy.size(), 2); // on, then off: nothing for the refused presses
}

TEST_F(CDDiscogsLookupTest, FailuresShowTheirTextAndKeepEarlierResults)
{
    server.respond(QStringLiteral("/database/search"), HttpsTestResponse::withBody(200, searchJSON({7})));
    auto lookup = makeLookup();
    lookup->setToken(QStringLiteral("tok"));
    lookup->search();
    ASSERT_TRUE(settle(*lookup));
    ASSERT_EQ(lookup->results().size(), 1);

    // An empty token makes the next search fail, while the earlier hit has to stay in the results.
    lookup->setToken({});
    lookup->search();
    ASSERT_TRUE(settle(*lookup));
    EXPECT_EQ(lookup->error(),
              QStringLiteral("Discogs search needs a personal token. A known Release ID can be fetched without one."));
    EXPECT_EQ(lookup->message(), QStringLiteral("Searching CD releases…")) << "the failure is no progress message";
    EXPECT_EQ(lookup->results().size(), 1);

    // Unparsable input starts nothing.
    const auto before = server.requests().size();
    for (const QString& input : {QString(), QStringLiteral("letters")}) {
        lookup->setReleaseInput(input);
        lookup->loadRelease();
        EXPECT_FALSE(lookup->busy());
        EXPECT_EQ(lookup->error(), QStringLiteral("Enter a Release ID, a Discogs release URL, or [r123] reference."));
    }
    EXPECT_EQ(server.requests().size(), before);
}

TEST_F(CDDiscogsLookupTest, ReleaseLoadBuildsTheReviewWithTheCoverDecision)
{
    const QByteArray cover = pngOf(300, 200);
    struct Case {
        const char* name;
        // Whether the image route exists; coverURL below says whether the release lists a cover. A
        // listed cover without a route is the failed download.
        bool coverOnServer;
        bool manualInBase;
        bool coverURL;
        std::optional<QString> artworkMessage;
        std::optional<std::uint32_t> width; // of the review's artwork
        // A failed download still counts as one request. A manual cover gives 0 because the listed
        // image is then not fetched at all.
        int coverRequests;
    } cases[] = {
        {"downloaded cover", true, false, true, std::nullopt, 300, 1},
        {"manual cover kept", true, true, true,
         QStringLiteral("Your manually selected cover is kept. Check it against this CD edition."), 40, 0},
        {"download failed", false, false, true,
         QStringLiteral("Discogs cover unavailable. Verify the existing local cover, choose another image, or "
                        "confirm without artwork."),
         std::nullopt, 1},
        {"no cover listed", true, false, false,
         QStringLiteral("This release has no downloadable cover. Choose local artwork or confirm without it."),
         std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the image route of earlier rows; otherwise the "download failed" row would still
        // find its cover.
        server.clearRoutes();
        ReleaseReply reply = c.coverURL ? withCover() : ReleaseReply{};
        serveRelease(reply);
        if (c.coverOnServer)
            server.respond(QStringLiteral("/images/cover.png"), HttpsTestResponse::withBody(200, cover));
        CDAlbumMetadata base = lookupBase();
        if (c.manualInBase)
            base.artwork = manualCover();
        auto lookup = makeLookup(std::nullopt, base);
        // The server is shared by all rows, so each row counts from here: one request for the
        // release plus those for the cover.
        const auto before = server.requests().size();
        lookup->setReleaseInput(QStringLiteral("[r4242]"));
        lookup->loadRelease();
        EXPECT_EQ(lookup->message(), QStringLiteral("Loading release 4242…"));
        ASSERT_TRUE(settle(*lookup));

        ASSERT_TRUE(lookup->review().has_value()) << lookup->message().toStdString();
        EXPECT_EQ(lookup->message(), kCheckEdition);
        const CDDiscogsReview& review = *lookup->review();
        EXPECT_EQ(review.artworkMessage, c.artworkMessage);
        // The width is wrapped in an optional so that a review without artwork compares equal to
        // an absent expectation instead of being dereferenced.
        EXPECT_EQ(review.metadata.artwork ? std::optional(review.metadata.artwork->width) : std::nullopt, c.width);
        EXPECT_EQ(review.metadata.artist, QStringLiteral("Band"));
        EXPECT_EQ(review.mediaID, kLookupMedia);
        EXPECT_TRUE(review.isMappingComplete());
        EXPECT_EQ(server.requests().size() - before, 1 + c.coverRequests);
    }
}

// The text is the one CDDiscogsLayout gives when it refuses a release without a CD; here it has to
// arrive as the lookup's error, with no review opened.
TEST_F(CDDiscogsLookupTest, AReleaseWithoutACDIsRefusedAndKeepsTheSearchPane)
{
    ReleaseReply vinyl;
    vinyl.format = QStringLiteral("Vinyl");
    serveRelease(vinyl);
    auto lookup = makeLookup();
    lookup->loadRelease(kReleaseID);
    ASSERT_TRUE(settle(*lookup));
    EXPECT_EQ(lookup->error(), QStringLiteral("This release is not listed as a CD. Choose the CD edition you own."));
    EXPECT_FALSE(lookup->review().has_value());
    EXPECT_EQ(server.requests().size(), 1); // no cover fetched for a refused release
}

TEST_F(CDDiscogsLookupTest, CancellingEndsEachKindOfWorkWithItsOwnText)
{
    HttpsTestResponse stalled = HttpsTestResponse::withBody(200, QByteArray(100'000, ' '));
    // The reply stops after 10 of its 100,000 bytes, so the request can't complete and the cancel
    // is what ends it. The search and the cover use the same stalled reply.
    stalled.stallAfterBodyBytes = 10;
    server.respond(QStringLiteral("/database/search"), stalled);
    server.respond(QStringLiteral("/images/cover.png"), stalled);
    serveRelease(withCover());

    auto lookup = makeLookup();
    lookup->setToken(QStringLiteral("tok"));
    lookup->search();
    // Waits until the server has seen the request, so the cancel hits work under way and not a
    // search that hasn't gone out yet.
    ASSERT_TRUE(server.waitFor([](const auto& seen) { return !seen.isEmpty(); }));
    lookup->cancelRequest();
    ASSERT_TRUE(settle(*lookup));
    EXPECT_EQ(lookup->message(), QStringLiteral("Search cancelled."));
    EXPECT_TRUE(lookup->results().isEmpty());

    // During the cover download: no review at all.
    lookup->loadRelease(kReleaseID);
    // The release itself loads normally, so events have to be processed until the cover stage is
    // announced. The ten second limit keeps a lookup that never gets there from hanging the test.
    QDeadlineTimer deadline(10'000);
    while (lookup->message() != QStringLiteral("Loading the release cover…") && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // The message can change before the image request arrives, so the cancel also waits for a
    // request that ends in cover.png.
    ASSERT_TRUE(server.waitFor([](const auto& seen) {
        return std::any_of(seen.begin(), seen.end(), [](const HttpsTestRequest& r) { return r.target.endsWith("cover.png"); });
    }));
    lookup->cancelRequest();
    ASSERT_TRUE(settle(*lookup));
    EXPECT_EQ(lookup->message(), QStringLiteral("Lookup cancelled."));
    EXPECT_FALSE(lookup->review().has_value());
    EXPECT_FALSE(lookup->busy());
}

// A cancel that lands after the cover has arrived, while the window has not heard of it yet
// (the cover being decoded), still ends the lookup: no review opens.
TEST_F(CDDiscogsLookupTest, ACancelWhileTheCoverIsDecodedOpensNoReview)
{
    serveRelease(withCover());
    server.respond(QStringLiteral("/images/cover.png"), HttpsTestResponse::withBody(200, pngOf(300, 200)));
    auto lookup = makeLookup();
    // Cancels right before the cover task's answer reaches the main thread.
    struct CancelOnDelivery final : QObject {
        CDDiscogsLookup* lookup = nullptr;
        bool armed = false;
        bool eventFilter(QObject* receiver, QEvent* event) override
        {
            // An application-wide filter sees an event before its receiver does. It looks only at
            // custom event types sent to children of the lookup, and disarms itself first so that
            // the cancel is issued once.
            if (armed && receiver->parent() == lookup && event->type() >= QEvent::User) {
                armed = false;
                lookup->cancelRequest();
            }
            // The event is passed on, so the cover's answer still reaches the lookup, now after
            // the cancel.
            return false;
        }
    } cancel;
    cancel.lookup = lookup.get();
    // Arms the filter only once the cover stage is announced, so events of the release load before
    // it don't trigger the cancel. With &cancel as context, the connection ends when that object
    // is destroyed.
    QObject::connect(lookup.get(), &CDDiscogsLookup::messageChanged, &cancel, [&] {
        cancel.armed = cancel.armed || lookup->message() == QStringLiteral("Loading the release cover…");
    });
    qApp->installEventFilter(&cancel);
    lookup->loadRelease(kReleaseID);
    // The result is kept in a variable so that the filter is removed before a failing ASSERT can
    // leave the test.
    const bool settled = settle(*lookup);
    qApp->removeEventFilter(&cancel);
    ASSERT_TRUE(settled);
    // A filter still armed means that no cancel was issued, and the checks below would then say
    // nothing about this moment.
    EXPECT_FALSE(cancel.armed) << "the cover's answer never came";
    EXPECT_EQ(lookup->message(), QStringLiteral("Lookup cancelled."));
    EXPECT_FALSE(lookup->review().has_value());
}

TEST_F(CDDiscogsLookupTest, APreviousReviewIsReusedOnlyForTheSameMediumAndTOC)
{
    serveRelease();
    auto first = makeLookup();
    first->loadRelease(kReleaseID);
    ASSERT_TRUE(settle(*first));
    ASSERT_TRUE(first->review());
    // A copy, so that it can be altered and handed to further lookups while the first one keeps
    // its own review.
    CDDiscogsReview confirmed = *first->review();
    confirmed.checkedCopy = true;
    CDAlbumMetadata applied = confirmed.verification();

    // Same insertion: the review comes back unchecked, its verification dropped.
    auto again = makeLookup(confirmed, applied);
    ASSERT_TRUE(again->review().has_value());
    EXPECT_FALSE(again->review()->checkedCopy);
    EXPECT_FALSE(again->review()->metadata.discogsVerification.has_value());
    EXPECT_EQ(again->review()->assignments, confirmed.assignments);
    EXPECT_EQ(again->review()->metadata.discTotal, 1);

    // The previous review and the metadata are the same as before; only the medium differs, and
    // that alone is enough to drop the review.
    EXPECT_FALSE(makeLookup(confirmed, applied, kLookupMedia + 1)->review().has_value());
    // The reverse case: the medium matches and only the TOC hash is changed, so a match on one of
    // the two is not enough.
    CDDiscogsReview otherTOC = confirmed;
    otherTOC.tocSHA256 = QString(64, QLatin1Char('0'));
    EXPECT_FALSE(makeLookup(otherTOC, applied)->review().has_value());
}

TEST_F(CDDiscogsLookupTest, ChoosingAnotherReleaseGoesBackToTheSearchUnlessBusy)
{
    serveRelease();
    auto lookup = makeLookup();
    lookup->loadRelease(kReleaseID);
    ASSERT_TRUE(settle(*lookup));
    ASSERT_TRUE(lookup->review());

    // A delayed search keeps the lookup busy while the review is still open, which is the state in
    // which going back has to be refused.
    HttpsTestResponse slow = HttpsTestResponse::withBody(200, searchJSON({7}));
    slow.headDelay = std::chrono::milliseconds(150);
    server.respond(QStringLiteral("/database/search"), slow);
    lookup->setToken(QStringLiteral("tok"));
    lookup->search();
    ASSERT_TRUE(lookup->busy());
    lookup->chooseAnotherRelease();
    EXPECT_TRUE(lookup->review()) << "refused while busy";
    EXPECT_EQ(lookup->message(), QStringLiteral("Searching CD releases…"));
    ASSERT_TRUE(settle(*lookup));

    lookup->chooseAnotherRelease();
    EXPECT_FALSE(lookup->review());
    EXPECT_EQ(lookup->message(), QStringLiteral("Choose another CD edition."));
    EXPECT_EQ(lookup->results().size(), 1) << "the results stay";
}

TEST_F(CDDiscogsLookupTest, EditsThatChangeTheStateKeyClearTheCheck)
{
    serveRelease();
    auto lookup = makeLookup();
    lookup->loadRelease(kReleaseID);
    ASSERT_TRUE(settle(*lookup));
    CDDiscogsReview review = *lookup->review();
    review.checkedCopy = true;
    lookup->setReview(review);
    EXPECT_TRUE(lookup->review()->checkedCopy);

    // The same title is assigned again, so the state key is equal and the check survives: what
    // counts is the content, not the call to setReview.
    review.metadata.title = QStringLiteral("Album"); // retyped unchanged
    lookup->setReview(review);
    EXPECT_TRUE(lookup->review()->checkedCopy);

    review.metadata.title = QStringLiteral("Album (Remaster)");
    lookup->setReview(review);
    // The review passed in still says checkedCopy = true; the lookup itself clears it because the
    // title differs from the one it held.
    EXPECT_FALSE(lookup->review()->checkedCopy);

    // A removed cover is remembered for the next release load.
    review = *lookup->review();
    review.metadata.artwork = manualCover();
    lookup->setReview(review);
    EXPECT_EQ(lookup->base().artwork, review.metadata.artwork);
}

class CDDiscogsLocalCoverTest : public CDDiscogsLookupTest {
protected:
    // Belongs to the fixture, so the files and the FIFO made by the test are deleted together with
    // it.
    QTemporaryDir dir;
};

TEST_F(CDDiscogsLocalCoverTest, LocalCoverIsBoundedAndClearsTheCheck)
{
    serveRelease();
    auto lookup = makeLookup();
    lookup->loadRelease(kReleaseID);
    ASSERT_TRUE(settle(*lookup));
    CDDiscogsReview checked = *lookup->review();
    checked.checkedCopy = true;
    lookup->setReview(checked);

    // PNG readers stop at the image's end, so padding after it only adds bytes.
    const auto write = [&](const QString& name, qint64 size) {
        QByteArray bytes = pngOf(64, 48);
        // The size has to be at least that of the PNG, or the padding length would be negative.
        bytes.append(QByteArray(size - bytes.size(), '\0'));
        const QString path = dir.filePath(name);
        QFile file(path);
        // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda returns
        // the path. The file is flushed and closed when the lambda ends, before the chooser hands
        // the path on.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    };
    // One byte over the limit: 16,000,001 is refused, while 16,000,000 is accepted further down. A
    // refusal leaves the review and its check as they were.
    chooser.answer(write(QStringLiteral("big.png"), 16'000'001));
    lookup->chooseLocalCover();
    EXPECT_EQ(lookup->message(), QStringLiteral("Loading local cover…"));
    EXPECT_EQ(chooser.requests().back().purpose, "cdCover");
    ASSERT_TRUE(settle(*lookup));
    EXPECT_EQ(lookup->error(), QStringLiteral("Choose a cover image smaller than 16 MB."));
    EXPECT_TRUE(lookup->review()->checkedCopy);

    // A folder or a FIFO is no cover either, and says so rather than blaming a size; a FIFO with no
    // writer is refused, not waited on.
    const QString fifo = dir.filePath(QStringLiteral("cover.png"));
    ASSERT_EQ(::mkfifo(nativePath(fifo).constData(), 0600), 0);
    for (const QString& special : {dir.path(), fifo}) {
        SCOPED_TRACE(special.toStdString());
        chooser.answer(special);
        lookup->chooseLocalCover();
        ASSERT_TRUE(settle(*lookup));
        const QString error = lookup->error().value_or(QString());
        EXPECT_TRUE(error.startsWith(QStringLiteral("Reading \u201c") + special + QStringLiteral("\u201d failed")))
            << error.toStdString();
        EXPECT_TRUE(lookup->review()->checkedCopy);
    }
    // Runs after the loop, so it looks at the error of the last entry, the FIFO; for the folder
    // only the beginning of the text is checked.
    EXPECT_TRUE(lookup->error().value_or(QString()).endsWith(QStringLiteral("it is not a regular file.")));

    chooser.answer(write(QStringLiteral("exact.png"), 16'000'000));
    lookup->chooseLocalCover();
    ASSERT_TRUE(settle(*lookup));
    EXPECT_EQ(lookup->message(), QStringLiteral("Local artwork ready for confirmation."));
    EXPECT_FALSE(lookup->error()) << "a new message moves on from the earlier failure";
    ASSERT_TRUE(lookup->review()->metadata.artwork);
    EXPECT_TRUE(lookup->review()->metadata.artwork->isManuallySelected);
    EXPECT_EQ(lookup->review()->metadata.artwork->width, 64u);
    EXPECT_EQ(lookup->review()->artworkMessage, QStringLiteral("Local cover selected. Check it against your copy."));
    EXPECT_FALSE(lookup->review()->checkedCopy);

    // Cancelled at the panel: nothing starts.
    lookup->chooseLocalCover();
    EXPECT_FALSE(lookup->busy());
    // Four answered panels (the oversized file, the folder, the FIFO and the exact size) plus the
    // cancelled one.
    EXPECT_EQ(chooser.requests().size(), 5u);
    EXPECT_TRUE(chooser.requests().front().allowedSuffixes.contains(QStringLiteral("png")));
}

TEST_F(CDDiscogsLookupTest, TheKeyringIsNeverWaitedForOnTheMainThread)
{
    secrets.seed(CDDiscogsClient::kCDTokenService, QStringLiteral("personal-token"), "cd-secret");
    auto lookup = makeLookup();
    QSignalSpy pending(lookup.get(), &CDDiscogsLookup::keyringPendingChanged);
    // Has to come before the load, so that the answer stays out until release() and the state in
    // between can be checked.
    secrets.hold();

    lookup->loadStoredToken();
    EXPECT_TRUE(lookup->keyringPending());
    // Further keyring buttons rest; the rest of the sheet's model keeps answering.
    lookup->saveToken();
    lookup->useAlbumCaptureToken();
    // One waiting call is the load itself; the save and the capture button were ignored, not
    // queued behind it.
    EXPECT_EQ(secrets.waitingCalls(), 1u);
    lookup->setArtist(QStringLiteral("Band"));
    QCoreApplication::processEvents();
    EXPECT_EQ(lookup->artist(), QStringLiteral("Band"));
    EXPECT_EQ(lookup->token(), QString());
    // A search asked for meanwhile goes out with the stored token once it has arrived.
    server.respond(QStringLiteral("/database/search"), HttpsTestResponse::withBody(200, searchJSON({kReleaseID})));
    lookup->search();
    // The search is remembered but not started: it has no token yet, and going out now would fail
    // for want of one.
    EXPECT_FALSE(lookup->busy());
    secrets.release();
    ASSERT_TRUE(answered(*lookup));
    EXPECT_EQ(lookup->token(), QStringLiteral("cd-secret"));
    ASSERT_TRUE(settle(*lookup));
    EXPECT_EQ(lookup->results().size(), 1);
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].header("Authorization"), "Discogs token=cd-secret");

    // A token typed while the keyring is asked stays.
    secrets.hold();
    // Emptied first, so that the stored token could fill the field; the token typed next then has
    // to win over the late answer.
    lookup->setToken(QString());
    lookup->loadStoredToken();
    lookup->setToken(QStringLiteral("typed"));
    secrets.release();
    ASSERT_TRUE(answered(*lookup));
    EXPECT_EQ(lookup->token(), QStringLiteral("typed"));

    secrets.hold();
    // While the write is held, neither the message nor the stored value may change, so success is
    // not reported early.
    const QString before = lookup->message();
    lookup->saveToken();
    QCoreApplication::processEvents();
    EXPECT_EQ(lookup->message(), before);
    EXPECT_EQ(secrets.value(CDDiscogsClient::kCDTokenService, QStringLiteral("personal-token")), "cd-secret");
    secrets.release();
    ASSERT_TRUE(answered(*lookup));
    EXPECT_EQ(lookup->message(), QStringLiteral("CD workflow token saved in the system keyring."));
    EXPECT_EQ(secrets.value(CDDiscogsClient::kCDTokenService, QStringLiteral("personal-token")), "typed");

    // Three keyring operations, two loads and one save, each turn the pending state on and off.
    // The ignored buttons add nothing.
    EXPECT_EQ(pending.count(), 6);
    EXPECT_EQ(secrets.blockingCallsOnMainThread(), 0u);
}

// A keyring that refuses keeps the refusal; where no keyring runs at all, a saved CD token lasts
// for this run: the sheet shown again starts with it and searches with it, and "Use Quorvel Token"
// finds the album capture's token of this run.
TEST_F(CDDiscogsLookupTest, WhereNoKeyringRunsASavedTokenIsUsedForThisRun)
{
    const QString account = QStringLiteral("personal-token");
    // Makes reads and writes fail alike. The code, 4 for a denied keyring and 7 otherwise, tells
    // which failure an error text reports.
    auto refuseWith = [this](SecretStatus::Kind kind) {
        for (auto operation : {MemorySecretStore::Operation::read, MemorySecretStore::Operation::write})
            secrets.failWith(operation, SecretStatus::failure(kind, kind == SecretStatus::Kind::denied ? 4 : 7, "x"));
    };
    // Each call builds a new lookup, as when the sheet is opened again, so a token it starts with
    // must have been kept outside the earlier one.
    auto shownAgain = [this] {
        auto lookup = makeLookup();
        lookup->loadStoredToken();
        EXPECT_TRUE(answered(*lookup));
        return lookup;
    };

    refuseWith(SecretStatus::Kind::denied);
    auto lookup = shownAgain();
    lookup->setToken(QStringLiteral("cd-refused-token"));
    lookup->saveToken();
    ASSERT_TRUE(answered(*lookup));
    EXPECT_EQ(lookup->error(), QStringLiteral("The CD workflow couldn't save its token in the system keyring (4)."));
    EXPECT_FALSE(lookup->tokenForSession());
    // A denied save is a refusal, so the token isn't kept for the session either and the next
    // sheet starts empty.
    EXPECT_EQ(shownAgain()->token(), QString());

    refuseWith(SecretStatus::Kind::unavailable);
    lookup = shownAgain();
    // Known before anything is saved, because the failed read in shownAgain() already showed that
    // no keyring runs.
    EXPECT_TRUE(lookup->tokenForSession()) << "the keyring's first answer tells";
    lookup->setToken(QStringLiteral("cd-session-token"));
    lookup->saveToken();
    ASSERT_TRUE(answered(*lookup));
    EXPECT_FALSE(lookup->error());
    EXPECT_EQ(lookup->message(), kDiscogsTokenForSession);
    // Destroys the lookup that saved the token before the next one is made, so the two can't share
    // it directly.
    lookup.reset();

    lookup = shownAgain();
    EXPECT_EQ(lookup->token(), QStringLiteral("cd-session-token"));
    EXPECT_TRUE(lookup->tokenForSession());
    server.respond(QStringLiteral("/database/search"), HttpsTestResponse::withBody(200, searchJSON({kReleaseID})));
    lookup->search();
    ASSERT_TRUE(settle(*lookup));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].header("Authorization"), "Discogs token=cd-session-token");

    // Saved through the capture's own token object while the store is still unavailable, so this
    // token too is held for the run only.
    CDDiscogsClient::keyringToken(secrets, true).save(QStringLiteral("capture-session-token"));
    lookup->useAlbumCaptureToken();
    ASSERT_TRUE(answered(*lookup));
    EXPECT_EQ(lookup->token(), QStringLiteral("capture-session-token"));
    EXPECT_EQ(lookup->message(), QStringLiteral("Quorvel token loaded for this lookup.")) << "no keyring entry to name";
    // Both tokens were usable, yet nothing was written to the store.
    EXPECT_EQ(secrets.itemCount(), 0u);
    EXPECT_FALSE(secrets.value(CDDiscogsClient::kCDTokenService, account));
}

TEST_F(CDDiscogsLookupTest, TokenButtonsUseOnlyTheirOwnKeyringItems)
{
    auto lookup = makeLookup();
    // A typed token has to survive the failed load below; the error alone reports that no capture
    // token was found.
    lookup->setToken(QStringLiteral("typed"));
    lookup->useAlbumCaptureToken();
    ASSERT_TRUE(answered(*lookup));
    EXPECT_EQ(lookup->token(), QStringLiteral("typed"));
    EXPECT_EQ(lookup->error(),
              QStringLiteral("The existing Quorvel token is unavailable. Paste a token for the CD workflow."));

    secrets.seed(CDDiscogsClient::kCaptureTokenService, QStringLiteral("personal-token"), "capture-secret");
    lookup->useAlbumCaptureToken();
    ASSERT_TRUE(answered(*lookup));
    EXPECT_EQ(lookup->token(), QStringLiteral("capture-secret"));
    EXPECT_EQ(lookup->message(),
              QStringLiteral("Quorvel token loaded for this lookup. Its entry in the system keyring is unchanged."));
    EXPECT_FALSE(lookup->error());

    lookup->saveToken();
    ASSERT_TRUE(answered(*lookup));
    EXPECT_EQ(lookup->message(), QStringLiteral("CD workflow token saved in the system keyring."));
    // Saving copies the token into the CD workflow's own entry, and the capture's entry has to
    // keep its value.
    EXPECT_EQ(secrets.value(CDDiscogsClient::kCDTokenService, QStringLiteral("personal-token")), "capture-secret");
    EXPECT_EQ(secrets.value(CDDiscogsClient::kCaptureTokenService, QStringLiteral("personal-token")), "capture-secret");

    // Only writing fails here. The error shows the code 7 but not the store's text "locked", and a
    // denied write is reported instead of being turned into a session token.
    secrets.failWith(MemorySecretStore::Operation::write,
                     SecretStatus::failure(SecretStatus::Kind::denied, 7, QStringLiteral("locked")));
    lookup->saveToken();
    ASSERT_TRUE(answered(*lookup));
    EXPECT_EQ(lookup->error(), QStringLiteral("The CD workflow couldn't save its token in the system keyring (7)."));
}
