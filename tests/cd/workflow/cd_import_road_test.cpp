// The whole road of one CD import on the virtual drive: a disc inserted while the window shows
// is seen, read and prepared without help; the album rips into a folder with its report; the
// disc is ejected, but not when another disc took its place.

#include "cd/workflow/cd_import_lifecycle.h"
#include "cd/workflow/cd_import_model.h"

#include "cd/workflow/cd_import_texts.h"
#include "cd/workflow/cd_virtual_drive_model.h"
#include "cd/workflow/cd_watcher_settle.h"
#include "support/accurate_rip_chunk.h"
#include "support/https_test_server.h"
#include "support/scripted_file_chooser.h"
#include "support/virtual_cd_fixture.h"
#include "support/virtual_cd_import.h"
#include "support/virtual_disc_builder.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using namespace CDImportText;

using test::kDrive;

// Builds on a fixture that supplies the model, the drive, the image and the hook around the eject.
// Added here are the chooser, which stands in for the folder dialog, and the AccurateRip answer.
class CDImportRoadTest : public test::VirtualDriveModelTest {
protected:
    void SetUp() override
    {
        fileChooser = &chooser;
        // The disc is not in AccurateRip; the user allows locally consistent files.
        build(
            [](const OpticalDisc& disc, const CancellationToken&) {
                CDAccurateRipLookup lookup;
                lookup.discID = CDAccurateRipDiscID::fromLayout(disc);
                lookup.status = CDAccurateRipLookup::Status::notFound;
                lookup.detail = "Disc layout not in AccurateRip (HTTP 404).";
                return lookup;
            },
            CDDriveOffsetTable{QDateTime::currentDateTimeUtc(), {{kDrive, 0, 5, 100}}});
    }

    OpticalMedia insert(std::uint32_t seed) { return insertImage(test::audioDisc({60, 75}, seed)); }

    // Shows the window with a disc in the drive and waits until its audio is ready.
    void showAndWaitForAudio()
    {
        model->windowShown();
        QTRY_COMPARE_WITH_TIMEOUT(model->status(), kAudioReady, 10000);
        EXPECT_FALSE(model->busy());
    }

    // Needs a disc whose audio is ready. A failed ASSERT leaves only this helper, not the test, so
    // callers check the result or status themselves. busy() covers the eject too, which is why
    // tests can look at the drive as soon as this returns.
    void importInto(const QString& folder)
    {
        CDAlbumMetadata details = model->metadata();
        details.artist = "Artist";
        details.title = "Album";
        model->setMetadata(details);
        model->setAllowUnverified(true);
        ASSERT_TRUE(model->canExtract());
        // The answer is queued first because the next call asks for the folder straight away and
        // must already be extracting when it returns.
        chooser.answer(folder);
        model->chooseDestinationAndExtract();
        EXPECT_TRUE(model->isExtracting());
        QTRY_VERIFY_WITH_TIMEOUT(!model->busy(), 20000);
    }

    ScriptedFileChooser chooser;
};

TEST_F(CDImportRoadTest, AnInsertedDiscIsPreparedThenRippedPublishedAndEjected)
{
    // Starting with an empty drive makes the watcher notice the insertion itself, instead of
    // finding the disc on its first look.
    model->windowShown();
    QTRY_COMPARE_WITH_TIMEOUT(model->status(), kNoDisc, 5000);
    const OpticalMedia media = insert(3);
    QTRY_COMPARE_WITH_TIMEOUT(model->status(), kAudioReady, 10000);
    EXPECT_EQ(model->selectedID(), media.id);
    EXPECT_EQ(model->selectedTracks(), (std::set<int>{1, 2}));

    QTemporaryDir destination;
    importInto(destination.path());
    ASSERT_TRUE(model->result()) << model->status().toStdString();
    const QString album = model->result()->directory;
    EXPECT_TRUE(QFileInfo(album + "/rip-report.json").isFile());
    EXPECT_EQ(QDir(album).entryList({"*.flac"}, QDir::Files).size(), 2);
    EXPECT_TRUE(model->status().endsWith(" CD ejected.")) << model->status().toStdString();
    EXPECT_FALSE(drive->hasMedium());
    EXPECT_EQ(model->ejectedMedia(), media);
    EXPECT_FALSE(model->isError());
    EXPECT_EQ(system.openDescriptorCount(), 0);

    // The empty drive is reported by the watcher; the result stays on show.
    test::settleDiscWatcher(kWatchInterval);
    EXPECT_TRUE(model->result());
}

