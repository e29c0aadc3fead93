#pragma once

// One worker thread that runs submitted work one item at a time, in submission order.
// The queue's owner destroys it (never work running on it): the destructor joins the thread,
// so no thread outlives the object that started it.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace quorvel {

class SerialQueue {
public:
    // Starts the thread, named after the part of `label` behind its last dot (15 characters at most).
    // Throws std::system_error when no thread can be started.
    explicit SerialQueue(std::string label);
    // Drops pending work, waits for the running item and joins the thread. Must not run on the
    // queue's own thread: the process stops with a message rather than leave the thread detached.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }

    // Queues work; dropped once the queue has been shut down.
    void async(std::function<void()> work);
    // Runs work on the queue and waits for it (and for everything queued before it).
    // Returns at once after a shutdown. Must not be called from the queue itself.
    void sync(const std::function<void()>& work);
    // Drops pending work and lets the thread end after the running item. From another thread it
    // also waits for that; from the queue's own work it returns at once and the destructor joins.
    // Idempotent.
    void shutdown();

    bool isCurrentThread() const { return std::this_thread::get_id() == threadID_; }
    std::thread::id threadID() const { return threadID_; }

private:
    void run();

    std::string label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> pending_;
    bool stopping_ = false;
    std::thread thread_;
    std::thread::id threadID_;
};

} // namespace quorvel
