/*
 * Turns the bytes of a Discogs answer into release and search records, and derives the texts shown
 * from them. A release goes first to the direct reader; when that one declines, the same bytes are
 * decoded again through a parsed JSON document, which decides whether the answer is good and
 * raises the error. The two must agree on every answer the direct reader accepts, so a change to
 * the keys read, or to their types, belongs in both. Search answers take the document path only.
 */
#include "discogs/discogs_records.h"

#include "discogs/discogs_release_reader.h"

#include "platform/discogs_text.h"
#include "platform/json_integer.h"
#include "platform/json_reader.h"

#include <QRegularExpression>

#include <algorithm>

namespace quorvel {

namespace {

using Key = QLatin1StringView;

const QString kMiddleDot = QStringLiteral(" \u00B7 ");

// Keeps absent and empty apart: a missing or null key gives no list, while "[]" gives a list
// without elements.
std::optional<QStringList> optionalStrings(const JsonObjectReader& r, Key key)
{
    const auto array = r.optionalArray(key);
    return array ? std::optional(decodeJsonList<QString>(*array, r.at(key), &JsonObjectReader::asString))
                 : std::nullopt;
}

template <typename T, typename Decode>
std::optional<QList<T>> optionalList(const JsonObjectReader& r, Key key, Decode decode)
{
    const auto array = r.optionalArray(key);
    return array ? std::optional(decodeJsonList<T>(*array, r.at(key), decode)) : std::nullopt;
}

// For a key the record can't do without: a missing or null array fails the decoding here instead
// of giving an empty list.
template <typename T, typename Decode>
QList<T> requiredList(const JsonObjectReader& r, Key key, Decode decode)
{
    return decodeJsonList<T>(r.array(key), r.at(key), decode);
}

DiscogsRelease::Artist artistAt(const QJsonValue& value, const JsonPath& path)
{
    const JsonObjectReader r(value, path);
    return {r.string(Key("name")), r.optionalString(Key("join"))};
}

DiscogsRelease::Label labelAt(const QJsonValue& value, const JsonPath& path)
{
    const JsonObjectReader r(value, path);
    return {r.string(Key("name")), r.optionalString(Key("catno"))};
}

DiscogsRelease::Format formatAt(const QJsonValue& value, const JsonPath& path)
{
    const JsonObjectReader r(value, path);
    return {r.string(Key("name")), r.optionalString(Key("qty")), optionalStrings(r, Key("descriptions"))};
}

DiscogsRelease::Image imageAt(const QJsonValue& value, const JsonPath& path)
{
    const JsonObjectReader r(value, path);
    return {r.optionalString(Key("type")), r.optionalString(Key("uri"))};
}

DiscogsRelease::Identifier identifierAt(const QJsonValue& value, const JsonPath& path)
{
    const JsonObjectReader r(value, path);
    return {r.string(Key("type")), r.string(Key("value"))};
}

// The track reader of one side: which keys it reads stays the same all the way down.
struct TrackReader {
    // Only a reference, so the keys must outlive the decoding; copies of the reader made for
    // nested lists share it.
    const DiscogsRecordKeys& keys;

