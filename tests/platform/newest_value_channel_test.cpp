/*
 * Checks a channel that carries values from a background task to a receiver on the event loop,
 * keeping just the newest unread one. One test floods a receiver that isn't turning its loop and
 * compares the deliveries with the moment the task's completion callback runs; the other closes
 * the channel while a value is still unread.
 */
#include "platform/newest_value_channel.h"

#include "support/run_events.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using test::runEventsUntil;

TEST(NewestValueChannel, ABusyReceiverSkipsValuesButGetsTheLastBeforeTheResumption)
{
    BackgroundTasks tasks("newest-value-test");
    std::vector<int> delivered;
    auto channel = NewestValueChannel<int>::create(tasks, [&](int value) { delivered.push_back(value); });
    // Holds the number of deliveries seen when the completion callback ran; a later delivery would
    // make it differ from the final size.
    std::optional<std::size_t> deliveredAtResume;
    std::atomic<bool> sent {false};
    tasks.run(
        [channel, &sent](const CancellationToken&) {
            for (int i = 1; i <= 10000; ++i)
                channel->send(i);
            sent = true;
        },
        [&](TaskResult<std::monostate>) { deliveredAtResume = delivered.size(); });
    // The receiver is busy elsewhere until the work has sent everything.
    while (!sent)
        std::this_thread::yield();
    // Until here this thread only yielded and turned no events, so the 10000 sends had to replace
    // one another.
    runEventsUntil([&] { return deliveredAtResume.has_value(); });

    ASSERT_TRUE(deliveredAtResume.has_value());
    ASSERT_FALSE(delivered.empty());
    EXPECT_EQ(*deliveredAtResume, delivered.size()) << "every delivery comes before the task's resumption";
    EXPECT_EQ(delivered.back(), 10000);
    EXPECT_LT(delivered.size(), 100u) << "values sent while one was unread replaced it";
    // Values may be missing but must strictly rise: 1, 10000 passes, while a repeat or a step back
    // fails.
    for (std::size_t i = 1; i < delivered.size(); ++i)
        EXPECT_LT(delivered[i - 1], delivered[i]);
}

TEST(NewestValueChannel, NothingArrivesAfterFinish)
{
    BackgroundTasks tasks("newest-value-test");
    std::vector<int> delivered;
    auto channel = NewestValueChannel<int>::create(tasks, [&](int value) { delivered.push_back(value); });
    channel->send(1);
    // The value 1 is still undelivered here because the loop hasn't turned, so finish() must drop
    // it as well as refuse the 2.
    channel->finish();
    channel->send(2);
    bool resumed = false;
    // An empty task serves as a fence: deliveries come before a task's resumption, so a stray
    // value would have arrived by then.
    tasks.run([](const CancellationToken&) {}, [&](TaskResult<std::monostate>) { resumed = true; });
    runEventsUntil([&] { return resumed; });
    EXPECT_TRUE(delivered.empty());
}

} // namespace
} // namespace quorvel
