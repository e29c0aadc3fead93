#pragma once

// Strict reading of JSON that comes from elsewhere (web services): a required key that is
// missing, null or of another type fails, an optional key that is missing or null is absent
// and one of another type fails, unknown keys are ignored. Failures name the key path.
//
//   QJsonDocument parseJsonDocument(bytes)            throws JsonDecodingError
//   JsonObjectReader r(value, path)                    throws unless value is an object
//     r.string / integer / array (key)                 required
//     r.optionalString / optionalInteger / optionalArray (key)
//   decodeJsonList<T>(array, path, decode)             one bad element fails the list
//
// Integers are whole JSON numbers that fit in 64 bits, read exactly.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>

namespace quorvel {

class JsonDecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

QJsonDocument parseJsonDocument(const QByteArray& bytes);

class JsonObjectReader {
public:
    JsonObjectReader(const QJsonValue& value, QString path);

    [[noreturn]] static void fail(const QString& path, const QString& what);

    // The path of `key` inside this object, for messages and nested readers.
    QString at(const QString& key) const;

    QJsonValue required(const QString& key) const;
    std::optional<QJsonValue> optional(const QString& key) const; // missing or null: nothing

    QString string(const QString& key) const { return asString(required(key), at(key)); }
    std::int64_t integer(const QString& key) const { return asInteger(required(key), at(key)); }
    QJsonArray array(const QString& key) const { return asArray(required(key), at(key)); }
    std::optional<QString> optionalString(const QString& key) const;
    std::optional<std::int64_t> optionalInteger(const QString& key) const;
    std::optional<QJsonArray> optionalArray(const QString& key) const;

    static QString asString(const QJsonValue& value, const QString& path);
    static std::int64_t asInteger(const QJsonValue& value, const QString& path);
    static QJsonArray asArray(const QJsonValue& value, const QString& path);

private:
    QString path_;
    QJsonObject object_;
};

QString jsonElementPath(const QString& path, qsizetype index);

template <typename T, typename Decode>
QList<T> decodeJsonList(const QJsonArray& array, const QString& path, Decode decode)
{
    QList<T> list;
    list.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i)
        list.append(decode(array.at(i), jsonElementPath(path, i)));
    return list;
}

} // namespace quorvel
