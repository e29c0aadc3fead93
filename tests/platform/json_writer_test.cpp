/*
 * Pins the exact bytes writeJson produces in its pretty and compact forms and checks that they
 * parse back to the same values. sample() feeds both layout tests, and the options are given by
 * position: pretty first, then escaped slashes. The date tests cover isoDateUtc, which writes
 * whole seconds in UTC, and parseIsoDate, which returns an empty optional for text it refuses.
 */
#include "platform/json_writer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// The values are chosen to be easy to get wrong: 9007199254740993 is 2^53 + 1, which a double
// cannot hold, and 48000.0 must come out without a fraction.
QJsonObject sample()
{
    return QJsonObject{{"zeta", QJsonValue(qint64(9007199254740993))},
                       {"alpha", "AC/DC \"live\"\n"},
                       {"middle", QJsonObject{{"b", 48000.0}, {"a", QJsonArray{1, 2.5, true, QJsonValue::Null}}}},
                       {"empty", QJsonArray{}},
                       {"nothing", QJsonObject{}}};
}

// The pretty form also ends with a newline and keeps empty arrays and objects on one line.
TEST(JsonWriter, PrettySortsKeysAtEveryLevelAndEscapesSlashes)
{
    const QByteArray text = writeJson(sample());
    EXPECT_EQ(text.toStdString(),
              "{\n"
              "  \"alpha\" : \"AC\\/DC \\\"live\\\"\\n\",\n"
              "  \"empty\" : [],\n"
              "  \"middle\" : {\n"
              "    \"a\" : [\n"
              "      1,\n"
              "      2.5,\n"
              "      true,\n"
              "      null\n"
              "    ],\n"
              "    \"b\" : 48000\n"
              "  },\n"
              "  \"nothing\" : {},\n"
              "  \"zeta\" : 9007199254740993\n"
              "}\n");
}

// The compact form has no spaces and no final newline, but its keys are sorted as well.
TEST(JsonWriter, CompactWithPlainSlashes)
{
    const QByteArray text = writeJson(sample(), JsonWriteOptions{false, false});
    EXPECT_EQ(text.toStdString(),
              "{\"alpha\":\"AC/DC \\\"live\\\"\\n\",\"empty\":[],\"middle\":{\"a\":[1,2.5,true,null],\"b\":48000},"
              "\"nothing\":{},\"zeta\":9007199254740993}");
}

TEST(JsonWriter, OutputReadsBackToTheSameValuesIncludingExactIntegersAndText)
{
    // The smallest qint64 is written as a subtraction because 9223372036854775808 does not fit a
    // long long, even with a minus sign in front.
    const QJsonObject object{{"big", QJsonValue(qint64(-9223372036854775807LL - 1))},
                             {"rate", 44100.5},
                             {"tiny", 1e-300},
                             {"text", QString::fromUtf8("Bj\xc3\xb6rk \x01 \xf0\x9f\x8e\xb5 \\ /")}};
    // All four combinations of the options must give the same values, since layout and slash
    // escapes carry no meaning in JSON.
    for (const bool pretty : {true, false}) {
        for (const bool slashes : {true, false}) {
            const QJsonDocument back = QJsonDocument::fromJson(writeJson(object, {pretty, slashes}));
            ASSERT_TRUE(back.isObject());
            EXPECT_EQ(back.object().value("big").toInteger(), std::numeric_limits<qint64>::min());
            EXPECT_EQ(back.object().value("rate").toDouble(), 44100.5);
            EXPECT_EQ(back.object().value("tiny").toDouble(), 1e-300);
            EXPECT_EQ(back.object().value("text").toString(), object.value("text").toString());
        }
    }
}

// JSON has no notation for infinity, so null keeps the output parseable.
TEST(JsonWriter, NonFiniteNumbersBecomeNull)
{
    EXPECT_EQ(writeJson(QJsonArray{std::numeric_limits<double>::infinity()}, {false, true}), "[null]");
}

TEST(IsoDate, WritesUtcWithZAndNoFraction)
{
    // 3600 seconds is an offset of +01:00, so 05:06:07 becomes 04:06:07. The 890 ms are cut off;
    // rounding would give 08.
    const QDateTime date(QDate(2026, 3, 4), QTime(5, 6, 7, 890), QTimeZone(3600));
    EXPECT_EQ(isoDateUtc(date), "2026-03-04T04:06:07Z");
}

TEST(IsoDate, ParsesInternetDateTimesWithoutFraction)
{
    struct Case {
        const char* text;
        bool valid;
        QDateTime expected;
    };
    const QDateTime utc(QDate(2026, 3, 4), QTime(4, 6, 7), QTimeZone::utc());
    // The offset is subtracted to reach UTC: 05:36:07+01:30 is 04:06:07, and 23:06:07-05:00 on the
    // 3rd is 04:06:07 on the 4th. Refused are a fraction, a missing zone, a day that does not
    // exist, a space for the T, and empty text.
    const Case cases[] = {
        {"2026-03-04T04:06:07Z", true, utc},
        {"2026-03-04T05:36:07+01:30", true, utc},
        {"2026-03-03T23:06:07-05:00", true, utc},
        {"2026-03-04T04:06:07.5Z", false, {}},
        {"2026-03-04T04:06:07", false, {}},
        {"2026-02-30T04:06:07Z", false, {}},
        {"2026-03-04 04:06:07Z", false, {}},
        {"", false, {}},
    };
    for (const Case& c : cases) {
        const auto parsed = parseIsoDate(QString::fromLatin1(c.text));
        EXPECT_EQ(parsed.has_value(), c.valid) << c.text;
        // Keeps a wrongly refused text from being dereferenced; the check above has already
        // reported it.
        if (parsed && c.valid) {
            EXPECT_EQ(*parsed, c.expected) << c.text;
        }
    }
}

} // namespace
} // namespace quorvel
