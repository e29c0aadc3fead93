#pragma once

#include <atomic>
#include <memory>
#include <stdexcept>

namespace quorvel {

// Thrown by long work that noticed its token was cancelled.
class CancellationError : public std::runtime_error {
public:
    CancellationError() : std::runtime_error("The operation was cancelled.") {}
};

// A shared flag that one side sets and long work polls between chunks and system calls.
// Copies share the flag, so a job can hand a copy to each step it runs.
class CancellationToken {
public:
    CancellationToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}

    void cancel() const noexcept { flag_->store(true, std::memory_order_release); }
    bool isCancelled() const noexcept { return flag_->load(std::memory_order_acquire); }
    void throwIfCancelled() const
    {
        if (isCancelled())
            throw CancellationError();
    }

private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

} // namespace quorvel
