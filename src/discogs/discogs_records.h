#pragma once

// Discogs answers as both the album capture and the CD import receive them: search hits and
// releases. Decoding is strict (platform/json_reader.h): a required key that is missing, null or
// of another JSON type fails, so does an optional key present with another type (null counts as
// absent); integers must be whole numbers read exactly; one bad list element fails the whole
// answer; keys no record declares are ignored. Records are only decoded, never written. Decoding
// throws JsonDecodingError, whose message names the key path.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <optional>

namespace quorvel {

struct DiscogsSearchResult {
    std::int64_t id = 0;
    QString title;
    std::optional<QString> year; // text in search answers
    std::optional<QString> country;
    std::optional<QStringList> label;
    std::optional<QString> catno;
    std::optional<QStringList> format;

    bool operator==(const DiscogsSearchResult&) const = default;

    // "1977 · UK · ABC 123 · Vinyl, LP": year, country, catalogue number and the formats, those
    // present, joined by " · "; empty ones keep their place.
    QString summary() const;
};

struct DiscogsRelease {
    struct Artist {
        QString name;
        std::optional<QString> join; // the word joining this artist to the next
        bool operator==(const Artist&) const = default;
    };
    struct Label {
        QString name;
        std::optional<QString> catno;
        bool operator==(const Label&) const = default;
    };
    struct Format {
        QString name;
        std::optional<QString> qty; // the number of items, as Discogs writes it
        std::optional<QStringList> descriptions;
        bool operator==(const Format&) const = default;
    };
    struct Image {
        std::optional<QString> type;
        std::optional<QString> uri;
        bool operator==(const Image&) const = default;
    };
    struct Identifier {
        QString type;
        QString value;
        bool operator==(const Identifier&) const = default;
    };
    struct Track {
        QString position;
        QString title;
        std::optional<QString> type_; // the entry kind ("track", "heading", "index")
        std::optional<QString> duration;
        std::optional<QList<Artist>> artists;
        std::optional<QList<Track>> sub_tracks; // nested to any depth
        bool operator==(const Track&) const; // defaulted below, where Track is complete
    };

    std::int64_t id = 0;
    QString title;
    std::optional<QList<Artist>> artists;
    std::optional<std::int64_t> year; // an integer in release answers
    std::optional<QString> released;
    std::optional<QString> country;
    std::optional<QStringList> genres;
    std::optional<QStringList> styles;
    std::optional<QList<Format>> formats;
    std::optional<QList<Label>> labels;
    std::optional<QList<Image>> images;
    std::optional<QList<Identifier>> identifiers;
    QList<Track> tracklist;

    bool operator==(const DiscogsRelease&) const = default;

    // The release date as shown and tagged: "released" cut at a "00" month (to the year) or a
    // "00" day (to year and month); without "released", the year when it is 1 or more.
    QString releaseDate() const;
    // The first "primary" image's address, else the first image's; none when that one has no
    // valid address.
    std::optional<QUrl> coverURL() const;
    // One credit line: names without a trailing " (n)", joined by " join " (" , " by default).
    static QString artistCredit(const QList<Artist>& artists);
};

inline bool DiscogsRelease::Track::operator==(const Track&) const = default;

// The keys only one side reads. A key a side does not read is left alone whatever it holds, so
// each side refuses exactly the answers it always refused.
struct DiscogsRecordKeys {
    bool searchLabels = false;      // a hit's "label"
    bool lenientSearchYear = false; // a hit's "year" may be a number (its decimal text); any other type: absent
    bool styles = false;
    bool identifiers = false;
    bool trackDurations = false;
};

DiscogsRelease decodeDiscogsRelease(const QByteArray& json, const DiscogsRecordKeys& keys);
// The hits of one search answer, in its order.
QList<DiscogsSearchResult> decodeDiscogsSearchResults(const QByteArray& json, const DiscogsRecordKeys& keys);

} // namespace quorvel
