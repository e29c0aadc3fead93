#pragma once

// The album-capture data model: one project per physical release, its sides,
// expected tracks, side recordings and track boundaries. Plain values; the
// JSON form is in capture_json.h, the folder and manifest in
// capture_document.h.

#include "capture/model/capture_error.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace quorvel {

enum class CaptureSource { vinyl, cd, tape, reelToReel, other };

// All cases in declaration order.
const std::vector<CaptureSource>& allCaptureSources();
QString captureSourceRawValue(CaptureSource source);
std::optional<CaptureSource> captureSourceFromRawValue(const QString& raw);

enum class CaptureBoundaryEdge { end, start };

const std::vector<CaptureBoundaryEdge>& allCaptureBoundaryEdges();
QString captureBoundaryEdgeRawValue(CaptureBoundaryEdge edge);

// Frame counts and positions added or widened: a value held at the 64-bit
// limit instead of wrapping, since a manifest may carry counts up to it.
inline std::int64_t saturatingAdd(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
}

inline std::int64_t saturatingMultiply(std::int64_t a, std::int64_t b)
{
    std::int64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product))
        return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return product;
}

// Quotients rounded down and up, for either sign; b is not zero.
inline std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    const std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

inline std::int64_t ceilDiv(std::int64_t a, std::int64_t b)
{
    return -floorDiv(-a, b);
}

// Half-open frame region [lower, upper).
struct FrameRegion {
    std::int64_t lower = 0;
    std::int64_t upper = 0;
    bool operator==(const FrameRegion&) const = default;
};

// Closed frame range [lower, upper] within which an edge or a trim may move.
struct FrameRange {
    std::int64_t lower = 0;
    std::int64_t upper = 0;
    bool operator==(const FrameRange&) const = default;
};

struct CaptureTrack {
    QUuid id;
    QString position;
    QString title;
    QString artist;

    bool operator==(const CaptureTrack&) const = default;
};

struct CaptureMaster {
    QString path; // project-relative, under "Masters/"
    double sampleRate = 0;
    std::int64_t bitDepth = 0;
    std::int64_t frameCount = 0;
    QString inputDeviceUID;
    std::vector<std::int64_t> inputChannels; // numbered from 1
    QString hardwareFormat;
    QString clientFormat;
    bool isComplete = false;
    std::optional<QString> interruption;

    bool operator==(const CaptureMaster&) const = default;

    // "Waveforms/" + the file name without its last extension + ".json".
    QString waveformPath() const;
};

struct CaptureBoundary {
    std::int64_t endFrame = 0;   // end (excluded) of the earlier track
    std::int64_t startFrame = 0; // first frame of the next track

    bool operator==(const CaptureBoundary&) const = default;
};

struct CaptureRecordingBackup {
    CaptureMaster master;
    std::vector<CaptureBoundary> markers;
    std::optional<std::int64_t> trimStartFrame;
    std::optional<std::int64_t> trimEndFrame;

    bool operator==(const CaptureRecordingBackup&) const = default;
};

struct CaptureSide {
    QUuid id;
    std::int64_t record = 1;
    QString label;
    std::vector<CaptureTrack> tracks;
    std::optional<CaptureMaster> master;
    std::vector<CaptureBoundary> markers;
    std::optional<std::int64_t> trimStartFrame;
    std::optional<std::int64_t> trimEndFrame;
    std::optional<std::vector<CaptureRecordingBackup>> recordingBackups;

    bool operator==(const CaptureSide&) const = default;

    // "Record 1 · Side A".
    QString title() const;
    bool isShowingOriginal() const;
    void archiveCurrentRecording();
    std::int64_t capturedRegionCount() const;
    bool hasValidTrim() const;
    bool hasValidBoundaries() const;
    std::vector<FrameRegion> trackRegions() const;
    std::vector<FrameRegion> gapRegions() const;
    std::vector<FrameRegion> playbackRegions(std::int64_t from) const;
    std::optional<FrameRange> allowedRange(std::int64_t boundary, CaptureBoundaryEdge edge) const;
    void moveBoundary(std::int64_t boundary, CaptureBoundaryEdge edge, std::int64_t to);
    std::optional<std::int64_t> insertBoundary(std::int64_t at);
    std::optional<FrameRange> trimStartRange() const;
    std::optional<FrameRange> trimEndRange() const;
    void setTrimStart(std::int64_t frame);
    void setTrimEnd(std::int64_t frame);
    QString boundaryStatus() const;

private:
    bool isEditable() const;
    std::int64_t effectiveTrimStart() const;
    std::int64_t effectiveTrimEnd() const;
};

struct CaptureProject {
    std::int64_t schemaVersion = 2;
    QUuid id;
    QDateTime createdAt;
    std::optional<std::int64_t> discogsReleaseID;
    QString artist;
    QString albumArtist;
    QString title;
    CaptureSource source = CaptureSource::vinyl;
    QString date;
    std::vector<QString> genres;
    QString labels;
    QString edition;
    std::optional<QString> artworkPath;
    std::vector<CaptureSide> sides;

    bool operator==(const CaptureProject&) const = default;

    // A blank project with sides A and B on record 1, one track each.
    static CaptureProject newDraft();

    // Throws CaptureError with the first failing check's message.
    void validate() const;

    std::int64_t recordCount() const;
    bool swapRecordings(const QUuid& a, const QUuid& b);
};

// Upper-case 36-character UUID text without braces.
QString uuidText(const QUuid& id);

} // namespace quorvel
