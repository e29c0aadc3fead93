#pragma once

#include "cd/core/accurate_rip.h"
#include "cd/core/cd_drive_offset.h"
#include "cd/core/cd_secure_rip_progress.h"
#include "cd/core/native_cd_source.h"
#include "platform/cancellation.h"
#include "platform/user_facing_error.h"

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel {

// How a rip reads: with which drive correction, and whether a track may be kept on local
// consistency alone when AccurateRip cannot verify it.
struct CDSecureRipOptions {
    CDDriveOffset offset;
    bool allowUnverified = false;

    bool operator==(const CDSecureRipOptions&) const = default;

    QJsonObject toJson() const;
    static std::optional<CDSecureRipOptions> fromJson(const QJsonObject& json);
};

// One read pass of a track.
struct CDReadAttempt {
    int pass = 1;          // 1...3
    std::string pcmSHA256; // of the bytes the pass wrote, 64 lower-case hex digits
    CDAccurateRipChecksums checksums;

    bool operator==(const CDReadAttempt&) const = default;

    QJsonObject toJson() const;
    static std::optional<CDReadAttempt> fromJson(const QJsonObject& json);
};

// How a kept track was verified.
struct CDSecureTrackVerification {
    // The last: locally consistent, read in a byte order that was decided statistically.
    enum class Status { accurateRipVerified, unverifiedLocallyConsistent, unverifiedStatisticalByteOrder };

    Status status = Status::accurateRipVerified;
    std::optional<int> accurateRipVersion;     // 2 or 1: the checksum version that matched
    std::optional<std::int64_t> confidence;    // of that match
    std::vector<CDReadAttempt> attempts;       // every pass made, in order
    std::int64_t leadingZeroFrames = 0;        // of the accepted pass
    std::int64_t trailingZeroFrames = 0;       // of the accepted pass
    bool cacheIndependenceEstablished = false; // always false: repeated reads may come from the cache

    bool operator==(const CDSecureTrackVerification&) const = default;

    // cacheIndependenceEstablished is always written and never read back.
    QJsonObject toJson() const;
    static std::optional<CDSecureTrackVerification> fromJson(const QJsonObject& json);
};

const char* toString(CDSecureTrackVerification::Status status);
std::optional<CDSecureTrackVerification::Status> secureTrackStatusFromString(const QString& text);

// A track that could not be verified. The rip records it as failed and goes on.
class CDTrackVerificationError : public UserFacingError {
public:
    enum class Reason { accurateRipMismatch, inconsistentReads };

    CDTrackVerificationError(Reason reason, std::vector<CDReadAttempt> attempts);

    Reason reason() const { return reason_; }
    const std::vector<CDReadAttempt>& attempts() const { return attempts_; }
    // "Remained inconsistent after N reads." / "Did not match AccurateRip at confidence 2 after N reads."
    const std::string& description() const { return description_; }

private:
    Reason reason_;
    std::vector<CDReadAttempt> attempts_;
    std::string description_;
};

const char* toString(CDTrackVerificationError::Reason reason);
std::optional<CDTrackVerificationError::Reason> trackVerificationReasonFromString(const QString& text);

// What a secure read leaves for the caller.
struct CDSecurePCM {
    QString file;             // the scratch file: headerless 16-bit little-endian stereo PCM
    std::int64_t frames = 0;  // the track's frames; the file holds frames × 4 bytes
    std::string sha256;       // the accepted pass's pcmSHA256
    CDSecureTrackVerification verification;
};

namespace CDSecureRip {

// Where a track sits in the whole job's progress.
struct ProgressContext {
    CDExtractionProgressSink sink;       // may be empty
    std::string title;                   // the track's title
    std::int64_t completedBefore = 0;    // the job's frames completed before this track
    std::int64_t passFrames = 0;         // progress units of one pass (the track's frames)
    std::int64_t totalFrames = 0;        // the job's total
};

// Reads one audio track into `scratchPath` in up to three passes and keeps it when a pass
// matches AccurateRip at confidence 2 or more, or, where AccurateRip has nothing usable
// and `options.allowUnverified` is set, when two consecutive passes have the same SHA-256.
// Throws OpticalProbeError, CDTrackVerificationError and the cancellation errors; after the
// checks that precede any file, every failure removes the scratch file.
CDSecurePCM readTrack(CDSectorSource& source, const OpticalTrack& track, CDByteOrder byteOrder,
                      const CDSecureRipOptions& options, const CDAccurateRipLookup& lookup,
                      const QString& scratchPath, const ProgressContext& progress,
                      const CancellationToken& cancellation = {});

} // namespace CDSecureRip

} // namespace quorvel
