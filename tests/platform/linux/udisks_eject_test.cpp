/*
 * Checks how the UDisks2 eject code turns text into decisions: mountinfo lines into device
 * numbers, kernel names into object paths, service errors into a message, and device names into a
 * refusal.
 */
#include "platform/linux/udisks_eject.h"

#include "platform/optical_types.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(UdisksEject, MountedDeviceNumbersFromMountinfo)
{
    const QByteArray mountinfo =
        "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
        "98 22 11:0 / /media/me/ENHANCED rw,nosuid,nodev shared:50 - iso9660 /dev/sr0 ro,uid=1000\n"
        "99 22 11:1 / /media/me/DATA\\040DISC rw shared:51 - udf /dev/sr1 ro\n"
        "\n"
        "garbage\n";
    // The third field of each line is the device number, so "98 22 11:0 ..." yields "11:0". The
    // empty line and "garbage" are skipped without spoiling the rest.
    EXPECT_EQ(udisksEject::mountedDeviceNumbers(mountinfo), (std::set<std::string>{"8:2", "11:0", "11:1"}));
}

TEST(UdisksEject, BlockObjectPathEscapesLikeUdisks)
{
    EXPECT_EQ(udisksEject::blockObjectPath("sr0"), "/org/freedesktop/UDisks2/block_devices/sr0");
    // A character other than a letter or digit becomes "_" and its two hex digits: "-" is 0x2d,
    // giving "dm_2d0". The underscore is escaped too, as "_5f", so different names can't share a
    // path.
    EXPECT_EQ(udisksEject::blockObjectPath("dm-0"), "/org/freedesktop/UDisks2/block_devices/dm_2d0");
    EXPECT_EQ(udisksEject::blockObjectPath("a.b_c"), "/org/freedesktop/UDisks2/block_devices/a_2eb_5fc");
}

TEST(UdisksEject, RefusalTextIsTheServicesOwn)
{
    EXPECT_EQ(udisksEject::refusalMessage("org.freedesktop.UDisks2.Error.DeviceBusy",
                                          "Error unmounting /dev/sr0: target is busy"),
              "Error unmounting /dev/sr0: target is busy");
    // A message of blanks counts as none, and the error's name stands in for it.
    EXPECT_EQ(udisksEject::refusalMessage("org.freedesktop.UDisks2.Error.Failed", "  "),
              "Disk service error org.freedesktop.UDisks2.Error.Failed");
}

TEST(UdisksEject, OnlyOpticalDeviceNamesAreTouched)
{
    UdisksDiscEject ejects;
    // "sr0/../../x" starts like an optical drive, so looking at the prefix alone would not refuse
    // it.
    for (const char* name : {"../sda", "sda", "sr0/../../x", ""}) {
        EXPECT_THROW(ejects.unmountAll(name), OpticalProbeError) << name;
        EXPECT_THROW(ejects.eject(name), OpticalProbeError) << name;
    }
}

} // namespace
} // namespace quorvel
