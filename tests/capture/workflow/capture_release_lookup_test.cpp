/*
 * Checks how a release is looked up and turned into a project, with a local HTTPS server in the
 * place of Discogs and a keyring kept in memory. A fetch first settles the token with the keyring,
 * then requests the release, fills the model's draft from it and finally loads the cover; the
 * model counts as fetching until the last step is over. Confirming then writes the draft as a
 * project into the library folder. Many tests change the draft, the sheet or the token while one
 * of these steps is pending, because an answer may land only in the draft it was fetched for.
 */
#include "capture/workflow/capture_release_lookup.h"

#include "capture/workflow/capture_view_model.h"
#include "platform/settings_store.h"
#include "support/capture_release_lookup_test_access.h"
#include "support/capture_view_model_test_access.h"
#include "support/virtual/memory_secret_store.h"
#include "support/https_test_server.h"
#include "support/image_fixtures.h"
#include "support/scripted_file_chooser.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using test::HttpsTestRequest;
using test::HttpsTestResponse;
using test::HttpsTestServer;
using test::pngOf;

// The names under which the token is kept. They must equal the ones the model uses; otherwise the
// seeded token would not be found and SetUp would run into its timeout.
const QString kService = QStringLiteral("com.marlowick.quorvel.discogs");
const QString kAccount = QStringLiteral("personal-token");

// Provides a model with a library folder, a saved token and a scripted server. Tests about
// start-up, waiting keyrings or missing services build further models on the same settings and
// chooser.
class CaptureReleaseLookupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(library.isValid());
        // With a library folder already in the settings, confirming a draft does not have to open
        // the folder panel.
        settings.setValue(QString::fromLatin1(CaptureStorage::kLibraryBookmarkKey), library.path());
        // Seeded before the model exists, because the model reads its token while it is being
        // constructed.
        secrets->seed(kService, kAccount, "saved-token");
        model = std::make_unique<CaptureViewModel>(nullptr, settings, chooser, services());
        // The keyring answers through the event loop.
        ASSERT_TRUE(QTest::qWaitFor([this] { return !model->releaseLookup().token().isEmpty(); }, 15000));
    }

    // A release answer with these tracklist positions and, when given, one primary image.
    QByteArray release(std::int64_t id, const QStringList& positions, const std::optional<QString>& cover = {})
    {
        QStringList tracks;
        // arg() fills both places marked %1, so position A1 also gives the title "Song A1". The
        // letter decides the side: A1, A2 and B1 become two sides with two tracks and one, while a
        // bare 1 belongs to no side.
        for (const QString& position : positions)
            tracks.append(QStringLiteral(R"({"position": "%1", "title": "Song %1"})").arg(position));
        QString json = QStringLiteral(R"({"id": %1, "title": "Rumours", "artists": [{"name": "Fleetwood Mac"}],
            "year": 1977, "tracklist": [%2])")
                           .arg(id)
                           .arg(tracks.join(QLatin1Char(',')));
        if (cover)
            json += QStringLiteral(R"(, "images": [{"type": "primary", "uri": "%1"}])").arg(*cover);
        // The closing brace is added last, so the optional image list still falls inside the
        // object.
        return (json + QLatin1Char('}')).toUtf8();
    }

    // This keyring and this server.
    CaptureViewModelServices services() const
    {
        // The keyring is shared and not copied, so a second model built from these services meets
        // whatever the first one stored.
        CaptureViewModelServices services;
        services.secrets = secrets;
        services.discogs = DiscogsEndpoints{server.origin(), QUrl()};
        return services;
    }

    // The cover lives on the same test server, so its request appears in server.requests() after
    // the one for the release.
    QString coverAddress() const { return server.url(QStringLiteral("/cover.png")).toString(); }

    // One wait covers the whole chain of token, release and cover, because isFetching() does not
    // turn false in between. The result is false if the chain has not ended within 15 s.
    bool settled() { return QTest::qWaitFor([this] { return !model->releaseLookup().isFetching(); }, 15000); }

    QStringList projectFolders() const
    {
        // Hidden folders are listed too, so a half-made project under a dotted name would not go
        // unnoticed.
        return QDir(library.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    HttpsTestServer server;
    QTemporaryDir library;
    MemorySettingsStore settings;
    ScriptedFileChooser chooser;
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    // Declared last and so destroyed first, while the server, settings and chooser it was given
    // still exist.
    std::unique_ptr<CaptureViewModel> model;
};

// Goes through a complete lookup and checks it from three sides: the draft, the keyring and the
// requests the server received.
TEST_F(CaptureReleaseLookupTest, FetchFillsTheDraftKeepsTheSourceAndNormalisesTheCover)
{
    EXPECT_EQ(model->releaseLookup().token(), "saved-token");
    server.respond("/releases/123", HttpsTestResponse::withBody(200, release(123, {"A1", "A2", "B1"}, coverAddress())));
    server.respond("/cover.png", HttpsTestResponse::withBody(200, pngOf(40, 30)));

    CaptureProject draft = model->draft();
    // The release's answer has no field for this value, so it shows whether a fetch overwrites
    // what only the user can know.
    draft.source = CaptureSource::cd;
    model->setDraft(draft);
    // An old error is planted to show that starting a fetch clears it, even before any answer has
    // come.
    CaptureViewModelTestAccess::setError(*model, QStringLiteral("Earlier failure."));
    model->releaseLookup().setToken(QStringLiteral("typed-token"));
    // The release number has to be found in a full web address with a title behind it and blanks
    // and a line break around it; here it is 123.
    model->releaseLookup().setReleaseInput(QStringLiteral("  https://www.discogs.com/release/123-Some-Title \n"));
    QSignalSpy fetching(&model->releaseLookup(), &CaptureReleaseLookup::isFetchingChanged);

    model->releaseLookup().fetchRelease();
    EXPECT_TRUE(model->releaseLookup().isFetching());
    EXPECT_FALSE(model->error());
    ASSERT_TRUE(settled());
    // The typed token has replaced the saved one in the keyring as part of the fetch, with no
    // separate step to save it.
    EXPECT_EQ(secrets->value(kService, kAccount), "typed-token");
    // Two changes, one to true and one to false: the flag does not drop between the release and
    // its cover.
    EXPECT_EQ(fetching.count(), 2);

    const CaptureProject& filled = model->draft();
    EXPECT_EQ(filled.discogsReleaseID, 123);
    EXPECT_EQ(filled.artist, "Fleetwood Mac");
    EXPECT_EQ(filled.source, CaptureSource::cd);
    ASSERT_EQ(filled.sides.size(), 2u);
    EXPECT_EQ(filled.sides[0].tracks.size(), 2u);
    EXPECT_TRUE(model->releaseLookup().hasFetchedRelease());
    EXPECT_EQ(model->releaseLookup().draftWarning(), CaptureReleaseLookup::kCheckDraft);
    EXPECT_FALSE(model->error());
    EXPECT_FALSE(model->notice());
    ASSERT_TRUE(model->draftArtwork());
    // Decoded explicitly as PNG, so the artwork has to be held in that format.
    const QImage cover = QImage::fromData(*model->draftArtwork(), "PNG");
    EXPECT_EQ(cover.size(), QSize(40, 30));

    const QList<HttpsTestRequest> seen = server.requests();
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[0].target, "/releases/123");
    EXPECT_EQ(seen[0].header("Authorization"), "Discogs token=typed-token");
    EXPECT_EQ(seen[1].target, "/cover.png");
    // The token is meant for the API alone. The cover is fetched without it.
    EXPECT_FALSE(seen[1].hasHeader("Authorization"));
    // Nothing of the sheet's own fields was rewritten.
    EXPECT_EQ(model->releaseLookup().releaseInput(), "  https://www.discogs.com/release/123-Some-Title \n");
    EXPECT_EQ(model->releaseLookup().token(), "typed-token");
}

