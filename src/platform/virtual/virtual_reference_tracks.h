#pragma once

#include "platform/cd_reference_tracks.h"
#include "platform/virtual/virtual_cd_drive.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// A disc as its reference shows it: the image's true PCM, tagged with the drive and the
// insertion it claims to come from, plus the faults a test may want.
struct VirtualReferenceDisc {
    std::string deviceName;
    std::uint64_t mediaID = 0;
    std::vector<OpticalTrack> tracks; // the disc's TOC tracks; audio ones become entries
    VirtualDiscImage image;

    // A real reference reads through the same drive and so carries its read offset; set
    // this to the drive's offset to model that, leave 0 for the image's true PCM.
    int readOffsetFrames = 0;
    bool readsDiscAudio = true;
    bool provesByteOrder = true;
    CDReferenceFormat format;        // every track's own format
    std::int64_t lengthDeltaFrames = 0; // added to every track's reported length
    std::optional<std::int64_t> endsAfterFrames; // a reader delivers no more than this
    std::size_t maxFramesPerRead = 0;             // 0 = as many as asked
    std::string method = "Exact PCM comparison against the virtual disc image's PCM of the same track and sector range";
};

// The reference tracks of one virtual disc.
class VirtualReferenceTracks final : public CDReferenceTracks {
public:
    explicit VirtualReferenceTracks(VirtualReferenceDisc disc);

    std::optional<std::string> deviceName() const override { return disc_->deviceName; }
    std::optional<std::uint64_t> mediaID() const override { return disc_->mediaID; }
    bool readsDiscAudio() const override { return disc_->readsDiscAudio; }
    bool provesByteOrder() const override { return disc_->provesByteOrder; }
    std::vector<CDReferenceTrack> tracks() const override;
    std::unique_ptr<CDReferenceTrackReader> open(const CDReferenceTrack& track) override;
    std::string method() const override { return disc_->method; }

    // "Track 05"
    static std::string entryName(int number);

private:
    std::shared_ptr<const VirtualReferenceDisc> disc_;
};

// Serves published discs to whoever asks for a medium's reference tracks, each only once
// its delay has passed (as a system needs time before a new disc can be read).
class VirtualReferenceTrackSource final : public CDReferenceTrackSource {
public:
    // From `delay` after now on, asking for `media` (matched by device name and id)
    // answers with `disc` — which may claim another drive or disc, for tests that want a
    // wrong reference.
    void publish(const OpticalMedia& media, VirtualReferenceDisc disc,
                 std::chrono::steady_clock::duration delay = {});
    void withdraw(const OpticalMedia& media);
    int requests() const;

    std::unique_ptr<CDReferenceTracks> referenceTracks(const OpticalMedia& media) override;

private:
    struct Entry {
        VirtualReferenceDisc disc;
        std::chrono::steady_clock::time_point availableAt;
    };
    mutable std::mutex lock_;
    std::map<std::pair<std::string, std::uint64_t>, Entry> published_;
    int requests_ = 0;
};

} // namespace quorvel
