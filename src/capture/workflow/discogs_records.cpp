#include "capture/workflow/discogs_records.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QStringList>
#include <QVariant>

#include <cmath>

namespace quorvel {

namespace {

[[noreturn]] void fail(const QString& path, const QString& what)
{
    throw DiscogsDecodingError(("The data couldn't be read because it isn't in the correct format: " + what
                                + " at " + (path.isEmpty() ? QStringLiteral("the top level") : path) + ".")
                                   .toStdString());
}

QString member(const QString& path, const QString& key)
{
    return path.isEmpty() ? key : path + QLatin1Char('.') + key;
}

QString element(const QString& path, qsizetype index)
{
    return path + QLatin1Char('[') + QString::number(index) + QLatin1Char(']');
}

std::int64_t asInteger(const QJsonValue& value, const QString& path)
{
    if (!value.isDouble())
        fail(path, QStringLiteral("expected an integer"));
    const int type = value.toVariant().typeId();
    if (type == QMetaType::LongLong || type == QMetaType::Int)
        return value.toInteger();
    // Written with a fraction or an exponent, or too long for 64 bits: Qt holds it as a
    // double, which is exact only for whole numbers below 2^53.
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::floor(number) != number)
        fail(path, QStringLiteral("expected an integer"));
    if (std::fabs(number) >= 9007199254740992.0)
        fail(path, QStringLiteral("expected an integer that fits in 64 bits"));
    return static_cast<std::int64_t>(number);
}

QString asString(const QJsonValue& value, const QString& path)
{
    if (!value.isString())
        fail(path, QStringLiteral("expected a string"));
    return value.toString();
}

QJsonObject asObject(const QJsonValue& value, const QString& path)
{
    if (!value.isObject())
        fail(path, QStringLiteral("expected an object"));
    return value.toObject();
}

template <typename Decode>
auto asList(const QJsonValue& value, const QString& path, Decode decode)
{
    if (!value.isArray())
        fail(path, QStringLiteral("expected an array"));
    const QJsonArray array = value.toArray();
    std::vector<decltype(decode(QJsonValue(), QString()))> list;
    list.reserve(std::size_t(array.size()));
    for (qsizetype i = 0; i < array.size(); ++i)
        list.push_back(decode(array.at(i), element(path, i)));
    return list;
}

std::vector<QString> asStrings(const QJsonValue& value, const QString& path)
{
    return asList(value, path, asString);
}

// One JSON object with its key path, for messages.
class Fields {
public:
    Fields(const QJsonValue& value, QString path) : path_(std::move(path)), object_(asObject(value, path_)) {}

    template <typename Decode>
    auto required(const QString& key, Decode decode) const
    {
        const QJsonValue value = object_.value(key);
        if (value.isUndefined())
            fail(path_, QStringLiteral("no value for the key \"") + key + QLatin1Char('"'));
        if (value.isNull())
            fail(member(path_, key), QStringLiteral("expected a value but found null"));
        return decode(value, member(path_, key));
    }

    // Missing or null is absent; anything else must decode.
    template <typename Decode>
    auto optional(const QString& key, Decode decode) const
    {
        const QJsonValue value = object_.value(key);
        using Value = decltype(decode(value, QString()));
        if (value.isUndefined() || value.isNull())
            return std::optional<Value>();
        return std::optional<Value>(decode(value, member(path_, key)));
    }

private:
    QString path_;
    QJsonObject object_;
};

template <typename Decode>
auto listOf(Decode decode)
{
    return [decode](const QJsonValue& value, const QString& path) { return asList(value, path, decode); };
}

DiscogsSearchResult decodeSearchResult(const QJsonValue& value, const QString& path)
{
    const Fields f(value, path);
    DiscogsSearchResult hit;
    hit.id = f.required(QStringLiteral("id"), asInteger);
    hit.title = f.required(QStringLiteral("title"), asString);
    hit.year = f.optional(QStringLiteral("year"), asString);
    hit.country = f.optional(QStringLiteral("country"), asString);
    hit.label = f.optional(QStringLiteral("label"), asStrings);
    hit.catno = f.optional(QStringLiteral("catno"), asString);
    hit.format = f.optional(QStringLiteral("format"), asStrings);
    return hit;
}

DiscogsRelease::Artist decodeArtist(const QJsonValue& value, const QString& path)
{
    const Fields f(value, path);
    return {f.required(QStringLiteral("name"), asString), f.optional(QStringLiteral("join"), asString)};
}

DiscogsRelease::Label decodeLabel(const QJsonValue& value, const QString& path)
{
    const Fields f(value, path);
    return {f.required(QStringLiteral("name"), asString), f.optional(QStringLiteral("catno"), asString)};
}

DiscogsRelease::Format decodeFormat(const QJsonValue& value, const QString& path)
{
    const Fields f(value, path);
    return {f.required(QStringLiteral("name"), asString), f.optional(QStringLiteral("qty"), asString),
            f.optional(QStringLiteral("descriptions"), asStrings)};
}

DiscogsRelease::Track decodeTrack(const QJsonValue& value, const QString& path)
{
    const Fields f(value, path);
    DiscogsRelease::Track track;
    track.position = f.required(QStringLiteral("position"), asString);
    track.title = f.required(QStringLiteral("title"), asString);
    track.type_ = f.optional(QStringLiteral("type_"), asString);
    track.artists = f.optional(QStringLiteral("artists"), listOf(decodeArtist));
    track.sub_tracks = f.optional(QStringLiteral("sub_tracks"), listOf(decodeTrack));
    return track;
}

DiscogsRelease::Image decodeImage(const QJsonValue& value, const QString& path)
{
    const Fields f(value, path);
    return {f.optional(QStringLiteral("type"), asString), f.optional(QStringLiteral("uri"), asString)};
}

QJsonValue parse(const QByteArray& json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        throw DiscogsDecodingError(("The data couldn't be read because it isn't valid JSON: " + error.errorString()
                                    + " at offset " + QString::number(error.offset) + ".")
                                       .toStdString());
    if (!document.isObject())
        fail({}, QStringLiteral("expected an object"));
    return document.object();
}

} // namespace

QString DiscogsSearchResult::summary() const
{
    QStringList parts;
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
    const Fields f(parse(json), {});
    DiscogsRelease release;
    release.id = f.required(QStringLiteral("id"), asInteger);
    release.title = f.required(QStringLiteral("title"), asString);
    release.artists = f.optional(QStringLiteral("artists"), listOf(decodeArtist));
    release.year = f.optional(QStringLiteral("year"), asInteger);
    release.released = f.optional(QStringLiteral("released"), asString);
    release.genres = f.optional(QStringLiteral("genres"), asStrings);
    release.styles = f.optional(QStringLiteral("styles"), asStrings);
    release.labels = f.optional(QStringLiteral("labels"), listOf(decodeLabel));
    release.country = f.optional(QStringLiteral("country"), asString);
    release.formats = f.optional(QStringLiteral("formats"), listOf(decodeFormat));
    release.tracklist = f.required(QStringLiteral("tracklist"), listOf(decodeTrack));
    release.images = f.optional(QStringLiteral("images"), listOf(decodeImage));
    return release;
}

DiscogsSearchResponse decodeDiscogsSearchResponse(const QByteArray& json)
{
    const Fields f(parse(json), {});
    return {f.required(QStringLiteral("results"), listOf(decodeSearchResult))};
}

} // namespace quorvel