TEST_F(CaptureReleaseLookupTest, RefusedInputsChangeNothingButTheError)
{
    const QUuid draft = model->draft().id;
    // With the capital R this text yields no release number, so the fetch ends before it reaches
    // the keyring or the network.
    model->releaseLookup().setReleaseInput(QStringLiteral("[R123]"));
    model->releaseLookup().fetchRelease();
    EXPECT_EQ(model->error(), CaptureReleaseLookup::kNoReleaseID);
    EXPECT_FALSE(model->releaseLookup().isFetching());

    CaptureViewModelTestAccess::setError(*model, std::nullopt);
    // Neither an artist nor an album has been entered, so there is nothing to search for.
    model->releaseLookup().searchReleases();
    EXPECT_EQ(model->error(), CaptureReleaseLookup::kNoSearchTerms);
    EXPECT_FALSE(model->releaseLookup().isFetching());

    EXPECT_EQ(model->draft().id, draft);
    EXPECT_TRUE(server.requests().isEmpty());
    // Only the load at construction touched the keyring.
    ASSERT_EQ(secrets->calls().size(), 1);
    // A refused request must not write the token either, which is why the single call has to be
    // the read.
    EXPECT_EQ(secrets->calls()[0].operation, MemorySecretStore::Operation::read);
    EXPECT_EQ(secrets->value(kService, kAccount), "saved-token");
}

TEST_F(CaptureReleaseLookupTest, OneRequestAtATime)
{
    HttpsTestResponse slow = HttpsTestResponse::withBody(200, release(5, {"A1"}));
    // The delayed answer keeps the first request open while the other calls are made.
    slow.headDelay = std::chrono::milliseconds(300);
    server.respond("/releases/5", slow);
    model->releaseLookup().fetchRelease(5);
    ASSERT_TRUE(model->releaseLookup().isFetching());
    // Calls made during a fetch are dropped and not queued: release 6 and the search have still
    // not reached the server when the first request is over.
    model->releaseLookup().fetchRelease(6);
    model->releaseLookup().setSearchAlbum(QStringLiteral("Rumours"));
    model->releaseLookup().searchReleases();
    ASSERT_TRUE(settled());
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].target, "/releases/5");
    EXPECT_EQ(model->draft().discogsReleaseID, 5);
}

