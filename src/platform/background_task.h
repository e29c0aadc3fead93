#pragma once

// Work that runs off the owning thread and resumes on it. A BackgroundTasks object lives on the
// thread that creates it (normally the main thread, whose event loop delivers the results); its
// tasks run one at a time, in order, on one worker thread of its own, and their results come back
// in the same order. A task's state (the work, its captures and the result) is released on the
// owning thread, after the resumption or when the object goes, so no worker ever holds the last
// reference to anything a task captured.

#include "platform/cancellation.h"
#include "platform/serial_queue.h"

#include <QObject>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace quorvel {

// What a task's work came to: a value, or the exception it threw (CancellationError when it
// noticed its token). Work without a result gives std::monostate.
template <typename Value>
struct TaskResult {
    std::optional<Value> value;
    std::exception_ptr error;

    // The value, or the work's exception thrown again.
    Value& get()
    {
        if (error)
            std::rethrow_exception(error);
        return *value;
    }
};

class BackgroundTasks : public QObject {
public:
    // `label` names the worker thread, which starts with the first task. Destroying `parent`
    // (the receiver) destroys this object, and with it every delivery still to come.
    explicit BackgroundTasks(std::string label, QObject* parent = nullptr);
    // Owning thread. Cancels the running task, drops queued ones and joins the worker; results
    // not yet delivered are dropped, and everything the tasks captured is released here.
    ~BackgroundTasks() override;
    BackgroundTasks(const BackgroundTasks&) = delete;
    BackgroundTasks& operator=(const BackgroundTasks&) = delete;

    // Owning thread. Queues `work(token)` for the worker after every earlier task, then runs
    // `resume(TaskResult)` on the owning thread. The token reads as cancelled once `cancel` is
    // cancelled or this object is being destroyed.
    template <typename Work, typename Resume>
    void run(Work work, Resume resume, const CancellationToken& cancel = {});

    // Any thread: runs `resume` on the owning thread after everything posted before it, unless
    // this object is gone by then. For threads of their own (a writer loop, a reader) that hand
    // a result back.
    void post(std::function<void()> resume);

    const std::string& label() const { return label_; }

protected:
    bool event(QEvent* e) override;

private:
    void enqueue(std::function<void()> job);

    std::string label_;
    CancellationToken stopping_;
    std::unique_ptr<SerialQueue> worker_;
};

template <typename Work, typename Resume>
void BackgroundTasks::run(Work work, Resume resume, const CancellationToken& cancel)
{
    using Returned = std::invoke_result_t<Work&, const CancellationToken&>;
    using Value = std::conditional_t<std::is_void_v<Returned>, std::monostate, Returned>;
    struct Task {
        Work work;
        Resume resume;
        CancellationToken token;
        TaskResult<Value> result;
    };
    auto task = std::make_shared<Task>(
        Task {std::move(work), std::move(resume), CancellationToken::either(cancel, stopping_), {}});
    enqueue([this, task]() mutable {
        // From here only the resumption owns the task, so its captures die on the owning thread.
        std::shared_ptr<Task> owned = std::move(task);
        try {
            if constexpr (std::is_void_v<Returned>) {
                owned->work(owned->token);
                owned->result.value.emplace();
            } else {
                owned->result.value.emplace(owned->work(owned->token));
            }
        } catch (...) {
            owned->result.error = std::current_exception();
        }
        post([owned = std::move(owned)] { owned->resume(std::move(owned->result)); });
    });
}

} // namespace quorvel
