#pragma once

#include "platform/cd_reference_tracks.h"
#include "platform/disc_eject.h"
#include "platform/virtual/virtual_cd_drive.h"

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace quorvel {

// The one drive of a run without a CD drive ("--virtual-cd"): a fixed drive model with a fixed
// read offset, holding disc images one after another. Ejecting empties the drive; the next image
// goes in once discovery has seen the tray empty, as a user would swap discs. The drive's own
// reading of a disc is the image's PCM read through the same drive (so with its offset): the
// same bytes by another path, which proves the byte order the drive delivers.
class VirtualDiscChanger final : public OpticalDriveSystem, public CDReferenceTrackSource, public DiscEjectSystem {
public:
    static constexpr const char* kDeviceName = "sr0";
    static constexpr const char* kVendor = "QUORVEL";
    static constexpr const char* kModel = "Virtual CD";
    // Frames the drive reads late; its read-offset correction is the same number.
    static constexpr int kReadOffset = 6;

    // The first image goes in at once; none: an empty drive.
    explicit VirtualDiscChanger(std::vector<VirtualDiscImage> discs);
    ~VirtualDiscChanger() override;

    OpticalSystemSnapshot snapshot() override;
    const cd_raw_system* rawSystem() const override { return system_.rawSystem(); }
    std::unique_ptr<CDReferenceTracks> referenceTracks(const OpticalMedia& media) override;
    void unmountAll(const std::string& deviceName) override { system_.unmount(deviceName); }
    void eject(const std::string& deviceName) override { ejectThroughKernel(system_.rawSystem(), deviceName); }

    VirtualCDDrive& drive() { return *drive_; }
    VirtualOpticalSystem& system() { return system_; }
    // Images still waiting to go in.
    std::size_t waitingDiscs() const;

private:
    void insertNext();

    VirtualOpticalSystem system_;
    VirtualCDDrive* drive_ = nullptr;
    mutable std::mutex lock_;
    std::deque<VirtualDiscImage> waiting_;
    VirtualDiscImage current_;
    bool sawEmpty_ = false;
};

} // namespace quorvel
