#pragma once

#include "platform/optical_types.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace quorvel {

struct CDAlbumMetadata;

// One physical track and the Discogs entry it was confirmed to carry.
struct CDDiscogsAssignment {
    int physicalTrack = 0;
    QString discogsPosition;
    QString discogsTitle;
    std::optional<std::int64_t> reportedSeconds;

    bool operator==(const CDDiscogsAssignment&) const = default;
};

// The confirmed association of one inserted CD with one Discogs edition.
struct CDDiscogsVerification {
    // How `confirmedAt` is written: ISO 8601 text (rip report) or seconds
    // since 2001-01-01 00:00:00 UTC (diagnostic record).
    enum class DateStyle { iso8601, referenceSeconds };

    std::int64_t releaseID = 0;
    int discNumber = 0;
    int discTotal = 0;
    QString edition;
    std::uint64_t mediaID = 0;
    QString tocSHA256;
    QString metadataSHA256;
    QDateTime confirmedAt;
    QList<CDDiscogsAssignment> assignments;

    bool operator==(const CDDiscogsVerification&) const = default;

    // `mediaID` goes out as a JSON integer; a writer that must keep identities above 2^63 exact
    // lists "mediaID" among its unsigned keys and stores it with jsonUnsignedInteger.
    QJsonObject toJson(DateStyle style) const;
    // Nothing when a key is missing, has the wrong type or a number out of its field's range.
    static std::optional<CDDiscogsVerification> fromJson(const QJsonObject& object, DateStyle style);

    // Digest text of the album details the confirmation covers (texts, disc
    // numbers, release ID, cover bytes, genres, tracks); not the cover's size,
    // its manual-selection flag or the verification itself. Runs on every edit:
    // the cover's own digest is remembered while its bytes stay the same.
    static QString metadataFingerprint(const CDAlbumMetadata& metadata);
    // The exact bytes metadataFingerprint hashes: compact JSON rows of strings.
    static QByteArray fingerprintDocument(const CDAlbumMetadata& metadata);

    // Passes for metadata without a Discogs release; otherwise the stored
    // confirmation must still match this disc and exactly these details; throws DiscogsError.
    static void validate(const CDAlbumMetadata& metadata, const QByteArray& rawTOC,
                         const std::vector<OpticalTrack>& tracks, std::uint64_t mediaID);
};

} // namespace quorvel
