#pragma once

// The monitor's current output device as the capture window follows it: the device's id, and a
// signal only when that id changes (a renamed or re-measured device is the same output).

#include <QObject>

#include <cstdint>
#include <optional>

namespace quorvel {

class MonitorViewModel;

class MonitorOutputWatch final : public QObject {
    Q_OBJECT
public:
    explicit MonitorOutputWatch(MonitorViewModel& monitor, QObject* parent = nullptr);
    const std::optional<std::uint32_t>& deviceID() const { return deviceID_; }

signals:
    void deviceIDChanged();

private:
    MonitorViewModel& monitor_;
    std::optional<std::uint32_t> deviceID_;
};

} // namespace quorvel
