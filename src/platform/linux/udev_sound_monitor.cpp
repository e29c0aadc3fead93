/*
 * Turns udev events for sound devices into callbacks on a background thread. start opens the udev
 * monitor and an eventfd, then launches run, which sleeps in poll on both; stop writes to the
 * eventfd, joins the thread and releases the handles, after which start may be called again. Both
 * change the same fields without a lock, so calls to them must not overlap.
 */
#include "platform/linux/udev_sound_monitor.h"

#include "platform/fs_io.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>

namespace quorvel {

int soundCardIndexFromSysname(const std::string& sysname)
{
    // Offset of the first digit: 4 for "card1", 8 for "controlC1", and one past the capital C for
    // "pcmC1D0c", where reading stops at the D and gives 1.
    std::size_t start;
    if (sysname.rfind("card", 0) == 0)
        start = 4;
    else if (sysname.rfind("controlC", 0) == 0)
        start = 8;
    else if (sysname.rfind("pcmC", 0) == 0 || sysname.rfind("hwC", 0) == 0 || sysname.rfind("midiC", 0) == 0)
        start = sysname.find('C') + 1;
    else
        return -1;
    std::size_t end = start;
    while (end < sysname.size() && std::isdigit(static_cast<unsigned char>(sysname[end])))
        ++end;
    // Six digits at most fit an int, so stoi cannot throw.
    if (end == start || end - start > 6)
        return -1;
    return std::stoi(sysname.substr(start, end - start));
}

// PCM, hwdep and MIDI nodes carry a card number too, but they are parts of a card and give false.
bool isSoundCardEvent(const UdevSoundEvent& event)
{
    if (event.cardIndex < 0)
        return false;
    return event.sysname.rfind("card", 0) == 0 || event.sysname.rfind("controlC", 0) == 0;
}

UdevSoundMonitor::~UdevSoundMonitor()
{
    stop();
}

bool UdevSoundMonitor::start(Callback callback)
{
    if (isRunning())
        return true;
    callback_ = std::move(callback);
    udev_ = udev_new();
    if (!udev_)
        return false;
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (!monitor_ || udev_monitor_filter_add_match_subsystem_devtype(monitor_, "sound", nullptr) < 0
        || udev_monitor_enable_receiving(monitor_) < 0) {
        stop();
        return false;
    }
    wakeFD_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFD_ < 0) {
        stop();
        return false;
    }
    thread_ = std::thread([this] { run(); });
    return true;
}

// The thread is joined before the descriptors and the monitor are released, since run uses them
// until it returns. The callback must not call this: it runs on that very thread, which cannot
// join itself.
void UdevSoundMonitor::stop()
{
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = write(wakeFD_, &one, sizeof one);
        thread_.join();
    }
    if (wakeFD_ >= 0) {
        close(wakeFD_);
        wakeFD_ = -1;
    }
    if (monitor_) {
        udev_monitor_unref(monitor_);
        monitor_ = nullptr;
    }
    if (udev_) {
        udev_unref(udev_);
        udev_ = nullptr;
    }
}

void UdevSoundMonitor::run()
{
    pollfd fds[2] = {{udev_monitor_get_fd(monitor_), POLLIN, 0}, {wakeFD_, POLLIN, 0}};
    for (;;) {
        if (retryOnInterrupt([&] { return poll(fds, 2, -1); }) < 0)
            return;
        // Tested before the monitor's descriptor, so a stop request wins over device events still
        // waiting.
        if (fds[1].revents != 0)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        udev_device* device = udev_monitor_receive_device(monitor_);
        if (!device)
            continue;
        UdevSoundEvent event;
        if (const char* action = udev_device_get_action(device))
            event.action = action;
        if (const char* sysname = udev_device_get_sysname(device))
            event.sysname = sysname;
        event.cardIndex = soundCardIndexFromSysname(event.sysname);
        udev_device_unref(device);
        if (callback_)
            callback_(event);
    }
}

} // namespace quorvel
