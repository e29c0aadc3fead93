#include "platform/disc_eject.h"

#include "platform/optical_drive_system.h"
#include "platform/optical_types.h"

#include <cerrno>
#include <linux/cdrom.h>

namespace quorvel {

void ejectThroughKernel(const cd_raw_system* system, const std::string& deviceName)
{
    const cd_raw_system* calls = system ? system : cd_raw_default_system();
    const std::string path = OpticalDriveSystem::devicePath(deviceName);
    std::int32_t error = 0;
    const int descriptor = cd_raw_open_on(system, path.c_str(), &error);
    if (descriptor < 0)
        throw OpticalProbeError(OpticalProbeError::posixMessage("Open CD drive for eject", error));

    // The door may have been left locked by another program; the kernel only unlocks it for
    // the sole opener, and then the eject below reports the busy drive itself.
    calls->ioctl(calls->context, descriptor, CDROM_LOCKDOOR, nullptr);
    errno = 0;
    const int result = calls->ioctl(calls->context, descriptor, CDROMEJECT, nullptr);
    const int code = errno;
    cd_raw_close_on(system, descriptor);
    if (result != 0)
        throw OpticalProbeError(OpticalProbeError::posixMessage("Eject CD", code != 0 ? code : EIO));
}

} // namespace quorvel
