#pragma once

// Lets a test know that another thread of this process has blocked (in a read, a join, a
// condition wait) instead of guessing with a sleep. The thread records its id with
// currentThreadId() before it makes the blocking call.

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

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

// Waits until `thread` sleeps in the kernel or `alsoDone` holds; returns whether it sleeps.
// No deadline: a thread that should block and never does leaves the test to its own time-out.
inline bool waitUntilAsleep(pid_t thread, const std::function<bool()>& alsoDone = {})
{
    for (;;) {
        const char state = threadState(thread);
        if (state == 'S' || state == 'D')
            return true;
        if (state == 0 || (alsoDone && alsoDone()))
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

// Waits until every thread named `name` sleeps. A serial queue's worker sleeps only when it has
// nothing left to run (or its item blocks), so what it posted before is then in the event queue.
inline void waitUntilWorkersIdle(const std::string& name)
{
    for (const pid_t thread : threadsNamed(name)) {
        for (char state = threadState(thread); state != 0 && state != 'S'; state = threadState(thread))
            std::this_thread::yield();
    }
}

} // namespace quorvel::test
