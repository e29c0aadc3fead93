#pragma once

#include "cd/core/cd_byte_order.h"
#include "cd/core/native_cd_source.h"
#include "platform/cancellation.h"
#include "platform/cd_reference_tracks.h"

#include <QJsonObject>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorvel {

// The byte order of one disc's raw reads and how it was settled: by an exact comparison of a
// stretch of one track read raw through the sector source with the same stretch of a
// reference that delivers the true samples (`confirm`), by AccurateRip's checksums, or, never
// as a proof, statistically (see cd_byte_order_proof.h; `method` says which). `mediaID`
// and `tocSHA256` tie the record to one disc.
struct CDPCMConfirmation {
    CDByteOrder byteOrder = CDByteOrder::littleEndian;
    std::uint64_t mediaID = 0;
    std::string tocSHA256;
    int trackNumber = 0;
    std::int64_t relativeStartSector = 0;
    std::int64_t comparedFrames = 0;
    std::string rawSHA256;              // over the raw bytes as read
    std::string decodedReferenceSHA256; // over the reference as 16-bit little-endian stereo
    std::string referenceFile;          // the reference track's name
    std::string referenceEncoding;      // the reference's own sample encoding
    std::string method;                 // how the comparison was made

    bool operator==(const CDPCMConfirmation&) const = default;

    // What the method of an order decided from the audio alone says, and what a rip made
    // with it repeats in its report.
    static constexpr const char* kStatisticalNotProven = "statistical, not proven";
    // True when the order was decided statistically rather than proved.
    bool isStatistical() const { return method.find(kStatisticalNotProven) != std::string::npos; }

    // Sectors compared per candidate (one second) and the latest start of the first one.
    static constexpr std::int64_t kComparedSectors = 75;
    static constexpr std::int64_t kEarlyCandidateLimit = 750;

    // Compares `track` of the source's disc with the reference's `entry`, trying the
    // candidate stretches until one proves an order. Throws OpticalProbeError, or
    // CancellationError when `token` is cancelled (give the source the same token so its
    // reads stop too). Raises the source's retry count by the
    // retries of its reads.
    static CDPCMConfirmation confirm(CDSectorSource& source, const OpticalTrack& track, CDReferenceTracks& reference,
                                     const CDReferenceTrack& entry, const CancellationToken& token = {});

    // Which order makes the raw bytes equal the reference (16-bit little-endian stereo).
    static CDByteOrder compareByteOrder(std::span<const std::uint8_t> raw, std::span<const std::uint8_t> reference);

    // count × 4 bytes from the reader's position; cancellation is checked before each read.
    static std::vector<std::uint8_t> readReference(CDReferenceTrackReader& reader, std::uint32_t count,
                                                   const CancellationToken& token = {});

    // `sectors` raw sectors from `first` on, read in chunks of at most 16 with the token
    // asked before each.
    static std::vector<std::uint8_t> readRaw(CDSectorSource& source, std::int64_t first, std::int64_t sectors,
                                             const CancellationToken& token);

    // Track-relative first sectors to compare, in the order tried.
    static std::vector<std::int64_t> candidateStartSectors(std::int64_t trackSectors);

    QJsonObject toJson() const;
    static std::optional<CDPCMConfirmation> fromJson(const QJsonObject& json);
};

} // namespace quorvel
