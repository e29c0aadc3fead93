#pragma once

// A forked child of the test process for work the test process itself must not do: die by SIGKILL
// at a chosen point, or enter a mount namespace. The child gets the write end of a pipe to report
// through; the parent gets what it wrote and how it ended.

#include <algorithm>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvel::test {

struct ChildOutcome {
    bool started = false; // false: no pipe or no fork
    int status = 0;       // as waitpid gives it
    std::string report;   // what the child wrote

    bool killed() const { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }
    bool exitedWith(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
};

// Runs `body(out)` in a child, which exits 0 after it (3 when it throws). Without `killAfter` the
// parent reads until the child closes the pipe, then waits for it; with it, the parent reads that
// many bytes (or up to the child's end) and SIGKILLs the child wherever it is: a body that is to die
// reports, then waits.
inline ChildOutcome runInChild(const std::function<void(int out)>& body,
                               std::optional<std::size_t> killAfter = std::nullopt)
{
    ChildOutcome outcome;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return outcome;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return outcome;
    }
    if (child == 0) {
        ::close(pipeFds[0]);
        try {
            body(pipeFds[1]);
        } catch (...) {
            ::_exit(3);
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    char buffer[512];
    while (!killAfter || outcome.report.size() < *killAfter) {
        const std::size_t wanted = killAfter ? std::min(sizeof buffer, *killAfter - outcome.report.size())
                                             : sizeof buffer;
        const ssize_t got = ::read(pipeFds[0], buffer, wanted);
        if (got <= 0)
            break;
        outcome.report.append(buffer, std::size_t(got));
    }
    ::close(pipeFds[0]);
    if (killAfter)
        ::kill(child, SIGKILL);
    outcome.started = ::waitpid(child, &outcome.status, 0) == child;
    return outcome;
}

// Writes all of `bytes` to the report pipe; false when it could not.
inline bool reportToParent(int out, const void* bytes, std::size_t size)
{
    return ::write(out, bytes, size) == ssize_t(size);
}

// The end of a body that is to die: reports `bytes` (the child exits 2 when it cannot), then waits
// for the parent's SIGKILL.
[[noreturn]] inline void reportAndAwaitKill(int out, const void* bytes, std::size_t size)
{
    if (!reportToParent(out, bytes, size))
        ::_exit(2);
    for (;;)
        ::pause();
}

// A child that lives on while the parent works: forked at once (so it has only what the parent had
// then), it runs `body(out, in)`, which may wait for the parent's word (awaitParent(in)) and reports
// through `out` (reportAndAwaitKill at its end); it is SIGKILLed when the object goes.
class LiveChild {
public:
    explicit LiveChild(const std::function<void(int out, int in)>& body)
    {
        int report[2];
        int word[2];
        if (::pipe(report) != 0)
            return;
        if (::pipe(word) != 0) {
            ::close(report[0]);
            ::close(report[1]);
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(report[0]);
            ::close(word[1]);
            try {
                body(report[1], word[0]);
            } catch (...) {
                ::_exit(3);
            }
            ::_exit(0);
        }
        ::close(report[1]);
        ::close(word[0]);
        reportFd_ = report[0];
        wordFd_ = word[1];
    }
    ~LiveChild()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        for (const int fd : {reportFd_, wordFd_}) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    LiveChild(const LiveChild&) = delete;
    LiveChild& operator=(const LiveChild&) = delete;

    pid_t processID() const { return pid_; }
    // Lets a child waiting in awaitParent go on.
    void tell() const
    {
        const char go = 'g';
        if (wordFd_ >= 0 && ::write(wordFd_, &go, 1) != 1) {
        }
    }
    // The next `size` bytes the child reports (fewer where it ended first).
    std::string awaitReport(std::size_t size) const
    {
        std::string report;
        char buffer[512];
        while (reportFd_ >= 0 && report.size() < size) {
            const ssize_t got = ::read(reportFd_, buffer, std::min(sizeof buffer, size - report.size()));
            if (got <= 0)
                break;
            report.append(buffer, std::size_t(got));
        }
        return report;
    }

    // In the child: waits for the parent's tell(); false where the parent is gone.
    static bool awaitParent(int in)
    {
        char go = 0;
        return ::read(in, &go, 1) == 1;
    }

private:
    pid_t pid_ = -1;
    int reportFd_ = -1;
    int wordFd_ = -1;
};

} // namespace quorvel::test
