#pragma once

#include "cd/core/cd_byte_order.h"
#include "cd/core/native_cd_source.h"
#include "platform/cancellation.h"
#include "platform/json_writer.h"
#include "platform/optical_types.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// A drive's read-offset profile. The sample delivered for track-relative frame x is the
// one the drive returns at absolute disc frame startSector × 588 + x + correctionFrames,
// so a positive correction reads later on the disc.
struct CDDriveOffset {
    enum class Method { database, calibrated, manual };

    // Only corrections within ±2939 frames are ever used for reading.
    static constexpr std::int64_t kMaxCorrectionFrames = 2939;
    // The largest range one corrected read takes: 16 sectors.
    static constexpr std::int64_t kMaxReadFrames = 9408;

    std::string driveName; // exactly as discovery names the drive
    std::int64_t correctionFrames = 0;
    std::string provenance; // one sentence on where the value came from
    std::optional<std::string> sourceURL;
    std::optional<Method> method;
    std::optional<std::vector<std::string>> calibrationDiscIDs; // AccurateRip file names

    bool operator==(const CDDriveOffset&) const = default;

    // The one profile built in: for a drive whose name, with its white space collapsed and
    // upper-cased, is "PIONEER BD-RW BDR-UD04". The profile keeps the name as given.
    static std::optional<CDDriveOffset> builtInPreset(const std::string& driveName);
    // The drive-offset page on the configured AccurateRip server: the preset's source.
    static QString driveOffsetPageURL();

    // Absent optionals are left out. Decoding needs the first three keys, accepts the other
    // three as missing (or null) and does not check the correction's range.
    QJsonObject toJson() const;
    static std::optional<CDDriveOffset> fromJson(const QJsonObject& json);
    QByteArray toJsonText(const JsonWriteOptions& options = {}) const;
    static std::optional<CDDriveOffset> fromJsonText(const QByteArray& text);

    // The samples of one corrected range: 2·n values holding 16-bit samples, left then
    // right, plus how many frames at each end were zero-filled because they lie before the
    // disc's first or after its last audio track.
    struct Samples {
        std::vector<std::int32_t> samples;
        std::int64_t leadingZeroFrames = 0;
        std::int64_t trailingZeroFrames = 0;
    };

    // Reads frames [firstFrame, firstFrame + frameCount) of `track`, corrected by
    // `profile` (only driveName and correctionFrames are read), with the disc's confirmed
    // byte order. Device reads stay inside one track and take at most 16 sectors; the
    // cancellation token is asked before each. Throws OpticalProbeError; the source's
    // errors and cancellation pass through.
    static Samples correctedRead(CDSectorSource& source, CDByteOrder byteOrder, const CDDriveOffset& profile,
                                 const OpticalTrack& track, std::int64_t firstFrame, std::int64_t frameCount,
                                 const CancellationToken& cancellation = {});
};

const char* toString(CDDriveOffset::Method method);
std::optional<CDDriveOffset::Method> driveOffsetMethodFromString(const QString& text);

} // namespace quorvel
