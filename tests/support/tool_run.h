#pragma once

// Runs a program to its end, as a user would from a shell, and keeps what it said.
//
// Started with posix_spawn rather than QProcess: QProcess starts its child with vfork semantics,
// and the child's calls into ThreadSanitizer's runtime share the parent thread's state, after which
// the sanitizer no longer sees that thread's locks and reports races that are none.

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvel::test {

struct ToolRun {
    int exitCode = -1; // -1: it could not start, crashed or did not end within two minutes
    QString output;
    QString errors;
};

// `workingDirectory` empty: this process's.
inline ToolRun runTool(const QString& program, const QStringList& arguments,
                       const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                       const QString& workingDirectory = {})
{
    ToolRun run;
    std::vector<std::string> texts {program.toStdString()};
    for (const QString& argument : arguments)
        texts.push_back(argument.toStdString());
    const std::size_t argumentCount = texts.size();
    for (const QString& variable : environment.toStringList())
        texts.push_back(variable.toStdString());
    std::vector<char*> argv;
    std::vector<char*> envp;
    for (std::size_t i = 0; i < texts.size(); ++i)
        (i < argumentCount ? argv : envp).push_back(texts[i].data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return run;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    const std::string directory = workingDirectory.toStdString();
    if (!directory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    pid_t child = -1;
    const int started = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);

    QByteArray said[2];
    if (started == 0) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        pollfd ends[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        int open = 2;
        while (open > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                ::kill(child, SIGKILL);
                break;
            }
            if (::poll(ends, 2, int(left.count())) < 0)
                continue; // interrupted
            for (int i = 0; i < 2; ++i) {
                if (ends[i].fd < 0 || ends[i].revents == 0)
                    continue;
                char buffer[4096];
                const ssize_t got = ::read(ends[i].fd, buffer, sizeof buffer);
                if (got > 0) {
                    said[i].append(buffer, got);
                } else if (got == 0 || errno != EINTR) {
                    ends[i].fd = -1;
                    --open;
                }
            }
        }
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        if (open == 0 && WIFEXITED(status))
            run.exitCode = WEXITSTATUS(status);
    }
    ::close(out[0]);
    ::close(err[0]);
    run.output = QString::fromUtf8(said[0]);
    run.errors = QString::fromUtf8(said[1]);
    return run;
}

} // namespace quorvel::test
