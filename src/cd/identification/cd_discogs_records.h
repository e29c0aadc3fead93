#pragma once

// Discogs data as the CD side receives it (discogs/discogs_records.h): the keys it reads and the
// texts and values the CD review derives from a release. Absent and empty stay apart where the
// derived texts tell them apart.

#include "discogs/discogs_records.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>

namespace quorvel {

using CDDiscogsSearchResult = DiscogsSearchResult;
using CDDiscogsRelease = DiscogsRelease;

// Releases carry their identifiers and track durations; a hit's year may be text or a number
// (its decimal text), anything else leaves it out; a hit's labels are not read.
inline constexpr DiscogsRecordKeys kCDDiscogsKeys{.lenientSearchYear = true, .identifiers = true,
                                                  .trackDurations = true};

inline CDDiscogsRelease decodeCDDiscogsRelease(const QByteArray& body)
{
    return decodeDiscogsRelease(body, kCDDiscogsKeys);
}

// The hits of one search reply.
inline QList<CDDiscogsSearchResult> decodeCDDiscogsSearchReply(const QByteArray& body)
{
    return decodeDiscogsSearchResults(body, kCDDiscogsKeys);
}

// "UK · CD × 2, Album, Reissue · Label · CAT 1": country, formats, labels.
QString cdEditionSummary(const CDDiscogsRelease& release);
// CD discs listed by the formats "CD", "CDR" and "CD-R" (any case), each quantity capped at 99.
std::int64_t cdDiscCount(const CDDiscogsRelease& release);

} // namespace quorvel
