// Album details, the start of an import, and the copied report, on a model whose jobs the
// test answers.

#include "support/cd_import_model_test_access.h"
#include "cd/workflow/cd_import_model.h"

#include "cd/core/digest.h"
#include "cd/workflow/cd_import_texts.h"
#include "discogs/discogs_error.h"
#include "platform/clipboard.h"
#include "platform/file_ops.h"
#include "support/virtual/virtual_desktop_services.h"
#include "support/virtual_disc_builder.h"

#include <QClipboard>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <mutex>

namespace quorvel {
namespace {

using Access = CDImportModelTestAccess;

using namespace CDImportText;

using test::kDrive;

// SHA-256 text over the raw table of contents. The fixture puts it into both the audio
// confirmation and the Discogs review, so the two name the same disc; one changed sector in a
// layout gives another digest.
QString tocDigest(const OpticalDisc& disc)
{
    // The view only points at the bytes of `disc.rawTOC`, so nothing is copied; the disc outlives
    // the call.
    return sha256DigestText(
        QByteArrayView(reinterpret_cast<const char*>(disc.rawTOC.data()), qsizetype(disc.rawTOC.size())));
}

// Answers each panel with its script and runs an action while the panel is up, as a modal
// panel's event loop would run the watcher or a job's events.
class ActingChooser final : public FileChooser {
public:
    // Answers at once instead of showing a panel. The order stands for a real panel: the request
    // is made, the world changes while it is up, and then the user's choice comes back.
    std::optional<QString> choose(const FileChooserRequest& request) override
    {
        // Recorded before the action runs, so a test finds the request even when the panel is
        // dismissed; an empty list proves that no panel opened. The action is taken out of
        // `whileOpen` before it is called, so it runs for one panel and a later one does not
        // repeat it.
        requests.push_back(request);
        if (whileOpen)
            std::exchange(whileOpen, nullptr)();
        return answer;
    }
    // No value stands for a dismissed panel. The answer stays for later panels until a test
    // changes it.
    std::optional<QString> answer;
    std::function<void()> whileOpen;
    std::vector<FileChooserRequest> requests;
};

// A prepared two-track disc in the drive with a database offset of 6 frames and manual album
// details; every extract job is recorded and left waiting.
class CDImportDetailsTest : public ::testing::Test {
protected:
    // Brings the model to the state the tests start from: the offset table is stored, the disc is
    // put on show, and an Inspect job is started. The confirmation comes from the Prepare answer,
    // a job the model starts by itself after the inspection.
    void SetUp() override
    {
        CDImportOperations operations;
        // The online lookup fails, so the offset of 6 can come only from the table saved in the
        // settings below.
        operations.lookupDriveTable = [](const CancellationToken&) -> CDDriveOffsetTable {
            throw std::runtime_error("offline");
        };
        // Calls back at once with an empty exception pointer, which means the eject succeeded.
        operations.ejectDisc = [](const OpticalMedia&, std::function<void(std::exception_ptr)> done) { done({}); };
        // Runs away from the test's thread: an extract waits in here while the test goes on to
        // look at the model and cancel it.
        operations.performJob = [this](const CDJob& job, const CDJobEventSink&, const CancellationToken& token) {
            {
                // The lock ends with this block. Held through the waiting loop below, it would
                // block `lastExtract` until the job was cancelled.
                std::lock_guard lock(mutex);
                jobs.push_back(job);
            }
            if (std::holds_alternative<CDJob::Inspect>(job.value))
                return CDJobResult{CDJobResult::Inspected{media, disc}};
            if (std::holds_alternative<CDJob::Prepare>(job.value))
                return CDJobResult{CDJobResult::Confirmed{proof(), {}, {}}};
            // Jobs other than Inspect and Prepare, such as Extract and Artwork, end only by
            // cancellation. A test that starts one can therefore check the running state without
            // racing its end.
            while (!token.isCancelled())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            throw CancellationError();
        };
        // Finds nothing by itself; the tests hand their discoveries to the model through `Access`.
        operations.discoverDrives = [] { return OpticalDiscovery{}; };
        // The model gets plain pointers to fixture members, so the chooser and the desktop must
        // outlive it.
        operations.fileChooser = &chooser;
        operations.desktop = &desktop;
        model = std::make_unique<CDImportModel>(CDImportPreferences::standard(settings), operations);
        // Written through a second preferences object on the same `settings`, which is how the
        // model comes to see it. It has to be there before the inspection, since the tests expect
        // the offset 6 as soon as the disc is prepared.
        CDImportPreferences::standard(settings).saveDriveOffsetTable(
            CDDriveOffsetTable{QDateTime(QDate(2026, 12, 1), QTime(0, 0), Qt::UTC), {{kDrive, 6, 5, 100}}});

        Access::setDiscovery(*model, OpticalDiscovery{{kDrive}, {media}});
        Access::start(*model, CDJob{CDJob::Inspect{media}});
        // Both conditions count: a confirmation alone could show up while the model is still busy,
        // and a test could not start an import then.
        QTRY_VERIFY_WITH_TIMEOUT(model->confirmation().has_value() && !model->busy(), 5000);
        // Starts from the model's own details, so the track entries stay and only the two names an
        // import insists on are filled in.
        CDAlbumMetadata details = model->metadata();
        details.artist = "Artist";
        details.title = "Album";
        model->setMetadata(details);
        chooser.answer = destination.path();
    }

