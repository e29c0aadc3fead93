/*
 * Serves a disc image as per-track PCM readers, with the read offset, length change and delivery
 * limits its record asks for. A source keeps published discs by device name and medium id, and
 * wraps a match in a track list once its time has come. The list and the readers it opens share
 * one immutable disc record, so a reader can outlive its list, while position and delivered count
 * belong to each reader.
 */
#include "platform/virtual/virtual_reference_tracks.h"

#include <algorithm>
#include <cstdio>

namespace quorvel {

namespace {

class VirtualReferenceReader final : public CDReferenceTrackReader {
public:
    VirtualReferenceReader(std::shared_ptr<const VirtualReferenceDisc> disc, OpticalTrack track)
        : disc_(std::move(disc)), track_(track)
    {
    }

    CDReferenceFormat format() const override { return disc_->format; }
    std::int64_t frameCount() const override
    {
        // endSector is exclusive: sectors 100 to 110 count as 10 sectors.
        return (track_.endSector - track_.startSector) * kCdRawFramesPerSector + disc_->lengthDeltaFrames;
    }
    void seek(std::int64_t frame) override
    {
        // Seeking to exactly frameCount() is allowed; the next read then returns 0.
        if (frame < 0 || frame > frameCount())
            throw OpticalProbeError("Seek reference to the same sector failed: frame " + std::to_string(frame)
                                    + " lies outside the track.");
        position_ = frame;
    }
    std::size_t read(std::span<std::uint8_t> destination) override
    {
        // A frame is 4 bytes, so a 10-byte destination asks for 2 frames and its last 2 bytes stay
        // untouched.
        std::int64_t frames = std::int64_t(destination.size() / 4);
        if (disc_->maxFramesPerRead > 0)
            frames = std::min<std::int64_t>(frames, std::int64_t(disc_->maxFramesPerRead));
        frames = std::min(frames, frameCount() - position_);
        // delivered_ counts over the reader's whole life and a seek does not reset it: with a
        // limit of 1000 and 900 delivered, 100 frames remain wherever the position is.
        if (disc_->endsAfterFrames)
            frames = std::min(frames, *disc_->endsAfterFrames - delivered_);
        // A negative length change or limit can take the count below zero, which must not reach
        // the unsigned casts below.
        frames = std::max<std::int64_t>(frames, 0);

        // With an offset of 6, position 0 reads from 6 frames before the track, and the track's
        // own first frame appears at position 6.
        const std::int64_t first = track_.startSector * kCdRawFramesPerSector + position_ - disc_->readOffsetFrames;
        samples_.assign(std::size_t(frames * 2), 0);
        disc_->image.copyFrames(first, samples_);
        for (std::int64_t i = 0; i < frames; ++i) {
            for (int channel = 0; channel < 2; ++channel) {
                // Low byte first whatever the host's byte order: sample -2 is 0xFFFE and goes out
                // as FE FF.
                const auto word = std::uint16_t(samples_[std::size_t(i * 2 + channel)]);
                destination[std::size_t(i * 4 + channel * 2)] = std::uint8_t(word & 0xFF);
                destination[std::size_t(i * 4 + channel * 2 + 1)] = std::uint8_t(word >> 8);
            }
        }
        position_ += frames;
        delivered_ += frames;
        return std::size_t(frames);
    }

private:
    std::shared_ptr<const VirtualReferenceDisc> disc_;
    OpticalTrack track_;
    std::int64_t position_ = 0;
    std::int64_t delivered_ = 0;
    std::vector<std::int16_t> samples_;
};

} // namespace

VirtualReferenceTracks::VirtualReferenceTracks(VirtualReferenceDisc disc)
    : disc_(std::make_shared<const VirtualReferenceDisc>(std::move(disc)))
{
}

std::string VirtualReferenceTracks::entryName(int number)
{
    char text[32];
    std::snprintf(text, sizeof text, "Track %02d", number);
    return text;
}

std::vector<CDReferenceTrack> VirtualReferenceTracks::tracks() const
{
    std::vector<CDReferenceTrack> entries;
    for (const OpticalTrack& track : disc_->tracks)
        if (track.isSupportedAudio())
            entries.push_back({track.number, entryName(track.number)});
    return entries;
}

std::unique_ptr<CDReferenceTrackReader> VirtualReferenceTracks::open(const CDReferenceTrack& entry)
{
    // Checking against tracks() refuses data tracks, which disc_->tracks also holds.
    const auto entries = tracks();
    if (std::find(entries.begin(), entries.end(), entry) == entries.end())
        throw OpticalProbeError("The reference CD track could not be opened.");
    const auto track = std::find_if(disc_->tracks.begin(), disc_->tracks.end(),
                                    [&](const OpticalTrack& t) { return t.number == entry.number; });
    return std::make_unique<VirtualReferenceReader>(disc_, *track);
}

void VirtualReferenceTrackSource::publish(const OpticalMedia& media, VirtualReferenceDisc disc,
                                          std::chrono::steady_clock::duration delay)
{
    std::lock_guard guard(lock_);
    // Publishing again under the same key replaces the disc and starts its delay anew.
    published_[{media.bsdName, media.id}] = {std::move(disc), std::chrono::steady_clock::now() + delay};
}

void VirtualReferenceTrackSource::withdraw(const OpticalMedia& media)
{
    std::lock_guard guard(lock_);
    published_.erase({media.bsdName, media.id});
}

int VirtualReferenceTrackSource::requests() const
{
    std::lock_guard guard(lock_);
    return requests_;
}

std::unique_ptr<CDReferenceTracks> VirtualReferenceTrackSource::referenceTracks(const OpticalMedia& media)
{
    std::lock_guard guard(lock_);
    ++requests_;
    const auto found = published_.find({media.bsdName, media.id});
    if (found == published_.end() || std::chrono::steady_clock::now() < found->second.availableAt)
        return nullptr;
    // The tracks get their own copy of the record, so a later withdraw() or publish() does not
    // disturb them.
    return std::make_unique<VirtualReferenceTracks>(found->second.disc);
}

} // namespace quorvel
