#pragma once

#include "platform/user_facing_error.h"

#include <atomic>
#include <exception>
#include <memory>
#include <stdexcept>
#include <vector>

namespace quorvel {

// Thrown by long work that noticed its token was cancelled.
class CancellationError : public UserFacingError {
public:
    CancellationError() : UserFacingError("The operation was cancelled.") {}
};

// Whether a task's error is the cancellation (none is not).
inline bool isCancellationError(const std::exception_ptr& error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// A shared flag that one side sets and long work polls between chunks and system calls.
// Copies share the flag, so a job can hand a copy to each step it runs.
class CancellationToken {
public:
    CancellationToken() : state_(std::make_shared<State>()) {}

    // A new token that also reads as cancelled once `a` or `b` is; cancelling it leaves
    // them alone. Lets a worker stop a job for its own reasons as well as the caller's.
    static CancellationToken either(const CancellationToken& a, const CancellationToken& b)
    {
        CancellationToken token;
        token.state_->linked = {a.state_, b.state_};
        return token;
    }

    void cancel() const noexcept { state_->cancelled.store(true, std::memory_order_release); }
    bool isCancelled() const noexcept { return state_->isCancelled(); }
    void throwIfCancelled() const
    {
        if (isCancelled())
            throw CancellationError();
    }

private:
    struct State {
        std::atomic<bool> cancelled{false};
        std::vector<std::shared_ptr<const State>> linked; // fixed once the token is handed out

        bool isCancelled() const noexcept
        {
            if (cancelled.load(std::memory_order_acquire))
                return true;
            for (const auto& other : linked) {
                if (other->isCancelled())
                    return true;
            }
            return false;
        }
    };

    std::shared_ptr<State> state_;
};

} // namespace quorvel
