#pragma once

#include "cd/core/cd_pcm_format.h"
#include "platform/cancellation.h"
#include "platform/https_client.h"
#include "platform/optical_types.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {

// The AccurateRip server: one value for the whole program (record files, redirect rule,
// drive-offset page). Tests point it at a loopback server.
HttpsOrigin accurateRipServer();
void setAccurateRipServer(HttpsOrigin origin);

// How a record's date is written: ISO 8601 (rip report) or seconds since 2001-01-01
// (diagnostic record).
enum class CDJsonDates { iso8601, referenceSeconds };

// A track is audio when its control byte's data bit (value 4) is clear.
inline bool isAudioTrack(const OpticalTrack& track)
{
    return !track.isData();
}

// AccurateRip leaves these frames of the first and the last audio track out of its sums.
inline constexpr std::int64_t kFirstTrackSkippedFrames = 5 * kCDFramesPerSector - 1;
inline constexpr std::int64_t kLastTrackSkippedFrames = 5 * kCDFramesPerSector;
// The most an AccurateRip record may hold.
inline constexpr qsizetype kAccurateRipMaxRecordBytes = 1 << 20;

// The disc's AccurateRip identity.
struct CDAccurateRipDiscID {
    std::int64_t trackCount = 0;
    std::uint32_t id1 = 0;
    std::uint32_t id2 = 0;
    std::uint32_t cddb = 0;

    // Throws OpticalProbeError when the layout cannot be identified.
    static CDAccurateRipDiscID fromLayout(const OpticalDisc& disc);

    // "dBAR-ttt-xxxxxxxx-xxxxxxxx-xxxxxxxx.bin"; also the disc's key in the calibration.
    std::string fileName() const;
    // The record file's HTTPS address on the AccurateRip server.
    QUrl url() const;

    QJsonObject toJson() const;
    static std::optional<CDAccurateRipDiscID> fromJson(const QJsonObject& json);

    bool operator==(const CDAccurateRipDiscID&) const = default;
};

// The two checksums of one read pass of one track.
struct CDAccurateRipChecksums {
    std::uint32_t v1 = 0;
    std::uint32_t v2 = 0;

    QJsonObject toJson() const;
    static std::optional<CDAccurateRipChecksums> fromJson(const QJsonObject& json);

    bool operator==(const CDAccurateRipChecksums&) const = default;
};

// One database entry for one physical track of one submitted pressing.
struct CDAccurateRipRecord {
    std::int64_t track = 0;
    std::int64_t confidence = 0;
    std::uint32_t checksum = 0;
    std::uint32_t offsetChecksum = 0;

    QJsonObject toJson() const;
    static std::optional<CDAccurateRipRecord> fromJson(const QJsonObject& json);

    bool operator==(const CDAccurateRipRecord&) const = default;
};

// The running checksums of one read pass of one track. Frames are fed in order, in blocks
// of any size, as interleaved left/right samples holding 16-bit values.
struct CDAccurateRipAccumulator {
    std::int64_t trackFrames = 0;
    bool isFirstAudioTrack = false;
    bool isLastAudioTrack = false;
    std::int64_t position = 0;
    CDAccurateRipChecksums checksums;

    // A fresh pass: position 0, checksums 0 and 0.
    static CDAccurateRipAccumulator forTrack(std::int64_t trackFrames, bool isFirstAudioTrack,
                                             bool isLastAudioTrack)
    {
        return {trackFrames, isFirstAudioTrack, isLastAudioTrack, 0, {}};
    }

    // Throws OpticalProbeError on an odd or overlong block (nothing changes) or on a counted
    // sample outside 16 bits (the frames before it stay added).
    void accumulate(std::span<const std::int32_t> samples);
};

// The outcome of one database lookup.
struct CDAccurateRipLookup {
    enum class Status { found, notFound, unavailable };

    CDAccurateRipDiscID discID;
    Status status = Status::unavailable;
    std::vector<CDAccurateRipRecord> records; // empty unless found
    std::string detail;
    QDateTime fetchedAt;

    // Decodes a dBAR body. `audioTrackNumbers` are the physical numbers of the disc's audio
    // tracks in order (absent: 1...trackCount). Throws OpticalProbeError.
    static std::vector<CDAccurateRipRecord> parseRecords(
        const QByteArray& body, const CDAccurateRipDiscID& discID,
        const std::optional<std::vector<std::int64_t>>& audioTrackNumbers = std::nullopt);

    // (version, confidence) of the best match of a pass: version 2 first, then 1, only
    // records of confidence 2 or more. Absent: no match.
    std::optional<std::pair<int, std::int64_t>> match(std::int64_t track,
                                                      const CDAccurateRipChecksums& pass) const;

    // Looks the disc up on the AccurateRip server, on the calling thread. Only an
    // unidentifiable layout (OpticalProbeError) and cancellation (CancellationError) are
    // thrown; every other failure is an "unavailable" outcome.
    static CDAccurateRipLookup fetch(const OpticalDisc& disc, const CancellationToken& cancellation);

    QJsonObject toJson(CDJsonDates dates) const;
    static std::optional<CDAccurateRipLookup> fromJson(const QJsonObject& json, CDJsonDates dates);
};

// Why a rip that needs AccurateRip cannot go on without it, the lookup's detail as its own sentence.
std::string unverifiableRipMessage(const CDAccurateRipLookup& lookup);

// A rip refused with unverifiableRipMessage: allowing unverified files lifts it, so the CD model
// tells it from other failures.
class CDUnverifiableRipError final : public OpticalProbeError {
public:
    explicit CDUnverifiableRipError(const CDAccurateRipLookup& lookup)
        : OpticalProbeError(unverifiableRipMessage(lookup))
    {
    }
};

const char* toString(CDAccurateRipLookup::Status status);
std::optional<CDAccurateRipLookup::Status> accurateRipStatusFromString(const QString& text);

} // namespace quorvel
