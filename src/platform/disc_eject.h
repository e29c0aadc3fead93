#pragma once

#include "native/cd_raw.h"

#include <string>

namespace quorvel {

// Taking a disc out of a drive: first every mounted file system of it (an enhanced CD's
// data session may have been mounted automatically), then the disc itself. Both calls
// block and belong on a worker thread. The Linux implementation asks udisks2 over D-Bus to
// unmount and ejects with the kernel's CD ioctls; the virtual one scripts both.
class DiscEjectSystem {
public:
    virtual ~DiscEjectSystem() = default;

    // Unmounts every mounted file system on the medium of drive `deviceName` ("sr0"): the
    // whole device and its partitions. Nothing mounted is success. Throws OpticalProbeError
    // with the refusal's own text.
    virtual void unmountAll(const std::string& deviceName) = 0;

    // Unlocks the door and ejects the medium. The kernel refuses while anyone else holds
    // the device open (a mount or an open CD source). Throws OpticalProbeError.
    virtual void eject(const std::string& deviceName) = 0;
};

// Opens /dev/<deviceName> read-only and non-blocking through `system` (null: the real system
// calls), unlocks the door (CDROM_LOCKDOOR 0) and ejects (CDROMEJECT). A drive that has no
// lock or refuses to unlock is left to the eject's own answer. Throws OpticalProbeError
// naming the failed call. The virtual drives answer the same requests, so both share it.
void ejectThroughKernel(const cd_raw_system* system, const std::string& deviceName);

// The machine's own drives. One instance for the process.
DiscEjectSystem& systemDiscEject();

} // namespace quorvel