    // Ends a job that still waits for its cancellation. The model must be idle before it goes,
    // because the job function uses the fixture's mutex and job list, and both are declared after
    // the model and would be destroyed before it.
    void TearDown() override
    {
        model->cancelOperation();
        QTRY_VERIFY_WITH_TIMEOUT(!model->busy(), 5000);
        model.reset();
    }

    // A confirmation that fits the disc in the drive, by media ID and by digest. Tests that need
    // one that differs change a copy.
    CDPCMConfirmation proof() const
    {
        CDPCMConfirmation confirmation;
        confirmation.mediaID = media.id;
        confirmation.tocSHA256 = tocDigest(disc).toStdString();
        confirmation.method = "test";
        return confirmation;
    }

    // Release 42's review of the disc in the drive, confirmed by the user.
    CDDiscogsReview reviewOfThisDisc() const
    {
        // The release has to fit the disc: one CD and two positions for the two tracks.
        CDDiscogsRelease release;
        release.id = 42;
        release.title = "Album";
        release.formats = QList<CDDiscogsRelease::Format>{{"CD", "1", std::nullopt}};
        for (const char* position : {"1", "2"})
            release.tracklist.append({position, QStringLiteral("Song ") + position, {}, {}, {}, {}});
        // Made from the details on show at the time of the call, so a test that edits them first
        // gets a different review.
        CDDiscogsReview review = CDDiscogsReview::make(release, disc, media.id, model->metadata(), std::nullopt,
                                                       std::nullopt);
        // The release above names no artist, so the review gets one here; `checkedCopy` stands for
        // the user's confirmation.
        review.metadata.artist = "Artist";
        review.checkedCopy = true;
        return review;
    }

    // The newest extract job, searched from the back and returned as a copy, since a worker may
    // append to the list as soon as the lock is gone.
    std::optional<CDJob::Extract> lastExtract()
    {
        std::lock_guard lock(mutex);
        for (auto job = jobs.rbegin(); job != jobs.rend(); ++job)
            if (const auto* extract = std::get_if<CDJob::Extract>(&job->value))
                return *extract;
        // No extract so far. Tests that expect one poll for it, because the job reaches the list
        // from another thread.
        return std::nullopt;
    }

    MemorySettingsStore settings;
    ActingChooser chooser;
    RecordingDesktopServices desktop;
    QTemporaryDir destination;
    // The ID 77 ties together the discovery, the confirmation and the review; a test that wants a
    // foreign review uses 78.
    const OpticalMedia media{77, kDrive, "sr0", std::nullopt};
    const OpticalDisc disc = OpticalDisc::parse(test::audioCDToc({300, 450}));
    // The sentence a review is refused with (the Discogs sheet shows it); nothing when taken.
    std::optional<QString> refusalOf(const CDDiscogsReview& review)
    {
        // Only a `DiscogsError` counts as a refusal. Any other exception leaves the helper and
        // fails the test.
        try {
            model->applyDiscogsReview(review);
        } catch (const DiscogsError& refusal) {
            return QString::fromStdString(refusal.message());
        }
        return std::nullopt;
    }

