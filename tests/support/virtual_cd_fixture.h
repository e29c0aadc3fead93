#pragma once

// Helpers for tests that read a virtual CD drive. Header-only: only the CD test programs
// link the CD core these use.

#include "cd/core/accurate_rip.h"
#include "cd/core/native_cd_source.h"
#include "cd/core/optical_discovery.h"
#include "platform/cancellation.h"
#include "platform/optical_types.h"
#include "platform/virtual/virtual_cd_drive.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel::test {

// The message of the OpticalProbeError an action throws, or "(no error)".
inline std::string probeMessage(const std::function<void()>& action)
{
    try {
        action();
    } catch (const OpticalProbeError& error) {
        return error.message();
    }
    return "(no error)";
}

inline const OpticalTrack& trackNumbered(const OpticalDisc& disc, int number)
{
    for (const OpticalTrack& t : disc.tracks)
        if (t.number == number)
            return t;
    throw std::logic_error("no such track");
}

// What an offset-corrected read yields for `count` frames from absolute frame `firstFrame`:
// the image's own samples, zero where the corrected position lies outside [audioStart, audioEnd).
inline std::vector<std::int32_t> correctedImageSamples(const VirtualDiscImage& image, std::int64_t firstFrame,
                                                       std::int64_t count, std::int64_t correction,
                                                       std::int64_t audioStart, std::int64_t audioEnd)
{
    std::vector<std::int32_t> samples;
    samples.reserve(std::size_t(count * 2));
    for (std::int64_t frame = firstFrame; frame < firstFrame + count; ++frame) {
        const bool readable = frame + correction >= audioStart && frame + correction < audioEnd;
        for (int channel = 0; channel < 2; ++channel)
            samples.push_back(readable ? image.samples[std::size_t(frame * 2 + channel)] : 0);
    }
    return samples;
}

// The AccurateRip sums of every track of `image` (whose TOC lists audio tracks only) as a
// correctly offset read of it gives them.
inline std::vector<CDAccurateRipChecksums> trueAccurateRipSums(const VirtualDiscImage& image)
{
    const OpticalDisc disc = OpticalDisc::parse(image.fullTOC);
    std::vector<CDAccurateRipChecksums> sums;
    for (const OpticalTrack& track : disc.tracks) {
        const std::int64_t frames = (track.endSector - track.startSector) * 588;
        auto accumulator = CDAccurateRipAccumulator::forTrack(frames, track == disc.tracks.front(),
                                                              track == disc.tracks.back());
        accumulator.accumulate(correctedImageSamples(image, track.startSector * 588, frames, 0,
                                                     disc.tracks.front().startSector * 588,
                                                     disc.tracks.back().endSector * 588));
        sums.push_back(accumulator.checksums);
    }
    return sums;
}

// AccurateRip's offset-detection sum of a track: its true audio over the 588 frames of its sector
// 450, each frame's (right << 16 | left) weighted by its 1-based position.
inline std::uint32_t offsetDetectionChecksum(const VirtualDiscImage& image, const OpticalTrack& track)
{
    std::uint32_t sum = 0;
    const std::int64_t first = (track.startSector + 450) * 588;
    for (std::int64_t k = 1; k <= 588; ++k) {
        const auto frame = std::size_t(first + k - 1);
        const std::uint32_t word =
            (std::uint32_t(std::uint16_t(image.samples[2 * frame + 1])) << 16) | std::uint16_t(image.samples[2 * frame]);
        sum += std::uint32_t(k) * word;
    }
    return sum;
}

// One virtual drive, sr0, and a source opened on the disc last inserted into it.
class VirtualCDTest : public ::testing::Test {
public:
    void addDrive(std::string vendor = "QUORVEL", std::string model = "Virtual CD")
    {
        drive = &system.addDrive("sr0", std::move(vendor), std::move(model));
    }

    // Puts `disc` in the drive with its own read offset (and byte order, when given; else the
    // drive keeps its current one), then opens a fresh source on it, closing the previous one first.
    void insertDisc(VirtualDiscImage disc, int readOffset, std::optional<VirtualByteOrder> order = std::nullopt,
                    CancellationToken sourceCancellation = {})
    {
        source.reset();
        image = std::move(disc);
        drive->insert(image);
        drive->setReadOffset(readOffset);
        if (order)
            drive->setByteOrder(*order);
        source = std::make_unique<NativeCDSource>(opticalDiscovery::discover(system).media.at(0), system,
                                                  std::move(sourceCancellation));
    }

    const OpticalTrack& track(int number) const { return trackNumbered(source->disc(), number); }

    VirtualOpticalSystem system;
    VirtualCDDrive* drive = nullptr;
    VirtualDiscImage image;
    CancellationToken token;
    std::unique_ptr<NativeCDSource> source;
};

} // namespace quorvel::test
