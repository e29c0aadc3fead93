#include "platform/json_integer.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <limits>

namespace quorvel {
namespace {

// Values as they arrive: parsed from text, the way every reader meets them.
QJsonValue parsed(const char* number)
{
    return QJsonDocument::fromJson(QByteArray("{\"n\":") + number + "}").object().value("n");
}

TEST(JsonInteger, OnlyWholeNumbersADoubleHoldsExactlyAndWithinTheBounds)
{
    const struct {
        const char* text;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {"0", 0},
        {"-0", 0},
        {"42", 42},
        {"-7", -7},
        {"1e3", 1000},
        {"9007199254740991", kJsonSafeInteger},
        {"-9007199254740991", -kJsonSafeInteger},
        // 2^53 is where neighbours start to collapse: 9007199254740993 reads as 2^53.
        {"9007199254740992", std::nullopt},
        {"9007199254740993", std::nullopt},
        {"-9007199254740992", std::nullopt},
        {"1e300", std::nullopt},
        {"0.5", std::nullopt},
        {"\"12\"", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(jsonInteger(parsed(c.text)), c.expected) << c.text;

    EXPECT_EQ(jsonInteger(QJsonValue(std::numeric_limits<double>::quiet_NaN())), std::nullopt);
    EXPECT_EQ(jsonInteger(QJsonValue(std::numeric_limits<double>::infinity())), std::nullopt);
    EXPECT_EQ(jsonInteger(QJsonValue(qint64(1) << 60)), std::nullopt);
}

TEST(JsonInteger, CallerBoundsAreInclusive)
{
    EXPECT_EQ(jsonInteger(parsed("10"), 1, 10), 10);
    EXPECT_EQ(jsonInteger(parsed("1"), 1, 10), 1);
    EXPECT_EQ(jsonInteger(parsed("11"), 1, 10), std::nullopt);
    EXPECT_EQ(jsonInteger(parsed("0"), 1, 10), std::nullopt);
    // A caller's wider bound does not widen what a double holds exactly.
    EXPECT_EQ(jsonInteger(parsed("9007199254740992"), 0, std::numeric_limits<std::int64_t>::max()), std::nullopt);
}

} // namespace
} // namespace quorvel
