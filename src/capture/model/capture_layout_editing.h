#pragma once

// Edits of a project's physical layout as the metadata editor makes them: sides and expected
// tracks added, reordered, moved between sides and removed. Every side and track keeps its id and
// every typed value (record, label, position) stays as it is; only a new side or track gets
// computed defaults. Recordings never move with a track. An operation naming a side or track the
// project no longer has changes nothing and returns false. The project check on confirmation
// judges the result.

#include "capture/model/capture_project.h"

#include <QString>
#include <QUuid>

#include <cstddef>

namespace quorvel {

inline constexpr const char* kNewTrackTitle = "New track";

// The side "Add physical side" appends to a project of `existingSides` sides: record n / 2 + 1,
// label "A" … "Z", then "Side 27", "Side 28" …, one new track positioned label + "1".
CaptureSide newPhysicalSide(std::size_t existingSides);
void addPhysicalSide(CaptureProject& project);

// Appends a track positioned by the side's current label and its track count + 1.
bool addExpectedTrack(CaptureProject& project, const QUuid& sideID);

// Exchanges the track with its neighbour (`offset` -1: earlier, +1: later); nothing at either end.
bool moveTrack(CaptureProject& project, const QUuid& sideID, const QUuid& trackID, int offset);

// Moves the track, unchanged, to the end of the destination side.
bool moveTrackToSide(CaptureProject& project, const QUuid& sideID, const QUuid& trackID, const QUuid& destinationID);

bool deleteTrack(CaptureProject& project, const QUuid& sideID, const QUuid& trackID);
bool deleteSide(CaptureProject& project, const QUuid& sideID);

// The side with this id, or null.
CaptureSide* findSide(CaptureProject& project, const QUuid& sideID);
const CaptureSide* findSide(const CaptureProject& project, const QUuid& sideID);

// Captured sides whose expected tracks no longer match their recorded regions although they did in
// `before`: a track moved to or from a recorded side leaves its boundaries out of step.
std::vector<const CaptureSide*> sidesOutOfStep(const CaptureProject& before, const CaptureProject& after);

} // namespace quorvel
