#pragma once

// The working copy in which the user checks one Discogs edition against the CD in the drive:
// which disc of the release is inserted, which layout entry each physical audio track carries,
// and the album details the rip will be tagged with. A value; every operation is synchronous.

#include "cd/core/cd_album_metadata.h"
#include "cd/workflow/cd_discogs_layout.h"
#include "cd/identification/cd_discogs_records.h"
#include "platform/optical_types.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace quorvel {

struct CDDiscogsReview {
    CDDiscogsRelease release;
    CDDiscogsLayout layout;
    std::vector<OpticalTrack> physical; // the disc's audio tracks, in TOC order
    std::uint64_t mediaID = 0;          // the insertion the review was made for
    QString tocSHA256;
    std::optional<int> selectedDisc;
    std::map<int, QString> assignments; // physical track number -> layout entry id
    CDAlbumMetadata metadata;           // one track row per physical track, in order
    std::optional<QString> artworkMessage;
    bool checkedCopy = false;           // the user checked everything against the physical copy
    bool separateSubtracks = false;
    // The layout of the other sub-track mode, made with this one so that switching modes
    // rebuilds nothing; absent when that mode leaves no usable entry.
    std::optional<CDDiscogsLayout> otherLayout;

    bool operator==(const CDDiscogsReview&) const = default;

    // Throws what the layout throws. A one-disc release gets disc 1 selected at once.
    static CDDiscogsReview make(const CDDiscogsRelease& release, const OpticalDisc& disc, std::uint64_t mediaID,
                                const CDAlbumMetadata& base, const std::optional<CDArtwork>& artwork,
                                const std::optional<QString>& artworkMessage);
    // The same with both layouts made beforehand (a worker makes them): `joined` keeps
    // sub-tracks together, `separate` is the other mode's, if usable.
    static CDDiscogsReview make(const CDDiscogsRelease& release, CDDiscogsLayout joined,
                                std::optional<CDDiscogsLayout> separate, const OpticalDisc& disc,
                                std::uint64_t mediaID, const CDAlbumMetadata& base,
                                const std::optional<CDArtwork>& artwork, const std::optional<QString>& artworkMessage);

    // The disc picker: clears the mapping, then assigns every track when the disc's entries
    // are numbered exactly 1…N for the N physical tracks.
    void selectDisc(std::optional<int> disc);
    // Entries of the selected disc, and those without a disc.
    QList<CDDiscogsTrack> candidates() const;
    // One track picker; a found candidate's title and artist replace the track's.
    void assign(int physicalTrack, const std::optional<QString>& entryID);
    // Track i gets candidate i, when there are exactly as many candidates as tracks.
    void matchDisplayedOrder();
    bool isMappingComplete() const;
    // Takes the layout of the other sub-track mode and chooses the disc again; unchanged when
    // that mode has no usable layout.
    void setSeparateSubtracks(bool separate);

    // Changes whenever the metadata (cover bytes included), the disc, the sub-track mode or
    // the mapping changes. In memory only.
    QString stateKey() const;
    static QString metadataSHA256(const CDAlbumMetadata& metadata);

    // Confirmation: a copy of the metadata carrying the verification record. Throws
    // DiscogsError, or the details' own validation error (OpticalProbeError) unchanged.
    CDAlbumMetadata verification(const QDateTime& now = QDateTime::currentDateTimeUtc()) const;

    // How a Discogs position reads: "CD2.03", "1-4", "3a", "A1" …
    static CDDiscogsPosition parsePosition(const QString& position, const CDDiscogsRelease& release,
                                           std::optional<std::int64_t> defaultDisc);
    // The same with the release's CD count (cdDiscCount) already known.
    static CDDiscogsPosition parsePosition(const QString& position, std::int64_t cdCount,
                                           std::optional<std::int64_t> defaultDisc);
};

} // namespace quorvel