// The release itself arrives in all of these cases. Whatever goes wrong with its image may cost
// only the artwork, and the warning says so.
TEST_F(CaptureReleaseLookupTest, CoverProblemsLeaveTheDraftWithoutArtwork)
{
    struct Case {
        const char* what;
        std::optional<QString> address;
        HttpsTestResponse answer;
        std::optional<QString> warning;
    };
    HttpsTestResponse oversized;
    // A chunked body does not announce its length, so the limit has to be applied to the bytes as
    // they arrive. The body is exactly one byte too long.
    oversized.chunked = true;
    oversized.generatedBodyBytes = DiscogsClient::kMaxCoverBytes + 1;
    // A failed cover adds its sentence to the usual request to check the draft; it does not
    // replace that request. A release without any image gets the usual text alone.
    const QString withSentence = CaptureReleaseLookup::kCheckDraft + CaptureReleaseLookup::kCoverFailed;
    const Case cases[] = {
        {"no images", std::nullopt, {}, CaptureReleaseLookup::kCheckDraft},
        {"not https", QStringLiteral("http://127.0.0.1:1/cover.png"), {}, withSentence},
        {"larger than the cap", coverAddress(), oversized, withSentence},
        {"not an image", coverAddress(), HttpsTestResponse::withBody(200, "plain text"), withSentence},
        {"missing", coverAddress(), HttpsTestResponse::withBody(404, {}), withSentence},
    };
    // The five cases use the numbers 10 to 14, so each has an answer of its own. The number is
    // raised only in the call to fetchRelease(), after the answer has been registered under it.
    std::int64_t id = 10;
    for (const Case& c : cases) {
        CaptureViewModelTestAccess::setDraftArtwork(*model, pngOf(2, 2)); // a fetch starts the draft's artwork afresh
        server.respond(QStringLiteral("/releases/%1").arg(id),
                       HttpsTestResponse::withBody(200, release(id, {"A1"}, c.address)));
        server.respond("/cover.png", c.answer);
        model->releaseLookup().fetchRelease(id++);
        ASSERT_TRUE(settled()) << c.what;
        EXPECT_FALSE(model->draftArtwork()) << c.what;
        EXPECT_EQ(model->releaseLookup().draftWarning(), c.warning) << c.what;
        // The draft was filled, so a missing cover counts as a warning and not as an error.
        EXPECT_FALSE(model->error()) << c.what;
    }
}

TEST_F(CaptureReleaseLookupTest, FailedFetchKeepsTheDraft)
{
    server.respond("/releases/9", HttpsTestResponse::withBody(404, {}));
    // A warning from an earlier fetch describes the draft that is still there, so a failed fetch
    // has to leave it standing.
    CaptureReleaseLookupTestAccess::setDraftWarning(model->releaseLookup(), QStringLiteral("earlier"));
    const CaptureProject before = model->draft();
    model->releaseLookup().fetchRelease(9);
    ASSERT_TRUE(settled());
    EXPECT_EQ(model->error(),
              "This Discogs release wasn't found. Use the physical Release ID, rather than a Master ID.");
    // The draft is compared as a whole: nothing from a failed answer may be mixed into it.
    EXPECT_EQ(model->draft(), before);
    EXPECT_EQ(model->releaseLookup().draftWarning(), "earlier");
    EXPECT_FALSE(model->releaseLookup().hasFetchedRelease());
}

TEST_F(CaptureReleaseLookupTest, EmptyTokenRemovesTheSavedOneAndIsNotSent)
{
    server.respond("/releases/7", HttpsTestResponse::withBody(200, release(7, {"A1"})));
    // An empty field means that no token is wanted. The fetch then deletes the saved item instead
    // of storing an empty one.
    model->releaseLookup().setToken(QString());
    model->releaseLookup().fetchRelease(7);
    ASSERT_TRUE(settled());
    EXPECT_EQ(secrets->itemCount(), 0u);
    EXPECT_FALSE(server.requests().value(0).hasHeader("Authorization"));

    model->releaseLookup().setSearchArtist(QStringLiteral("Fleetwood Mac"));
    model->releaseLookup().searchReleases();
    ASSERT_TRUE(settled());
    // A release can be fetched without a token, but a search cannot. It is refused on this side,
    // so the server still has seen only one request.
    EXPECT_EQ(model->error(),
              "Discogs search needs a personal access token. Add it below, or enter a known Release ID.");
    EXPECT_EQ(server.requests().size(), 1);
}

// A keyring that refuses the token (locked, the user said no) or fails stops the request.
TEST_F(CaptureReleaseLookupTest, TokenThatCannotBeStoredStopsTheRequest)
{
    // Both kinds of refusal lead to the same sentence, and only the code in brackets differs: the
    // first case ends in "(4)." and the second in "(7).".
    const SecretStatus refusals[] = {
        SecretStatus::failure(SecretStatus::Kind::denied, 4, QStringLiteral("Locked.")),
        SecretStatus::failure(SecretStatus::Kind::failed, 7, QStringLiteral("Broken.")),
    };
    for (const SecretStatus& refusal : refusals) {
        // Only writing fails. The fetch and the search each try to store the token first, so both
        // have to stop at the same point.
        secrets->failWith(MemorySecretStore::Operation::write, refusal);
        const std::string sentence =
            "Couldn't save the Discogs token in the system keyring (" + std::to_string(refusal.code) + ").";
        model->releaseLookup().setToken(QStringLiteral("new-token"));
        model->releaseLookup().fetchRelease(3);
        ASSERT_TRUE(settled());
        EXPECT_EQ(model->error(), QString::fromStdString(sentence));
        model->releaseLookup().setSearchArtist(QStringLiteral("A"));
        model->releaseLookup().searchReleases();
        ASSERT_TRUE(settled());
        EXPECT_EQ(model->error(), QString::fromStdString(sentence));
        // A refusal must not turn into a token kept for the session. That is reserved for the case
        // where no keyring is running.
        EXPECT_FALSE(model->releaseLookup().tokenForSession());
    }
    EXPECT_TRUE(server.requests().isEmpty());
}

