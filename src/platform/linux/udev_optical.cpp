/*
 * Lists optical drives and the discs in them by asking udev afresh for each snapshot. Block
 * devices that udev marks as CD-ROM are scanned; a whole disk becomes a drive entry, and one
 * holding a medium with a readable disk sequence also becomes a media entry once the TOC cache
 * supplies its table of contents. Drive name plus disk sequence identifies an insertion
 * throughout, and the cache is the one state carried from one snapshot to the next.
 */
#include "platform/linux/udev_optical.h"

#include "platform/optical_types.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <libudev.h>
#include <memory>
#include <set>

namespace quorvel {

namespace {

struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};

// Copies the value, because libudev's string belongs to the device and goes when the device is
// released.
std::optional<std::string> attribute(udev_device* device, const char* name)
{
    const char* value = udev_device_get_sysattr_value(device, name);
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

// Trailing newlines and spaces are cut, then the whole rest must be a number: 12 followed by a
// newline gives 12, while an empty text or "12a" gives nothing.
std::optional<std::uint64_t> diskSequence(udev_device* device)
{
    auto text = attribute(device, "diskseq");
    if (!text)
        return std::nullopt;
    while (!text->empty() && (text->back() == '\n' || text->back() == ' '))
        text->pop_back();
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size())
        return std::nullopt;
    return value;
}

bool propertyIs(udev_device* device, const char* name, const char* value)
{
    const char* actual = udev_device_get_property_value(device, name);
    return actual != nullptr && std::strcmp(actual, value) == 0;
}

} // namespace

OpticalSystemSnapshot UdevOpticalSystem::snapshot()
{
    // Cleared so that an older failure's errno is not reported; if udev leaves it at zero, ENOMEM
    // stands in.
    errno = 0;
    std::unique_ptr<udev, UdevDeleter> context(udev_new());
    if (!context)
        throw OpticalProbeError(OpticalProbeError::posixMessage("List optical drives with udev", errno ? errno : ENOMEM));
    std::unique_ptr<udev_enumerate, UdevDeleter> enumerate(udev_enumerate_new(context.get()));
    if (!enumerate)
        throw OpticalProbeError(OpticalProbeError::posixMessage("List optical drives with udev", errno ? errno : ENOMEM));
    udev_enumerate_add_match_subsystem(enumerate.get(), "block");
    udev_enumerate_add_match_property(enumerate.get(), "ID_CDROM", "1");
    if (const int result = udev_enumerate_scan_devices(enumerate.get()); result < 0)
        throw OpticalProbeError(OpticalProbeError::posixMessage("List optical drives with udev", -result));

    OpticalSystemSnapshot snapshot;
    // Insertions found in this scan with a TOC. The set must be complete before the cache is
    // pruned with it, or discs still in their drives would be forgotten.
    std::set<std::pair<std::string, std::uint64_t>> present;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get()))
    {
        std::unique_ptr<udev_device, UdevDeleter> device(
            udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        // A device can vanish between the scan and this lookup; it is skipped rather than failing
        // the snapshot.
        if (!device)
            continue;
        const char* type = udev_device_get_devtype(device.get());
        const char* name = udev_device_get_sysname(device.get());
        if (type == nullptr || std::strcmp(type, "disk") != 0 || name == nullptr)
            continue; // partitions are not whole media
        OpticalDriveInfo drive{name, attribute(device.get(), "device/vendor"), attribute(device.get(), "device/model")};
        // Added before the medium is looked at, so an empty drive is still listed.
        snapshot.drives.push_back(drive);

        if (!propertyIs(device.get(), "ID_CDROM_MEDIA", "1"))
            continue;
        const auto sequence = diskSequence(device.get());
        if (!sequence)
            continue; // without a disk sequence an insertion cannot be told from the next
        auto toc = tocs_.lookup(devicePath(drive.deviceName), {drive.deviceName, *sequence});
        if (!toc)
            continue;
        present.insert({drive.deviceName, *sequence});
        snapshot.media.push_back({*sequence, drive.deviceName, drive.vendor, drive.model, std::move(*toc)});
    }

    // Forget media that are gone; a new insertion gets a new sequence.
    tocs_.keepOnly(present);
    return snapshot;
}

OpticalDriveSystem& systemOpticalDrives()
{
    static UdevOpticalSystem system;
    return system;
}

} // namespace quorvel
