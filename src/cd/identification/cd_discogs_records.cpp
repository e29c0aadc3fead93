#include "cd/identification/cd_discogs_records.h"

#include "cd/identification/cd_discogs_text.h"
#include "platform/json_reader.h"

#include <QRegularExpression>

#include <algorithm>

namespace quorvel {

namespace {

const QString kMiddleDot = QStringLiteral(" \u00B7 ");
const QString kTimes = QStringLiteral(" \u00D7 ");

QStringList stringList(const QJsonArray& array, const QString& path)
{
    return decodeJsonList<QString>(array, path, &JsonObjectReader::asString);
}

std::optional<QStringList> optionalStringList(const JsonObjectReader& r, const QString& key)
{
    const auto array = r.optionalArray(key);
    return array ? std::optional(stringList(*array, r.at(key))) : std::nullopt;
}

template <typename T, typename Decode>
std::optional<QList<T>> optionalList(const JsonObjectReader& r, const QString& key, Decode decode)
{
    const auto array = r.optionalArray(key);
    return array ? std::optional(decodeJsonList<T>(*array, r.at(key), decode)) : std::nullopt;
}

CDDiscogsRelease::Artist artistAt(const QJsonValue& value, const QString& path)
{
    const JsonObjectReader r(value, path);
    return {r.string(QStringLiteral("name")), r.optionalString(QStringLiteral("join"))};
}

CDDiscogsRelease::Format formatAt(const QJsonValue& value, const QString& path)
{
    const JsonObjectReader r(value, path);
    return {r.string(QStringLiteral("name")), r.optionalString(QStringLiteral("qty")),
            optionalStringList(r, QStringLiteral("descriptions"))};
}

CDDiscogsRelease::Label labelAt(const QJsonValue& value, const QString& path)
{
    const JsonObjectReader r(value, path);
    return {r.string(QStringLiteral("name")), r.optionalString(QStringLiteral("catno"))};
}

CDDiscogsRelease::Image imageAt(const QJsonValue& value, const QString& path)
{
    const JsonObjectReader r(value, path);
    return {r.optionalString(QStringLiteral("type")), r.optionalString(QStringLiteral("uri"))};
}

CDDiscogsRelease::Identifier identifierAt(const QJsonValue& value, const QString& path)
{
    const JsonObjectReader r(value, path);
    return {r.string(QStringLiteral("type")), r.string(QStringLiteral("value"))};
}

CDDiscogsRelease::Track trackAt(const QJsonValue& value, const QString& path)
{
    // Nesting is bounded by the JSON parser's own depth limit.
    const JsonObjectReader r(value, path);
    CDDiscogsRelease::Track track;
    track.position = r.string(QStringLiteral("position"));
    track.title = r.string(QStringLiteral("title"));
    track.type_ = r.optionalString(QStringLiteral("type_"));
    track.duration = r.optionalString(QStringLiteral("duration"));
    track.artists = optionalList<CDDiscogsRelease::Artist>(r, QStringLiteral("artists"), &artistAt);
    track.sub_tracks = optionalList<CDDiscogsRelease::Track>(r, QStringLiteral("sub_tracks"), &trackAt);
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

CDDiscogsSearchResult CDDiscogsSearchResult::decode(const QJsonValue& value, const QString& path)
{
    const JsonObjectReader r(value, path);
    CDDiscogsSearchResult hit;
    hit.id = r.integer(QStringLiteral("id"));
    hit.title = r.string(QStringLiteral("title"));
    hit.country = r.optionalString(QStringLiteral("country"));
    hit.catno = r.optionalString(QStringLiteral("catno"));
    hit.format = optionalStringList(r, QStringLiteral("format"));
    // Discogs sends the year as text or as a number; anything else leaves it out.
    if (const auto year = r.optional(QStringLiteral("year"))) {
        if (year->isString()) {
            hit.year = year->toString();
        } else if (year->isDouble() && year->toInteger(0) == year->toInteger(1)) {
            hit.year = QString::number(year->toInteger());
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
    const JsonObjectReader r(topLevelObject(body), QString());
    return decodeJsonList<CDDiscogsSearchResult>(r.array(QStringLiteral("results")), r.at(QStringLiteral("results")),
                                                 &CDDiscogsSearchResult::decode);
}

CDDiscogsRelease CDDiscogsRelease::decode(const QByteArray& body)
{
    const JsonObjectReader r(topLevelObject(body), QString());
    CDDiscogsRelease release;
    release.id = r.integer(QStringLiteral("id"));
    release.title = r.string(QStringLiteral("title"));
    release.artists = optionalList<Artist>(r, QStringLiteral("artists"), &artistAt);
    release.year = r.optionalInteger(QStringLiteral("year"));
    release.released = r.optionalString(QStringLiteral("released"));
    release.country = r.optionalString(QStringLiteral("country"));
    release.genres = optionalStringList(r, QStringLiteral("genres"));
    release.formats = optionalList<Format>(r, QStringLiteral("formats"), &formatAt);
    release.labels = optionalList<Label>(r, QStringLiteral("labels"), &labelAt);
    release.images = optionalList<Image>(r, QStringLiteral("images"), &imageAt);
    release.identifiers = optionalList<Identifier>(r, QStringLiteral("identifiers"), &identifierAt);
    release.tracklist = decodeJsonList<Track>(r.array(QStringLiteral("tracklist")), r.at(QStringLiteral("tracklist")),
                                              &trackAt);
    return release;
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