    // Declared after the settings, chooser and desktop it works with, so they are still alive when
    // it is destroyed.
    std::unique_ptr<CDImportModel> model;
    // Guards `jobs`, which workers fill and the test reads.
    std::mutex mutex;
    std::vector<CDJob> jobs;
};

// Follows one import from the panel to the recorded job, then opens the panel twice more to see
// which folder it starts in.
TEST_F(CDImportDetailsTest, TheImportRunsWithTheOffsetOnShowAndRemembersTheFolder)
{
    ASSERT_TRUE(model->canExtract());
    EXPECT_EQ(model->offsetText(), "6");
    model->chooseDestinationAndExtract();
    ASSERT_EQ(chooser.requests.size(), 1u);
    EXPECT_EQ(chooser.requests[0].title, "Choose CD Import Destination");
    EXPECT_EQ(chooser.requests[0].prompt, "Import Here");
    EXPECT_TRUE(chooser.requests[0].chooseFolders);
    EXPECT_TRUE(chooser.requests[0].canCreateFolders);
    EXPECT_TRUE(model->isExtracting());
    QTRY_VERIFY_WITH_TIMEOUT(lastExtract().has_value(), 5000);
    std::optional<CDJob::Extract> job = lastExtract();
    EXPECT_EQ(job->destination, destination.path());
    EXPECT_EQ(job->tracks, (std::set<int>{1, 2}));
    EXPECT_EQ(job->metadata.title, "Album");
    // An unchanged automatic offset stays automatic, here and for later discs.
    EXPECT_EQ(job->options.offset.correctionFrames, 6);
    EXPECT_EQ(job->options.offset.method, CDDriveOffset::Method::database);
    EXPECT_EQ(model->driveOffset()->method, CDDriveOffset::Method::database);
    // Importing with the database value must not store it as a manual correction, which would pin
    // it for this drive.
    EXPECT_EQ(model->preferences().manualCorrection(kDrive), std::nullopt);
    EXPECT_EQ(settings.value(CDImportPreferences::kDestinationKey)->toString(), destination.path());

    // The next panel starts in the remembered folder; one that has gone is forgotten.
    model->cancelOperation();
    QTRY_VERIFY_WITH_TIMEOUT(!model->busy(), 5000);
    model->setSelectedTracks({1, 2});
    // The panels from here on are dismissed, so they are recorded but start no import and leave
    // the remembered folder alone.
    chooser.answer.reset();
    model->chooseDestinationAndExtract();
    EXPECT_EQ(chooser.requests.back().startFolder, destination.path());
    // A folder that was never created. The panel then gets an empty start folder, and the stored
    // value is removed rather than merely passed over.
    settings.setValue(CDImportPreferences::kDestinationKey, destination.path() + "/gone");
    model->chooseDestinationAndExtract();
    EXPECT_EQ(chooser.requests.back().startFolder, QString());
    EXPECT_FALSE(settings.value(CDImportPreferences::kDestinationKey));
}

// The offset text is checked before the panel opens: "abc" is refused with no request recorded. "
// +12 " is read as 12, blanks and sign included, and is stored as the drive's manual correction
// once the import starts.
TEST_F(CDImportDetailsTest, ATypedOffsetIsAppliedBeforeTheRipAndABadOneRefusesIt)
{
    model->setOffsetText("abc");
    model->chooseDestinationAndExtract();
    EXPECT_TRUE(chooser.requests.empty());
    EXPECT_TRUE(model->isError());
    EXPECT_EQ(model->status(), kOffsetTextInvalid);
    EXPECT_FALSE(model->busy());

    model->setOffsetText(" +12 ");
    model->chooseDestinationAndExtract();
    QTRY_VERIFY_WITH_TIMEOUT(lastExtract().has_value(), 5000);
    const CDJob::Extract job = *lastExtract();
    EXPECT_EQ(job.options.offset.correctionFrames, 12) << "the rip uses the offset the window shows";
    EXPECT_EQ(job.options.offset.method, CDDriveOffset::Method::manual);
    EXPECT_EQ(model->preferences().manualCorrection(kDrive), 12);
}

// Two kinds of refusal. Without tracks or a confirmation the call does nothing and says nothing;
// with everything in place but unusable details it reports an error. Neither opens a panel.
TEST_F(CDImportDetailsTest, NothingStartsWithoutItsPreconditionsOrWithInvalidDetails)
{
    // Kept to show that the silent refusals leave the status line as it was.
    const QString status = model->status();
    model->setSelectedTracks({});
    model->chooseDestinationAndExtract();
    EXPECT_FALSE(model->canExtract());
    model->setSelectedTracks({1});
    Access::setConfirmation(*model, std::nullopt);
    model->chooseDestinationAndExtract();
    EXPECT_TRUE(chooser.requests.empty());
    EXPECT_EQ(model->status(), status);
    EXPECT_FALSE(model->isError());

    Access::setConfirmation(*model, proof());
    CDAlbumMetadata details = model->metadata();
    // A single blank is enough for `canExtract`, but the check at the start of the import turns it
    // down. An enabled button is therefore no proof that the details are valid.
    details.artist = " ";
    model->setMetadata(details);
    EXPECT_TRUE(model->canExtract()) << "a blank artist counts as present here";
    model->chooseDestinationAndExtract();
    EXPECT_TRUE(chooser.requests.empty());
    EXPECT_TRUE(model->isError());
    EXPECT_EQ(model->status(), "Enter the Artist and Album before exporting.");

    // A release ID whose confirmation is missing is not ready and fails the check.
    details.artist = "Artist";
    // Only the ID is set, with no verification beside it, so the release counts as unconfirmed.
    details.discogsReleaseID = 123;
    model->setMetadata(details);
    EXPECT_FALSE(model->canExtract());
    EXPECT_FALSE(model->hasVerifiedDiscogsEdition());
    model->chooseDestinationAndExtract();
    EXPECT_TRUE(chooser.requests.empty()) << "a release whose confirmation does not fit is not imported";
    EXPECT_TRUE(model->isError());
    EXPECT_FALSE(model->busy());
}

// The chooser still returns a folder in each case, so only the model's second look at its state
// after the panel keeps the import from starting.
TEST_F(CDImportDetailsTest, AChangeWhileAPanelIsOpenIsReportedInsteadOfActedOn)
{
    // Each entry changes one thing the model relied on when it opened the panel: the disc, the
    // offset, being idle, or the details.
    const auto changes = std::vector<std::pair<const char*, std::function<void()>>>{
        {"disc taken out", [&] { Access::handleDiscovery(*model, OpticalDiscovery{{kDrive}, {}}); }},
        {"offset edited", [&] { model->setOffsetText("9"); }},
        {"job started", [&] { Access::start(*model, CDJob{CDJob::Artwork{"/cover.png"}}); }},
        {"title cleared", [&] {
             CDAlbumMetadata details = model->metadata();
             details.title.clear();
             model->setMetadata(details);
         }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        chooser.whileOpen = change;
        model->chooseDestinationAndExtract();
        EXPECT_FALSE(lastExtract().has_value());
        // Cleared details get the sentence of the details check, which tells the user what to fill
        // in. The case with a started job has no status check, as the line may belong to that job.
        if (std::string(name) == "title cleared") {
            EXPECT_EQ(model->status(), "Enter the Artist and Album before exporting.");
        } else if (std::string(name) != "job started") {
            EXPECT_EQ(model->status(), kChangedDuringPanel);
            EXPECT_TRUE(model->isError());
        }
        // The 9 typed while the panel was up must not be stored either: a refused import leaves
        // the saved correction alone.
        EXPECT_EQ(model->preferences().manualCorrection(kDrive), std::nullopt);
        // Needed for the artwork job, which ends only when cancelled; without this the wait below
        // would time out.
        model->cancelOperation();
        QTRY_VERIFY_WITH_TIMEOUT(!model->busy(), 5000);
        // Back to the prepared disc.
        Access::setDiscovery(*model, OpticalDiscovery{{kDrive}, {media}});
        Access::setSelectedID(*model, media.id);
        Access::setDisc(*model, disc);
        Access::setConfirmation(*model, proof());
        model->setSelectedTracks({1});
        Access::refreshDriveSetup(*model);
        CDAlbumMetadata details = model->metadata();
        details.artist = "Artist";
        details.title = "Album";
        details.tracks = {{1, "One", ""}, {2, "Two", ""}};
        model->setMetadata(details);
    }

    // The folder of the disc's tracks: a disc swapped while choosing is not confirmed.
    chooser.whileOpen = [&] { Access::setDisc(*model, OpticalDisc::parse(test::audioCDToc({300, 451}))); };
    // The second track is 451 sectors long instead of 450. That makes it another disc, although
    // the media ID is unchanged.
    model->chooseMountedVolume();
    EXPECT_EQ(model->status(), kChangedDuringPanel);
    EXPECT_EQ(chooser.requests.back().title, kVolumePanelTitle);
    EXPECT_TRUE(chooser.requests.back().chooseFolders);
    EXPECT_EQ(chooser.requests.back().purpose, "cdTracks");
}

// A review must match by both media ID and digest. Each is made wrong in turn while the other
// fits, and the same review is taken once both are right.
TEST_F(CDImportDetailsTest, AReviewOfAnotherDiscIsRefusedAndManualDetailsDropOnlyTheRelease)
{
    CDDiscogsReview review = reviewOfThisDisc();
    review.mediaID = media.id + 1;
    EXPECT_EQ(refusalOf(review), kReviewForAnotherDisc);
    review.mediaID = media.id;
    review.tocSHA256 = QString(64, u'0');
    EXPECT_EQ(refusalOf(review), kReviewForAnotherDisc);
    EXPECT_FALSE(model->discogsReview());

    review.tocSHA256 = tocDigest(disc);
    EXPECT_EQ(refusalOf(review), std::nullopt);
    EXPECT_EQ(model->status(), "Discogs release 42, CD 1, and physical track mapping confirmed.");
    EXPECT_EQ(model->metadata().discogsReleaseID, 42);
    EXPECT_TRUE(model->hasVerifiedDiscogsEdition());
    EXPECT_TRUE(model->canExtract());
    EXPECT_EQ(model->discogsReview()->stateKey(), review.stateKey());

    // A different release, an empty verification and a picture are set first, so that the call has
    // something to drop and something to keep: the release ID and verification go, the artist and
    // artwork stay.
    CDAlbumMetadata details = model->metadata();
    details.discogsReleaseID = 5;
    details.discogsVerification = CDDiscogsVerification{};
    details.artwork = CDArtwork{QByteArray("png"), 1, 1, true};
    model->setMetadata(details);
    model->useManualMetadata();
    EXPECT_EQ(model->status(), kManualMetadata);
    EXPECT_FALSE(model->metadata().discogsReleaseID);
    EXPECT_FALSE(model->metadata().discogsVerification);
    EXPECT_EQ(model->metadata().artist, "Artist");
    EXPECT_TRUE(model->metadata().artwork);
}

// The lamp (error) and the status line say the same: a failure gives way to the next success line,
// and an edit that unconfirms the release replaces the confirmation line.
TEST_F(CDImportDetailsTest, TheLampAndTheStatusLineNeverDisagree)
{
    // A plain number this time, yet refused with the same sentence as "abc": being readable is not
    // enough, the value must also be acceptable.
    model->setOffsetText("3000");
    model->chooseDestinationAndExtract();
    ASSERT_TRUE(model->isError());
    EXPECT_EQ(model->status(), kOffsetTextInvalid);

    ASSERT_EQ(refusalOf(reviewOfThisDisc()), std::nullopt);
    EXPECT_EQ(model->status(), "Discogs release 42, CD 1, and physical track mapping confirmed.");
    EXPECT_FALSE(model->isError());
    EXPECT_FALSE(model->error());

    CDAlbumMetadata details = model->metadata();
    // Editing one track title is enough to undo the confirmation. The import stays blocked and the
    // status names release 42 as changed.
    details.tracks[1].title = "Song 2 (edited)";
    model->setMetadata(details);
    ASSERT_FALSE(model->hasVerifiedDiscogsEdition());
    EXPECT_FALSE(model->canExtract());
    EXPECT_EQ(model->status(), kDiscogsDetailsChanged.arg(42));
}

// A review made for a disc of other tracks, whose digest matches the disc in the drive: the check
// the import makes at its start refuses it already when it is applied, with its own sentence.
TEST_F(CDImportDetailsTest, AReviewThatDoesNotFitTheDiscInTheDriveIsRefusedWhenApplied)
{
    const QString confirmAgain = QStringLiteral("Review and confirm this CD's Discogs edition, track mapping, "
                                                "metadata, and artwork before extracting. Changes require "
                                                "confirmation again.");
    struct Case {
        const char* name;
        std::vector<std::int64_t> sectors;
    };
    // The first case keeps both real tracks and adds a third. The second has a single track of 750
    // sectors, the same total as 300 + 450, so the overall length alone would not tell it from the
    // real disc.
    const Case cases[] = {
        {"one track more", {300, 450, 200}},
        {"one track fewer", {750}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OpticalDisc other = OpticalDisc::parse(test::audioCDToc(c.sectors));
        CDDiscogsRelease release;
        release.id = 42;
        release.title = "Album";
        release.formats = QList<CDDiscogsRelease::Format>{{"CD", "1", std::nullopt}};
        // One position for each track of the other disc, so the review is sound in itself and the
        // misfit lies only between it and the disc in the drive.
        for (std::size_t i = 1; i <= c.sectors.size(); ++i)
            release.tracklist.append({QString::number(i), QStringLiteral("Song %1").arg(i), {}, {}, {}, {}});
        CDDiscogsReview review =
            CDDiscogsReview::make(release, other, media.id, model->metadata(), std::nullopt, std::nullopt);
        review.metadata.artist = "Artist";
        review.checkedCopy = true;
        // Overwrites the other disc's digest. With the media ID and digest both fitting, the
        // refusal has to come from the comparison of the tracks.
        review.tocSHA256 = tocDigest(disc);
        // Compared after the refusal to show that it is all or nothing: no review, details or
        // status line is left half applied.
        const CDAlbumMetadata before = model->metadata();
        const QString status = model->status();

        EXPECT_EQ(refusalOf(review), confirmAgain);
        EXPECT_FALSE(model->discogsReview());
        EXPECT_EQ(model->metadata(), before);
        EXPECT_FALSE(model->hasVerifiedDiscogsEdition());
        EXPECT_EQ(model->status(), status);
    }
}

TEST_F(CDImportDetailsTest, ShowExportOpensThePublishedFolderOnly)
{
    // No import has finished yet, so there is no folder and the desktop is not asked.
    model->revealResult();
    EXPECT_TRUE(desktop.revealed().empty());
    CDExtractionResult result;
    result.directory = destination.path() + "/Artist - Album";
    Access::setResult(*model, result);
    model->revealResult();
    EXPECT_EQ(desktop.revealed(), std::vector<QString>{result.directory});
    EXPECT_FALSE(model->isError());

    // No file manager: no failed import. The summary stays, one line or several, and gains the
    // folder to copy, once however often Show Export is pressed.
    desktop.setShowsFiles(false);
    for (const QString& summary : {QStringLiteral("AccurateRip verified all 3 tracks. CD ejected."),
                                  QStringLiteral("Saved 3 tracks.\nThe last 30 frames of track 3 lie past the audio "
                                                 "the drive can read and were zero-filled.\nCD ejected.")}) {
        Access::setStatus(*model, summary);
        // The added text follows the shape of the summary: a new line after one of several lines,
        // a blank after a single line.
        const QString separator = summary.contains(QLatin1Char('\n')) ? QStringLiteral("\n") : QStringLiteral(" ");
        // Pressed twice on purpose; the expected text holds the folder sentence once.
        model->revealResult();
        model->revealResult();
        EXPECT_FALSE(model->isError());
        EXPECT_FALSE(model->error());
        EXPECT_EQ(model->status(), summary + separator + revealFailedText(result.directory));
    }

    // An answer for an import that is no longer on show changes nothing.
    CDExtractionResult next = result;
    next.directory = destination.path() + "/Artist - Next";
    // The same model now shows another import. The sentence must name the new folder, and the one
    // added for the earlier folder must not keep it from being added.
    Access::setResult(*model, next);
    Access::setStatus(*model, QStringLiteral("Next summary."));
    model->revealResult();
    EXPECT_EQ(model->status(), QStringLiteral("Next summary. ") + revealFailedText(next.directory));
}

// --- the copied report -----------------------------------------------------------------

ProbeSignature fixedSignature()
{
    // Fixed values in place of the running program's own signature, so the golden file does not
    // depend on where the test runs.
    ProbeSignature signature;
    signature.identifier = "com.marlowick.quorvel 1.0";
    signature.entitlements = {{"Context/filesystems", "xdg-music/Quorvel"}};
    return signature;
}

// Fills the model with settled values and compares the whole report byte for byte, so a change in
// member order, spacing or number format fails too.
TEST_F(CDImportDetailsTest, TheDiagnosticRecordMatchesItsGoldenFile)
{
    OpticalMedia listed = media;
    // The largest unsigned 64-bit value. It does not fit a signed integer, and a double would
    // round it up to 18446744073709551616, so a lossy way of writing IDs shows in the report.
    listed.id = 18446744073709551615ull; // ids are unsigned 64-bit
    listed.registryTOC = disc.rawTOC;
    Access::setDiscovery(*model, OpticalDiscovery{{kDrive}, {listed}});
    CDPCMConfirmation confirmation = proof();
    confirmation.mediaID = listed.id;
    confirmation.referenceFile = "/media/cd/01 Intro.aiff";
    Access::setConfirmation(*model, confirmation);
    Access::setEvents(*model, {"Comparing native CDDA with the AIFF file of track 1"});
    Access::setStatus(*model, "Audio ready. 1/2 checked.");
    CDAlbumMetadata details = model->metadata();
    details.discogsReleaseID = 123;
    CDDiscogsVerification verification;
    verification.releaseID = 123;
    verification.discNumber = 1;
    verification.discTotal = 1;
    verification.edition = "CD, Album";
    verification.mediaID = listed.id;
    verification.tocSHA256 = tocDigest(disc);
    verification.metadataSHA256 = QString(64, u'a');
    // A fixed UTC time with half a second, so the text does not shift with the machine's time zone
    // and the fraction is part of the comparison.
    verification.confirmedAt = QDateTime(QDate(2001, 1, 2), QTime(0, 0, 0, 500), Qt::UTC);
    verification.assignments = {{1, "A1", "Intro", 4}};
    details.discogsVerification = verification;
    model->setMetadata(details);
    Access::setCalibrationFraction(*model, 0);

    const QByteArray written = model->reportBytes(fixedSignature());
    const QString golden = QStringLiteral(QUORVEL_TEST_DATA_DIR) + "/cd_import/diagnostics.json";
    // With this variable set the golden file is replaced before it is read back, so the comparison
    // passes whatever was written. Look through the changed file before keeping it.
    if (qEnvironmentVariableIsSet("QUORVEL_WRITE_GOLDEN"))
        writeFileAtomically(golden, written);
    QFile file(golden);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.toStdString(), file.readAll().toStdString());
}

TEST_F(CDImportDetailsTest, BeforeAnyDiscTheRecordHasOnlyTheAlwaysPresentMembers)
{
    MemorySettingsStore fresh;
    // A second model on an empty settings store. It borrows the fixture's operations but is given
    // no discovery and starts no job here.
    CDImportModel empty(CDImportPreferences::standard(fresh), model->operations());
    const QByteArray written = empty.reportBytes(fixedSignature());
    const QJsonObject record = QJsonDocument::fromJson(written).object();
    // Qt returns the keys of a JSON object in sorted order, so the expected list is alphabetical
    // and an extra member fails the test as surely as a lacking one.
    EXPECT_EQ(record.keys(),
              (QStringList{"driveCalibration", "driveSetupDetail", "events", "signature", "status"}));
    EXPECT_EQ(record["driveCalibration"].toObject()["discs"].toArray().size(), 0);
    EXPECT_EQ(record["status"].toString(), "Insert an audio CD to get started.");
}

// What is copied depends on the state: the diagnostic record while there is no import result, the
// rip report once there is one.
TEST_F(CDImportDetailsTest, CopyReportPutsTheReportsExactBytesOnTheClipboard)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    model->copyDiagnostics();
    // `copyDiagnostics` takes no signature, so the expected bytes are made with the running
    // program's own instead of the fixed one.
    EXPECT_EQ(clipboard->text().toUtf8(), model->reportBytes(ProbeSignature::current()));
    EXPECT_TRUE(clipboard->text().contains("\"driveSetupDetail\""));

    // After an import the rip report itself, byte for byte.
    CDExtractionResult result;
    result.directory = "/music/Album";
    result.report.date = QDateTime(QDate(2026, 12, 16), QTime(12, 0), Qt::UTC);
    result.report.drive = "QUORVEL/Virtual";
    result.report.pcmConfirmation = proof();
    Access::setResult(*model, result);
    model->copyDiagnostics();
    // Compared with the report's own JSON, so copying must not wrap it or format it anew.
    EXPECT_EQ(clipboard->text().toUtf8(), result.report.jsonData());
    EXPECT_TRUE(clipboard->text().contains("QUORVEL/Virtual")) << "the rip report leaves slashes plain";
}

} // namespace
} // namespace quorvel
