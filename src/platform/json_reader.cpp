#include "platform/json_reader.h"

#include <QJsonParseError>

namespace quorvel {

QJsonDocument parseJsonDocument(const QByteArray& bytes)
{
    QJsonParseError error{};
    QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        throw JsonDecodingError(("The data couldn't be read because it isn't valid JSON: " + error.errorString()
                                 + " at offset " + QString::number(error.offset) + ".")
                                    .toStdString());
    return document;
}

JsonObjectReader::JsonObjectReader(const QJsonValue& value, QString path) : path_(std::move(path))
{
    if (!value.isObject())
        fail(path_, QStringLiteral("expected an object"));
    object_ = value.toObject();
}

void JsonObjectReader::fail(const QString& path, const QString& what)
{
    throw JsonDecodingError(("The data couldn't be read because it isn't in the correct format: " + what + " at "
                             + (path.isEmpty() ? QStringLiteral("the top level") : path) + ".")
                                .toStdString());
}

QString JsonObjectReader::at(const QString& key) const
{
    return path_.isEmpty() ? key : path_ + QLatin1Char('.') + key;
}

QJsonValue JsonObjectReader::required(const QString& key) const
{
    const QJsonValue value = object_.value(key);
    if (value.isUndefined())
        fail(path_, QStringLiteral("no value for the key \"") + key + QLatin1Char('"'));
    if (value.isNull())
        fail(at(key), QStringLiteral("expected a value but found null"));
    return value;
}

std::optional<QJsonValue> JsonObjectReader::optional(const QString& key) const
{
    const QJsonValue value = object_.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return value;
}

std::optional<QString> JsonObjectReader::optionalString(const QString& key) const
{
    const auto value = optional(key);
    return value ? std::optional<QString>(asString(*value, at(key))) : std::nullopt;
}

std::optional<std::int64_t> JsonObjectReader::optionalInteger(const QString& key) const
{
    const auto value = optional(key);
    return value ? std::optional<std::int64_t>(asInteger(*value, at(key))) : std::nullopt;
}

std::optional<QJsonArray> JsonObjectReader::optionalArray(const QString& key) const
{
    const auto value = optional(key);
    return value ? std::optional<QJsonArray>(asArray(*value, at(key))) : std::nullopt;
}

QString JsonObjectReader::asString(const QJsonValue& value, const QString& path)
{
    if (!value.isString())
        fail(path, QStringLiteral("expected a string"));
    return value.toString();
}

std::int64_t JsonObjectReader::asInteger(const QJsonValue& value, const QString& path)
{
    if (!value.isDouble())
        fail(path, QStringLiteral("expected an integer"));
    // Two different fallbacks agree only when the number is whole and fits in 64 bits.
    const qint64 number = value.toInteger(0);
    if (number != value.toInteger(1))
        fail(path, QStringLiteral("expected an integer that fits in 64 bits"));
    return number;
}

QJsonArray JsonObjectReader::asArray(const QJsonValue& value, const QString& path)
{
    if (!value.isArray())
        fail(path, QStringLiteral("expected an array"));
    return value.toArray();
}

QString jsonElementPath(const QString& path, qsizetype index)
{
    return path + QLatin1Char('[') + QString::number(index) + QLatin1Char(']');
}

} // namespace quorvel
