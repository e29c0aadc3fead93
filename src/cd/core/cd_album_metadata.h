#pragma once

#include "cd/core/cd_discogs_verification.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace quorvel {

// Details of one physical track; an empty artist falls back to the album's.
struct CDTrackMetadata {
    int physicalNumber = 0;
    QString title;
    QString artist;

    bool operator==(const CDTrackMetadata&) const = default;
};

// A bounded PNG cover (longest side at most 2000 pixels, under 16,000,000 bytes).
struct CDArtwork {
    QByteArray png;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool isManuallySelected = false;

    bool operator==(const CDArtwork&) const = default;

    // Decodes any image the system reader knows, applies its orientation,
    // scales it to at most 2000 pixels on the longer side and encodes PNG.
    // Throws OpticalProbeError.
    static CDArtwork normalize(const QByteArray& imageBytes);
};

// The album details of one CD rip.
struct CDAlbumMetadata {
    QString artist;
    QString albumArtist;
    QString title;
    QString date;
    QStringList genres;
    int discNumber = 1;
    int discTotal = 1;
    std::optional<std::int64_t> discogsReleaseID;
    std::optional<CDDiscogsVerification> discogsVerification;
    std::optional<CDArtwork> artwork;
    QList<CDTrackMetadata> tracks;

    bool operator==(const CDAlbumMetadata&) const = default;

    // Throws OpticalProbeError for the first problem found. Also the guard
    // against hostile text: NUL characters and fields over 100,000 bytes.
    void validate() const;

    // "KEY=value" texts for one track's FLAC file, in their fixed order.
    QStringList vorbisComments(const CDTrackMetadata& track, int trackNumber, int trackTotal) const;
};

namespace CDExtraction {

// One piece of a file or folder name: no separators, invisible characters or characters FAT,
// exFAT and NTFS refuse (each becomes "-"), at most 90 UTF-8 bytes of whole characters, no
// trailing dots or spaces, never empty. A leading dot stays: only the piece that starts a name
// can hide it, and that is the caller's to judge.
QString safeFileComponent(const QString& text);

// The title a numbered track file carries ("01 - Intro.aiff" gives "Intro").
QString titleFromFileName(const QString& filePath);

} // namespace CDExtraction

} // namespace quorvel