// Where no keyring runs at all, the typed token goes out all the same and lasts for this run: a
// second capture model of the run (the same store) starts with it, and both say so.
TEST_F(CaptureReleaseLookupTest, WhereNoKeyringRunsTheTypedTokenGoesOutForThisRun)
{
    // The kind decides and not the code: code 7 with the kind "failed" stops a request in the test
    // before, while code 7 with "unavailable" lets it go out.
    const SecretStatus noKeyring = SecretStatus::failure(SecretStatus::Kind::unavailable, 7, QStringLiteral("None."));
    for (auto operation : {MemorySecretStore::Operation::read, MemorySecretStore::Operation::write})
        secrets->failWith(operation, noKeyring);
    CaptureReleaseLookup& lookup = model->releaseLookup();
    QSignalSpy forSession(&lookup, &CaptureReleaseLookup::tokenForSessionChanged);
    // Still false, because the token was loaded before the keyring began to fail. The flag changes
    // only when storing is tried.
    EXPECT_FALSE(lookup.tokenForSession());

    server.respond("/releases/3", HttpsTestResponse::withBody(200, release(3, {"A1"})));
    server.respond("/database/search", HttpsTestResponse::withBody(200, R"({"results": []})"));
    lookup.setToken(QStringLiteral("session-token"));
    lookup.fetchRelease(3);
    ASSERT_TRUE(settled());
    EXPECT_FALSE(model->error());
    EXPECT_EQ(model->draft().discogsReleaseID, 3);
    EXPECT_TRUE(lookup.tokenForSession());
    EXPECT_EQ(forSession.count(), 1);
    lookup.setSearchAlbum(QStringLiteral("Rumours"));
    lookup.searchReleases();
    ASSERT_TRUE(settled());
    EXPECT_FALSE(model->error());
    ASSERT_EQ(server.requests().size(), 2);
    for (const HttpsTestRequest& request : server.requests())
        EXPECT_EQ(request.header("Authorization"), "Discogs token=session-token") << request.target.toStdString();
    // The token reached the server although the keyring never took it.
    EXPECT_FALSE(secrets->value(kService, kAccount) == QByteArray("session-token"));

    // This model shares only the store with the first, so the session's token has to travel
    // through the store and not through the model.
    CaptureViewModel next(nullptr, settings, chooser, services());
    ASSERT_TRUE(QTest::qWaitFor([&] { return next.releaseLookup().token() == "session-token"; }, 15000));
    EXPECT_TRUE(next.releaseLookup().tokenForSession());
}

TEST_F(CaptureReleaseLookupTest, SearchListsHitsAndKeepsThemWhenTheNextSearchFails)
{
    server.respond("/database/search", HttpsTestResponse::withBody(200, R"j({"results": [
        {"id": 1, "title": "Fleetwood Mac - Rumours", "year": "1977", "country": "UK", "format": ["Vinyl", "LP"]},
        {"id": 2, "title": "Fleetwood Mac - Rumours", "catno": "K 56344"}]})j"));
    model->releaseLookup().setSearchAlbum(QStringLiteral("Rumours"));
    QSignalSpy results(&model->releaseLookup(), &CaptureReleaseLookup::searchResultsChanged);
    model->releaseLookup().searchReleases();
    ASSERT_TRUE(settled());
    // The album alone was entered, yet the artist is still sent as an empty parameter and not left
    // out.
    EXPECT_EQ(server.requests().value(0).target,
              "/database/search?type=release&artist=&release_title=Rumours&per_page=12");
    ASSERT_EQ(model->releaseLookup().searchResults().size(), 2u);
    // The summary joins only the details a hit really has. The first has a year, a country and two
    // formats, which are listed with a comma; the second has nothing but its catalogue number, so
    // no separators appear.
    EXPECT_EQ(model->releaseLookup().searchResults()[0].summary(), "1977 · UK · Vinyl, LP");
    EXPECT_EQ(model->releaseLookup().searchResults()[1].summary(), "K 56344");
    EXPECT_EQ(results.count(), 1);

    // Registering the same path again replaces the earlier answer, so the next search is told to
    // slow down.
    server.respond("/database/search", HttpsTestResponse::withBody(429, {}));
    model->releaseLookup().searchReleases();
    ASSERT_TRUE(settled());
    EXPECT_EQ(model->error(), "Discogs is rate limiting requests. Wait a moment and try again.");
    // Both hits from the first search are still there: a failed search shows its error and leaves
    // the list alone.
    EXPECT_EQ(model->releaseLookup().searchResults().size(), 2u);

    // Choosing a hit fetches it; a new project starts without the old hits.
    server.respond("/releases/2", HttpsTestResponse::withBody(200, release(2, {"A1"})));
    model->releaseLookup().fetchRelease(model->releaseLookup().searchResults()[1].id);
    ASSERT_TRUE(settled());
    EXPECT_EQ(model->draft().discogsReleaseID, 2);
    model->beginNewProject();
    EXPECT_TRUE(model->releaseLookup().searchResults().empty());
    // Two changes in all: the first search filled the list and the new project emptied it. The
    // failed search and the fetch sent none.
    EXPECT_EQ(results.count(), 2);
}

TEST_F(CaptureReleaseLookupTest, UnplacedTracksMustBeAssignedBeforeConfirming)
{
    // These positions carry no side letter, so both tracks are gathered on one side labelled "?"
    // that the user has to name.
    server.respond("/releases/4", HttpsTestResponse::withBody(200, release(4, {"1", "2"})));
    model->releaseLookup().fetchRelease(4);
    ASSERT_TRUE(settled());
    ASSERT_EQ(model->draft().sides.size(), 1u);
    EXPECT_EQ(model->draft().sides[0].label, "?");
    EXPECT_EQ(model->draft().sides[0].record, 1);
    EXPECT_EQ(model->releaseLookup().draftWarning(), CaptureReleaseLookup::kUnplacedTracks);

    // The refusal is shown as the model's error and does not leave as an exception. It comes
    // before anything is created, as the empty library below shows.
    EXPECT_NO_THROW(model->releaseLookup().confirmRelease());
    EXPECT_EQ(model->error(), QString::fromUtf8(CaptureReleaseLookup::kAssignSides));
    EXPECT_TRUE(projectFolders().isEmpty());
    EXPECT_FALSE(model->document());

    CaptureProject assigned = model->draft();
    // Giving the side a real label is enough; the tracks on it need no change before the same call
    // succeeds.
    assigned.sides[0].label = QStringLiteral("A");
    model->setDraft(assigned);
    model->releaseLookup().confirmRelease();
    EXPECT_EQ(projectFolders().size(), 1);
}

