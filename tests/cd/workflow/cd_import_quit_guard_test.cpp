/*
 * Drives the guard that decides whether the application may quit while a CD operation runs, and
 * the model it asks. The guard is never handed the model: it finds it through
 * registerQuitGuardModel(), shared state that the fixture sets and clears around each of its
 * tests. Jobs are begun and finished by hand through Access, so a test fixes the exact moment an
 * operation ends relative to the alert and the event loop.
 */
#include "cd/workflow/cd_import_lifecycle.h"
#include "cd/workflow/cd_import_model.h"
#include "platform/settings_store.h"
#include "support/cd_import_model_test_access.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <memory>

namespace quorvel {
namespace {

using Access = CDImportModelTestAccess;

class QuitGuardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        model = std::make_unique<CDImportModel>(CDImportPreferences::standard(settings), CDImportOperations::standard());
        registerQuitGuardModel(model.get());
    }
    // The registration outlives a test, so it is cleared here, before the fixture's model is
    // destroyed.
    void TearDown() override { registerQuitGuardModel(nullptr); }

    // The guard gets a ready answer instead of a dialog. Both callbacks write to the fixture:
    // alerts keeps the questions asked, replies counts the answers that follow a terminateLater.
    CDImportQuitGuard guard(CDQuitAlertAnswer answer)
    {
        return CDImportQuitGuard(
            [this, answer](const CDQuitAlert& alert) {
                alerts.push_back(alert);
                return answer;
            },
            [this] { ++replies; });
    }

    MemorySettingsStore settings;
    std::unique_ptr<CDImportModel> model;
    std::vector<CDQuitAlert> alerts;
    int replies = 0;
};

TEST_F(QuitGuardTest, IdleOrUnregisteredModelTerminatesAtOnceWithoutAsking)
{
    // Asking would bring the answer keepOpen and so terminateCancel; terminateNow therefore also
    // shows that the alert was skipped.
    CDImportQuitGuard g = guard(CDQuitAlertAnswer::keepOpen);
    EXPECT_EQ(g.confirmQuitDuringCDImport(), TerminateReply::terminateNow);

    Access::beginJob(*model, CancellationToken());
    registerQuitGuardModel(nullptr);
    EXPECT_EQ(g.confirmQuitDuringCDImport(), TerminateReply::terminateNow);

    // A destroyed model reads as none.
    registerQuitGuardModel(model.get());
    model.reset();
    EXPECT_EQ(g.confirmQuitDuringCDImport(), TerminateReply::terminateNow);
    EXPECT_TRUE(alerts.empty());
}

TEST_F(QuitGuardTest, KeepOpenLeavesTheOperationRunning)
{
    CancellationToken worker;
    Access::beginJob(*model, worker);
    // Starts the watcher, so that the later isWatching() check can tell whether keepOpen left it
    // alone.
    model->windowShown();
    CDImportQuitGuard g = guard(CDQuitAlertAnswer::keepOpen);

    EXPECT_EQ(g.confirmQuitDuringCDImport(), TerminateReply::terminateCancel);

    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, QStringLiteral("A CD operation is still running"));
    EXPECT_EQ(alerts[0].informativeText,
              QStringLiteral("Keep Quorvel open to finish, or cancel the CD operation before quitting. "
                             "Any unfinished CD export will be discarded."));
    EXPECT_EQ(alerts[0].keepOpenButton, QStringLiteral("Keep Quorvel Open"));
    EXPECT_EQ(alerts[0].quitButton, QStringLiteral("Cancel CD Operation and Quit"));
    EXPECT_FALSE(worker.isCancelled());
    EXPECT_TRUE(model->busy());
    EXPECT_TRUE(model->isWatching());
    EXPECT_FALSE(model->isPreparingToQuit());
    EXPECT_FALSE(g.isQuitReplyPending());
    // A wrongly queued reply would arrive only from the event loop, so the loop has to run before
    // the count means anything.
    QCoreApplication::processEvents();
    EXPECT_EQ(replies, 0);
}

