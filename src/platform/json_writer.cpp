/*
 * Turns a QJsonValue tree into UTF-8 JSON text, and converts dates to and from the text form used
 * beside it. writeJson starts a recursion in appendValue, which passes one output buffer down the
 * tree and hands strings and numbers to their own helpers. The nesting level travels with the
 * recursion for indentation, as does a flag saying whether the member's key asks for unsigned
 * output. No state outlives a call except the compiled date pattern.
 */
#include "platform/json_writer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimeZone>
#include <QVariant>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace quorvel {

// Works byte by byte on the UTF-8 form. The bytes of a multi-byte character are all 0x80 or above,
// so they match no case and are copied unchanged.
void appendJsonString(QByteArray& out, const QString& text, bool escapeSlashes)
{
    out += '"';
    const QByteArray utf8 = text.toUtf8();
    for (char ch : utf8) {
        // Where plain char is signed, a UTF-8 byte such as 0xC3 would be negative and pass the c <
        // 0x20 test below, so it is made unsigned first.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '/':
            out += escapeSlashes ? "\\/" : "/";
            break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

namespace {

void appendNumber(QByteArray& out, const QJsonValue& value, bool isUnsigned)
{
    const QVariant v = value.toVariant();
    if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int
        || v.typeId() == QMetaType::ULongLong || v.typeId() == QMetaType::UInt) {
        // The same 64 bits are read as unsigned here: a stored -1 is written as
        // 18446744073709551615.
        if (isUnsigned)
            out += QByteArray::number(static_cast<quint64>(value.toInteger()));
        else
            out += QByteArray::number(value.toInteger());
        return;
    }
    const double d = value.toDouble();
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    char buf[64];
    // Without a precision, to_chars gives the shortest text that reads back to the same double,
    // and it ignores the locale, so the decimal sign stays a point.
    const auto result = std::to_chars(buf, buf + sizeof buf, d);
    out.append(buf, static_cast<qsizetype>(result.ptr - buf));
}

void indent(QByteArray& out, int level)
{
    out += '\n';
    out.append(QByteArray(level * 2, ' '));
}

void appendValue(QByteArray& out, const QJsonValue& value, const JsonWriteOptions& options, int level,
                 bool isUnsigned = false)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        out += "null";
        break;
    case QJsonValue::Bool:
        out += value.toBool() ? "true" : "false";
        break;
    case QJsonValue::Double:
        appendNumber(out, value, isUnsigned);
        break;
    case QJsonValue::String:
        appendJsonString(out, value.toString(), options.escapeSlashes);
        break;
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        out += '[';
        if (array.isEmpty()) {
            out += ']';
            break;
        }
        bool first = true;
        for (const QJsonValue& element : array) {
            if (!first)
                out += ',';
            first = false;
            if (options.pretty)
                indent(out, level + 1);
            // isUnsigned is left at false here, so a listed key affects its direct value but not
            // the elements of an array under it.
            appendValue(out, element, options, level + 1);
        }
        if (options.pretty)
            indent(out, level);
        out += ']';
        break;
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        out += '{';
        if (object.isEmpty()) {
            out += '}';
            break;
        }
        QStringList keys = object.keys();
        std::sort(keys.begin(), keys.end(), [](const QString& a, const QString& b) {
            return QString::compare(a, b, Qt::CaseSensitive) < 0;
        });
        bool first = true;
        for (const QString& key : keys) {
            if (!first)
                out += ',';
            first = false;
            if (options.pretty)
                indent(out, level + 1);
            appendJsonString(out, key, options.escapeSlashes);
            out += options.pretty ? " : " : ":";
            appendValue(out, object.value(key), options, level + 1, options.unsignedIntegerKeys.contains(key));
        }
        if (options.pretty)
            indent(out, level);
        out += '}';
        break;
    }
    }
}

} // namespace

QByteArray writeJson(const QJsonValue& value, const JsonWriteOptions& options)
{
    QByteArray out;
    appendValue(out, value, options, 0);
    if (options.pretty)
        out += '\n';
    return out;
}

QJsonValue jsonUnsignedInteger(std::uint64_t value)
{
    return QJsonValue(static_cast<qint64>(value));
}

QString isoDateUtc(const QDateTime& date)
{
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

std::optional<QDateTime> parseIsoDate(const QString& text)
{
    // Group 7 holds "Z"; groups 8 to 10 hold the sign, hours and minutes of a numeric offset.
    static const QRegularExpression pattern(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})[Tt](\\d{2}):(\\d{2}):(\\d{2})(?:([Zz])|([+-])(\\d{2}):(\\d{2}))$"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate day(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    // The pattern checks digits only; this refuses values such as February 30, hour 24 or second
    // 60.
    if (!day.isValid() || !time.isValid())
        return std::nullopt;
    int offsetSeconds = 0;
    if (m.captured(7).isEmpty()) {
        const int hours = m.captured(9).toInt();
        const int minutes = m.captured(10).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        // For "03:04:05+02:00" this is (2 * 60 + 0) * 60 = 7200 seconds, so the result is 01:04:05
        // UTC.
        offsetSeconds = (hours * 60 + minutes) * 60;
        if (m.captured(8) == QLatin1String("-"))
            offsetSeconds = -offsetSeconds;
    }
    const QDateTime local(day, time, QTimeZone(offsetSeconds));
    return local.toUTC();
}

} // namespace quorvel
