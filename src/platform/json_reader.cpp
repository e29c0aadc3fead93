/*
 * Turns bytes into a JSON document and reads typed values out of its objects, throwing
 * JsonDecodingError with a sentence that says what was wrong and where. A reader checks on
 * construction that its value is an object. Lookups by key then go through find, which settles
 * absent and null values, before any type check. Paths become text in fail.
 */
#include "platform/json_reader.h"

#include "platform/json_integer.h"

#include <QJsonParseError>

namespace quorvel {

QJsonDocument parseJsonDocument(const QByteArray& bytes)
{
    QJsonParseError error{};
    QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // On failure fromJson returns a null document, so the error has to be checked before the
    // document is used.
    if (error.error != QJsonParseError::NoError)
        throw JsonDecodingError(("The data couldn't be read because it isn't valid JSON: " + error.errorString()
                                 + " at offset " + QString::number(error.offset) + ".")
                                    .toStdString());
    return document;
}

// Builds the text from the root down by recursion: key "items", index 2, key "name" gives
// items[2].name. The root is empty, so a key directly below it gets no leading dot.
QString JsonPath::toString() const
{
    if (!parent_)
        return QString();
    const QString above = parent_->toString();
    if (index_ >= 0)
        return above + QLatin1Char('[') + QString::number(index_) + QLatin1Char(']');
    return above.isEmpty() ? key_.toString() : above + QLatin1Char('.') + key_.toString();
}

JsonObjectReader::JsonObjectReader(const QJsonValue& value, const JsonPath& path) : path_(path)
{
    if (!value.isObject())
        fail(path_, QStringLiteral("expected an object"));
    object_ = value.toObject();
}

// Ends in a throw on every path; callers rely on this and use the value right after their check.
void JsonObjectReader::fail(const JsonPath& path, const QString& what)
{
    const QString where = path.toString();
    throw JsonDecodingError(("The data couldn't be read because it isn't in the correct format: " + what + " at "
                             + (where.isEmpty() ? QStringLiteral("the top level") : where) + ".")
                                .toStdString());
}

QJsonValue JsonObjectReader::required(QLatin1StringView key) const
{
    return *find(key, true);
}

std::optional<QJsonValue> JsonObjectReader::optional(QLatin1StringView key) const
{
    const auto found = find(key, false);
    return found != object_.constEnd() ? std::optional<QJsonValue>(*found) : std::nullopt;
}

// Null counts as absent: an optional lookup gets constEnd() for both. A required one throws, so
// its result can be dereferenced unchecked. An absent key is reported at the object's path, a null
// at the key's own.
QJsonObject::const_iterator JsonObjectReader::find(QLatin1StringView key, bool required) const
{
    const auto found = object_.constFind(key);
    if (found == object_.constEnd()) {
        if (required)
            fail(path_, QStringLiteral("no value for the key \"") + QString(key) + QLatin1Char('"'));
        return found;
    }
    if (found->isNull()) {
        if (required)
            fail(at(key), QStringLiteral("expected a value but found null"));
        return object_.constEnd();
    }
    return found;
}

// A template so that it takes both a QJsonValue and the reference an object iterator yields.
template <typename Value>
QString JsonObjectReader::stringOf(const Value& value, const JsonPath& path)
{
    if (!value.isString())
        fail(path, QStringLiteral("expected a string"));
    return value.toString();
}

QString JsonObjectReader::string(QLatin1StringView key) const
{
    return stringOf(*find(key, true), at(key));
}

// Optional covers absence, not type: a number under this key still throws.
std::optional<QString> JsonObjectReader::optionalString(QLatin1StringView key) const
{
    const auto found = find(key, false);
    return found != object_.constEnd() ? std::optional(stringOf(*found, at(key))) : std::nullopt;
}

std::optional<std::int64_t> JsonObjectReader::optionalInteger(QLatin1StringView key) const
{
    const auto value = optional(key);
    return value ? std::optional<std::int64_t>(asInteger(*value, at(key))) : std::nullopt;
}

std::optional<QJsonArray> JsonObjectReader::optionalArray(QLatin1StringView key) const
{
    const auto value = optional(key);
    return value ? std::optional<QJsonArray>(asArray(*value, at(key))) : std::nullopt;
}

QString JsonObjectReader::asString(const QJsonValue& value, const JsonPath& path)
{
    return stringOf(value, path);
}

std::int64_t JsonObjectReader::asInteger(const QJsonValue& value, const JsonPath& path)
{
    if (!value.isDouble())
        fail(path, QStringLiteral("expected an integer"));
    const auto number = jsonInteger(value);
    if (!number)
        fail(path, QStringLiteral("expected a whole number that can be read exactly"));
    return *number;
}

QJsonArray JsonObjectReader::asArray(const QJsonValue& value, const JsonPath& path)
{
    if (!value.isArray())
        fail(path, QStringLiteral("expected an array"));
    return value.toArray();
}

} // namespace quorvel
