#pragma once

#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <thread>

namespace quorvel::test {

// Runs the main thread's events until `done` holds or `limit` has passed; returns `done()`.
inline bool runEventsUntil(const std::function<bool()>& done,
    std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

} // namespace quorvel::test
