/*
 * Exercises a task runner that does work on a worker thread and hands each result to a resumption
 * on the thread that owns the runner. Results travel through the Qt event loop, so nothing arrives
 * until a test pumps events, and the tests use that gap to destroy the runner at chosen moments.
 * They check order, thread, error transport, cancellation and where captured state is released.
 * Variables touched by the worker are atomic, while those touched just by resumptions are plain.
 */
#include "platform/background_task.h"

#include "support/run_events.h"
#include "support/thread_gate.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using test::Gate;

// Runs the event loop until `done` or `limit` milliseconds, then a little longer to catch late
// deliveries.
template <typename Predicate>
void pumpUntil(Predicate done, int limit = 5000)
{
    QElapsedTimer timer;
    timer.start();
    // Reaching the limit is not reported here, so callers have to assert the condition again after
    // pumping.
    while (!done() && timer.elapsed() < limit)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

bool onMainThread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Records whether the thread that releases it is the main thread.
struct ReleaseProbe {
    std::shared_ptr<std::atomic<int>> mainReleases, otherReleases;
    // Every destroyed instance counts, copies included, so the tests hold a probe through a
    // shared_ptr to get one count for each probe.
    ~ReleaseProbe() { ++*(onMainThread() ? mainReleases : otherReleases); }
};

TEST(BackgroundTasks, ResultsComeBackInOrderOnTheOwningThread)
{
    BackgroundTasks tasks("test.order");
    std::vector<int> delivered;
    std::atomic<int> offMain {0};
    std::atomic<int> wrongThread {0};
    std::mt19937 random(7);
    for (int i = 0; i < 40; ++i) {
        // Pauses of 0 to 1999 microseconds from a fixed seed would shuffle the results if the work
        // ran in parallel and was delivered as it finished.
        const auto pause = std::chrono::microseconds(random() % 2000);
        tasks.run(
            [i, pause, &offMain](const CancellationToken&) {
                std::this_thread::sleep_for(pause);
                if (!onMainThread())
                    ++offMain;
                return i;
            },
            [&](TaskResult<int> result) {
                if (!onMainThread())
                    ++wrongThread;
                delivered.push_back(result.get());
            });
    }
    // The main thread has not processed events yet, so even finished work must still be waiting in
    // the queue.
    EXPECT_TRUE(delivered.empty()) << "delivered before the event loop ran";
    pumpUntil([&] { return delivered.size() == 40; });
    ASSERT_EQ(delivered.size(), 40u);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(delivered[std::size_t(i)], i);
    // Checks the other half of the contract: all 40 work functions ran away from the main thread.
    EXPECT_EQ(offMain.load(), 40);
    EXPECT_EQ(wrongThread.load(), 0);
}

TEST(BackgroundTasks, FailuresAndCancellationReachTheResumptionAsErrors)
{
    enum class Outcome { value, failure, cancelled };
    struct Case {
        const char* name;
        bool cancelFirst;
        bool fail;
        Outcome expected;
    };
    for (const Case& c : {Case {"value", false, false, Outcome::value}, Case {"throws", false, true, Outcome::failure},
             Case {"cancelled", true, false, Outcome::cancelled}}) {
        BackgroundTasks tasks("test.errors");
        CancellationToken token;
        // Cancelled before the run call, so the job's own token must already read as cancelled
        // when, or if, the work starts.
        if (c.cancelFirst)
            token.cancel();
        // Stays empty until the resumption runs, which tells a missing delivery apart from a wrong
        // outcome.
        std::optional<Outcome> got;
        std::string text;
        tasks.run(
            [&c](const CancellationToken& job) {
                job.throwIfCancelled();
                if (c.fail)
                    throw std::runtime_error("disk gone");
            },
            [&](TaskResult<std::monostate> result) {
                // The result carries the work's exception across threads and get rethrows it here.
                // CancellationError is caught first so that it cannot be taken for an ordinary
                // failure, even if it shares that base class.
                try {
                    result.get();
                    got = Outcome::value;
                } catch (const CancellationError&) {
                    got = Outcome::cancelled;
                } catch (const std::runtime_error& e) {
                    got = Outcome::failure;
                    text = e.what();
                }
            },
            token);
        pumpUntil([&] { return got.has_value(); });
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(*got, c.expected) << c.name;
        if (c.expected == Outcome::failure) {
            EXPECT_EQ(text, "disk gone");
        }
    }
}

// The receiver goes at three moments: with the result already posted, with the work still
// running (its token reads as cancelled and the destructor waits for it), or through its parent.
TEST(BackgroundTasks, NothingIsDeliveredAfterTheReceiverIsGone)
{
    enum class When { resultPosted, workRunning, parentDestroyed };
    for (When when : {When::resultPosted, When::workRunning, When::parentDestroyed}) {
        auto parent = std::make_unique<QObject>();
        auto* tasks = new BackgroundTasks("test.gone", parent.get());
        std::atomic<bool> started {false}, workEnded {false}, sawCancel {false};
        bool resumed = false;
        tasks->run(
            [&, when](const CancellationToken& job) {
                started = true;
                // Except in the resultPosted case the work ends only once its token is cancelled,
                // which nobody but the runner's destruction does here.
                if (when != When::resultPosted) {
                    while (!job.isCancelled())
                        std::this_thread::sleep_for(1ms);
                    sawCancel = true;
                }
                workEnded = true;
            },
            [&](TaskResult<std::monostate>) { resumed = true; });
        // Queued behind the first task, so in the two waiting cases it has not started when the
        // runner goes. Its resumption must stay silent as well.
        tasks->run([](const CancellationToken&) {}, [&](TaskResult<std::monostate>) { resumed = true; });
        std::atomic<bool> secondPosted {false};
        if (when == When::resultPosted) {
            // Items run in order and each posts its result before the next starts.
            tasks->run([&](const CancellationToken&) { secondPosted = true; },
                [&](TaskResult<std::monostate>) { resumed = true; });
            // Sleeps instead of pumping events: the results of the earlier tasks stay posted but
            // undelivered. Once the third task has started, both of them have been posted.
            while (!secondPosted)
                std::this_thread::sleep_for(1ms);
        } else {
            // The work must have begun before the runner is destroyed; a task still in the queue
            // could be dropped, and workEnded would stay false.
            while (!started)
                std::this_thread::sleep_for(1ms);
        }
        // Resetting the parent deletes the runner as its QObject child. In the other cases the
        // runner is deleted directly and detaches itself from the parent, so it is not deleted
        // twice.
        if (when == When::parentDestroyed)
            parent.reset();
        else
            delete tasks;
        EXPECT_TRUE(workEnded) << "the worker outlived its owner";
        // In the resultPosted case the work never looks at its token, so the flag stays false
        // there.
        EXPECT_EQ(sawCancel.load(), when != When::resultPosted);
        // Whatever the worker posted before it was joined is delivered before this marker.
        test::drainPostedEvents();
        EXPECT_FALSE(resumed) << int(when);
    }
}

// Whatever a task captured is released on the owning thread: after the resumption, or when a
// queued task is dropped with its owner.
TEST(BackgroundTasks, ATasksStateIsReleasedOnTheOwningThread)
{
    auto mainReleases = std::make_shared<std::atomic<int>>(0);
    auto otherReleases = std::make_shared<std::atomic<int>>(0);
    int resumed = 0;
    {
        BackgroundTasks tasks("test.release");
        for (int i = 0; i < 50; ++i) {
            // The local pointers end with each iteration, which leaves the task's captures holding
            // the last references. Where those captures die decides which counter goes up.
            auto work = std::make_shared<ReleaseProbe>(mainReleases, otherReleases);
            auto resume = std::make_shared<ReleaseProbe>(mainReleases, otherReleases);
            tasks.run([work](const CancellationToken&) { return 1; },
                [resume, &resumed](TaskResult<int> r) { resumed += r.get(); });
        }
        pumpUntil([&] { return resumed == 50; });
        // 50 tasks with two probes each, one captured by the work and one by the resumption, make
        // 100 releases.
        EXPECT_EQ(mainReleases->load(), 100);

        Gate gate;
        tasks.run([&gate](const CancellationToken&) { gate.wait(); }, [](TaskResult<std::monostate>) {});
        // These five wait behind the gated task and carry one probe each, as their resumptions
        // capture nothing.
        for (int i = 0; i < 5; ++i) {
            auto work = std::make_shared<ReleaseProbe>(mainReleases, otherReleases);
            tasks.run([work](const CancellationToken&) {}, [](TaskResult<std::monostate>) {});
        }
        gate.open();
    }
    EXPECT_EQ(resumed, 50);
    // 100 from the first round plus 5 from the second, whether those tasks ran or were dropped
    // with the runner.
    EXPECT_EQ(mainReleases->load(), 105);
    EXPECT_EQ(otherReleases->load(), 0);
}

TEST(BackgroundTasks, PostsFromOtherThreadsArriveInOrderOnTheOwningThread)
{
    BackgroundTasks tasks("test.post");
    std::vector<int> delivered;
    bool allOnMain = true;
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i)
            tasks.post([&, i] {
                allOnMain = allOnMain && onMainThread();
                delivered.push_back(i);
            });
    });
    // Joining before pumping puts all 100 posts in the queue first. After that only the main
    // thread touches delivered and allOnMain, so they need no lock.
    poster.join();
    pumpUntil([&] { return delivered.size() == 100; });
    ASSERT_EQ(delivered.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(delivered[std::size_t(i)], i);
    EXPECT_TRUE(allOnMain);
}

} // namespace
} // namespace quorvel
