#pragma once

// For tests that put a FIFO where a file belongs: runs the work on a thread of its own and reports
// whether it returned without anyone writing to the FIFO. A reader stuck in the FIFO's open or read
// is released (a writer opens and closes it) so that a failing test still ends.

#include <QByteArray>
#include <QString>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <unistd.h>

namespace quorvel::test {

inline bool returnsWithoutBlocking(const QString& fifo, const std::function<void()>& work)
{
    auto done = std::async(std::launch::async, work);
    if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
        done.get();
        return true;
    }
    const QByteArray path = fifo.toUtf8();
    while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        const int writer = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            ::close(writer);
    }
    done.get();
    return false;
}

} // namespace quorvel::test
