#pragma once

// The album capture's view of the Discogs records (discogs/discogs_records.h): the keys it
// reads, and the new project draft it makes of a release.

#include "capture/model/capture_project.h"
#include "discogs/discogs_records.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace quorvel {

// Search hits carry their labels, releases their styles; a hit's year is text only.
inline constexpr DiscogsRecordKeys kCaptureDiscogsKeys{.searchLabels = true, .styles = true};

inline DiscogsRelease decodeDiscogsRelease(const QByteArray& json)
{
    return decodeDiscogsRelease(json, kCaptureDiscogsKeys);
}

// The side label of tracks whose position names no side.
inline const QString kDiscogsUnplacedSide = QStringLiteral("?");

// A new project draft of this release: album facts, label and edition lines, and the records
// and sides the tracklist positions name. Tracks whose position names no side land on record 1,
// side "?". Pure.
CaptureProject makeDiscogsProject(const DiscogsRelease& release);
// Places one tracklist entry (an index entry's sub-tracks instead of the entry itself; headings
// nowhere) on the first side with its record and label.
void appendDiscogsTrack(const DiscogsRelease::Track& entry, std::vector<CaptureSide>& sides);
// (record, side label) of a position such as "A1", "2-B3" or "CD1-1".
std::optional<std::pair<std::int64_t, QString>> parseDiscogsPosition(const QString& position);

} // namespace quorvel
