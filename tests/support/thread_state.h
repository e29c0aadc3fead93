#pragma once

// Lets a test know that another thread of this process has blocked in a particular wait (a read of
// one descriptor, a join, a condition wait, a sleep) instead of guessing with a sleep. The thread
// records its id with currentThreadId() before it makes the blocking call.
//
// The kernel's scheduler state alone cannot tell those apart: a thread that waits for a lock, or a
// page, on its way to the wait sleeps just the same. So the check reads the system call the thread
// is blocked in, with its arguments (/proc/self/task/<id>/syscall). Locks and condition variables
// both block in futex(2), but glibc waits for a lock with FUTEX_WAIT and for a condition variable
// (and a join) with FUTEX_WAIT_BITSET; a join waits on the joined thread's id.

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quorvel::test {

inline pid_t currentThreadId()
{
    return pid_t(::syscall(SYS_gettid));
}

// The thread's scheduler state ('R' running, 'S' sleeping, …), or 0 once it is gone.
inline char threadState(pid_t thread)
{
    std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string line;
    if (!std::getline(file, line))
        return 0;
    // "tid (name) S …": the name may hold spaces and parentheses, the state follows the last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size())
        return 0;
    return line[close + 2];
}

// The system call a blocked thread is in, with its first arguments.
struct BlockedCall {
    long number = -1;
    std::array<std::uint64_t, 3> arguments {};

    bool isFutexWait(int operation) const
    {
        return number == SYS_futex
            && (int(arguments[1]) & ~(FUTEX_PRIVATE_FLAG | FUTEX_CLOCK_REALTIME)) == operation;
    }
};

// What `thread` is blocked in; nothing while it runs (or is blocked outside a system call), or once
// it is gone.
inline std::optional<BlockedCall> blockedCall(pid_t thread)
{
    std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/syscall");
    std::string line;
    if (!std::getline(file, line) || line.empty() || line == "running")
        return std::nullopt;
    std::istringstream fields(line);
    BlockedCall call;
    if (!(fields >> call.number) || call.number < 0)
        return std::nullopt;
    for (std::uint64_t& argument : call.arguments) {
        std::string text;
        if (!(fields >> text))
            return std::nullopt;
        argument = std::stoull(text, nullptr, 16);
    }
    return call;
}

// The waits a test looks for.
inline std::function<bool(const BlockedCall&)> readingFrom(int descriptor)
{
    return [descriptor](const BlockedCall& call) {
        return call.number == SYS_read && call.arguments[0] == std::uint64_t(descriptor);
    };
}
inline std::function<bool(const BlockedCall&)> inConditionWait()
{
    return [](const BlockedCall& call) { return call.isFutexWait(FUTEX_WAIT_BITSET); };
}
// pthread_join waits on the joined thread's id, which the kernel clears when it exits.
inline std::function<bool(const BlockedCall&)> joining(pid_t joined)
{
    return [joined](const BlockedCall& call) {
        return call.isFutexWait(FUTEX_WAIT_BITSET) && call.arguments[2] == std::uint64_t(std::uint32_t(joined));
    };
}
inline std::function<bool(const BlockedCall&)> sleeping()
{
    return [](const BlockedCall& call) { return call.number == SYS_clock_nanosleep || call.number == SYS_nanosleep; };
}

// Waits until `thread` is blocked in the wait `expected` describes or `alsoDone` holds; returns
// whether it is blocked there. No deadline: a thread that should block and never does leaves the
// test to its own time-out.
inline bool waitUntilBlocked(pid_t thread, const std::function<bool(const BlockedCall&)>& expected,
    const std::function<bool()>& alsoDone = {})
{
    for (;;) {
        if (const std::optional<BlockedCall> call = blockedCall(thread); call && expected(*call))
            return true;
        if (threadState(thread) == 0 || (alsoDone && alsoDone()))
            return false;
        std::this_thread::yield();
    }
}

// This process's threads named `name` (the kernel keeps 15 characters: a serial queue's worker is
// named after the part of its label behind the last dot).
inline std::vector<pid_t> threadsNamed(const std::string& name)
{
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name.substr(0, 15))
            found.push_back(pid_t(std::stoi(entry.path().filename().string())));
    }
    return found;
}

// Waits until every serial queue worker named `name` waits for work, so what it posted before is
// in the event queue. An idle worker waits on its queue's condition variable; one still in an item
// may block on a lock (the event queue's, the allocator's) but not in a condition wait, as long as
// the item itself waits for nothing (what the callers know of the work they started).
inline void waitUntilWorkersIdle(const std::string& name)
{
    for (const pid_t thread : threadsNamed(name))
        waitUntilBlocked(thread, inConditionWait());
}

} // namespace quorvel::test