// AccurateRip answers from the loopback server with the disc's true checksums.
TEST_F(CDImportRoadTest, ADiscKnownToAccurateRipIsVerifiedTrackByTrack)
{
    test::HttpsTestServer server;
    // The server setting is shared by the whole process. It is put back before the test's first
    // ASSERT, because a failed ASSERT returns at once and would leave later tests pointing at this
    // server.
    const HttpsOrigin saved = accurateRipServer();
    setAccurateRipServer(server.origin());
    CDImportOperations operations = model->operations();
    // Takes the place of the lookup that SetUp() answers with notFound, so that the job asks the
    // server set above.
    operations.performJob = [this](const CDJob& job, const CDJobEventSink& sink, const CancellationToken& token) {
        return CDJobRunner::runJob(job, sink, token, test::virtualJobEnvironment(system, references));
    };
    // The operations were changed in a copy, which the existing model does not see, so a new model
    // is built before the window is shown.
    model = std::make_unique<CDImportModel>(CDImportPreferences::standard(settings), operations);

    insert(13);
    // The request path is derived from the disc's layout, so the disc has to be inserted and its
    // TOC parsed before the response can be registered.
    const CDAccurateRipDiscID id = CDAccurateRipDiscID::fromLayout(OpticalDisc::parse(image.fullTOC));
    server.respond(id.url().path(),
                   test::HttpsTestResponse::withBody(200, test::accurateRipFile(id, test::trueAccurateRipSums(image), 4)));
    showAndWaitForAudio();
    QTemporaryDir destination;
    importInto(destination.path());
    setAccurateRipServer(saved);
    ASSERT_TRUE(model->result()) << model->status().toStdString();
    EXPECT_TRUE(model->result()->report.isFullyVerified());
    EXPECT_EQ(model->status(), "AccurateRip verified all 2 tracks. FLAC decode checks passed. CD ejected.");
    EXPECT_TRUE(model->events().contains(
        "Track 1: accurateRipVerified; 1 read(s); zero padding 0 leading / 0 trailing frames."))
        << model->events().join("\n").toStdString();
    EXPECT_FALSE(drive->hasMedium());
}

TEST_F(CDImportRoadTest, ADiscSwappedBeforeTheEjectStaysInTheDrive)
{
    insert(5);
    showAndWaitForAudio();
    std::uint64_t swapped = 0;
    // The swap falls between the finished rip and the eject, when the model still means the old
    // disc. The unchanged disk sequence afterwards shows that the second disc was neither ejected
    // nor loaded again.
    aroundEject = [&](std::function<void()> eject) {
        drive->insert(test::audioDisc({60, 75}, 9));
        swapped = drive->diskSequence();
        eject();
    };
    QTemporaryDir destination;
    importInto(destination.path());
    ASSERT_TRUE(model->result());
    EXPECT_TRUE(drive->hasMedium());
    EXPECT_EQ(drive->diskSequence(), swapped);
    EXPECT_TRUE(model->status().contains(" Could not eject the CD; eject it manually. "))
        << model->status().toStdString();
    // The album is already published, so a failed eject is only mentioned in the status.
    EXPECT_FALSE(model->isError());
}

TEST_F(CDImportRoadTest, CancellingTheRipPublishesNothing)
{
    insert(7);
    showAndWaitForAudio();
    QTemporaryDir destination;
    // Cancels at the first progress report, when the rip has really begun. isCancelling() keeps
    // later reports from cancelling again.
    QObject::connect(model.get(), &CDImportModel::progressChanged, model.get(), [this] {
        if (model->progress() && !model->isCancelling())
            model->cancelOperation();
    });
    importInto(destination.path());
    EXPECT_EQ(model->status(), kCancelledNothingPublished);
    EXPECT_FALSE(model->result());
    EXPECT_TRUE(drive->hasMedium());
    // Hidden entries are listed too, so a leftover working folder with a leading dot would be
    // caught.
    EXPECT_TRUE(QDir(destination.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

TEST_F(CDImportRoadTest, QuittingDuringARipCancelsItAndRepliesOnceItHasEnded)
{
    insert(11);
    showAndWaitForAudio();
    registerQuitGuardModel(model.get());
    int replies = 0;
    int alerts = 0;
    CDImportQuitGuard guard(
        [&](const CDQuitAlert&) {
            ++alerts;
            return CDQuitAlertAnswer::cancelOperationAndQuit;
        },
        [&] { ++replies; });
    QTemporaryDir destination;
    std::optional<TerminateReply> first;
    std::optional<TerminateReply> second;
    QObject::connect(model.get(), &CDImportModel::progressChanged, model.get(), [&] {
        // Testing first lets only one progress report ask. The second request follows at once,
        // while the job is still winding down, and must not raise another alert.
        if (model->progress() && !first) {
            first = guard.confirmQuitDuringCDImport();
            second = guard.confirmQuitDuringCDImport();
        }
    });
    importInto(destination.path());
    // importInto() returns when the job is over, but the reply comes later from the event loop, so
    // it needs its own wait.
    QTRY_COMPARE_WITH_TIMEOUT(replies, 1, 5000);
    registerQuitGuardModel(nullptr);
    EXPECT_EQ(first, TerminateReply::terminateLater);
    EXPECT_EQ(second, TerminateReply::terminateLater);
    EXPECT_EQ(alerts, 1);
    EXPECT_EQ(model->status(), kCancelledNothingPublished);
    EXPECT_TRUE(drive->hasMedium()) << "a cancelled rip never ejects";
    EXPECT_TRUE(QDir(destination.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    // Gives the event loop more time, so that a second reply or a restarted watcher would show up.
    test::settleDiscWatcher(kWatchInterval);
    EXPECT_EQ(replies, 1);
    EXPECT_FALSE(model->isWatching());
}

} // namespace
} // namespace quorvel