TEST_F(QuitGuardTest, CancelAndQuitWindsDownThenRepliesOnceAndAsksNoSecondTime)
{
    CancellationToken worker;
    CancellationToken lookup;
    model->windowShown();
    // The lookup runs beside the job with its own token. Quitting has to cancel both, though the
    // reply waits only for the job.
    Access::beginDriveLookup(*model, lookup);
    Access::beginJob(*model, worker);
    CDImportQuitGuard g = guard(CDQuitAlertAnswer::cancelOperationAndQuit);

    EXPECT_EQ(g.confirmQuitDuringCDImport(), TerminateReply::terminateLater);
    EXPECT_TRUE(g.isQuitReplyPending());
    EXPECT_TRUE(worker.isCancelled());
    EXPECT_TRUE(lookup.isCancelled());
    EXPECT_FALSE(model->isLookingUpDrive());
    EXPECT_FALSE(model->isWatching());
    EXPECT_TRUE(model->isPreparingToQuit());
    EXPECT_TRUE(model->isCancelling());
    EXPECT_EQ(model->status(), CDImportModel::kCancellingStatus);

    // A second request while the job winds down neither asks nor starts anything.
    EXPECT_EQ(g.confirmQuitDuringCDImport(), TerminateReply::terminateLater);
    EXPECT_EQ(alerts.size(), 1u);

    // The reply waits for the job's end.
    QCoreApplication::processEvents();
    EXPECT_EQ(replies, 0);
    model->windowShown(); // the watcher stays off once quitting
    EXPECT_FALSE(model->isWatching());

    Access::finishJob(*model);
    EXPECT_EQ(replies, 0) << "the reply comes from the event loop, not from inside the job's end";
    QCoreApplication::processEvents();
    EXPECT_EQ(replies, 1);
    EXPECT_FALSE(g.isQuitReplyPending());
    EXPECT_TRUE(model->isPreparingToQuit());
    // Another pass of the event loop shows that no second reply was left in the queue.
    QCoreApplication::processEvents();
    EXPECT_EQ(replies, 1);
}

TEST_F(QuitGuardTest, JobThatEndsWhileTheAlertIsUpStillRepliesLater)
{
    Access::beginJob(*model, CancellationToken());
    // Finishing the job inside the alert makes the model idle before the answer arrives. The guard
    // has already asked, so it still returns terminateLater and sends the reply from the event
    // loop.
    CDImportQuitGuard g(
        [this](const CDQuitAlert&) {
            Access::finishJob(*model);
            return CDQuitAlertAnswer::cancelOperationAndQuit;
        },
        [this] { ++replies; });

    EXPECT_EQ(g.confirmQuitDuringCDImport(), TerminateReply::terminateLater);
    EXPECT_EQ(replies, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(replies, 1);
}

TEST(CDImportModelTest, StartsIdleWithTheStandardKeysAndWatchesOnlyWhileShown)
{
    MemorySettingsStore settings;
    CDImportModel model(CDImportPreferences::standard(settings), CDImportOperations::standard());
    EXPECT_EQ(model.status(), QStringLiteral("Insert an audio CD to get started."));
    EXPECT_FALSE(model.busy());
    EXPECT_FALSE(model.isWatching());
    const CDImportPreferences& p = model.preferences();
    // Compares addresses: the preferences refer to the caller's store instead of copying it, so
    // the store must outlive the model.
    EXPECT_EQ(&p.defaults(), &settings);
    EXPECT_EQ(p.offsetsKey(), QStringLiteral("cdImport.driveCorrections"));
    EXPECT_EQ(p.destinationKey(), QStringLiteral("cdImport.exportDestinationBookmark"));
    EXPECT_EQ(p.driveKey(), QStringLiteral("cdImport.lastDriveName"));
    EXPECT_EQ(p.profilesKey(), QStringLiteral("cdImport.automaticDriveProfiles"));
    EXPECT_EQ(p.calibrationKey(), QStringLiteral("cdImport.driveCalibration"));
    EXPECT_EQ(p.tableKey(), QStringLiteral("cdImport.driveOffsetTable"));

    model.windowShown();
    EXPECT_TRUE(model.isWatching());
    // Hidden during a job: the watcher keeps running until the job has ended.
    Access::beginJob(model, CancellationToken());
    model.windowHidden();
    EXPECT_TRUE(model.isWatching());
    Access::finishJob(model);
    EXPECT_FALSE(model.isWatching());
}

} // namespace
} // namespace quorvel
