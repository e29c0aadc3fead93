#pragma once

// Discogs data as the CD side receives it: a search hit and a full release. Only decoded,
// strictly (platform/json_reader.h): a present optional field of the wrong type fails, null
// means absent, one bad list element fails the whole reply. Decoding throws JsonDecodingError.
// Absent and empty stay apart where the derived texts tell them apart.

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <optional>

namespace quorvel {

class JsonPath;

struct CDDiscogsSearchResult {
    std::int64_t id = 0;
    QString title;
    std::optional<QString> country;
    std::optional<QString> catno;
    std::optional<QStringList> format;
    std::optional<QString> year; // text, or a JSON number's decimal text; anything else: absent

    bool operator==(const CDDiscogsSearchResult&) const = default;

    static CDDiscogsSearchResult decode(const QJsonValue& value, const JsonPath& path);

    // "1999 · ABC 1 · CD, Album": year, country, catalogue number, formats; absent parts dropped,
    // empty ones kept.
    QString summary() const;
};

// The hits of one search reply.
QList<CDDiscogsSearchResult> decodeCDDiscogsSearchReply(const QByteArray& body);

struct CDDiscogsRelease {
    struct Artist {
        QString name;
        std::optional<QString> join; // the word joining this artist to the next
        bool operator==(const Artist&) const = default;
    };
    struct Format {
        QString name;
        std::optional<QString> qty; // the number of items, as Discogs writes it
        std::optional<QStringList> descriptions;
        bool operator==(const Format&) const = default;
    };
    struct Label {
        QString name;
        std::optional<QString> catno;
        bool operator==(const Label&) const = default;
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
        bool operator==(const Track&) const = default;
    };

    std::int64_t id = 0;
    QString title;
    std::optional<QList<Artist>> artists;
    std::optional<std::int64_t> year;
    std::optional<QString> released;
    std::optional<QString> country;
    std::optional<QStringList> genres;
    std::optional<QList<Format>> formats;
    std::optional<QList<Label>> labels;
    std::optional<QList<Image>> images;
    std::optional<QList<Identifier>> identifiers;
    QList<Track> tracklist;

    bool operator==(const CDDiscogsRelease&) const = default;

    static CDDiscogsRelease decode(const QByteArray& body);

    // The release date as shown and tagged: "released" cut at a "00" month (to the year) or a
    // "00" day (to year and month); without "released", the year when it is 1 or more.
    QString releaseDate() const;
    // "UK · CD × 2, Album, Reissue · Label · CAT 1": country, formats, labels.
    QString editionSummary() const;
    // CD discs listed by the formats "CD", "CDR" and "CD-R" (any case), each quantity capped at 99.
    std::int64_t cdDiscCount() const;
    // The first "primary" image's address, else the first image's; none when that one has no
    // valid address.
    std::optional<QUrl> coverURL() const;
    // One credit line: names without a trailing " (n)", joined by " join " (" , " by default).
    static QString artistCredit(const QList<Artist>& artists);
};

} // namespace quorvel