TEST_F(CaptureReleaseLookupTest, ConfirmCreatesAndOpensTheProject)
{
    CaptureProject draft = model->draft();
    // Artist and title are the fields a new draft lacks. Without an artist it is not valid and
    // confirming would fail.
    draft.artist = QStringLiteral("Artist");
    draft.title = QStringLiteral("Title");
    model->setDraft(draft);
    CaptureViewModelTestAccess::setDraftArtwork(*model, pngOf(8, 8));
    model->setShowsNewProject(true);
    CaptureViewModelTestAccess::setError(*model, QStringLiteral("left alone"));

    model->releaseLookup().confirmRelease();
    ASSERT_TRUE(model->document());
    const CaptureDocument& document = *model->document();
    EXPECT_TRUE(QFileInfo(document.directory + QStringLiteral("/project.json")).isFile());
    // The project's folder lies directly in the library folder.
    EXPECT_EQ(QFileInfo(document.directory).dir().path(), library.path());
    ASSERT_TRUE(document.project.artworkPath);
    // The document stores the artwork's path relative to the project folder, so it has to be
    // joined with that folder before use.
    EXPECT_TRUE(QFileInfo(document.directory + QLatin1Char('/') + *document.project.artworkPath).isFile());
    EXPECT_EQ(model->selectedSideID(), document.project.sides.front().id);
    EXPECT_EQ(model->libraryPath(), library.path());
    EXPECT_FALSE(model->showsNewProject());
    EXPECT_EQ(model->notice(), CaptureReleaseLookup::kConfirmed);
    // Confirming clears only the error that a missing library folder left earlier. An unrelated
    // message stays beside the notice.
    EXPECT_EQ(model->error(), "left alone");
}

TEST_F(CaptureReleaseLookupTest, FailedConfirmLeavesNoFolderAndNoChange)
{
    // The draft is invalid: no artist.
    EXPECT_NO_THROW(model->releaseLookup().confirmRelease());
    EXPECT_TRUE(model->error());
    EXPECT_TRUE(projectFolders().isEmpty());

    // The cover cannot be written: everything made so far is removed again.
    CaptureProject draft = model->draft();
    draft.artist = QStringLiteral("Artist");
    draft.title = QStringLiteral("Title");
    model->setDraft(draft);
    // These bytes cannot be decoded as an image, so the draft passes as valid and the failure
    // comes only when the cover has to be written.
    CaptureViewModelTestAccess::setDraftArtwork(*model, QByteArray("not an image"));
    model->setShowsNewProject(true);
    // Cleared so that the error checked below must come from the second attempt.
    CaptureViewModelTestAccess::setError(*model, std::nullopt);
    EXPECT_NO_THROW(model->releaseLookup().confirmRelease());
    EXPECT_TRUE(model->error());
    EXPECT_TRUE(projectFolders().isEmpty());
    EXPECT_FALSE(model->document());
    // The sheet stays open after a failure and the model reports no success.
    EXPECT_TRUE(model->showsNewProject());
    EXPECT_FALSE(model->notice());
}

// With no storage folder yet, confirming opens the folder panel, which lets queued events run.
TEST_F(CaptureReleaseLookupTest, ConfirmDecidesOnWhatIsThereAfterTheFolderPanel)
{
    // Taking the library out of the settings is what makes confirmRelease() ask for a folder.
    settings.remove(QString::fromLatin1(CaptureStorage::kLibraryBookmarkKey));
    CaptureViewModelServices services;
    services.secrets = secrets;
    CaptureViewModel fresh(nullptr, settings, chooser, std::move(services));
    CaptureProject draft = fresh.draft();
    draft.artist = QStringLiteral("Artist");
    draft.title = QStringLiteral("Typed Before");
    fresh.setDraft(draft);
    fresh.setShowsNewProject(true);

    // Cancelled: one panel, a clear error, nothing made.
    EXPECT_NO_THROW(fresh.releaseLookup().confirmRelease());
    // No answer was prepared for the chooser, which counts as a cancelled panel.
    EXPECT_EQ(fresh.error(), QString::fromUtf8(CaptureStorage::kNoLibrary));
    EXPECT_EQ(chooser.requests().size(), 1u);
    EXPECT_FALSE(fresh.document());

    // The sheet closed while the panel was up: nothing is created.
    chooser.answer(library.path());
    // The callback runs while the panel is up, as a queued event would. When the panel closes, the
    // model has to look again at whether the sheet is still open.
    chooser.whileOpen([&] { fresh.setShowsNewProject(false); });
    fresh.releaseLookup().confirmRelease();
    EXPECT_FALSE(fresh.document());
    EXPECT_TRUE(projectFolders().isEmpty());
    EXPECT_EQ(fresh.libraryPath(), library.path()) << "the folder chosen on the way is named";
    // The folder asked for is chosen from the toolbar: the request to choose one goes.
    settings.remove(QString::fromLatin1(CaptureStorage::kLibraryBookmarkKey));
    CaptureViewModel toolbar(nullptr, settings, chooser, CaptureViewModelServices{});
    toolbar.setShowsNewProject(true);
    toolbar.releaseLookup().confirmRelease();
    ASSERT_EQ(toolbar.error(), QString::fromUtf8(CaptureStorage::kNoLibrary));
    chooser.answer(library.path());
    toolbar.chooseLibrary();
    // Choosing a library by any route answers the request, so its message goes away without
    // another attempt to confirm.
    EXPECT_EQ(toolbar.error(), std::nullopt);

    // The draft changed while the panel was up: the project is made from the new one, and the
    // refusal of the cancelled panel before it goes.
    settings.remove(QString::fromLatin1(CaptureStorage::kLibraryBookmarkKey));
    CaptureViewModel again(nullptr, settings, chooser, CaptureViewModelServices{});
    again.setDraft(draft);
    again.setShowsNewProject(true);
    again.releaseLookup().confirmRelease();
    ASSERT_EQ(again.error(), QString::fromUtf8(CaptureStorage::kNoLibrary));
    chooser.answer(library.path());
    // The title changes after confirmRelease() was called but before it has a folder. A copy of
    // the draft taken at the start of the call would still say "Typed Before".
    chooser.whileOpen([&] {
        CaptureProject landed = again.draft();
        landed.title = QStringLiteral("Landed Meanwhile");
        again.setDraft(landed);
    });
    again.releaseLookup().confirmRelease();
    ASSERT_TRUE(again.document());
    EXPECT_EQ(again.document()->project.title, "Landed Meanwhile");
    EXPECT_EQ(again.notice(), CaptureReleaseLookup::kConfirmed);
    EXPECT_EQ(again.error(), std::nullopt) << "the refusal stays beside the confirmation";
    // One folder in total: neither the cancelled panels nor the closed sheet left anything behind.
    EXPECT_EQ(projectFolders().size(), 1);
}

