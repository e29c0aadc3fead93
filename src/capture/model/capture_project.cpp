/*
 * Implements the rules of the capture model: the text forms of its enums, the frame arithmetic on
 * a side, and the checks on a whole project. A side's trim and markers cut its master into track
 * regions with optional gaps between them. The region, range and edit methods first test that this
 * layout is valid and return nothing or leave the side unchanged if it is not, so edits start from
 * a valid layout and keep it valid. Backups hold a recording with its own markers and trim, and
 * validate throws on the first rule a project breaks.
 */
#include "capture/model/capture_project.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

namespace quorvel {

namespace {

// Empty text counts as blank. Unlike isBlank, which trims line breaks too, a lone "\n" is not
// blank here.
bool isBlankLine(const QString& text)
{
    // Space separators and tabs only; a line break counts as content here.
    for (const QChar c : text) {
        if (c != QLatin1Char('\t') && c.category() != QChar::Separator_Space)
            return false;
    }
    return true;
}

bool isBlank(const QString& text) { return text.trimmed().isEmpty(); }

// A UUID's 128 bits as two words: equal exactly when the ids are.
std::pair<quint64, quint64> uuidKey(const QUuid& id)
{
    // The value of this word depends on the machine's byte order, which is harmless while keys are
    // only compared within one run.
    quint64 low = 0;
    std::memcpy(&low, id.data4, sizeof low);
    return {quint64(id.data1) << 32 | quint64(id.data2) << 16 | id.data3, low};
}

// Sorting brings equal items next to each other, so one pass over neighbours finds a repeat. The
// caller's vector is left reordered.
template <typename T>
bool hasRepeats(std::vector<T>& items)
{
    std::sort(items.begin(), items.end());
    return std::adjacent_find(items.begin(), items.end()) != items.end();
}

} // namespace

const std::vector<CaptureSource>& allCaptureSources()
{
    static const std::vector<CaptureSource> all{CaptureSource::vinyl, CaptureSource::cd, CaptureSource::tape,
                                                CaptureSource::reelToReel, CaptureSource::other};
    return all;
}

QString captureSourceRawValue(CaptureSource source)
{
    switch (source) {
    case CaptureSource::vinyl: return QStringLiteral("vinyl-rip");
    case CaptureSource::cd: return QStringLiteral("cd-rip");
    case CaptureSource::tape: return QStringLiteral("tape-rip");
    case CaptureSource::reelToReel: return QStringLiteral("r2r-rip");
    case CaptureSource::other: return QStringLiteral("other-source");
    }
    return {};
}

// Searches through captureSourceRawValue, so the two directions cannot disagree. The match is
// exact and case-sensitive.
std::optional<CaptureSource> captureSourceFromRawValue(const QString& raw)
{
    for (CaptureSource source : allCaptureSources()) {
        if (captureSourceRawValue(source) == raw)
            return source;
    }
    return std::nullopt;
}

const std::vector<CaptureBoundaryEdge>& allCaptureBoundaryEdges()
{
    static const std::vector<CaptureBoundaryEdge> all{CaptureBoundaryEdge::end, CaptureBoundaryEdge::start};
    return all;
}

QString captureBoundaryEdgeRawValue(CaptureBoundaryEdge edge)
{
    return edge == CaptureBoundaryEdge::end ? QStringLiteral("end") : QStringLiteral("start");
}

QString uuidText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

QString CaptureMaster::waveformPath() const
{
    // "Masters/a.take2.wav" becomes "Waveforms/a.take2.json". Without a slash, lastIndexOf gives
    // -1 and the whole text is kept.
    QString component = path;
    while (component.endsWith(QLatin1Char('/')))
        component.chop(1);
    component = component.mid(component.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = component.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        component.truncate(dot);
    return QStringLiteral("Waveforms/") + component + QStringLiteral(".json");
}

// MARK: side layout

QString CaptureSide::title() const
{
    return QStringLiteral("Record ") + QString::number(record) + QStringLiteral(" \u00B7 Side ") + label;
}

// The front backup stands for the original, which holds because archiveCurrentRecording appends
// new recordings and replaces known ones in place. Paths are compared in composed Unicode form, so
// an accented name stored decomposed still matches.
bool CaptureSide::isShowingOriginal() const
{
    if (!master || !recordingBackups || recordingBackups->empty())
        return false;
    return recordingBackups->front().master.path.normalized(QString::NormalizationForm_C)
        == master->path.normalized(QString::NormalizationForm_C);
}

// Copies the current recording into the backups and leaves it active on the side. A backup with
// the same path is overwritten at its own position, so archiving twice updates the markers and
// trim instead of adding a duplicate.
void CaptureSide::archiveCurrentRecording()
{
    if (!master)
        return;
    CaptureRecordingBackup backup{*master, markers, trimStartFrame, trimEndFrame};
    std::vector<CaptureRecordingBackup> list = recordingBackups.value_or(std::vector<CaptureRecordingBackup>{});
    const QString current = master->path.normalized(QString::NormalizationForm_C);
    auto it = std::find_if(list.begin(), list.end(), [&](const CaptureRecordingBackup& b) {
        return b.master.path.normalized(QString::NormalizationForm_C) == current;
    });
    if (it != list.end())
        *it = std::move(backup);
    else
        list.push_back(std::move(backup));
    recordingBackups = std::move(list);
}

// Each marker separates two tracks, so n markers give n + 1 regions.
std::int64_t CaptureSide::capturedRegionCount() const
{
    return master ? static_cast<std::int64_t>(markers.size()) + 1 : 0;
}

// A trim needs a master to refer to. An absent end is unbounded by that trim; those present must
// leave at least one frame. With 1000 frames, a start of 999 or an end of 1000 passes, while a
// start of 1000 or an end of 0 fails.
bool CaptureSide::hasValidTrim() const
{
    if (!master)
        return !trimStartFrame && !trimEndFrame;
    const std::int64_t f = master->frameCount;
    if (trimStartFrame && trimEndFrame)
        return 0 <= *trimStartFrame && *trimStartFrame < *trimEndFrame && *trimEndFrame <= f;
    if (trimStartFrame)
        return 0 <= *trimStartFrame && *trimStartFrame < f;
    if (trimEndFrame)
        return 0 < *trimEndFrame && *trimEndFrame <= f;
    return true;
}

// Markers must run forward inside the trim, with at least one frame in the tracks on both sides.
// An equal end and start means the tracks adjoin without a gap. For 1000 untrimmed frames, (300,
// 320) and (600, 600) pass; a second marker ending at 320 would fail, since its track would be
// empty.
bool CaptureSide::hasValidBoundaries() const
{
    if (!hasValidTrim())
        return false;
    if (!master)
        return markers.empty();
    const std::int64_t f = master->frameCount;
    const std::int64_t e = effectiveTrimEnd();
    std::int64_t p = effectiveTrimStart();
    for (const CaptureBoundary& marker : markers) {
        if (!(p < marker.endFrame && marker.endFrame <= marker.startFrame && marker.startFrame < e
              && marker.startFrame < f))
            return false;
        // The next marker is measured from where this one's following track begins, which also
        // enforces the order.
        p = marker.startFrame;
    }
    return true;
}

std::int64_t CaptureSide::effectiveTrimStart() const { return trimStartFrame.value_or(0); }

std::int64_t CaptureSide::effectiveTrimEnd() const
{
    return trimEndFrame.value_or(master ? master->frameCount : 0);
}

// The frame count is tested separately because a master with zero frames and no markers passes
// hasValidBoundaries but has no region to show or cut.
bool CaptureSide::isEditable() const { return master && master->frameCount > 0 && hasValidBoundaries(); }

// Walks the markers, closing a region at each endFrame and opening the next at startFrame. 1000
// frames with markers (300, 320) and (600, 600) give [0, 300), [320, 600) and [600, 1000).
std::vector<FrameRegion> CaptureSide::trackRegions() const
{
    std::vector<FrameRegion> regions;
    if (!isEditable())
        return regions;
    std::int64_t start = effectiveTrimStart();
    for (const CaptureBoundary& marker : markers) {
        regions.push_back({start, marker.endFrame});
        start = marker.startFrame;
    }
    regions.push_back({start, effectiveTrimEnd()});
    return regions;
}

// Adjoining markers yield no gap, and the trimmed head and tail are not reported either. The
// markers above give just [300, 320).
std::vector<FrameRegion> CaptureSide::gapRegions() const
{
    std::vector<FrameRegion> gaps;
    if (!hasValidBoundaries())
        return gaps;
    for (const CaptureBoundary& marker : markers) {
        if (marker.endFrame < marker.startFrame)
            gaps.push_back({marker.endFrame, marker.startFrame});
    }
    return gaps;
}

// Regions that end at or before `from` drop out and the one containing it is shortened. From 310,
// inside the gap, playback starts at 320.
std::vector<FrameRegion> CaptureSide::playbackRegions(std::int64_t from) const
{
    std::vector<FrameRegion> result;
    for (FrameRegion region : trackRegions()) {
        region.lower = std::max(region.lower, from);
        if (region.lower < region.upper)
            result.push_back(region);
    }
    return result;
}

// The bounds keep hasValidBoundaries true after the move: an edge may meet its own partner but
// must leave one frame to the neighbouring marker or trim. With markers (300, 320) and (600, 600)
// in 1000 frames, the first marker's end may lie in [1, 320] and its start in [300, 599].
std::optional<FrameRange> CaptureSide::allowedRange(std::int64_t i, CaptureBoundaryEdge edge) const
{
    const auto count = static_cast<std::int64_t>(markers.size());
    if (!hasValidBoundaries() || i < 0 || i >= count)
        return std::nullopt;
    const CaptureBoundary& marker = markers[static_cast<size_t>(i)];
    if (edge == CaptureBoundaryEdge::end) {
        const std::int64_t before = i == 0 ? effectiveTrimStart() : markers[static_cast<size_t>(i - 1)].startFrame;
        return FrameRange{before + 1, marker.startFrame};
    }
    const std::int64_t after = i == count - 1 ? effectiveTrimEnd() : markers[static_cast<size_t>(i + 1)].endFrame;
    return FrameRange{marker.endFrame, after - 1};
}

// A target out of range is clamped rather than refused: moving that first end to 500 stops at 320.
// An index without a marker changes nothing.
void CaptureSide::moveBoundary(std::int64_t i, CaptureBoundaryEdge edge, std::int64_t to)
{
    const std::optional<FrameRange> range = allowedRange(i, edge);
    if (!range)
        return;
    const std::int64_t value = std::min(std::max(to, range->lower), range->upper);
    CaptureBoundary& marker = markers[static_cast<size_t>(i)];
    if (edge == CaptureBoundaryEdge::end)
        marker.endFrame = value;
    else
        marker.startFrame = value;
}

// Splits a region with a zero-length gap and returns the new marker's index. The position must be
// strictly inside a region, so both halves keep a frame; one in a gap or on an edge is refused.
std::optional<std::int64_t> CaptureSide::insertBoundary(std::int64_t at)
{
    const std::vector<FrameRegion> regions = trackRegions();
    const bool inside = std::any_of(regions.begin(), regions.end(),
                                    [&](const FrameRegion& r) { return r.lower < at && at < r.upper; });
    if (!inside)
        return std::nullopt;
    // The first marker ending after the position is the one that follows it, so inserting there
    // keeps the order. With markers (300, 320) and (600, 600), 450 goes in at index 1.
    const auto position = std::find_if(markers.begin(), markers.end(),
                                       [&](const CaptureBoundary& m) { return m.endFrame > at; });
    const auto index = static_cast<std::int64_t>(position - markers.begin());
    markers.insert(position, CaptureBoundary{at, at});
    return index;
}

// The upper limit leaves the first track one frame: a first marker ending at 300 allows a start up
// to 299.
std::optional<FrameRange> CaptureSide::trimStartRange() const
{
    if (!isEditable())
        return std::nullopt;
    const std::int64_t u = markers.empty() ? effectiveTrimEnd() : markers.front().endFrame;
    return FrameRange{0, u - 1};
}

// The last track must likewise keep a frame, so a last marker starting at 600 allows an end no
// lower than 601.
std::optional<FrameRange> CaptureSide::trimEndRange() const
{
    if (!isEditable())
        return std::nullopt;
    const std::int64_t l = markers.empty() ? effectiveTrimStart() : markers.back().startFrame;
    return FrameRange{l + 1, master->frameCount};
}

void CaptureSide::setTrimStart(std::int64_t frame)
{
    const std::optional<FrameRange> range = trimStartRange();
    if (!range)
        return;
    const std::int64_t value = std::min(std::max<std::int64_t>(frame, 0), range->upper);
    // A start of 0 is stored as absent, so an untrimmed side has one form and compares equal
    // however it got there.
    trimStartFrame = value == 0 ? std::nullopt : std::optional<std::int64_t>(value);
}

void CaptureSide::setTrimEnd(std::int64_t frame)
{
    const std::optional<FrameRange> range = trimEndRange();
    if (!range)
        return;
    const std::int64_t value = std::max(frame, range->lower);
    // Any value at or past the last frame count clears the trim, which also serves as the upper
    // clamp.
    trimEndFrame = value >= master->frameCount ? std::nullopt : std::optional<std::int64_t>(value);
}

// The trim is tested before the boundaries because hasValidBoundaries fails for a bad trim too and
// would hide the more specific message. Five tracks against three regions read "2 TRACKS MISSING".
QString CaptureSide::boundaryStatus() const
{
    if (!master)
        return QStringLiteral("EXPECTED TRACKS: ") + QString::number(tracks.size());
    if (!hasValidTrim())
        return QStringLiteral("INVALID SIDE TRIM");
    if (!hasValidBoundaries())
        return QStringLiteral("INVALID BOUNDARIES");
    const std::int64_t missing = static_cast<std::int64_t>(tracks.size()) - capturedRegionCount();
    if (missing > 0)
        return QString::number(missing) + QStringLiteral(" TRACK") + (missing == 1 ? QString() : QStringLiteral("S"))
            + QStringLiteral(" MISSING");
    if (missing == 0)
        return QStringLiteral("TRACK COUNT MATCHES");
    return QString::number(-missing) + QStringLiteral(" EXTRA REGION")
        + (missing == -1 ? QString() : QStringLiteral("S"));
}

// MARK: project

CaptureProject CaptureProject::newDraft()
{
    // Artist and title stay empty, so validate refuses the draft until they are filled in.
    CaptureProject project;
    project.schemaVersion = 2;
    project.id = QUuid::createUuid();
    project.createdAt = QDateTime::currentDateTimeUtc();
    project.source = CaptureSource::vinyl;
    auto side = [](const QString& label, const QString& position, const QString& title) {
        CaptureSide s;
        s.id = QUuid::createUuid();
        s.record = 1;
        s.label = label;
        s.tracks.push_back(CaptureTrack{QUuid::createUuid(), position, title, QString()});
        return s;
    };
    project.sides.push_back(side(QStringLiteral("A"), QStringLiteral("A1"), QStringLiteral("Track 1")));
    project.sides.push_back(side(QStringLiteral("B"), QStringLiteral("B1"), QStringLiteral("Track 2")));
    return project;
}

// The order of the checks decides which message is shown when several rules are broken, and
// project-wide checks come before those of single sides.
void CaptureProject::validate() const
{
    if (schemaVersion != 2)
        throw CaptureError("This project needs a newer version of Quorvel.");
    if (isBlank(artist) || isBlank(title) || sides.empty())
        throw CaptureError("Enter an artist, album title, and at least one side.");

    // Sorted copies rather than trees, gathered in one pass: a draft from a large release holds
    // 100,000 sides.
    std::vector<std::pair<quint64, quint64>> sideIDs;
    std::vector<std::pair<std::int64_t, QString>> sideKeys;
    std::vector<std::int64_t> records;
    std::vector<std::pair<quint64, quint64>> trackIDs;
    sideIDs.reserve(sides.size());
    sideKeys.reserve(sides.size());
    records.reserve(sides.size());
    trackIDs.reserve(sides.size());
    for (const CaptureSide& side : sides) {
        sideIDs.push_back(uuidKey(side.id));
        // Labels are compared in upper case, so "a" and "A" on one record clash, while the same
        // label on another record is fine.
        sideKeys.emplace_back(side.record, side.label.toUpper());
        records.push_back(side.record);
        for (const CaptureTrack& track : side.tracks)
            trackIDs.push_back(uuidKey(track.id));
    }
    const char* uniqueSides = "Each physical side must have a unique record number and side label.";
    if (hasRepeats(sideIDs) || hasRepeats(sideKeys))
        throw CaptureError(uniqueSides);

    // Sides sharing a record are collapsed first. Records 1, 1, 2 pass; 1, 3 fail because 2 was
    // expected, and a 0 or negative number fails at once.
    std::sort(records.begin(), records.end());
    records.erase(std::unique(records.begin(), records.end()), records.end());
    std::int64_t expected = 1;
    for (std::int64_t record : records) {
        if (record != expected++)
            throw CaptureError("Number the physical records consecutively, starting with Record 1.");
    }

    if (discogsReleaseID && *discogsReleaseID <= 0)
        throw CaptureError("Enter a positive Discogs Release ID or leave it empty for a manual project.");

    // Track ids are compared across all sides together, so the same track may not appear on two of
    // them.
    if (hasRepeats(trackIDs))
        throw CaptureError("Each expected track must have a unique identity.");

    for (const CaptureSide& side : sides) {
        const bool layoutValid = side.record >= 1 && !isBlankLine(side.label) && !side.tracks.empty()
            && std::none_of(side.tracks.begin(), side.tracks.end(),
                            [](const CaptureTrack& t) { return isBlankLine(t.title); })
            && side.hasValidTrim() && side.hasValidBoundaries();
        if (!layoutValid)
            throw CaptureError(("Check the side layout, track titles, and boundaries for " + side.title() + ".")
                                   .toStdString());
        if (side.master) {
            const CaptureMaster& m = *side.master;
            // The finite test rejects an infinite rate, which would pass the comparison with zero.
            // A frame count of zero is accepted here, though such a side cannot be edited.
            const bool formatValid = std::isfinite(m.sampleRate) && m.sampleRate > 0
                && (m.bitDepth == 16 || m.bitDepth == 24 || m.bitDepth == 32) && m.frameCount >= 0;
            if (!formatValid)
                throw CaptureError(("The master format is invalid for " + side.title() + ".").toStdString());
        }
    }
}

std::int64_t CaptureProject::recordCount() const
{
    // The set counts shared numbers once: sides A and B on record 1 make one record.
    std::set<std::int64_t> records;
    for (const CaptureSide& side : sides)
        records.insert(side.record);
    return static_cast<std::int64_t>(records.size());
}

// Exchanges the recordings while each side keeps its id, record, label and tracks. False means
// nothing changed: an unknown id, the same side twice, or two sides with equal recording data,
// such as both unrecorded.
bool CaptureProject::swapRecordings(const QUuid& a, const QUuid& b)
{
    auto find = [this](const QUuid& id) {
        return std::find_if(sides.begin(), sides.end(), [&](const CaptureSide& s) { return s.id == id; });
    };
    const auto first = find(a);
    const auto second = find(b);
    if (first == sides.end() || second == sides.end() || first == second)
        return false;
    if (first->master == second->master && first->markers == second->markers
        && first->trimStartFrame == second->trimStartFrame && first->trimEndFrame == second->trimEndFrame
        && first->recordingBackups == second->recordingBackups)
        return false;
    // Markers and trims are frame positions in their own master, so they must travel with it; left
    // behind, they could lie beyond the other recording's end.
    std::swap(first->master, second->master);
    std::swap(first->markers, second->markers);
    std::swap(first->trimStartFrame, second->trimStartFrame);
    std::swap(first->trimEndFrame, second->trimEndFrame);
    std::swap(first->recordingBackups, second->recordingBackups);
    return true;
}

} // namespace quorvel
