#pragma once

// Records the publishing steps the file-system kit takes (detail::observePublishSteps), or runs a
// test's action at each one, for as long as the object lives. One at a time per process.

#include "platform/file_ops.h"
#include "support/forked_child.h"

#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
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

    // A folder published durably with `files`: each file (in any order) and then the work folder
    // synced before the rename to `published`, its parent synced after it, then `announcement`.
    void expectPublishedDurably(const QString& published, QStringList files, const std::string& announcement) const
    {
        std::vector<std::pair<std::string, QString>> steps = seen();
        const auto rename = std::find_if(steps.begin(), steps.end(), [](const auto& s) { return s.first == "rename"; });
        ASSERT_NE(rename, steps.end()) << "no rename";
        ASSERT_NE(rename, steps.begin()) << "nothing synced before the rename";
        const QString work = std::prev(rename)->second;
        files.sort();
        std::vector<std::pair<std::string, QString>> expected;
        for (const QString& file : files)
            expected.emplace_back("sync", work + QLatin1Char('/') + file);
        expected.emplace_back("sync", work);
        expected.emplace_back("rename", published);
        expected.emplace_back("sync", QFileInfo(published).path());
        expected.emplace_back(announcement, QString());
        if (steps.size() >= std::size_t(files.size()))
            std::sort(steps.begin(), steps.begin() + std::ptrdiff_t(files.size()));
        EXPECT_EQ(steps, expected);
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

// For the body of runInChild(…, 1): runs `work` up to the publishing step `stopHere` picks, then
// tells the parent ("k") and waits there for its SIGKILL.
inline void runUntilPublishStep(int out, const std::function<bool(const std::string& step)>& stopHere,
                                const std::function<void()>& work)
{
    const PublishSteps steps([&](const std::string& step, const QString&) {
        if (stopHere(step))
            reportAndAwaitKill(out, "k", 1);
    });
    work();
}

} // namespace quorvel::test
