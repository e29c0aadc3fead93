#include "platform/serial_queue.h"

#include "support/run_events.h"
#include "support/thread_gate.h"
#include "support/thread_state.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// Records the thread that releases it.
struct QueueReleaseProbe {
    std::thread::id* releasedOn;
    ~QueueReleaseProbe() { *releasedOn = std::this_thread::get_id(); }
};

using test::Gate;

TEST(SerialQueue, RunsWorkInOrderOnOneThreadNamedAfterTheLabel)
{
    struct Case {
        std::string label;
        std::string name;
    };
    for (const Case& c : {Case {"com.marlowick.quorvel.device-events", "device-events"},
             Case {"com.marlowick.quorvel.recorder-integrity", "recorder-integr"}, Case {"plain", "plain"},
             Case {"trailing.", ""}}) {
        SerialQueue queue(c.label);
        std::vector<int> order;
        std::vector<std::thread::id> threads;
        char name[32] = {};
        for (int i = 0; i < 100; ++i) {
            queue.async([&, i] {
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
                if (i == 0)
                    pthread_getname_np(pthread_self(), name, sizeof name);
            });
        }
        queue.sync([] {});
        ASSERT_EQ(order.size(), 100u) << c.label;
        for (int i = 0; i < 100; ++i)
            EXPECT_EQ(order[std::size_t(i)], i);
        for (const auto& id : threads)
            EXPECT_EQ(id, queue.threadID());
        EXPECT_NE(queue.threadID(), std::this_thread::get_id());
        if (!c.name.empty()) {
            EXPECT_EQ(std::string(name), c.name) << c.label;
        }
        EXPECT_EQ(queue.label(), c.label);
    }
}

TEST(SerialQueue, DestructionWaitsForTheRunningItemAndReleasesDroppedWorkOnTheCaller)
{
    std::atomic<bool> runningDone {false};
    std::atomic<bool> droppedRan {false};
    std::atomic<bool> destroyed {false};
    std::atomic<pid_t> destroyerID {0};
    std::thread::id releasedOn;
    Gate started;
    auto queue = std::make_unique<SerialQueue>("test.destruction");
    // The running item ends only once the destroying thread blocks (in the join) or has returned
    // without waiting, so a destructor that does not wait is seen whatever the machine's speed.
    queue->async([&] {
        const pid_t worker = test::currentThreadId();
        started.open();
        while (destroyerID == 0)
            std::this_thread::yield();
        test::waitUntilBlocked(destroyerID, test::joining(worker), [&] { return destroyed.load(); });
        runningDone = true;
    });
    auto probe = std::make_shared<QueueReleaseProbe>(&releasedOn);
    queue->async([&droppedRan, probe] { droppedRan = true; });
    probe.reset();
    started.wait();
    bool doneWhenDestroyed = false;
    std::thread destroyer([&] {
        destroyerID = test::currentThreadId();
        queue.reset();
        doneWhenDestroyed = runningDone;
        destroyed = true;
    });
    const std::thread::id destroyerThread = destroyer.get_id();
    destroyer.join();
    EXPECT_TRUE(doneWhenDestroyed) << "the destructor returned before the running item ended";
    EXPECT_FALSE(droppedRan);
    EXPECT_EQ(releasedOn, destroyerThread);
}

// A sync call whose item a shutdown drops returns instead of waiting for ever.
TEST(SerialQueue, SyncReturnsWhenAShutdownDropsItsItem)
{
    SerialQueue queue("test.sync");
    Gate gate;
    Gate held;
    queue.async([&] {
        held.open();
        gate.wait();
    });
    held.wait();
    std::atomic<bool> ran {false};
    std::atomic<bool> returned {false};
    std::atomic<pid_t> callerID {0};
    std::thread caller([&] {
        callerID = test::currentThreadId();
        queue.sync([&] { ran = true; });
        returned = true;
    });
    // The caller waits on a condition once its item is queued behind the held one.
    while (callerID == 0)
        std::this_thread::yield();
    test::waitUntilBlocked(callerID, test::inConditionWait(), [&] { return returned.load(); });
    std::thread stopper([&] { queue.shutdown(); });
    // The dropped item releases the caller while the held item still runs.
    EXPECT_TRUE(test::runEventsUntil([&] { return returned.load(); }, 20s));
    gate.open();
    stopper.join();
    caller.join();
    EXPECT_TRUE(returned);
    EXPECT_FALSE(ran);

    // Once shut down, nothing runs and sync returns at once.
    queue.async([&] { ran = true; });
    queue.sync([&] { ran = true; });
    EXPECT_FALSE(ran);
}

TEST(SerialQueue, ShutdownFromItsOwnWorkDropsTheRestAndTheOwnerJoins)
{
    std::atomic<int> ran {0};
    {
        SerialQueue queue("test.self");
        Gate queued;
        queue.async([&] {
            queued.wait();
            queue.shutdown(); // returns at once on the queue's own thread
            ++ran;
        });
        queue.async([&] { ran += 100; });
        queued.open();
        while (ran.load() == 0)
            std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(ran.load(), 1);
}

TEST(SerialQueueDeathTest, DestructionFromItsOwnWorkStopsTheProcessInsteadOfDetaching)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto* queue = new SerialQueue("test.suicide");
            queue->async([queue] { delete queue; });
            std::this_thread::sleep_for(5s);
        },
        "destroyed by its own work");
}

} // namespace
} // namespace quorvel
