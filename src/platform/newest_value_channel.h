#pragma once

// Progress from a worker to the owning thread, keeping only the newest value: a value sent while
// an earlier one is still unread replaces it, so a busy owner skips intermediate values but never
// the last one. Sending takes a short lock and posts at most one delivery at a time through a
// BackgroundTasks object, so deliveries keep their order with that object's resumptions: every
// value sent by a task's work is delivered before the task's own resumption.

#include "platform/background_task.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quorvel {

template <typename T>
class NewestValueChannel : public std::enable_shared_from_this<NewestValueChannel<T>> {
public:
    using Deliver = std::function<void(T)>;

    // `tasks` must outlive every sender: pass the object whose work sends.
    static std::shared_ptr<NewestValueChannel> create(BackgroundTasks& tasks, Deliver deliver)
    {
        return std::shared_ptr<NewestValueChannel>(new NewestValueChannel(tasks, std::move(deliver)));
    }

    // Any thread; never waits for the owning thread.
    void send(T value)
    {
        {
            std::lock_guard lock(mutex_);
            if (finished_)
                return;
            unread_ = std::move(value);
            if (posted_)
                return;
            posted_ = true;
        }
        tasks_.post([self = this->shared_from_this()] { self->deliverUnread(); });
    }

    // Owning thread: drops an unread value; nothing is delivered any more.
    void finish()
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
        unread_.reset();
    }

private:
    NewestValueChannel(BackgroundTasks& tasks, Deliver deliver) : tasks_(tasks), deliver_(std::move(deliver)) {}

    void deliverUnread()
    {
        std::optional<T> value;
        {
            std::lock_guard lock(mutex_);
            posted_ = false;
            if (finished_)
                return;
            value = std::move(unread_);
            unread_.reset();
        }
        if (value)
            deliver_(std::move(*value));
    }

    BackgroundTasks& tasks_;
    Deliver deliver_;
    std::mutex mutex_;
    std::optional<T> unread_;
    bool posted_ = false;
    bool finished_ = false;
};

} // namespace quorvel
