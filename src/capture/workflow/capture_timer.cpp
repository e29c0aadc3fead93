/*
 * Passes start, stop and the active check on to a timer that the model's time source builds around
 * the timeout callback.
 */
#include "capture/workflow/capture_timer.h"

#include "capture/workflow/capture_view_model.h"
#include "platform/monitor_clock.h"

namespace quorvel {

CaptureTimer::CaptureTimer(CaptureViewModel& capture, std::function<void()> timeout)
    : timer_(capture.timeSource().makeTimer(std::move(timeout)))
{
}

// Defined here because deleting the unique_ptr's target needs the complete MonitorTimer type.
CaptureTimer::~CaptureTimer() = default;

void CaptureTimer::start(std::chrono::milliseconds interval)
{
    timer_->start(interval, false);
}

void CaptureTimer::stop()
{
    timer_->stop();
}

bool CaptureTimer::isActive() const
{
    return timer_->isActive();
}

} // namespace quorvel
