#pragma once

// Brings a CD model's disc watcher past the point where its next pass would have run, without
// guessing a time: a discovery under way comes back, a pass that was due fires, and what that pass
// discovered is delivered. Afterwards at least one whole pass began after the call (while the
// watcher runs), and a watcher that was stopped has provably not run again.

#include "support/run_events.h"
#include "support/thread_state.h"

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include <chrono>

namespace quorvel::test {

// `interval`: the pause the test gave the model (its operations' watchInterval).
inline void settleDiscWatcher(std::chrono::milliseconds interval)
{
    const auto deliverDiscovery = [] {
        waitUntilWorkersIdle("cd-disc-watcher");
        drainPostedEvents();
    };
    deliverDiscovery();
    // Started after any pass that is due and longer than the pause, so it fires after that pass.
    bool passed = false;
    QObject receiver;
    QTimer::singleShot(interval + std::chrono::milliseconds(1), Qt::PreciseTimer, &receiver,
        [&passed] { passed = true; });
    while (!passed)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    deliverDiscovery();
}

} // namespace quorvel::test
