#pragma once

#include "platform/cd_reference_tracks.h"

namespace quorvel {

// Reference tracks read with libcdio-paranoia from the drive's own device node, opened
// read-only: an independent read path whose verified reads deliver the drive's bytes as they
// come (its byte-order guess is pinned to the host's order, so it never swaps). It cannot
// prove a byte order. Tracks are tied to the disc insertion by the kernel's disk sequence.
class CdioReferenceTrackSource final : public CDReferenceTrackSource {
public:
    // Null while the drive holds no disc libcdio can read as audio. Throws
    // OpticalProbeError when the device node cannot be opened for another reason.
    std::unique_ptr<CDReferenceTracks> referenceTracks(const OpticalMedia& media) override;

    // The same reading over a CUE/BIN disc image, claiming a drive and an insertion, so
    // that tests can run the libcdio-paranoia path without a drive. Null when unreadable.
    static std::unique_ptr<CDReferenceTracks> openCueImage(const std::string& cuePath, const std::string& deviceName,
                                                           std::uint64_t mediaID);

    static constexpr const char* kMethod =
        "Comparison with libcdio-paranoia's verified read of the same track and sector range in the drive's own "
        "byte order: an independent read path, not a byte-order proof";
};

} // namespace quorvel
