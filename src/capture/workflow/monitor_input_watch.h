#pragma once

// The monitor's selected input as the capture window shows it: the device's name (none without a
// selected device) and whether a channel pair is selected, with a signal only when either changes.

#include <QObject>
#include <QString>

#include <optional>

namespace quorvel {

class MonitorViewModel;

class MonitorInputWatch final : public QObject {
    Q_OBJECT
public:
    explicit MonitorInputWatch(MonitorViewModel& monitor, QObject* parent = nullptr);
    const std::optional<QString>& deviceName() const { return deviceName_; }
    bool hasPair() const { return hasPair_; }
    MonitorViewModel& monitor() const { return monitor_; }

signals:
    void changed();

private:
    void refresh();

    MonitorViewModel& monitor_;
    std::optional<QString> deviceName_;
    bool hasPair_ = false;
};

} // namespace quorvel
