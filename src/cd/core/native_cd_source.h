#pragma once

#include "platform/cancellation.h"
#include "platform/optical_drive_system.h"
#include "platform/optical_types.h"

#include <cstdint>
#include <vector>

namespace quorvel {

// A sector the drive could not read after its retries: a scratch or a defect, not a changed disc.
class CDUnreadableSectorError : public OpticalProbeError {
public:
    using OpticalProbeError::OpticalProbeError;
};

// The role of a sector source, as readers see it.
class CDSectorSource {
public:
    virtual ~CDSectorSource() = default;
    virtual const OpticalMedia& media() const = 0;
    virtual const OpticalDisc& disc() const = 0;
    virtual std::int64_t retryCount() const = 0;
    virtual std::vector<std::uint8_t> readSectors(std::int64_t start, int count) = 0;
    virtual void ensureSameDisc() = 0;
};

// The open raw device of one disc, proven at construction to be the medium discovery
// reported. The only way the CD side reads audio. Share it by reference (one worker at
// a time); it closes its descriptor when destroyed.
class NativeCDSource final : public CDSectorSource {
public:
    static constexpr int kMaxSectorsPerRead = 16;
    static constexpr int kRetriesPerRead = 2;

    // Throws OpticalProbeError; a failed construction leaves nothing open. Reads and the
    // same-disc proof throw CancellationError once `cancellation` is cancelled.
    explicit NativeCDSource(OpticalMedia media, OpticalDriveSystem& system = systemOpticalDrives(),
                            CancellationToken cancellation = {});
    ~NativeCDSource() override;
    NativeCDSource(const NativeCDSource&) = delete;
    NativeCDSource& operator=(const NativeCDSource&) = delete;

    const OpticalMedia& media() const override { return media_; }
    const OpticalDisc& disc() const override { return disc_; }
    int descriptor() const { return descriptor_; }
    std::int64_t retryCount() const override { return retryCount_; }
    OpticalDriveSystem& system() const { return system_; }

    // count × 2352 bytes of raw CD-DA from inside one supported audio track; a media error
    // or a drive becoming ready is retried twice at once, every retry counted. A unit
    // attention or a missing medium ends the read with the disc-changed sentence.
    std::vector<std::uint8_t> readSectors(std::int64_t start, int count) override;

    // Throws "The disc changed or disconnected; incomplete output was discarded." unless
    // discovery still lists the medium and the drive's TOC still has the same tracks.
    void ensureSameDisc() override;

    // The token asked between system calls.
    void setCancellation(CancellationToken cancellation) { cancellation_ = std::move(cancellation); }

    // Reads and parses the full TOC through an open descriptor.
    static OpticalDisc readTOC(OpticalDriveSystem& system, int descriptor);

private:
    OpticalDriveSystem& system_;
    OpticalMedia media_;
    OpticalDisc disc_;
    int descriptor_ = -1;
    std::int64_t retryCount_ = 0;
    CancellationToken cancellation_;
};

} // namespace quorvel
