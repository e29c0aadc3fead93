/*
 * Finds out whether a drive delivers CD samples little-endian or byte-swapped, and returns a
 * record of the evidence. The entry point takes a reference folder if there is one, else
 * AccurateRip, else, when allowed, a statistical guess. The AccurateRip and statistical routes
 * read the audio once, evaluate it in both byte orders and accept a result only if one order wins;
 * when both do equally well, nothing is decided. Both check that the disc is unchanged before
 * reading and again before they build the record.
 */
#include "cd/core/cd_byte_order_proof.h"

#include "cd/core/accurate_rip.h"
#include "cd/core/cd_pcm_format.h"
#include "cd/core/digest.h"

#include <algorithm>
#include <cstdio>

namespace quorvel {

namespace CDByteOrderProof {

namespace {

constexpr std::size_t kMaxAccurateRipTracks = 3;
// The smoother order must be at most half as rough as the other, and clearly not noise.
constexpr double kDecisiveRatio = 0.5;
constexpr double kNoiseRoughness = 1.0;

const char* const kLooksAlike =
    "The byte order could not be decided statistically: this CD's audio looks alike in both byte orders. Choose a "
    "folder of this CD's numbered AIFF tracks as the reference.";

std::string tocDigest(const CDSectorSource& source)
{
    return sha256DigestString(source.disc().rawTOC);
}

// Swaps the low 16 bits and restores the sign through int16_t: 256 (0x0100) becomes 1, and 128
// (0x0080) becomes 0x8000, which is -32768.
std::int32_t swapped(std::int32_t sample)
{
    const auto word = std::uint16_t(sample);
    return std::int16_t(std::uint16_t((word >> 8) | (word << 8)));
}

// Writes the low byte first by hand, so the digest doesn't depend on the host's own byte order:
// 258 (0x0102) is hashed as 02 01. Samples must fit in 16 bits, as higher bits are dropped.
void addLittleEndian(Sha256& hash, std::span<const std::int32_t> samples)
{
    std::vector<char> bytes(samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto word = std::uint16_t(samples[i]);
        bytes[i * 2] = char(word & 0xFF);
        bytes[i * 2 + 1] = char(word >> 8);
    }
    hash.add(bytes.data(), bytes.size());
}

std::string hex(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// Sums of the steps and of the samples of one order, over any number of stretches.
struct Roughness {
    // Both fields are sums of squares and keep growing over all stretches, so loud or long
    // stretches weigh more than quiet or short ones.
    double steps = 0;
    double energy = 0;

    // Each call is a stretch of its own: the first frame has no predecessor, so the jump between
    // two unrelated stretches is never counted as a step. A stretch must hold whole stereo frames,
    // or index i - 2 would still match channels but the next stretch would start on the wrong one.
    // For 1, 1, 3, 1 the steps sum to 4 and the energy to 12, a roughness of about 0.33.
    void add(std::span<const std::int32_t> samples)
    {
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const double value = samples[i];
            energy += value * value;
            if (i >= 2) {
                const double step = value - samples[i - 2]; // the same channel's previous sample
                steps += step * step;
            }
        }
    }
    std::optional<double> value() const
    {
        // Silence or no samples at all would divide by zero, so there is no value.
        if (energy <= 0)
            return std::nullopt;
        return steps / energy;
    }
};

std::string ratioText(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

} // namespace

std::optional<double> roughness(std::span<const std::int32_t> samples)
{
    Roughness sums;
    sums.add(samples);
    return sums.value();
}

CDPCMConfirmation proveByAccurateRip(CDSectorSource& source, const CDAccurateRipLookup& lookup,
                                     const CDDriveOffset& offset, const CancellationToken& token)
{
    const OpticalDisc& disc = source.disc();
    if (lookup.status != CDAccurateRipLookup::Status::found)
        throw OpticalProbeError(kAccurateRipDidNotProve);
    // Checksums belong to one layout. This error has its own text, so prove passes it on instead
    // of falling back to the statistical decision.
    if (!(CDAccurateRipDiscID::fromLayout(disc) == lookup.discID))
        throw OpticalProbeError("AccurateRip results belong to another CD layout.");

    std::vector<OpticalTrack> audioTracks;
    for (const OpticalTrack& track : disc.tracks)
        if (isAudioTrack(track))
            audioTracks.push_back(track);

    // Tracks with a confident record and audio inside AccurateRip's window, shortest first.
    std::vector<OpticalTrack> listed;
    for (const OpticalTrack& track : audioTracks) {
        // First and last refer to all audio tracks of the disc, before the selection below,
        // because AccurateRip leaves out frames at the start of the first and the end of the last.
        const bool first = track == audioTracks.front();
        const bool last = track == audioTracks.back();
        const std::int64_t frames = (track.endSector - track.startSector) * kCDFramesPerSector;
        // On a disc with a single audio track both cuts apply to that track.
        const std::int64_t skipped = (first ? kFirstTrackSkippedFrames : 0) + (last ? kLastTrackSkippedFrames : 0);
        const bool confident = std::any_of(lookup.records.begin(), lookup.records.end(), [&](const auto& record) {
            return record.track == track.number && record.confidence >= 2;
        });
        // A track no longer than its skipped part would leave no frames to sum, so its checksum
        // could prove nothing.
        if (track.isSupportedAudio() && confident && frames > skipped)
            listed.push_back(track);
    }
    // Short tracks cost the least reading time. The stable sort keeps disc order among tracks of
    // equal length, so the choice is repeatable.
    std::stable_sort(listed.begin(), listed.end(), [](const OpticalTrack& a, const OpticalTrack& b) {
        return a.endSector - a.startSector < b.endSector - b.startSector;
    });
    if (listed.size() > kMaxAccurateRipTracks)
        listed.resize(kMaxAccurateRipTracks);

    token.throwIfCancelled();
    source.ensureSameDisc();
    for (const OpticalTrack& track : listed) {
        const std::int64_t frames = (track.endSector - track.startSector) * kCDFramesPerSector;
        auto asRead = CDAccurateRipAccumulator::forTrack(frames, track == audioTracks.front(),
                                                         track == audioTracks.back());
        // Copied before anything is added, so both accumulators start with the same track bounds.
        auto swappedRead = asRead;
        Sha256 rawHash;
        Sha256 swappedHash;
        for (std::int64_t first = 0; first < frames; first += CDDriveOffset::kMaxReadFrames) {
            token.throwIfCancelled();
            // The last chunk may be shorter. The chunks must be read in order and without gaps,
            // since the sums and hashes run over the whole track.
            const std::int64_t count = std::min(CDDriveOffset::kMaxReadFrames, frames - first);
            // Read as little-endian whatever the true order is; the other order is made by
            // swapping in memory, so the drive reads each track once.
            const auto chunk = CDDriveOffset::correctedRead(source, CDByteOrder::littleEndian, offset, track, first,
                                                            count, token);
            std::vector<std::int32_t> other(chunk.samples.size());
            std::transform(chunk.samples.begin(), chunk.samples.end(), other.begin(), swapped);
            asRead.accumulate(chunk.samples);
            swappedRead.accumulate(other);
            addLittleEndian(rawHash, chunk.samples);
            addLittleEndian(swappedHash, other);
        }
        const auto little = lookup.match(track.number, asRead.checksums);
        const auto big = lookup.match(track.number, swappedRead.checksums);
        // True when neither order matched and also when both did, as with audio whose two bytes
        // are equal in each sample. Neither case tells the orders apart, so the next track is
        // tried.
        if (little.has_value() == big.has_value())
            continue; // neither order matched, or the audio reads the same both ways

        const bool isBig = big.has_value();
        const auto [version, confidence] = isBig ? *big : *little;
        const CDAccurateRipChecksums& sums = isBig ? swappedRead.checksums : asRead.checksums;
        // Picks the sum of the version that matched, so the record quotes the checksum AccurateRip
        // holds.
        const std::uint32_t checksum = version == 2 ? sums.v2 : sums.v1;
        source.ensureSameDisc();
        const std::string rawDigest = rawHash.finishText().toStdString();
        const std::string swappedDigest = swappedHash.finishText().toStdString();
        const std::string order(cdByteOrderText(isBig ? CDByteOrder::bigEndian : CDByteOrder::littleEndian));
        // The first digest covers the offset-corrected samples as read, the second the same
        // samples in the proven order. The two are equal when the order is little-endian.
        return {isBig ? CDByteOrder::bigEndian : CDByteOrder::littleEndian,
                source.media().id,
                tocDigest(source),
                track.number,
                0,
                frames,
                rawDigest,
                isBig ? swappedDigest : rawDigest,
                lookup.discID.fileName(),
                "AccurateRip v" + std::to_string(version) + " checksum " + hex(checksum) + ", confidence "
                    + std::to_string(confidence),
                "Exact AccurateRip proof: track " + std::to_string(track.number) + " read whole with a correction of "
                    + std::to_string(offset.correctionFrames) + " frames matched a v" + std::to_string(version)
                    + " record of confidence " + std::to_string(confidence) + " only as " + order
                    + "; the other byte order matched no record"};
    }
    // Also reached when no track qualified and the loop never ran.
    throw OpticalProbeError(kAccurateRipDidNotProve);
}

CDPCMConfirmation proveByReferenceFolder(CDSectorSource& source, CDReferenceTracks& referenceFolder,
                                         const CancellationToken& token)
{
    const auto entries = referenceFolder.tracks();
    for (const OpticalTrack& track : source.disc().tracks) {
        if (!track.isSupportedAudio())
            continue;
        // Tracks without a file are passed over, but the first one with a file decides: an error
        // from its comparison leaves this function and later tracks are not tried.
        const auto entry = std::find_if(entries.begin(), entries.end(),
                                        [&](const CDReferenceTrack& e) { return e.number == track.number; });
        if (entry != entries.end())
            return CDPCMConfirmation::confirm(source, track, referenceFolder, *entry, token);
    }
    throw OpticalProbeError("Choose a folder containing this CD's numbered AIFF tracks.");
}

CDPCMConfirmation decideStatistically(CDSectorSource& source, const CancellationToken& token)
{
    token.throwIfCancelled();
    source.ensureSameDisc();

    Roughness little;
    Roughness big;
    std::vector<std::uint8_t> raw;
    const OpticalTrack* firstTrack = nullptr;
    std::int64_t firstStart = 0;
    std::int64_t frames = 0;
    int tracks = 0;
    for (const OpticalTrack& track : source.disc().tracks) {
        if (!track.isSupportedAudio())
            continue;
        const std::int64_t length = track.endSector - track.startSector;
        // A track shorter than the compared length gives all its sectors.
        const std::int64_t n = std::min(length, CDPCMConfirmation::kComparedSectors);
        const std::int64_t start = CDPCMConfirmation::candidateStartSectors(length).front();
        const auto bytes = CDPCMConfirmation::readRaw(source, track.startSector + start, n, token);
        // The same bytes are decoded both ways, so the two sums differ by byte order alone.
        little.add(CDPCMFormat::samples(bytes, false));
        big.add(CDPCMFormat::samples(bytes, true));
        raw.insert(raw.end(), bytes.begin(), bytes.end());
        if (!firstTrack) {
            firstTrack = &track;
            firstStart = start;
        }
        // Frames add up over all tracks, while firstTrack and firstStart name just the first
        // stretch in the record.
        frames += n * kCDFramesPerSector;
        ++tracks;
    }

    const auto a = little.value();
    const auto b = big.value();
    if (!firstTrack || !a || !b)
        throw OpticalProbeError(kLooksAlike);
    const bool isBig = *b < *a;
    const double smoother = isBig ? *b : *a;
    const double rougher = isBig ? *a : *b;
    // Both tests must pass. 0.3 against 0.7 is accepted, being under 0.35; 0.4 against 0.7 is
    // refused; 1.2 against 3.0 meets the ratio but is refused as noise. Equal values fail the
    // ratio, so the little-endian default for a tie above never gets out.
    if (!(smoother < kDecisiveRatio * rougher) || !(smoother < kNoiseRoughness))
        throw OpticalProbeError(kLooksAlike);

    source.ensureSameDisc();
    const auto decided = CDPCMFormat::pcmData(CDPCMFormat::samples(raw, isBig));
    return {isBig ? CDByteOrder::bigEndian : CDByteOrder::littleEndian,
            source.media().id,
            tocDigest(source),
            firstTrack->number,
            firstStart,
            frames,
            sha256DigestString(raw),
            sha256DigestString(decided),
            "none",
            "none",
            std::string("Byte order ") + CDPCMConfirmation::kStatisticalNotProven + ": one second of each of "
                + std::to_string(tracks) + " tracks was smoother as " + std::string(cdByteOrderText(
                    isBig ? CDByteOrder::bigEndian : CDByteOrder::littleEndian))
                + " (roughness " + ratioText(smoother) + " against " + ratioText(rougher)
                + "); no AccurateRip record or reference folder proved it"};
}

CDPCMConfirmation prove(CDSectorSource& source, const Evidence& evidence, const CancellationToken& token)
{
    // Returns or throws here, so a folder that doesn't match never leads to a weaker method.
    if (evidence.referenceFolder)
        return proveByReferenceFolder(source, *evidence.referenceFolder, token);

    const bool listed = evidence.lookup && evidence.lookup->status == CDAccurateRipLookup::Status::found;
    // Without a drive offset AccurateRip is skipped even for a listed disc, because its checksums
    // couldn't be reproduced. The handler below tells "not settled" from other failures by the
    // message text, so proveByAccurateRip must keep throwing exactly kAccurateRipDidNotProve for
    // that case.
    if (listed && evidence.offset) {
        try {
            return proveByAccurateRip(source, *evidence.lookup, *evidence.offset, token);
        } catch (const OpticalProbeError& error) {
            // Only a disc the sums could not settle may be decided otherwise; read errors and
            // a changed disc end the proof.
            if (!evidence.allowUnverified || error.message() != kAccurateRipDidNotProve)
                throw;
        }
    }
    // Reached when AccurateRip couldn't be tried. If it was tried and settled nothing, its own
    // message has already been thrown above.
    if (!evidence.allowUnverified)
        throw OpticalProbeError(kNoExactReference);
    return decideStatistically(source, token);
}

} // namespace CDByteOrderProof

} // namespace quorvel
