#pragma once

// The clock and timers of the main-thread models. The monitor and the capture side poll on
// it, and tests swap in a manual source so that time passes only when they say so.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace quorvel {

using MonitorClock = std::chrono::steady_clock;
using MonitorTimePoint = MonitorClock::time_point;

// A peak-hold deadline that has always passed.
inline constexpr MonitorTimePoint kDistantPast = MonitorTimePoint::min();

// A timer of the model's time source. Fires on the main thread.
class MonitorTimer {
public:
    virtual ~MonitorTimer() = default;
    // (Re)starts: fires once after `interval`, or every `interval` when repeating.
    virtual void start(std::chrono::milliseconds interval, bool repeating) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

// Where the model takes its time and timers from; tests inject a manual one.
class MonitorTimeSource {
public:
    virtual ~MonitorTimeSource() = default;
    virtual MonitorTimePoint now() const = 0;
    virtual std::unique_ptr<MonitorTimer> makeTimer(std::function<void()> timeout) = 0;
};

// The steady clock and Qt timers on the main thread's event loop.
std::shared_ptr<MonitorTimeSource> systemMonitorTimeSource();

// Simulated time: nothing happens until advance(), which fires every due timer in time
// order (ties in the order they were started) on the caller's thread.
class ManualMonitorTimeSource final : public MonitorTimeSource {
public:
    ManualMonitorTimeSource();
    ~ManualMonitorTimeSource() override;

    void advance(std::chrono::nanoseconds duration);
    // Called with each stretch of time that passes, before the timers due at its end fire
    // (to let simulated audio run along).
    void setStepHook(std::function<void(std::chrono::nanoseconds)> hook);
    std::size_t activeTimers() const;

    MonitorTimePoint now() const override { return now_; }
    std::unique_ptr<MonitorTimer> makeTimer(std::function<void()> timeout) override;

    struct Entry;

private:
    class Timer;
    MonitorTimePoint now_;
    std::uint64_t nextSequence_ = 0;
    std::vector<std::shared_ptr<Entry>> entries_;
    std::function<void(std::chrono::nanoseconds)> stepHook_;
};

} // namespace quorvel
