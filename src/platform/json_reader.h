#pragma once

// Strict reading of JSON that comes from elsewhere (web services): a required key that is
// missing, null or of another type fails, an optional key that is missing or null is absent
// and one of another type fails, unknown keys are ignored. Failures name the key path.
//
//   QJsonDocument parseJsonDocument(bytes)            throws JsonDecodingError
//   JsonPath                                           where a value sits, as text only on failure
//   JsonObjectReader r(value, path)                    throws unless value is an object
//     r.string / integer / array (key)                 required
//     r.optionalString / optionalInteger / optionalArray (key)
//   decodeJsonList<T>(array, path, decode)             one bad element fails the list
//
// Integers are read with jsonInteger (platform/json_integer.h): whole numbers a double holds
// exactly.

#include "platform/user_facing_error.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <type_traits>

namespace quorvel {

class JsonDecodingError : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
};

QJsonDocument parseJsonDocument(const QByteArray& bytes);

// A key path such as "tracklist[3].position", made into text only for a failure message, so
// that reading a large document builds no strings. A path refers to its parent and key: keep
// both alive while it is used (decoding nests, so they are on the stack).
class JsonPath {
public:
    JsonPath() = default; // the top level
    JsonPath(const JsonPath& parent, QLatin1StringView key) : parent_(&parent), key_(key) {}
    JsonPath(const JsonPath& parent, qsizetype index) : parent_(&parent), index_(index) {}

    QString toString() const;

private:
    const JsonPath* parent_ = nullptr;
    QLatin1StringView key_;
    qsizetype index_ = -1;
};

class JsonObjectReader {
public:
    JsonObjectReader(const QJsonValue& value, const JsonPath& path);
    JsonObjectReader(const QJsonValue& value, JsonPath&& path) = delete; // it would dangle

    [[noreturn]] static void fail(const JsonPath& path, const QString& what);

    // The path of `key` inside this object, for messages and nested readers.
    JsonPath at(QLatin1StringView key) const { return JsonPath(path_, key); }

    QJsonValue required(QLatin1StringView key) const;
    std::optional<QJsonValue> optional(QLatin1StringView key) const; // missing or null: nothing

    QString string(QLatin1StringView key) const;
    std::int64_t integer(QLatin1StringView key) const { return asInteger(required(key), at(key)); }
    QJsonArray array(QLatin1StringView key) const { return asArray(required(key), at(key)); }
    std::optional<QString> optionalString(QLatin1StringView key) const;
    std::optional<std::int64_t> optionalInteger(QLatin1StringView key) const;
    std::optional<QJsonArray> optionalArray(QLatin1StringView key) const;

    static QString asString(const QJsonValue& value, const JsonPath& path);
    static std::int64_t asInteger(const QJsonValue& value, const JsonPath& path);
    static QJsonArray asArray(const QJsonValue& value, const JsonPath& path);

private:
    // `key`'s place, read where it lies; the end when it is missing or null, unless `required`,
    // which fails then.
    QJsonObject::const_iterator find(QLatin1StringView key, bool required) const;
    template <typename Value>
    static QString stringOf(const Value& value, const JsonPath& path);

    const JsonPath& path_;
    QJsonObject object_;
};

// `decode` either returns an element or fills one made in place (value, path, T&): large
// elements are then never moved.
template <typename T, typename Decode>
QList<T> decodeJsonList(const QJsonArray& array, const JsonPath& path, Decode decode)
{
    QList<T> list;
    list.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        if constexpr (std::is_invocable_v<Decode&, const QJsonValue&, const JsonPath&, T&>)
            decode(array.at(i), JsonPath(path, i), list.emplaceBack());
        else
            list.append(decode(array.at(i), JsonPath(path, i)));
    }
    return list;
}

} // namespace quorvel