// New Capture and Open Project wait while a release is on its way, saying why: its answer and its
// cover land in the draft they were fetched for, and the two work again once they have.
TEST_F(CaptureReleaseLookupTest, NewAndOpenedProjectsWaitForTheReleaseOnItsWay)
{
    server.respond("/releases/8", HttpsTestResponse::withBody(200, release(8, {"A1"}, coverAddress())));
    server.respond("/cover.png", HttpsTestResponse::withBody(200, pngOf(4, 4)));
    QSignalSpy changes(model.get(), &CaptureViewModel::canBeginProjectChanged);
    // Beginning a project while nothing is being fetched works and sends no signal, which is why
    // only two changes are counted at the end.
    model->beginNewProject();
    ASSERT_TRUE(model->canBeginProject());
    EXPECT_EQ(model->beginProjectBlocker(), std::nullopt);

    model->releaseLookup().fetchRelease(8);
    ASSERT_TRUE(model->releaseLookup().isFetching());
    EXPECT_FALSE(model->canBeginProject());
    EXPECT_EQ(model->beginProjectBlocker(), QString::fromUtf8(kWaitForDiscogsLookupMessage));
    const CaptureProject sheetDraft = model->draft();
    // The sheet is closed first, so that a beginNewProject() that wrongly took effect would be
    // seen to open it again.
    model->setShowsNewProject(false);
    model->beginNewProject();
    EXPECT_FALSE(model->showsNewProject());
    EXPECT_EQ(model->draft(), sheetDraft);
    const std::size_t asked = chooser.requests().size();
    // An answer is prepared so that the panel, if it did open, would not simply count as
    // cancelled. The number of requests then shows that it was never asked.
    chooser.answer(library.filePath(QStringLiteral("Elsewhere")));
    model->openProject();
    EXPECT_EQ(chooser.requests().size(), asked) << "the folder panel opened";
    EXPECT_EQ(model->error(), std::nullopt);

    ASSERT_TRUE(settled());
    EXPECT_EQ(model->draft().discogsReleaseID, 8);
    EXPECT_TRUE(model->draftArtwork());
    EXPECT_TRUE(model->canBeginProject());
    EXPECT_EQ(model->beginProjectBlocker(), std::nullopt);
    ASSERT_EQ(changes.size(), 2);
    // The new state travels with the signal: false when the fetch began, and true once both the
    // release and its cover had landed.
    EXPECT_EQ(changes[0].at(0).toBool(), false);
    EXPECT_EQ(changes[1].at(0).toBool(), true);
    model->beginNewProject();
    EXPECT_TRUE(model->showsNewProject());
    EXPECT_FALSE(model->releaseLookup().hasFetchedRelease());
    // The finished release belonged to the earlier draft; the new project begins with no release
    // number.
    EXPECT_EQ(model->draft().discogsReleaseID, std::nullopt);
}

TEST_F(CaptureReleaseLookupTest, AnswerForAnotherProjectIsDropped)
{
    HttpsTestResponse slow = HttpsTestResponse::withBody(200, release(8, {"A1"}, coverAddress()));
    // The delay leaves time to confirm the project before the release is answered.
    slow.headDelay = std::chrono::milliseconds(300);
    server.respond("/releases/8", slow);
    server.respond("/cover.png", HttpsTestResponse::withBody(200, pngOf(4, 4)));

    // A project confirmed from the draft of that moment while the release is on its way.
    CaptureProject typed = model->draft();
    // Artist and title make the draft valid, so that it can be confirmed before the release would
    // have filled it.
    typed.artist = QStringLiteral("Typed");
    typed.title = QStringLiteral("By Hand");
    model->setDraft(typed);
    model->releaseLookup().fetchRelease(8);
    model->releaseLookup().confirmRelease();
    // The request is not cancelled by confirming. The wait lets its answer arrive, so the checks
    // below show that it was really dropped.
    ASSERT_TRUE(settled());
    EXPECT_EQ(model->document()->project.artist, "Typed");
    EXPECT_EQ(model->draft(), typed);
    EXPECT_FALSE(model->draftArtwork());
}

