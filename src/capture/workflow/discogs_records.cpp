/*
 * Decodes the JSON bodies of release and search answers into plain records. The two entry
 * functions parse the body, wrap its top-level object in a reader and pull out each key, handing
 * nested objects to one small decoder per record type. Each decoder receives the JSON path of its
 * value along with the value, which lets a failure deep in a tracklist name its place. Decoding is
 * all or nothing: one bad element throws, and no partial record is returned.
 */
#include "capture/workflow/discogs_records.h"

#include "platform/json_reader.h"

#include <QStringList>

namespace quorvel {

namespace {

using Key = QLatin1StringView;

// Requires an array, then runs the decoder on its elements; the result is copied from Qt's list
// into the std::vector the records use.
template <typename T, typename Decode>
std::vector<T> listAt(const QJsonValue& value, const JsonPath& path, Decode decode)
{
    const QList<T> list = decodeJsonList<T>(JsonObjectReader::asArray(value, path), path, decode);
    return std::vector<T>(list.begin(), list.end());
}

template <typename T, typename Decode>
std::optional<std::vector<T>> optionalList(const JsonObjectReader& r, Key key, Decode decode)
{
    // An absent key gives no list at all, while an empty array gives a list with no elements, so
    // the records keep the two cases apart.
    const std::optional<QJsonValue> value = r.optional(key);
    return value ? std::optional(listAt<T>(*value, r.at(key), decode)) : std::nullopt;
}

std::optional<std::vector<QString>> optionalStrings(const JsonObjectReader& r, Key key)
{
    // The strictness reaches the elements: a single number among the strings fails the whole
    // answer.
    return optionalList<QString>(r, key, &JsonObjectReader::asString);
}

DiscogsSearchResult searchResultAt(const QJsonValue& value, const JsonPath& path)
{
    const JsonObjectReader r(value, path);
    DiscogsSearchResult hit;
    hit.id = r.integer(Key("id"));
    hit.title = r.string(Key("title"));
    hit.year = r.optionalString(Key("year"));
    hit.country = r.optionalString(Key("country"));
    hit.label = optionalStrings(r, Key("label"));
    hit.catno = r.optionalString(Key("catno"));
    hit.format = optionalStrings(r, Key("format"));
    return hit;
}

DiscogsRelease::Artist artistAt(const QJsonValue& value, const JsonPath& path)
{
    const JsonObjectReader r(value, path);
    // Braces fill the fields by position, so the order here must match the struct's declaration;
    // two swapped strings could still compile.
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

DiscogsRelease::Track trackAt(const QJsonValue& value, const JsonPath& path)
{
    // Nesting is bounded by the JSON parser's own depth limit.
    const JsonObjectReader r(value, path);
    DiscogsRelease::Track track;
    track.position = r.string(Key("position"));
    track.title = r.string(Key("title"));
    track.type_ = r.optionalString(Key("type_"));
    track.artists = optionalList<DiscogsRelease::Artist>(r, Key("artists"), &artistAt);
    // Sub-tracks are decoded by this same function, so they too must have a position and a title,
    // and may hold sub-tracks of their own.
    track.sub_tracks = optionalList<DiscogsRelease::Track>(r, Key("sub_tracks"), &trackAt);
    return track;
}

DiscogsRelease::Image imageAt(const QJsonValue& value, const JsonPath& path)
{
    const JsonObjectReader r(value, path);
    return {r.optionalString(Key("type")), r.optionalString(Key("uri"))};
}

// The document's top-level value; a reader of it refuses anything but an object.
QJsonValue topLevel(const QByteArray& json)
{
    const QJsonDocument document = parseJsonDocument(json);
    // A body such as "[]" is valid JSON but becomes Undefined here, so the reader reports it as a
    // value of the wrong type.
    return document.isObject() ? QJsonValue(document.object()) : QJsonValue(QJsonValue::Undefined);
}

} // namespace

QString DiscogsSearchResult::summary() const
{
    QStringList parts;
    // Absent parts are skipped together with their separator: with no country the line reads "1977
    // · ABC 123 · Vinyl, LP". The label is decoded but not shown.
    for (const std::optional<QString>& part : {year, country, catno}) {
        if (part)
            parts.append(*part);
    }
    if (format) {
        QStringList formats(format->begin(), format->end());
        parts.append(formats.join(QStringLiteral(", ")));
    }
    return parts.join(QStringLiteral(" · "));
}

DiscogsRelease decodeDiscogsRelease(const QByteArray& json)
{
    // The empty path stands for the document's root; the paths of nested values are built from it
    // through r.at().
    const JsonPath top;
    const JsonObjectReader r(topLevel(json), top);
    DiscogsRelease release;
    release.id = r.integer(Key("id"));
    release.title = r.string(Key("title"));
    release.artists = optionalList<DiscogsRelease::Artist>(r, Key("artists"), &artistAt);
    release.year = r.optionalInteger(Key("year"));
    release.released = r.optionalString(Key("released"));
    release.genres = optionalStrings(r, Key("genres"));
    release.styles = optionalStrings(r, Key("styles"));
    release.labels = optionalList<DiscogsRelease::Label>(r, Key("labels"), &labelAt);
    release.country = r.optionalString(Key("country"));
    release.formats = optionalList<DiscogsRelease::Format>(r, Key("formats"), &formatAt);
    // Unlike the other lists, the tracklist must be present, though it may be empty. The value and
    // its path are fetched separately because listAt needs the path for its error messages.
    release.tracklist = listAt<DiscogsRelease::Track>(r.required(Key("tracklist")), r.at(Key("tracklist")), &trackAt);
    release.images = optionalList<DiscogsRelease::Image>(r, Key("images"), &imageAt);
    return release;
}

DiscogsSearchResponse decodeDiscogsSearchResponse(const QByteArray& json)
{
    const JsonPath top;
    const JsonObjectReader r(topLevel(json), top);
    // No hits is an ordinary answer, an empty "results" array; an answer without that key fails
    // instead of looking like an empty search.
    return {listAt<DiscogsSearchResult>(r.required(Key("results")), r.at(Key("results")), &searchResultAt)};
}

} // namespace quorvel
