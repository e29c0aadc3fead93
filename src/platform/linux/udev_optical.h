#pragma once

#include "platform/linux/cd_toc_cache.h"
#include "platform/optical_drive_system.h"

namespace quorvel {

// Optical drives as udev sees them: block devices with ID_CDROM=1. A medium is present
// when udev's drive probe reports ID_CDROM_MEDIA=1; its id is /sys/block/srN/diskseq.
// Linux keeps no copy of the full TOC, so the first sighting of each insertion reads it
// once from the drive and keeps it as that medium's registry TOC.
class UdevOpticalSystem : public OpticalDriveSystem {
public:
    OpticalSystemSnapshot snapshot() override;
    const cd_raw_system* rawSystem() const override { return nullptr; }

private:
    CDTOCCache tocs_;
};

} // namespace quorvel