// The release is in the draft and its cover still on its way when the user creates the project
// from it: the cover that arrives later is not the project's, nor the draft's.
TEST_F(CaptureReleaseLookupTest, ACoverArrivingForAnotherProjectIsDropped)
{
    server.respond("/releases/9", HttpsTestResponse::withBody(200, release(9, {"A1"}, coverAddress())));
    HttpsTestResponse slowCover = HttpsTestResponse::withBody(200, pngOf(4, 4));
    // The cover takes longer than the release, which opens a gap in which the draft is filled but
    // its artwork is not there yet.
    slowCover.headDelay = std::chrono::milliseconds(1500);
    server.respond("/cover.png", slowCover);

    model->releaseLookup().fetchRelease(9);
    // hasFetchedRelease() turns true as soon as the release is in the draft, while isFetching()
    // stays true until the cover is done. The test has to act between the two.
    QTRY_VERIFY_WITH_TIMEOUT(model->releaseLookup().hasFetchedRelease(), 10000);
    ASSERT_TRUE(model->releaseLookup().isFetching()) << "the cover is still on its way";
    const CaptureProject fetched = model->draft();
    model->releaseLookup().confirmRelease();
    ASSERT_TRUE(model->document());
    ASSERT_TRUE(settled());
    // Makes sure that the cover was really requested. Otherwise the missing artwork below would
    // prove nothing about dropping it.
    EXPECT_TRUE(server.waitFor([](const QList<HttpsTestRequest>& seen) {
        return std::any_of(seen.begin(), seen.end(), [](const HttpsTestRequest& r) { return r.target == "/cover.png"; });
    }));
    EXPECT_EQ(model->draft(), fetched);
    EXPECT_FALSE(model->draftArtwork());
    EXPECT_EQ(model->document()->project.artworkPath, std::nullopt);
}

// The cover panel lets a fetch's answer land: the file chosen belongs to the draft the panel was
// opened for, never to the release that replaced it.
TEST_F(CaptureReleaseLookupTest, ACoverChosenForOneDraftNeverLandsOnTheOneFetchedMeanwhile)
{
    server.respond("/releases/7", HttpsTestResponse::withBody(200, release(7, {"A1"})));
    QTemporaryDir files;
    const QString cover = files.filePath(QStringLiteral("cover.png"));
    // The chooser hands over a path, so the image has to exist as a real file.
    ASSERT_TRUE(QImage::fromData(pngOf(6, 6)).save(cover));
    model->beginNewProject();

    chooser.answer(cover);
    // The whole fetch runs inside the open panel, so by the time the chosen path is returned the
    // draft is a different one.
    chooser.whileOpen([&] {
        model->releaseLookup().fetchRelease(7);
        EXPECT_TRUE(settled());
    });
    model->artwork().chooseDraftArtwork();
    EXPECT_EQ(model->draft().discogsReleaseID, 7);
    EXPECT_FALSE(model->draftArtwork());
    // The choice is dropped without a message: nothing has failed, the draft has merely moved on.
    EXPECT_FALSE(model->error());

    // Chosen for the fetched draft itself, it lands.
    chooser.answer(cover);
    // The same file works when the draft stays the same, so its rejection above was due to the
    // change and not to the image.
    model->artwork().chooseDraftArtwork();
    ASSERT_TRUE(model->draftArtwork());
    EXPECT_EQ(QImage::fromData(*model->draftArtwork()).size(), QSize(6, 6));
}

TEST_F(CaptureReleaseLookupTest, AKeyringWaitingOnItsPromptNeverHoldsTheModel)
{
    server.respond("/releases/5", HttpsTestResponse::withBody(200, release(5, {"A1"})));
    // The keyring answers nothing until its (imagined) unlock prompt is dismissed.
    secrets->hold();
    CaptureViewModel waiting(nullptr, settings, chooser, services());
    // The read is still held back, so the field is empty although the keyring has a token.
    EXPECT_EQ(waiting.releaseLookup().token(), "");

    // The model answers commands and the event loop runs while the keyring waits.
    bool timerRan = false;
    QTimer::singleShot(0, &waiting, [&] { timerRan = true; });
    waiting.releaseLookup().fetchRelease(5);
    EXPECT_TRUE(waiting.releaseLookup().isFetching()) << "the window shows the request as pending";
    // A fetch is already pending, even though it is only waiting for the keyring, so this search
    // is dropped.
    waiting.releaseLookup().searchReleases();
    waiting.releaseLookup().setReleaseInput(QStringLiteral("[r5]"));
    // A wait of 0 ms lets queued events run once without giving the keyring a reason to answer.
    QTest::qWait(0);
    EXPECT_TRUE(timerRan);
    EXPECT_EQ(waiting.releaseLookup().releaseInput(), "[r5]");
    // Nothing went out, and the empty field did not remove the token the keyring still holds.
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_EQ(secrets->value(kService, kAccount), "saved-token");
    // Only the read is waiting. The write cannot have been asked for yet, because which token to
    // store depends on what the read returns.
    EXPECT_EQ(secrets->waitingCalls(), 1u);

    // Once it answers: the stored token fills the field, is stored again, then sent.
    secrets->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !waiting.releaseLookup().isFetching(); }, 15000));
    EXPECT_FALSE(waiting.error());
    EXPECT_EQ(waiting.releaseLookup().token(), "saved-token");
    // The fetch asked for during the wait goes out by itself after the answer; the search dropped
    // meanwhile does not.
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].header("Authorization"), "Discogs token=saved-token");

    // A typed token waits for the keyring's write before the request goes out.
    secrets->hold();
    waiting.releaseLookup().setToken(QStringLiteral("typed-token"));
    waiting.releaseLookup().fetchRelease(5);
    QTest::qWait(0);
    // The request is held until the write has finished, so the count stays at the one from before
    // and the keyring still has the old token.
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(secrets->value(kService, kAccount), "saved-token");
    secrets->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !waiting.releaseLookup().isFetching(); }, 15000));
    EXPECT_EQ(secrets->value(kService, kAccount), "typed-token");
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[1].header("Authorization"), "Discogs token=typed-token");

    // The number covers the whole test: with each call answered later, the main thread never had
    // to wait for the keyring.
    EXPECT_EQ(secrets->blockingCallsOnMainThread(), 0u);
}

