#pragma once

// The album-capture side's decoded Discogs answers: search hits and releases.
// Decoding is strict: a required key that is missing, null or of another JSON
// type fails, so does an optional key present with another type (null counts
// as absent); integers must be whole numbers read exactly (the shared JSON
// integer rule); keys that a record does not declare are ignored. Records are only decoded, never written.

#include "capture/model/capture_project.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace quorvel {

struct DiscogsSearchResult {
    std::int64_t id = 0;
    QString title;
    std::optional<QString> year; // text in search answers
    std::optional<QString> country;
    std::optional<std::vector<QString>> label;
    std::optional<QString> catno;
    std::optional<std::vector<QString>> format;

    bool operator==(const DiscogsSearchResult&) const = default;

    // "1977 · UK · ABC 123 · Vinyl, LP": year, country, catalogue number and the
    // formats, those present, joined by " · ".
    QString summary() const;
};

struct DiscogsSearchResponse {
    std::vector<DiscogsSearchResult> results;
};

struct DiscogsRelease {
    struct Artist {
        QString name;
        std::optional<QString> join;
        bool operator==(const Artist&) const = default;
    };
    struct Label {
        QString name;
        std::optional<QString> catno;
        bool operator==(const Label&) const = default;
    };
    struct Format {
        QString name;
        std::optional<QString> qty;
        std::optional<std::vector<QString>> descriptions;
        bool operator==(const Format&) const = default;
    };
    struct Track {
        QString position;
        QString title;
        std::optional<QString> type_;
        std::optional<std::vector<Artist>> artists;
        std::optional<std::vector<Track>> sub_tracks;
        bool operator==(const Track&) const = default;
    };
    struct Image {
        std::optional<QString> type;
        std::optional<QString> uri;
        bool operator==(const Image&) const = default;
    };

    std::int64_t id = 0;
    QString title;
    std::optional<std::vector<Artist>> artists;
    std::optional<std::int64_t> year; // an integer in release answers
    std::optional<QString> released;
    std::optional<std::vector<QString>> genres;
    std::optional<std::vector<QString>> styles;
    std::optional<std::vector<Label>> labels;
    std::optional<QString> country;
    std::optional<std::vector<Format>> formats;
    std::vector<Track> tracklist;
    std::optional<std::vector<Image>> images;

    bool operator==(const DiscogsRelease&) const = default;

    // A new project draft of this release: album facts, label and edition
    // lines, and the records and sides the tracklist positions name. Tracks
    // whose position names no side land on record 1, side "?". Pure.
    CaptureProject makeProject() const;
    // The first "primary" image, else the first image; none when that image
    // has no valid address.
    std::optional<QUrl> coverURL() const;
    // Places one tracklist entry (an index entry's sub-tracks instead of the
    // entry itself; headings nowhere) on the first side with its record and label.
    static void appendTrack(const Track& entry, std::vector<CaptureSide>& sides);
    // (record, side label) of a position such as "A1", "2-B3" or "CD1-1".
    static std::optional<std::pair<std::int64_t, QString>> parsePosition(const QString& position);
    // "Artist & Other": namesake suffixes " (2)" dropped, joins between names.
    static QString artistCredit(const std::vector<Artist>& artists);
    QString releaseDateText() const;
};

// Parse a JSON body into the record. Throw JsonDecodingError (platform/json_reader.h), whose
// message names the key path.
DiscogsRelease decodeDiscogsRelease(const QByteArray& json);
DiscogsSearchResponse decodeDiscogsSearchResponse(const QByteArray& json);

} // namespace quorvel
