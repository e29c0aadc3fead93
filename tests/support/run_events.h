#pragma once

#include <QCoreApplication>
#include <QObject>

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

// Runs the main thread's events until everything posted to it before this call has been delivered
// (posted events arrive in order): what a worker that has been joined posted is then either
// delivered or dropped with its receiver, so a check that it did not arrive is final.
inline void drainPostedEvents()
{
    bool reached = false;
    QObject marker;
    QMetaObject::invokeMethod(&marker, [&reached] { reached = true; }, Qt::QueuedConnection);
    while (!reached)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace quorvel::test
