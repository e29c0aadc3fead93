#pragma once

// A timer on the capture model's clock, the one its poll runs on, so that what it times runs on
// simulated time in tests. Fires on the main thread.

#include <chrono>
#include <functional>
#include <memory>

namespace quorvel {

class CaptureViewModel;
class MonitorTimer;

class CaptureTimer {
public:
    CaptureTimer(CaptureViewModel& capture, std::function<void()> timeout);
    ~CaptureTimer();
    CaptureTimer(const CaptureTimer&) = delete;
    CaptureTimer& operator=(const CaptureTimer&) = delete;

    // (Re)starts: fires once, `interval` from now.
    void start(std::chrono::milliseconds interval);
    void stop();
    bool isActive() const;

private:
    std::unique_ptr<MonitorTimer> timer_;
};

} // namespace quorvel
