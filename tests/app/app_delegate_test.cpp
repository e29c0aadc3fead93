/*
 * Tests which window buttons the delegate allows by title, and how quitting behaves when idle and
 * during a CD job. The quit tests replace the alert and the actual quit with callbacks that count
 * calls, so no dialog opens and the test process keeps running. Each test starts a job or not,
 * then closes a window or requests a quit, and checks the counters before and after the job ends.
 */
#include "app/app_delegate.h"
#include "cd/workflow/cd_import_model.h"
#include "platform/settings_store.h"
#include "support/run_events.h"
#include "support/cd_import_model_test_access.h"

#include <QCoreApplication>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

namespace quorvel {
namespace {

using Access = CDImportModelTestAccess;

TEST(AppDelegateTest, WindowPolicyByTitle)
{
    const Qt::WindowFlags plain = Qt::Window;
    const Qt::WindowFlags monitor = AppDelegate::windowPolicyFlags(QStringLiteral("Marlowick Quorvel"), plain);
    EXPECT_FALSE(monitor.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(monitor.testFlag(Qt::WindowFullscreenButtonHint));
    EXPECT_TRUE(monitor.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(monitor.testFlag(Qt::WindowMinimizeButtonHint));

    const Qt::WindowFlags capture = AppDelegate::windowPolicyFlags(QStringLiteral("Album Capture"), plain);
    EXPECT_TRUE(capture.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(capture.testFlag(Qt::WindowCloseButtonHint));

    // Any other window, the CD window among them, keeps what it has.
    EXPECT_EQ(AppDelegate::windowPolicyFlags(QStringLiteral("CD Import"), plain), plain);
    // Applying twice changes nothing.
    EXPECT_EQ(AppDelegate::windowPolicyFlags(QStringLiteral("Marlowick Quorvel"), monitor), monitor);

    // The same policy applied to a real widget, which shows that the title is read from the window
    // and the flags are written back to it.
    QWidget window;
    window.setWindowTitle(QStringLiteral("Marlowick Quorvel"));
    AppDelegate::applyWindowPolicy(&window);
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
}

// Holds a model, a delegate and two watched windows. Members are destroyed in reverse order, so
// the windows go before the delegate, the delegate before the model and the model before its
// settings.
class QuitPathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        model = std::make_unique<CDImportModel>(CDImportPreferences::standard(settings), CDImportOperations::standard());
        registerQuitGuardModel(model.get());
        // The first callback stands for the alert and returns whatever answer holds at that
        // moment, so a test must set it before it requests the quit. The second stands for the
        // real quit.
        delegate = std::make_unique<AppDelegate>(
            [this](const CDQuitAlert&) {
                ++alerts;
                return answer;
            },
            [this] { ++quits; });
        delegate->onTerminate = [this] { ++terminations; };
        for (auto* w : {&first, &second}) {
            w->resize(200, 100);
            delegate->watchWindow(w);
        }
    }
    // Runs before the members are destroyed, so the registration never points at a deleted model.
    void TearDown() override { registerQuitGuardModel(nullptr); }

    MemorySettingsStore settings;
    std::unique_ptr<CDImportModel> model;
    std::unique_ptr<AppDelegate> delegate;
    QWidget first;
    QWidget second;
    CDQuitAlertAnswer answer = CDQuitAlertAnswer::keepOpen;
    // Three separate counts: alerts shown, quits carried out and runs of the onTerminate handler.
    // Keeping the last two apart lets a test show that the handler ran exactly once.
    int alerts = 0;
    int quits = 0;
    int terminations = 0;
};

TEST_F(QuitPathTest, IdleQuitTerminatesAtOnceAndRunsTheHandlerOnce)
{
    EXPECT_EQ(delegate->requestQuit(), TerminateReply::terminateNow);
    EXPECT_EQ(alerts, 0);
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(quits, 1);
    // The event loop's own end does not run it again.
    delegate->applicationWillTerminate();
    EXPECT_EQ(terminations, 1);
}

TEST_F(QuitPathTest, ClosingTheLastVisibleWindowIsAQuitRequest)
{
    first.show();
    second.show();
    // The first window is still visible, so this close is an ordinary one and must not start a
    // quit.
    EXPECT_TRUE(second.close());
    EXPECT_EQ(terminations, 0) << "another window is still open";

    EXPECT_TRUE(first.close());
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(quits, 1);
}

// The CD window promises its operation continues when the window closes: closing the last window
// asks nothing and stops nothing, and the quit follows the operation's end.
TEST_F(QuitPathTest, ClosingTheLastWindowDuringACDJobQuitsOnceItHasEnded)
{
    CancellationToken worker;
    // The job is only marked as begun and ends when the test calls finishJob(), so the states in
    // between can be checked without timing.
    Access::beginJob(*model, worker);
    first.show();
    EXPECT_TRUE(first.close());
    EXPECT_FALSE(first.isVisible());
    EXPECT_EQ(alerts, 0);
    EXPECT_FALSE(worker.isCancelled());
    EXPECT_TRUE(delegate->isQuitWaitingForCDOperation());
    // Gives a wrongly queued quit the chance to run, so that the zero below means the delegate is
    // really waiting.
    QCoreApplication::processEvents();
    EXPECT_EQ(terminations, 0);

    Access::finishJob(*model);
    // The quit arrives through the event loop after the job ends, so the test runs events until it
    // is counted.
    EXPECT_TRUE(test::runEventsUntil([&] { return quits == 1; }));
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(alerts, 0);
}

// Quitting outright still asks: keeping Quorvel open leaves the job running.
TEST_F(QuitPathTest, QuittingDuringACDJobAsksAndKeepingOpenLeavesTheJobRunning)
{
    CancellationToken worker;
    Access::beginJob(*model, worker);
    // Relies on the fixture's default answer, keepOpen. The refusal must leave no trace: the token
    // is not cancelled, nothing terminates and the model is still busy.
    EXPECT_EQ(delegate->requestQuit(), TerminateReply::terminateCancel);
    EXPECT_FALSE(worker.isCancelled());
    EXPECT_EQ(alerts, 1);
    EXPECT_EQ(terminations, 0);
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(model->busy());
}

TEST_F(QuitPathTest, CancelAndQuitTerminatesOnceTheJobHasEnded)
{
    answer = CDQuitAlertAnswer::cancelOperationAndQuit;
    CancellationToken worker;
    Access::beginJob(*model, worker);
    first.show();

    // Cancelling only asks the job to stop, so the reply is to terminate later; the token is
    // cancelled at once, while the handler waits for the job's end.
    EXPECT_EQ(delegate->requestQuit(), TerminateReply::terminateLater);
    EXPECT_TRUE(worker.isCancelled());
    // Closing the window meanwhile is another request: no second alert, the window stays.
    EXPECT_FALSE(first.close());
    // Still one, counting the alert from requestQuit(); the refused close added none.
    EXPECT_EQ(alerts, 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(terminations, 0);

    Access::finishJob(*model);
    QCoreApplication::processEvents();
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(quits, 1);
}

} // namespace
} // namespace quorvel
