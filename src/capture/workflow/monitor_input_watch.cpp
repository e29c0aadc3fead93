/*
 * Caches the monitor's selected device name and pair flag, and compares the cache around each
 * monitor signal so that listeners hear only real differences.
 */
#include "capture/workflow/monitor_input_watch.h"

#include "monitoring/monitor_view_model.h"

namespace quorvel {

MonitorInputWatch::MonitorInputWatch(MonitorViewModel& monitor, QObject* parent) : QObject(parent), monitor_(monitor)
{
    refresh();
    const auto follow = [this] {
        // Copies, because refresh overwrites both members before the comparison.
        const std::optional<QString> name = deviceName_;
        const bool pair = hasPair_;
        refresh();
        if (name != deviceName_ || pair != hasPair_)
            emit changed();
    };
    connect(&monitor_, &MonitorViewModel::inputDevicesChanged, this, follow);
    connect(&monitor_, &MonitorViewModel::selectedDeviceUIDChanged, this, follow);
    connect(&monitor_, &MonitorViewModel::selectedPairIDChanged, this, follow);
}

void MonitorInputWatch::refresh()
{
    const auto device = monitor_.selectedDevice();
    deviceName_ = device ? std::optional(QString::fromStdString(device->name)) : std::nullopt;
    // Without a device the flag is false, whatever pair the monitor still holds.
    hasPair_ = device && monitor_.selectedPair().has_value();
}

} // namespace quorvel
