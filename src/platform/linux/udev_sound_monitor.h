#pragma once

// Watches the kernel's "sound" subsystem through a udev monitor on a thread of its own
// and reports card arrival, change and removal.

#include <atomic>
#include <functional>
#include <string>
#include <thread>

struct udev;
struct udev_monitor;

namespace quorvel {

struct UdevSoundEvent {
    std::string action;  // "add", "remove", "change", …
    std::string sysname; // "card1", "controlC1", "pcmC1D0c", …
    int cardIndex = -1;  // the card number in the name, -1 when there is none
};

// The card number a sound device's sysname carries ("card2", "controlC2", "pcmC2D0c"), else -1.
int soundCardIndexFromSysname(const std::string& sysname);

// True for the events that mean a whole card came, changed or went.
bool isSoundCardEvent(const UdevSoundEvent& event);

class UdevSoundMonitor {
public:
    using Callback = std::function<void(const UdevSoundEvent&)>;

    UdevSoundMonitor() = default;
    ~UdevSoundMonitor();
    UdevSoundMonitor(const UdevSoundMonitor&) = delete;
    UdevSoundMonitor& operator=(const UdevSoundMonitor&) = delete;

    // Starts the monitor thread; false when udev cannot be watched here (no netlink
    // socket in a container, for instance). The callback runs on the monitor thread.
    bool start(Callback callback);
    void stop();
    bool isRunning() const { return thread_.joinable(); }

private:
    void run();

    Callback callback_;
    struct udev* udev_ = nullptr;
    struct udev_monitor* monitor_ = nullptr;
    int wakeFD_ = -1;
    std::thread thread_;
};

} // namespace quorvel