    void operator()(const QJsonValue& value, const JsonPath& path, DiscogsRelease::Track& track) const
    {
        // Nesting is bounded by the JSON parser's own depth limit.
        const JsonObjectReader r(value, path);
        // Position and title are required at every level, so one sub-track without a position
        // fails the whole release.
        track.position = r.string(Key("position"));
        track.title = r.string(Key("title"));
        track.type_ = r.optionalString(Key("type_"));
        // An unread key isn't even checked for its type: a numeric "duration" fails the answer
        // only on the side that reads durations.
        if (keys.trackDurations)
            track.duration = r.optionalString(Key("duration"));
        track.artists = optionalList<DiscogsRelease::Artist>(r, Key("artists"), &artistAt);
        // The reader hands itself on as the decoder of the nested list, so sub-tracks follow the
        // same rules and the same keys as their parent.
        track.sub_tracks = optionalList<DiscogsRelease::Track>(r, Key("sub_tracks"), *this);
    }
};

// Text, or a JSON number's decimal text; anything else leaves the year out.
std::optional<QString> lenientYear(const JsonObjectReader& r)
{
    const auto year = r.optional(Key("year"));
    if (!year)
        return std::nullopt;
    if (year->isString())
        return year->toString();
    // A number that jsonInteger gives no integer for falls through to "absent" instead of failing
    // the hit.
    if (const auto number = jsonInteger(*year))
        return QString::number(*number);
    return std::nullopt;
}

// The document's top-level value; a reader of it refuses anything but an object.
QJsonValue topLevel(const QByteArray& json)
{
    const QJsonDocument document = parseJsonDocument(json);
    // An array at the top becomes Undefined, so the object reader raises the usual decoding error
    // and no caller needs a check of its own.
    return document.isObject() ? QJsonValue(document.object()) : QJsonValue(QJsonValue::Undefined);
}

std::optional<QUrl> urlOf(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    // Strict mode refuses malformed addresses instead of repairing them. Scheme and host aren't
    // looked at here, so a relative address passes too.
    const QUrl url(*text, QUrl::StrictMode);
    if (!url.isValid() || url.isEmpty())
        return std::nullopt;
    return url;
}

} // namespace

QString DiscogsSearchResult::summary() const
{
    QStringList parts;
    // The label is left out. Year "1977", no country, number "ABC 123" and formats "Vinyl" and
    // "LP" give "1977 · ABC 123 · Vinyl, LP".
    for (const std::optional<QString>& part : {year, country, catno}) {
        if (part)
            parts.append(*part);
    }
    // The formats count as one part, so an empty list still adds an empty part and its separator.
    if (format)
        parts.append(format->join(QStringLiteral(", ")));
    return parts.join(kMiddleDot);
}

QString DiscogsRelease::releaseDate() const
{
    return discogsReleaseDateText(released, year);
}

std::optional<QUrl> DiscogsRelease::coverURL() const
{
    if (!images || images->isEmpty())
        return std::nullopt;
    // An image without a type never equals "primary", so it is passed over here and can only be
    // used as the first image.
    const auto primary = std::find_if(images->begin(), images->end(),
                                      [](const Image& image) { return image.type == QLatin1String("primary"); });
    // The choice is made before the address is checked: a primary image with a missing or invalid
    // address gives no cover, even if another image has a good one.
    return urlOf(primary != images->end() ? primary->uri : images->first().uri);
}

QString DiscogsRelease::artistCredit(const QList<Artist>& artists)
{
    // Anchored at the end, so only a closing number goes: "Nova (2)" becomes "Nova", while "Nova
    // (2) Trio" stays whole.
    static const QRegularExpression namesake(QStringLiteral(" \\(\\d+\\)$"));
    QString credit;
    for (qsizetype i = 0; i < artists.size(); ++i) {
        // Most names carry no namesake number; the pattern only runs on those that might.
        const QString& name = artists[i].name;
        credit += name.contains(QLatin1Char(')')) ? QString(name).remove(namesake) : name;
        if (i + 1 < artists.size()) {
            // A missing and an empty join both become a comma with a space on either side. "Nova
            // (2)" with join "&" before "Ash" gives "Nova & Ash"; without a join it gives "Nova ,
            // Ash". The last artist's join is never used.
            const QString join = artists[i].join.value_or(QString());
            credit += QLatin1Char(' ') + (join.isEmpty() ? QStringLiteral(",") : join) + QLatin1Char(' ');
        }
    }
    // Needed when the first or last name is empty, which would leave the joining space at the edge
    // of the credit.
    return trimmedSpacesAndTabs(credit);
}

DiscogsRelease decodeDiscogsRelease(const QByteArray& json, const DiscogsRecordKeys& keys)
{
    // No result here is not yet an error: the answer may be broken or just unusual, and only the
    // document decoding below can tell.
    if (std::optional<DiscogsRelease> release = readDiscogsReleaseDirectly(json, keys))
        return std::move(*release);
    return decodeDiscogsReleaseDocument(json, keys);
}

DiscogsRelease decodeDiscogsReleaseDocument(const QByteArray& json, const DiscogsRecordKeys& keys)
{
    const JsonPath top;
    // Keys are checked in the order of the lines below, so an answer with several faults is
    // reported by the first of them.
    const JsonObjectReader r(topLevel(json), top);
    DiscogsRelease release;
    release.id = r.integer(Key("id"));
    release.title = r.string(Key("title"));
    release.artists = optionalList<DiscogsRelease::Artist>(r, Key("artists"), &artistAt);
    // Must be an integer here; a year given as text fails the release, unlike in search answers.
    release.year = r.optionalInteger(Key("year"));
    release.released = r.optionalString(Key("released"));
    release.country = r.optionalString(Key("country"));
    release.genres = optionalStrings(r, Key("genres"));
    if (keys.styles)
        release.styles = optionalStrings(r, Key("styles"));
    release.formats = optionalList<DiscogsRelease::Format>(r, Key("formats"), &formatAt);
    release.labels = optionalList<DiscogsRelease::Label>(r, Key("labels"), &labelAt);
    release.images = optionalList<DiscogsRelease::Image>(r, Key("images"), &imageAt);
    if (keys.identifiers)
        release.identifiers = optionalList<DiscogsRelease::Identifier>(r, Key("identifiers"), &identifierAt);
    // Required even for a release without tracks, which has to send an empty list.
    release.tracklist = requiredList<DiscogsRelease::Track>(r, Key("tracklist"), TrackReader{keys});
    return release;
}

QList<DiscogsSearchResult> decodeDiscogsSearchResults(const QByteArray& json, const DiscogsRecordKeys& keys)
{
    const JsonPath top;
    const JsonObjectReader r(topLevel(json), top);
    return requiredList<DiscogsSearchResult>(r, Key("results"), [&keys](const QJsonValue& value, const JsonPath& path) {
        const JsonObjectReader hit(value, path);
        DiscogsSearchResult result;
        result.id = hit.integer(Key("id"));
        result.title = hit.string(Key("title"));
        // The strict side fails the whole answer when one hit has a numeric year; the lenient side
        // turns 1977 into "1977".
        result.year = keys.lenientSearchYear ? lenientYear(hit) : hit.optionalString(Key("year"));
        result.country = hit.optionalString(Key("country"));
        if (keys.searchLabels)
            result.label = optionalStrings(hit, Key("label"));
        result.catno = hit.optionalString(Key("catno"));
        result.format = optionalStrings(hit, Key("format"));
        return result;
    });
}

} // namespace quorvel
