/*
 * Edits CaptureProject values in place: each operation looks up its side by id in a linear scan,
 * then its track within that side, and changes the vectors only once the lookups succeed. Pointers
 * from the lookups point into those vectors, so adding or removing sides or tracks invalidates
 * them. None of these edits touches a side's markers, so the region count can drift from the track
 * count; sidesOutOfStep compares two snapshots to find where that happened.
 */
#include "capture/model/capture_layout_editing.h"

#include <algorithm>

namespace quorvel {

namespace {

// The position is the label plus the count so far plus one: label "A" with two tracks gives "A3".
CaptureTrack newTrack(const QString& label, std::size_t existingTracks)
{
    return CaptureTrack {QUuid::createUuid(), label + QString::number(existingTracks + 1),
        QString::fromLatin1(kNewTrackTitle), QString()};
}

// The index is written only on a match; a failed search leaves the caller's value alone.
CaptureTrack* findTrack(CaptureSide& side, const QUuid& trackID, std::size_t* index = nullptr)
{
    for (std::size_t i = 0; i < side.tracks.size(); ++i) {
        if (side.tracks[i].id == trackID) {
            if (index)
                *index = i;
            return &side.tracks[i];
        }
    }
    return nullptr;
}

// A recorded side with two markers has three regions and so needs three tracks; a side with no
// master counts zero regions.
bool regionsMatchTracks(const CaptureSide& side)
{
    return static_cast<std::int64_t>(side.tracks.size()) == side.capturedRegionCount();
}

} // namespace

CaptureSide* findSide(CaptureProject& project, const QUuid& sideID)
{
    auto it = std::find_if(project.sides.begin(), project.sides.end(), [&](const CaptureSide& s) { return s.id == sideID; });
    return it == project.sides.end() ? nullptr : &*it;
}

const CaptureSide* findSide(const CaptureProject& project, const QUuid& sideID)
{
    return findSide(const_cast<CaptureProject&>(project), sideID);
}

CaptureSide newPhysicalSide(std::size_t existingSides)
{
    CaptureSide side;
    side.id = QUuid::createUuid();
    // Two sides share a record: 0 and 1 existing sides give record 1, 2 and 3 give record 2.
    side.record = static_cast<std::int64_t>(existingSides / 2 + 1);
    side.label = existingSides < 26 ? QString(QChar(char16_t(u'A' + existingSides)))
                                    : QStringLiteral("Side ") + QString::number(existingSides + 1);
    side.tracks.push_back(newTrack(side.label, 0));
    return side;
}

void addPhysicalSide(CaptureProject& project)
{
    project.sides.push_back(newPhysicalSide(project.sides.size()));
}

bool addExpectedTrack(CaptureProject& project, const QUuid& sideID)
{
    CaptureSide* side = findSide(project, sideID);
    if (!side)
        return false;
    side->tracks.push_back(newTrack(side->label, side->tracks.size()));
    return true;
}

bool moveTrack(CaptureProject& project, const QUuid& sideID, const QUuid& trackID, int offset)
{
    CaptureSide* side = findSide(project, sideID);
    std::size_t i = 0;
    if (!side || !findTrack(*side, trackID, &i))
        return false;
    // Signed arithmetic lets index 0 with offset -1 become -1 and be refused below, where an
    // unsigned index would wrap.
    const auto k = static_cast<std::int64_t>(i) + offset;
    if (k < 0 || k >= static_cast<std::int64_t>(side->tracks.size()))
        return false;
    std::swap(side->tracks[i], side->tracks[std::size_t(k)]);
    return true;
}

bool moveTrackToSide(CaptureProject& project, const QUuid& sideID, const QUuid& trackID, const QUuid& destinationID)
{
    CaptureSide* source = findSide(project, sideID);
    CaptureSide* destination = findSide(project, destinationID);
    std::size_t i = 0;
    if (!source || !destination || source == destination || !findTrack(*source, trackID, &i))
        return false;
    // The track is copied out first because erase shifts later tracks into its slot.
    CaptureTrack track = source->tracks[i];
    source->tracks.erase(source->tracks.begin() + std::ptrdiff_t(i));
    destination->tracks.push_back(std::move(track));
    return true;
}

bool deleteTrack(CaptureProject& project, const QUuid& sideID, const QUuid& trackID)
{
    CaptureSide* side = findSide(project, sideID);
    if (!side)
        return false;
    return std::erase_if(side->tracks, [&](const CaptureTrack& t) { return t.id == trackID; }) > 0;
}

bool deleteSide(CaptureProject& project, const QUuid& sideID)
{
    return std::erase_if(project.sides, [&](const CaptureSide& s) { return s.id == sideID; }) > 0;
}

std::vector<const CaptureSide*> sidesOutOfStep(const CaptureProject& before, const CaptureProject& after)
{
    std::vector<const CaptureSide*> sides;
    for (const CaptureSide& side : after.sides) {
        if (!side.master || regionsMatchTracks(side))
            continue;
        // A side is reported only if it matched before the edit, so new sides and existing
        // mismatches stay out. The returned pointers refer into `after` and last only as long as
        // its sides stay put.
        const CaptureSide* earlier = findSide(before, side.id);
        if (earlier && regionsMatchTracks(*earlier))
            sides.push_back(&side);
    }
    return sides;
}

} // namespace quorvel
