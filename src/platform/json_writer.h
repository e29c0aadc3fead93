#pragma once

// One JSON writer for every file the program writes, so that manifests,
// reports and caches agree on number, string and date forms.
//
//   struct JsonWriteOptions { bool pretty; bool escapeSlashes; QStringList unsignedIntegerKeys; };
//   QByteArray writeJson(const QJsonValue&, const JsonWriteOptions& = {});
//   void appendJsonString(QByteArray&, const QString&, bool escapeSlashes);
//   QJsonValue jsonUnsignedInteger(std::uint64_t);   // see unsignedIntegerKeys
//   QString isoDateUtc(const QDateTime&);            // "2026-01-02T03:04:05Z"
//   std::optional<QDateTime> parseIsoDate(const QString&);
//
// - Keys are sorted at every level by UTF-16 code unit order (a QJsonObject
//   cannot hold an insertion order, so sorting is not optional).
// - pretty: one member per line, two-space indent, "key" : value; compact:
//   no white space at all.
// - escapeSlashes: "/" inside strings is written as "\/" (the project
//   manifest); the rip report wants them plain.
// - Integers (QJsonValue built from qint64/int) are written exactly as
//   integers; doubles use the shortest text that reads back to the same
//   value. Qt stores a whole-valued double as an integer, so 48000.0 is
//   written as 48000. A non-finite double has no JSON form
//   and is written as null.
// - unsignedIntegerKeys: a QJsonValue holds at most a qint64, so an unsigned
//   64-bit value (a medium id) is stored with jsonUnsignedInteger in a
//   qint64's bits and written exactly, as unsigned, wherever its member key is
//   listed here. Other values under such a key are written as usual.
// - Non-ASCII text is written as UTF-8; control characters are escaped.
// - An absent optional is simply a key not inserted into the object.

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace quorvel {

struct JsonWriteOptions {
    bool pretty = true;
    bool escapeSlashes = true;
    QStringList unsignedIntegerKeys = {};
};

QByteArray writeJson(const QJsonValue& value, const JsonWriteOptions& options = {});

// `text` as writeJson writes a string, quotes included, for writers that build their text
// themselves.
void appendJsonString(QByteArray& out, const QString& text, bool escapeSlashes);

// The value's bits as a JSON integer, for a member listed in unsignedIntegerKeys.
QJsonValue jsonUnsignedInteger(std::uint64_t value);

// ISO 8601 internet date-time in UTC with "Z" and whole seconds (the
// fraction is dropped, not rounded).
QString isoDateUtc(const QDateTime& date);

// RFC 3339 date-time without fractional seconds: "Z" or a "+hh:mm"/"-hh:mm"
// offset. Anything else (a fraction, a missing zone, a bad field) gives
// nothing. The result is in UTC.
std::optional<QDateTime> parseIsoDate(const QString& text);

} // namespace quorvel
