#include "cd/identification/cd_discogs_records.h"

#include "platform/discogs_text.h"
#include "platform/json_integer.h"
#include "platform/json_reader.h"

#include <QRegularExpression>

#include <algorithm>

namespace quorvel {

namespace {

const QString kMiddleDot = QStringLiteral(" \u00B7 ");
const QString kTimes = QStringLiteral(" \u00D7 ");

QStringList stringList(const QJsonArray& array, const JsonPath& path)
{
    return decodeJsonList<QString>(array, path, &JsonObjectReader::asString);
}

std::optional<QStringList> optionalStringList(const JsonObjectReader& r, QLatin1StringView key)
{
    const auto array = r.optionalArray(key);
    return array ? std::optional(stringList(*array, r.at(key))) : std::nullopt;
}

template <typename T, typename Decode>
std::optional<QList<T>> optionalList(const JsonObjectReader& r, QLatin1StringView key, Decode decode)
{
    const auto array = r.optionalArray(key);
    return array ? std::optional(decodeJsonList<T>(*array, r.at(key), decode)) : std::nullopt;
}

CDDiscogsRelease::Artist artistAt(const QJsonValue& value, const JsonPath& path)
{
    const JsonObjectReader r(value, path);
    return {r.string(QLatin1StringView("name")), r.optionalString(QLatin1StringView("join"))};
}

CDDiscogsRelease::Format formatAt(const QJsonValue& value, const JsonPath& path)
{
    const JsonObjectReader r(value, path);
    return {r.string(QLatin1StringView("name")), r.optionalString(QLatin1StringView("qty")),
            optionalStringList(r, QLatin1StringView("descriptions"))};
}

CDDiscogsRelease::Label labelAt(const QJsonValue& value, const JsonPath& path)
{
    const JsonObjectReader r(value, path);
    return {r.string(QLatin1StringView("name")), r.optionalString(QLatin1StringView("catno"))};
}

CDDiscogsRelease::Image imageAt(const QJsonValue& value, const JsonPath& path)
{
    const JsonObjectReader r(value, path);
    return {r.optionalString(QLatin1StringView("type")), r.optionalString(QLatin1StringView("uri"))};
}

CDDiscogsRelease::Identifier identifierAt(const QJsonValue& value, const JsonPath& path)
{
    const JsonObjectReader r(value, path);
    return {r.string(QLatin1StringView("type")), r.string(QLatin1StringView("value"))};
}

CDDiscogsRelease::Track trackAt(const QJsonValue& value, const JsonPath& path)
{
    // Nesting is bounded by the JSON parser's own depth limit.
    const JsonObjectReader r(value, path);
    CDDiscogsRelease::Track track;
    track.position = r.string(QLatin1StringView("position"));
    track.title = r.string(QLatin1StringView("title"));
    track.type_ = r.optionalString(QLatin1StringView("type_"));
    track.duration = r.optionalString(QLatin1StringView("duration"));
    track.artists = optionalList<CDDiscogsRelease::Artist>(r, QLatin1StringView("artists"), &artistAt);
    track.sub_tracks = optionalList<CDDiscogsRelease::Track>(r, QLatin1StringView("sub_tracks"), &trackAt);
    return track;
}

QJsonValue topLevelObject(const QByteArray& body)
{
    const QJsonDocument document = parseJsonDocument(body);
    return document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
}

std::optional<QUrl> urlOf(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    QUrl url(*text, QUrl::StrictMode);
    if (!url.isValid() || url.isEmpty())
        return std::nullopt;
    return url;
}

} // namespace

CDDiscogsSearchResult CDDiscogsSearchResult::decode(const QJsonValue& value, const JsonPath& path)
{
    const JsonObjectReader r(value, path);
    CDDiscogsSearchResult hit;
    hit.id = r.integer(QLatin1StringView("id"));
    hit.title = r.string(QLatin1StringView("title"));
    hit.country = r.optionalString(QLatin1StringView("country"));
    hit.catno = r.optionalString(QLatin1StringView("catno"));
    hit.format = optionalStringList(r, QLatin1StringView("format"));
    // Discogs sends the year as text or as a number; anything else leaves it out.
    if (const auto year = r.optional(QLatin1StringView("year"))) {
        if (year->isString()) {
            hit.year = year->toString();
        } else if (const auto number = jsonInteger(*year)) {
            hit.year = QString::number(*number);
        }
    }
    return hit;
}

QString CDDiscogsSearchResult::summary() const
{
    QStringList parts;
    for (const auto& part : {year, country, catno})
        if (part)
            parts.append(*part);
    if (format)
        parts.append(format->join(QStringLiteral(", ")));
    return parts.join(kMiddleDot);
}

QList<CDDiscogsSearchResult> decodeCDDiscogsSearchReply(const QByteArray& body)
{
    const JsonPath top;
    const JsonObjectReader r(topLevelObject(body), top);
    return decodeJsonList<CDDiscogsSearchResult>(r.array(QLatin1StringView("results")), r.at(QLatin1StringView("results")),
                                                 &CDDiscogsSearchResult::decode);
}

CDDiscogsRelease CDDiscogsRelease::decode(const QByteArray& body)
{
    const JsonPath top;
    const JsonObjectReader r(topLevelObject(body), top);
    CDDiscogsRelease release;
    release.id = r.integer(QLatin1StringView("id"));
    release.title = r.string(QLatin1StringView("title"));
    release.artists = optionalList<Artist>(r, QLatin1StringView("artists"), &artistAt);
    release.year = r.optionalInteger(QLatin1StringView("year"));
    release.released = r.optionalString(QLatin1StringView("released"));
    release.country = r.optionalString(QLatin1StringView("country"));
    release.genres = optionalStringList(r, QLatin1StringView("genres"));
    release.formats = optionalList<Format>(r, QLatin1StringView("formats"), &formatAt);
    release.labels = optionalList<Label>(r, QLatin1StringView("labels"), &labelAt);
    release.images = optionalList<Image>(r, QLatin1StringView("images"), &imageAt);
    release.identifiers = optionalList<Identifier>(r, QLatin1StringView("identifiers"), &identifierAt);
    release.tracklist = decodeJsonList<Track>(r.array(QLatin1StringView("tracklist")), r.at(QLatin1StringView("tracklist")),
                                              &trackAt);
    return release;
}

QString CDDiscogsRelease::releaseDate() const
{
    return discogsReleaseDateText(released, year);
}

QString CDDiscogsRelease::editionSummary() const
{
    QStringList parts;
    if (country)
        parts.append(*country);
    if (formats) {
        QStringList texts;
        for (const Format& format : *formats) {
            QStringList pieces{format.name + kTimes + format.qty.value_or(QStringLiteral("1"))};
            pieces += format.descriptions.value_or(QStringList());
            texts.append(pieces.join(QStringLiteral(", ")));
        }
        parts.append(texts.join(QStringLiteral(" / ")));
    }
    if (labels) {
        QStringList texts;
        for (const Label& label : *labels)
            texts.append(label.catno ? label.name + kMiddleDot + *label.catno : label.name);
        parts.append(texts.join(QStringLiteral("; ")));
    }
    parts.removeAll(QString());
    return parts.join(kMiddleDot);
}

std::int64_t CDDiscogsRelease::cdDiscCount() const
{
    std::int64_t count = 0;
    for (const Format& format : formats.value_or(QList<Format>())) {
        const QString name = format.name.toUpper();
        if (name != QLatin1String("CD") && name != QLatin1String("CDR") && name != QLatin1String("CD-R"))
            continue;
        const auto quantity = parseDecimalInt64(format.qty.value_or(QStringLiteral("1")));
        count += quantity && *quantity > 0 ? std::min<std::int64_t>(*quantity, 99) : 1;
    }
    return count;
}

std::optional<QUrl> CDDiscogsRelease::coverURL() const
{
    if (!images || images->isEmpty())
        return std::nullopt;
    const auto primary = std::find_if(images->begin(), images->end(), [](const Image& image) {
        return image.type == QStringLiteral("primary");
    });
    return urlOf(primary != images->end() ? primary->uri : images->first().uri);
}

QString CDDiscogsRelease::artistCredit(const QList<Artist>& artists)
{
    static const QRegularExpression disambiguation(QStringLiteral(" \\(\\d+\\)$"));
    QString credit;
    for (qsizetype i = 0; i < artists.size(); ++i) {
        credit += QString(artists[i].name).remove(disambiguation);
        if (i + 1 < artists.size()) {
            const QString join = artists[i].join.value_or(QString());
            credit += QLatin1Char(' ') + (join.isEmpty() ? QStringLiteral(",") : join) + QLatin1Char(' ');
        }
    }
    return trimmedSpacesAndTabs(credit);
}

} // namespace quorvel
