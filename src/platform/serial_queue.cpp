#include "platform/serial_queue.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace quorvel {

namespace {

// Linux keeps 15 characters of a thread name: the last part of a reverse-DNS label says the most.
std::string threadName(const std::string& label)
{
    const std::size_t dot = label.rfind('.');
    return label.substr(dot == std::string::npos ? 0 : dot + 1, 15);
}

} // namespace

SerialQueue::SerialQueue(std::string label)
    : label_(std::move(label))
{
    thread_ = std::thread([this, name = threadName(label_)] {
        pthread_setname_np(pthread_self(), name.c_str());
        run();
    });
    threadID_ = thread_.get_id();
}

SerialQueue::~SerialQueue()
{
    if (isCurrentThread()) {
        std::fprintf(stderr, "quorvel: serial queue \"%s\" destroyed by its own work\n", label_.c_str());
        std::abort();
    }
    shutdown();
}

void SerialQueue::async(std::function<void()> work)
{
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        pending_.push_back(std::move(work));
    }
    wake_.notify_one();
}

void SerialQueue::sync(const std::function<void()>& work)
{
    struct Completion {
        std::mutex mutex;
        std::condition_variable signal;
        bool done = false;
    };
    auto completion = std::make_shared<Completion>();
    {
        // Signals when the last copy of the item goes: after it ran, or when a shutdown dropped it.
        std::shared_ptr<void> notifier(nullptr, [completion](void*) {
            std::lock_guard lock(completion->mutex);
            completion->done = true;
            completion->signal.notify_one();
        });
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        pending_.push_back([&work, notifier = std::move(notifier)] { work(); });
    }
    wake_.notify_one();
    std::unique_lock lock(completion->mutex);
    completion->signal.wait(lock, [&] { return completion->done; });
}

void SerialQueue::shutdown()
{
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(pending_);
    }
    wake_.notify_one();
    // Released here, on the caller's thread, outside the lock: dropped work may own anything.
    dropped.clear();
    if (thread_.joinable() && !isCurrentThread())
        thread_.join();
}

void SerialQueue::run()
{
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
            if (stopping_)
                return;
            work = std::move(pending_.front());
            pending_.pop_front();
        }
        work();
    }
}

} // namespace quorvel
