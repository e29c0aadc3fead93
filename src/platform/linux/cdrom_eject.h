#pragma once

#include "native/cd_raw.h"

#include <string>

namespace quorvel {

// Opens /dev/<deviceName> read-only and non-blocking through `system` (null: the real system
// calls), unlocks the door (CDROM_LOCKDOOR 0) and ejects (CDROMEJECT). A drive that has no
// lock or refuses to unlock is left to the eject's own answer. Throws OpticalProbeError
// naming the failed call.
void ejectThroughKernel(const cd_raw_system* system, const std::string& deviceName);

} // namespace quorvel
