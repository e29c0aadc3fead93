#pragma once

// A Discogs tracklist turned into what the user maps onto the physical CD: a flat list of
// candidate entries, each with the disc and track number its position names, the number of
// discs of the release and warnings where the tracklist is ambiguous. Pure computation.

#include "cd/identification/cd_discogs_records.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace quorvel {

struct CDDiscogsTrack {
    QString id;                 // "entry-<index when appended>"; not stable across rebuilds
    std::optional<int> disc;    // 1…99
    std::optional<int> number;  // 1…99 on that disc
    QString position;           // as Discogs writes it; merged entries joined with " / "
    QString title;              // merged entries joined with " / "
    QString artist;
    std::optional<std::int64_t> seconds;
    bool containsSubtracks = false; // stands for more than one Discogs track

    bool operator==(const CDDiscogsTrack&) const = default;

    // "<position or Unnumbered> · <title>", as the track pickers show it.
    QString label() const;
};

// What a position text names; disc and number unchecked (any 64-bit value, or absent).
struct CDDiscogsPosition {
    std::optional<std::int64_t> disc;
    std::optional<std::int64_t> number;
    bool hasSuffix = false;

    bool operator==(const CDDiscogsPosition&) const = default;
};

struct CDDiscogsLayout {
    QList<CDDiscogsTrack> tracks;
    int discCount = 1;  // 1…99
    QStringList notes;  // at most three, in a fixed order

    // Throws DiscogsError when the release lists no CD or leaves no usable entry.
    CDDiscogsLayout(const CDDiscogsRelease& release, bool separateSubtracks);

    // The layout, or nothing when the release leaves no usable entry in this mode.
    static std::optional<CDDiscogsLayout> ifUsable(const CDDiscogsRelease& release, bool separateSubtracks);

    // Whole seconds of "m:ss" or "h:mm:ss" (each piece 0…99999, minutes and seconds ≤ 59).
    static std::optional<std::int64_t> parseDuration(const std::optional<QString>& text);

    bool operator==(const CDDiscogsLayout&) const = default;

private:
    struct Builder; // one pass over a tracklist
};

// The strings captured by groups 1…n of the first match ("" for a group that took no part);
// nothing when the pattern does not compile or does not match. Patterns follow ICU's reading of
// \d and \s (any Unicode digit or space).
std::optional<QStringList> regexGroups(const QString& pattern, const QString& text);

} // namespace quorvel
