#pragma once

#include "platform/cd_reference_tracks.h"

#include <QString>

#include <vector>

namespace quorvel {

// A folder of a disc's tracks as AIFF files that the user chose: the files whose extension
// is "aiff", "aif" or "aifc" (in any case) and whose name starts with the track number.
// Their samples are decoded from the files' own encoding (big-endian AIFF, or AIFF-C "NONE",
// "twos" or "sowt"), so comparing them with a raw read proves its byte order exactly; the
// files are tied to the disc only by that comparison.
class CDReferenceFolder final : public CDReferenceTracks {
public:
    // Lists the folder's direct entries, by name. Throws OpticalProbeError when the folder
    // cannot be listed.
    explicit CDReferenceFolder(QString folder);

    std::optional<std::string> deviceName() const override { return std::nullopt; }
    std::optional<std::uint64_t> mediaID() const override { return std::nullopt; }
    bool readsDiscAudio() const override { return false; }
    bool provesByteOrder() const override { return true; }
    // The numbered files in name order; the entry's name is the file name.
    std::vector<CDReferenceTrack> tracks() const override { return tracks_; }
    // Throws OpticalProbeError for a file that is not a readable AIFF file.
    std::unique_ptr<CDReferenceTrackReader> open(const CDReferenceTrack& track) override;
    std::string method() const override { return kMethod; }

    static constexpr const char* kMethod =
        "Exact PCM comparison against the chosen folder's AIFF file of the same track and sector range";

private:
    QString folder_;
    std::vector<CDReferenceTrack> tracks_;
};

} // namespace quorvel
