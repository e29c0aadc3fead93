/*
 * Remembers the monitor's output device id and turns its broader device signal into one that fires
 * only for a different id, including to or from no device.
 */
#include "capture/workflow/monitor_output_watch.h"

#include "monitoring/monitor_view_model.h"

namespace quorvel {

namespace {

std::optional<std::uint32_t> currentID(const MonitorViewModel& monitor)
{
    const auto& output = monitor.outputDevice();
    return output ? std::optional<std::uint32_t>(output->id) : std::nullopt;
}

} // namespace

MonitorOutputWatch::MonitorOutputWatch(MonitorViewModel& monitor, QObject* parent)
    : QObject(parent), monitor_(monitor), deviceID_(currentID(monitor))
{
    connect(&monitor_, &MonitorViewModel::outputDeviceChanged, this, [this] {
        const std::optional<std::uint32_t> id = currentID(monitor_);
        if (id == deviceID_)
            return;
        // Stored before the signal, so a slot calling deviceID() sees the new id.
        deviceID_ = id;
        emit deviceIDChanged();
    });
}

} // namespace quorvel
