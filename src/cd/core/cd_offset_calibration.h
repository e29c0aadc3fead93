#pragma once

#include "cd/core/accurate_rip.h"
#include "cd/core/cd_drive_offset.h"
#include "cd/core/cd_pcm_confirmation.h"
#include "cd/core/native_cd_source.h"
#include "platform/cancellation.h"

#include <QJsonObject>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace quorvel {

// What one CD proved about a drive's read offset: two reference tracks agreeing on it.
struct CDOffsetCalibrationEvidence {
    std::string driveName;          // as discovery names the drive
    std::string discID;             // the disc's AccurateRip file name
    std::int64_t correctionFrames = 0;
    std::vector<std::int64_t> tracks; // the agreeing reference tracks, in TOC order

    bool operator==(const CDOffsetCalibrationEvidence&) const = default;

    QJsonObject toJson() const;
    static std::optional<CDOffsetCalibrationEvidence> fromJson(const QJsonObject& json);
};

// Receives the step's progress (fraction 0…1 and a message) on the worker's thread.
using CDDriveSetupProgressSink = std::function<void(double fraction, const std::string& message)>;

// One drive's calibration: the evidence of up to 20 different CDs, in the order added. The
// drive's offset is settled once three or more discs agree.
struct CDOffsetCalibration {
    static constexpr std::size_t kMaxDiscs = 20;
    static constexpr int kMaxReferenceTracks = 8;
    static constexpr std::int64_t kMinimumTrackSectors = 456;
    static constexpr std::int64_t kReadStartSector = 445;
    static constexpr int kReadSectors = 11;
    static constexpr std::size_t kSampleCount = 12936; // 11 sectors of stereo samples

    std::vector<CDOffsetCalibrationEvidence> discs;

    bool operator==(const CDOffsetCalibration&) const = default;

    // One calibration step for the disc in the drive: reads a short stretch of up to eight
    // reference tracks twice and finds the offsets at which AccurateRip's offset-detection
    // checksum is reproduced. The confirmation must belong to the source's disc; its byte
    // order converts the reads. Throws OpticalProbeError, the source's and the disc
    // identifier's errors, and CancellationError.
    static CDOffsetCalibrationEvidence checkDisc(CDSectorSource& source, const CDPCMConfirmation& confirmation,
                                                 const CDAccurateRipLookup& lookup,
                                                 const CDDriveSetupProgressSink& progress,
                                                 const CancellationToken& cancellation = {});

    // The offsets in −2939…+2939 whose 588-frame window of the 11-sector read (starting 5
    // sectors before the checksummed sector) reproduces `reference`. Rolling sum, one step
    // per offset. Throws OpticalProbeError or CancellationError.
    static std::set<std::int64_t> candidateOffsets(std::span<const std::int32_t> samples, std::uint32_t reference,
                                                   const CancellationToken& cancellation = {});

    // Adds the evidence unless it belongs to another drive, is out of range, has fewer than
    // two distinct tracks, repeats a stored disc, or the calibration is full.
    void add(const CDOffsetCalibrationEvidence& evidence, const std::string& driveName);
    // The stored discs give more than one offset.
    bool hasConflict() const;
    // The calibrated profile once three or more discs of this drive agree.
    std::optional<CDDriveOffset> result(const std::string& driveName) const;

    // White space collapsed, upper case (no dash rule, no vendor aliases).
    static std::string driveKey(const std::string& driveName);

    QJsonObject toJson() const;
    static std::optional<CDOffsetCalibration> fromJson(const QJsonObject& json);
};

} // namespace quorvel
