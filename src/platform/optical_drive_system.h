#pragma once

#include "native/cd_raw.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// What the operating system says about one optical drive, before any naming rule.
struct OpticalDriveInfo {
    std::string deviceName;            // "sr0"
    std::optional<std::string> vendor; // INQUIRY vendor, untrimmed; absent when unreadable
    std::optional<std::string> model;  // INQUIRY product, untrimmed
};

// One inserted medium: its insertion identity, its drive and its full TOC as first read.
struct OpticalMediumInfo {
    std::uint64_t id = 0;   // the kernel's disk sequence number: new for every insertion
    std::string deviceName; // "sr0"
    std::optional<std::string> vendor;
    std::optional<std::string> model;
    std::optional<std::vector<std::uint8_t>> registryTOC;
};

struct OpticalSystemSnapshot {
    std::vector<OpticalDriveInfo> drives;
    std::vector<OpticalMediumInfo> media;
};

// The drives of one system: what is attached right now, and the system calls through
// which the raw device functions reach them. The Linux implementation uses udev and the
// real block devices; the virtual one serves disc images to tests. Both are driven by the
// same CD code, so tests cover the SG_IO reply handling too.
class OpticalDriveSystem {
public:
    virtual ~OpticalDriveSystem() = default;

    // Throws OpticalProbeError when the system refuses to enumerate its devices.
    virtual OpticalSystemSnapshot snapshot() = 0;

    // Null means the real system calls.
    virtual const cd_raw_system* rawSystem() const = 0;

    // Where the raw functions open a medium's device.
    static std::string devicePath(const std::string& deviceName) { return "/dev/" + deviceName; }
};

// The machine's own drives (udev, SG_IO). One instance for the process.
OpticalDriveSystem& systemOpticalDrives();

} // namespace quorvel
