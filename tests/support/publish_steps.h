#pragma once

// Records the publishing steps the file-system kit takes (detail::observePublishSteps), or runs a
// test's action at each one, for as long as the object lives. One at a time per process.

#include "platform/file_ops.h"

#include <QString>

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::test {

class PublishSteps {
public:
    using Action = std::function<void(const std::string& step, const QString& path)>;

    explicit PublishSteps(Action action = {}) : action_(std::move(action))
    {
        current() = this;
        detail::observePublishSteps(&PublishSteps::observe);
    }
    ~PublishSteps()
    {
        detail::observePublishSteps(nullptr);
        current() = nullptr;
    }
    PublishSteps(const PublishSteps&) = delete;
    PublishSteps& operator=(const PublishSteps&) = delete;

    // Adds an entry of the test's own (an announcement), in order with the steps.
    void note(const std::string& step, const QString& path = {})
    {
        std::lock_guard guard(lock_);
        seen_.emplace_back(step, path);
    }
    std::vector<std::pair<std::string, QString>> seen() const
    {
        std::lock_guard guard(lock_);
        return seen_;
    }

private:
    static PublishSteps*& current()
    {
        static PublishSteps* steps = nullptr;
        return steps;
    }
    static void observe(const char* step, const QString& path)
    {
        PublishSteps* steps = current();
        if (steps == nullptr)
            return;
        steps->note(step, path);
        if (steps->action_)
            steps->action_(step, path);
    }

    Action action_;
    mutable std::mutex lock_;
    std::vector<std::pair<std::string, QString>> seen_;
};

} // namespace quorvel::test
