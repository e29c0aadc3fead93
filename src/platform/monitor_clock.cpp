/*
 * Supplies timers from two sources: one uses the steady clock and Qt's event loop, the other moves
 * time only inside advance(). In the manual source, a timer handle shares an Entry with the
 * source's list; starting or stopping the handle edits that entry, and advance() repeatedly picks
 * the earliest due one, moves the clock to it and runs its callback. Destroying a handle only
 * marks its entry dead, and the next makeTimer() sweeps it out.
 */
#include "platform/monitor_clock.h"

#include <QTimer>

#include <algorithm>
#include <utility>

namespace quorvel {

namespace {

class QtMonitorTimer final : public MonitorTimer {
public:
    explicit QtMonitorTimer(std::function<void()> timeout)
    {
        // Qt's default coarse timers may miss the interval by about 5 %; precise ones aim for
        // milliseconds.
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [timeout = std::move(timeout)] { timeout(); });
    }
    void start(std::chrono::milliseconds interval, bool repeating) override
    {
        timer_.setSingleShot(!repeating);
        timer_.start(interval);
    }
    void stop() override { timer_.stop(); }
    bool isActive() const override { return timer_.isActive(); }

private:
    QTimer timer_;
};

class SystemMonitorTimeSource final : public MonitorTimeSource {
public:
    MonitorTimePoint now() const override { return MonitorClock::now(); }
    std::unique_ptr<MonitorTimer> makeTimer(std::function<void()> timeout) override
    {
        return std::make_unique<QtMonitorTimer>(std::move(timeout));
    }
};

} // namespace

std::shared_ptr<MonitorTimeSource> systemMonitorTimeSource()
{
    return std::make_shared<SystemMonitorTimeSource>();
}

struct ManualMonitorTimeSource::Entry {
    std::function<void()> timeout;
    bool alive = true;
    bool active = false;
    bool repeating = false;
    std::chrono::nanoseconds interval {0};
    MonitorTimePoint due;
    std::uint64_t sequence = 0;
};

// start() reads the clock through source_, so the source must still exist then; stopping and
// destruction touch only the shared entry.
class ManualMonitorTimeSource::Timer final : public MonitorTimer {
public:
    Timer(ManualMonitorTimeSource& source, std::shared_ptr<Entry> entry) : source_(source), entry_(std::move(entry)) {}
    ~Timer() override
    {
        entry_->alive = false;
        entry_->active = false;
    }
    void start(std::chrono::milliseconds interval, bool repeating) override
    {
        // A repeating timer must move time on, or advance() would never finish.
        entry_->interval = std::max<std::chrono::nanoseconds>(interval, std::chrono::nanoseconds(1));
        entry_->repeating = repeating;
        entry_->due = source_.now_ + entry_->interval;
        entry_->sequence = source_.nextSequence_++;
        entry_->active = true;
    }
    void stop() override { entry_->active = false; }
    bool isActive() const override { return entry_->active; }

private:
    ManualMonitorTimeSource& source_;
    std::shared_ptr<Entry> entry_;
};

ManualMonitorTimeSource::ManualMonitorTimeSource() : now_(MonitorTimePoint(std::chrono::hours(1))) {}

ManualMonitorTimeSource::~ManualMonitorTimeSource() = default;

void ManualMonitorTimeSource::setStepHook(std::function<void(std::chrono::nanoseconds)> hook)
{
    stepHook_ = std::move(hook);
}

std::size_t ManualMonitorTimeSource::activeTimers() const
{
    return std::size_t(std::count_if(
        entries_.begin(), entries_.end(), [](const auto& e) { return e->alive && e->active; }));
}

std::unique_ptr<MonitorTimer> ManualMonitorTimeSource::makeTimer(std::function<void()> timeout)
{
    std::erase_if(entries_, [](const auto& e) { return !e->alive; });
    auto entry = std::make_shared<Entry>();
    entry->timeout = std::move(timeout);
    entries_.push_back(entry);
    return std::make_unique<Timer>(*this, std::move(entry));
}

void ManualMonitorTimeSource::advance(std::chrono::nanoseconds duration)
{
    const MonitorTimePoint target = now_ + std::max(duration, std::chrono::nanoseconds(0));
    // Rescans after every callback, because a callback may start, stop, create or destroy timers.
    for (;;) {
        std::shared_ptr<Entry> next;
        for (const auto& e : entries_) {
            if (!e->alive || !e->active || e->due > target)
                continue;
            if (!next || e->due < next->due || (e->due == next->due && e->sequence < next->sequence))
                next = e;
        }
        if (!next)
            break;
        // Timers due at the same instant share one step, so the hook runs once for them.
        if (next->due > now_) {
            if (stepHook_)
                stepHook_(next->due - now_);
            now_ = next->due;
        }
        // Rearmed before the callback, so a stop() or start() made inside it has the last word.
        // Counting from the old due time avoids drift: a 10 ms timer under advance(25 ms) fires at
        // 10 and 20, then waits for 30.
        if (next->repeating) {
            next->due += next->interval;
            next->sequence = nextSequence_++;
        } else {
            next->active = false;
        }
        const auto timeout = next->timeout; // the callback may destroy its own timer
        timeout();
    }
    // A callback may itself call advance() and pass this target; the check keeps the outer call
    // from setting the clock back.
    if (target > now_) {
        if (stepHook_)
            stepHook_(target - now_);
        now_ = target;
    }
}

} // namespace quorvel
