#pragma once

#include <condition_variable>
#include <mutex>

namespace quorvel::test {

// Holds threads in wait() until open() is called once.
class Gate {
public:
    void open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        signal_.notify_all();
    }
    void wait()
    {
        std::unique_lock lock(mutex_);
        signal_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable signal_;
    bool open_ = false;
};

} // namespace quorvel::test