// The stored token arrives after the user has typed one: the typed one stays, is stored and sent.
TEST_F(CaptureReleaseLookupTest, ATokenTypedWhileTheKeyringAnswersWins)
{
    server.respond("/releases/5", HttpsTestResponse::withBody(200, release(5, {"A1"})));
    secrets->hold();
    CaptureViewModel typing(nullptr, settings, chooser, services());
    typing.releaseLookup().setToken(QStringLiteral("typed-token"));
    // The read answers only now, after the typing, so the saved token arrives at a field that is
    // already filled.
    secrets->release();

    typing.releaseLookup().fetchRelease(5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !typing.releaseLookup().isFetching(); }, 15000));
    EXPECT_FALSE(typing.error());
    EXPECT_EQ(typing.releaseLookup().token(), "typed-token");
    // The saved token is replaced in the keyring as well, so the next start would load the typed
    // one.
    EXPECT_EQ(secrets->value(kService, kAccount), "typed-token");
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].header("Authorization"), "Discogs token=typed-token");
}

TEST_F(CaptureReleaseLookupTest, AnAnswerForAModelThatIsGoneIsDropped)
{
    secrets->hold();
    {
        CaptureViewModelServices services;
        services.secrets = secrets;
        // Construction begins the read, and the model is destroyed at the end of this block with
        // that read still unanswered.
        CaptureViewModel gone(nullptr, settings, chooser, std::move(services));
    }
    secrets->release();
    // Lets the late answer be delivered. The test succeeds by getting past this point: a callback
    // that still used the model would touch destroyed memory.
    QTest::qWait(0);
    EXPECT_EQ(secrets->blockingCallsOnMainThread(), 0u);
}

TEST_F(CaptureReleaseLookupTest, WithoutAKeyringTheTokenLastsForThisRunOnly)
{
    // No keyring is given to this model, so the token saved in the fixture's store is out of its
    // reach and the typed one lives only in the model.
    CaptureViewModelServices services;
    services.discogs = DiscogsEndpoints{server.origin(), QUrl()};
    CaptureViewModel bare(nullptr, settings, chooser, std::move(services));
    EXPECT_EQ(bare.releaseLookup().token(), "");
    server.respond("/releases/11", HttpsTestResponse::withBody(200, release(11, {"A1"})));
    bare.releaseLookup().setToken(QStringLiteral("run-token"));
    bare.releaseLookup().fetchRelease(11);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bare.releaseLookup().isFetching(); }, 15000));
    EXPECT_FALSE(bare.error());
    EXPECT_EQ(server.requests().value(0).header("Authorization"), "Discogs token=run-token");
}

// The new-project sheet and the metadata editor share the draft: an answer fetched for one never
// lands in the other, and an edit saved from the editor is the user's own.
TEST_F(CaptureReleaseLookupTest, AFetchForOneSheetNeverLandsInTheOther)
{
    HttpsTestResponse slow = HttpsTestResponse::withBody(200, release(8, {"A1"}));
    slow.headDelay = std::chrono::milliseconds(300);
    server.respond("/releases/8", slow);
    CaptureProject typed = model->draft();
    typed.artist = QStringLiteral("Typed");
    typed.title = QStringLiteral("By Hand");
    model->setDraft(typed);
    // A project has to exist first, since the metadata editor works on the open document.
    model->releaseLookup().confirmRelease();
    ASSERT_TRUE(model->document().has_value());

    // Fetched for a new project; meanwhile that sheet is closed and the editor opened.
    model->beginNewProject();
    model->releaseLookup().fetchRelease(8);
    // The order matters: the sheet that asked for the release is closed and the draft replaced
    // before the editor opens, all while the answer is still on its way.
    model->setShowsNewProject(false);
    CaptureProject edited = model->document()->project;
    edited.title = QStringLiteral("Edited Title");
    model->setDraft(edited);
    model->setShowsMetadataEditor(true);
    ASSERT_TRUE(settled());
    // The answer has arrived by now and must not have touched the edit in progress.
    EXPECT_EQ(model->draft(), edited);
    model->applyMetadataEdits();
    EXPECT_EQ(model->document()->project.title, "Edited Title");
    // The saved artist is still the typed one, so nothing of the release slipped in along with the
    // edited title.
    EXPECT_EQ(model->document()->project.artist, "Typed");

    // Fetched in the editor; meanwhile it is closed. A new project waits for the answer and then
    // starts without it.
    model->setDraft(model->document()->project);
    model->setShowsMetadataEditor(true);
    model->releaseLookup().fetchRelease(8);
    model->setShowsMetadataEditor(false);
    // Refused because the fetch is still running, even though the editor that started it is
    // closed. The same call succeeds once the answer is in.
    model->beginNewProject();
    EXPECT_FALSE(model->showsNewProject());
    ASSERT_TRUE(settled());
    model->beginNewProject();
    ASSERT_TRUE(model->showsNewProject());
    // The answer that came in between belonged to the closed editor, so the new draft has neither
    // its number nor the mark of a fetched release.
    EXPECT_EQ(model->draft().discogsReleaseID, std::nullopt);
    EXPECT_FALSE(model->releaseLookup().hasFetchedRelease());
}

} // namespace
} // namespace quorvel
