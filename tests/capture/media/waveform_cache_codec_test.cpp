#include "capture/media/waveform_cache.h"
#include "platform/file_ops.h"
#include "platform/json_integer.h"
#include "platform/json_writer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace quorvel {
namespace {

QByteArray fixture(const char* name)
{
    return readFile(QStringLiteral(QUORVEL_TEST_DATA_DIR "/waveform/") + QLatin1String(name), 1 << 26);
}

// The record stored in written-by-the-tree-writer.json: escapes, non-ASCII, whole numbers on both sides
// of 2^53, denormals and the float extremes.
WaveformCache awkwardCache()
{
    WaveformCache cache;
    cache.masterPath = QString::fromUtf8("Masters/R\xC3\xA9" "cord \"1\" \\ \xE2\x80\x93 Side\tA\x01.caf");
    cache.frameCount = 2048 * 13 + 5;
    const float big = std::ldexp(1.0f, 63);
    cache.peaks = {{-1.0f, 1.0f}, {-0.1f, 0.3f}, {-8388607.0f / 8388608.0f, 1.0f / 8388608.0f}, {-0.0f, 0.0f},
        {std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::min()}, {-2.0f, 3.0f},
        {1e18f, -1e18f}, {big, -big}, {std::ldexp(1.0f, 62), 1e30f},
        {-std::numeric_limits<float>::max(), std::numeric_limits<float>::max()}, {0.123456789f, -0.987654321f},
        {16777216.0f, 9007199254740992.0f}, {-0.5f, 0.25f}, {1e-7f, -3.4e-5f}};
    return cache;
}

// The encoder the cache used to have: a document tree through the program's JSON writer. Kept here as
// the judge of the streaming writer's bytes.
double shortestFloat(float value)
{
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, value);
    double parsed = 0.0;
    std::from_chars(text, written.ptr, parsed);
    return static_cast<float>(parsed) == value ? parsed : double(value);
}

QByteArray treeEncode(const WaveformCache& cache)
{
    QJsonArray peaks;
    for (const WaveformPeak& peak : cache.peaks)
        peaks.append(QJsonObject{{QStringLiteral("minimum"), shortestFloat(peak.minimum)},
            {QStringLiteral("maximum"), shortestFloat(peak.maximum)}});
    const QJsonObject root{{QStringLiteral("version"), qint64(cache.version)},
        {QStringLiteral("masterPath"), cache.masterPath}, {QStringLiteral("frameCount"), qint64(cache.frameCount)},
        {QStringLiteral("framesPerPeak"), qint64(cache.framesPerPeak)}, {QStringLiteral("peaks"), peaks}};
    return writeJson(root, JsonWriteOptions{.pretty = false, .escapeSlashes = true});
}

// The decoder the cache used to have, on Qt's document tree: the judge of what the streaming reader
// accepts and what it makes of it.
std::optional<WaveformCache> treeDecode(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();
    const auto integer = [](const QJsonValue& v) { return jsonInteger(v); };
    const auto version = integer(root.value(QStringLiteral("version")));
    const auto frameCount = integer(root.value(QStringLiteral("frameCount")));
    const auto framesPerPeak = integer(root.value(QStringLiteral("framesPerPeak")));
    const QJsonValue path = root.value(QStringLiteral("masterPath"));
    const QJsonValue peaks = root.value(QStringLiteral("peaks"));
    if (!version || !frameCount || !framesPerPeak || !path.isString() || !peaks.isArray())
        return std::nullopt;
    WaveformCache cache{*version, path.toString(), *frameCount, *framesPerPeak, {}};
    for (const QJsonValue& item : peaks.toArray()) {
        const QJsonValue mn = item.toObject().value(QStringLiteral("minimum"));
        const QJsonValue mx = item.toObject().value(QStringLiteral("maximum"));
        if (!item.isObject() || !mn.isDouble() || !mx.isDouble())
            return std::nullopt;
        cache.peaks.push_back({float(mn.toDouble()), float(mx.toDouble())});
    }
    return cache;
}

// Bit-exact comparison: -0.0 and 0.0 differ here.
void expectSameBits(const WaveformCache& a, const WaveformCache& b)
{
    EXPECT_EQ(a.version, b.version);
    EXPECT_EQ(a.masterPath, b.masterPath);
    EXPECT_EQ(a.frameCount, b.frameCount);
    EXPECT_EQ(a.framesPerPeak, b.framesPerPeak);
    ASSERT_EQ(a.peaks.size(), b.peaks.size());
    for (std::size_t i = 0; i < a.peaks.size(); ++i) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(a.peaks[i].minimum), std::bit_cast<std::uint32_t>(b.peaks[i].minimum)) << i;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(a.peaks[i].maximum), std::bit_cast<std::uint32_t>(b.peaks[i].maximum)) << i;
    }
}

// Hands the bytes over `piece` at a time, so that every token is split somewhere.
WaveformCache::ByteSource piecewise(const QByteArray& bytes, std::size_t piece)
{
    return [bytes, piece, offset = std::size_t(0)](char* buffer, std::size_t capacity) mutable {
        const std::size_t count = std::min({piece, capacity, std::size_t(bytes.size()) - offset});
        std::memcpy(buffer, bytes.constData() + offset, count);
        offset += count;
        return count;
    };
}

TEST(WaveformCacheCodec, WritesTheBytesStoredFilesHold)
{
    EXPECT_EQ(awkwardCache().encode(), fixture("written-by-the-tree-writer.json"));

    WaveformCache empty;
    empty.masterPath = QStringLiteral("Masters/empty.caf");
    EXPECT_EQ(empty.encode(), fixture("empty-written-by-the-tree-writer.json"));

    WaveformCache nonFinite;
    nonFinite.peaks = {{std::nanf(""), std::numeric_limits<float>::infinity()}};
    EXPECT_EQ(nonFinite.encode(), fixture("nonfinite-written-by-the-tree-writer.json"));
    EXPECT_EQ(WaveformCache::decode(nonFinite.encode()), std::nullopt);
}

TEST(WaveformCacheCodec, ReadsStoredFilesToTheSameValues)
{
    for (std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(1) << 20}) {
        SCOPED_TRACE(piece);
        const auto decoded = WaveformCache::decode(piecewise(fixture("written-by-the-tree-writer.json"), piece));
        ASSERT_TRUE(decoded);
        WaveformCache expected = awkwardCache();
        expected.peaks[3].minimum = 0.0f; // the tree writer stored -0 as the integer 0
        expectSameBits(*decoded, expected);
    }
}

// Random float bit patterns: the streaming writer's bytes equal the tree writer's, and reading them back
// gives every float exactly.
TEST(WaveformCacheCodec, AgreesWithTheTreeCodecOnRandomPeaks)
{
    std::mt19937 random(5);
    WaveformCache cache;
    cache.masterPath = QStringLiteral("Masters/m.caf");
    cache.frameCount = 9 * 2048 * 1000;
    while (cache.peaks.size() < 9000) {
        const float a = std::bit_cast<float>(std::uint32_t(random()));
        const float b = std::bit_cast<float>(std::uint32_t(random()));
        // Every third peak a sample-like value: what real caches hold.
        const float c = float(std::int32_t(random())) / 2147483648.0f;
        if (std::isfinite(a) && std::isfinite(b))
            cache.peaks.push_back(cache.peaks.size() % 3 == 0 ? WaveformPeak{-std::abs(c), std::abs(c)} : WaveformPeak{a, b});
    }
    const QByteArray bytes = cache.encode();
    EXPECT_EQ(bytes, treeEncode(cache));

    std::size_t pieces = 0;
    QByteArray joined;
    cache.encode([&](const char* data, std::size_t size) {
        EXPECT_LE(size, 64u * 1024u);
        joined.append(data, qsizetype(size));
        ++pieces;
    });
    EXPECT_EQ(joined, bytes);
    EXPECT_GT(pieces, 1u);

    const auto decoded = WaveformCache::decode(piecewise(bytes, 4093));
    ASSERT_TRUE(decoded);
    WaveformCache expected = cache;
    for (WaveformPeak& peak : expected.peaks) { // only -0 does not survive the integer form
        peak.minimum = peak.minimum == 0.0f ? 0.0f : peak.minimum;
        peak.maximum = peak.maximum == 0.0f ? 0.0f : peak.maximum;
    }
    expectSameBits(*decoded, expected);
}

// Files another JSON writer could have made, and damaged ones: the streaming reader accepts exactly
// what the tree reader accepted and reads the same values, also when fed one byte at a time.
TEST(WaveformCacheCodec, ReadsWhatTheTreeReaderRead)
{
    const char* const documents[] = {
        // Another key order, white space everywhere, a byte order mark, escapes and exponents.
        "\xEF\xBB\xBF {\n  \"version\" : 1,\n  \"peaks\" : [ { \"minimum\" : -1E-3 , \"maximum\" : 2.5e+0 } ,"
        "{\"maximum\":0.0,\"minimum\":-0.0}\t] ,\r\n \"masterPath\" : \"Masters\\/A \\u00e9\\ud83c\\udfb5\\\"\\n.caf\","
        " \"frameCount\" : 4.096e3, \"framesPerPeak\" : 2048.0 }\n",
        // Members nobody knows, nested deeply, in the record and in a peak.
        R"({"frameCount":1,"framesPerPeak":2048,"masterPath":"m","extra":{"a":[1,{"b":[true,false,null,"x]}"]}],"c":{}},)"
        R"("peaks":[{"minimum":0,"maximum":1,"note":[[],{}]}],"version":1,"tail":[]})",
        // The last of repeated keys counts, even after a first value of the wrong kind.
        R"({"version":"one","version":1,"frameCount":5,"framesPerPeak":2048,"masterPath":"m","masterPath":"n",)"
        R"("peaks":"none","peaks":[{"minimum":-1,"maximum":1,"maximum":0.5}]})",
        // A repeated peak list replaces the first, and an invalid one invalidates.
        R"({"version":1,"frameCount":5,"framesPerPeak":2048,"masterPath":"m","peaks":[{"minimum":-1,"maximum":1}],"peaks":[]})",
        R"({"version":1,"frameCount":5,"framesPerPeak":2048,"masterPath":"m","peaks":[],"peaks":[{"minimum":-1}]})",
        // Whole numbers at the edge of the safe range, and beyond it.
        R"({"version":1,"frameCount":9007199254740991,"framesPerPeak":-9007199254740991,"masterPath":"","peaks":[]})",
        R"({"version":1,"frameCount":9007199254740992,"framesPerPeak":2048,"masterPath":"","peaks":[]})",
        R"({"version":1,"frameCount":9007199254740994,"framesPerPeak":2048,"masterPath":"","peaks":[]})",
        R"({"version":1,"frameCount":1.5,"framesPerPeak":2048,"masterPath":"","peaks":[]})",
        // Wrong kinds and missing members.
        R"({"version":1,"frameCount":"5","framesPerPeak":2048,"masterPath":"","peaks":[]})",
        R"({"version":1,"frameCount":5,"framesPerPeak":2048,"masterPath":7,"peaks":[]})",
        R"({"version":1,"frameCount":5,"framesPerPeak":2048,"peaks":[]})",
        R"({"version":1,"frameCount":5,"framesPerPeak":2048,"masterPath":"","peaks":[{"minimum":null,"maximum":0}]})",
        R"({"version":1,"frameCount":5,"framesPerPeak":2048,"masterPath":"","peaks":[[0,1]]})",
        R"({"version":1,"frameCount":5,"framesPerPeak":2048,"masterPath":"","peaks":[{"minimum":0,"maximum":1e999}]})",
        // Broken syntax.
        "", "   ", "[]", "{", R"({"version":1,)", R"({"version":1})x", R"({"version":01})", R"({"version":-})",
        R"({"version":1.})", R"({"version":.5})", R"({"version":1e})", R"({"version":+1})", R"({'version':1})",
        R"({"version":1,})", R"({"version" 1})", R"({"a":[1,]})", R"({"a":[1}})", R"({"a":{"b"}})",
        R"({"a":tru})", R"({"a":"\x"})", R"({"a":"\u12"})", "{\"a\":\"raw\ttab\"}", R"({"a":"open})",
    };
    for (const char* text : documents) {
        SCOPED_TRACE(text);
        const QByteArray bytes(text);
        const auto expected = treeDecode(bytes);
        for (std::size_t piece : {std::size_t(1), std::size_t(64) * 1024}) {
            const auto decoded = WaveformCache::decode(piecewise(bytes, piece));
            ASSERT_EQ(decoded.has_value(), expected.has_value());
            if (decoded)
                expectSameBits(*decoded, *expected);
        }
    }
}

TEST(WaveformCacheCodec, PeaksNoFloatHoldsAreNoCache)
{
    // The largest float, as the writer writes it, reads back; a number that would round to an
    // infinity is no peak the writer wrote (converting it would be undefined).
    struct Case {
        const char* number;
        bool decodes;
    };
    const Case cases[] = {{"3.4028235e+38", true}, {"-3.4028235e+38", true}, {"3.40282356e+38", true},
                          {"3.4028236e+38", false},
                          {"3.5e+38", false}, {"-38.024235e+38", false}, {"1e300", false}};
    for (const Case& c : cases) {
        const QByteArray bytes = QByteArray(R"({"version":1,"frameCount":5,"framesPerPeak":2048,"masterPath":"",)")
            + R"("peaks":[{"minimum":)" + c.number + R"(,"maximum":0}]})";
        const auto decoded = WaveformCache::decode(bytes);
        ASSERT_EQ(decoded.has_value(), c.decodes) << c.number;
        if (decoded) {
            EXPECT_EQ(WaveformCache::decode(decoded->encode()), decoded) << c.number;
        }
    }
}

TEST(WaveformCacheCodec, ReadErrorsPassThrough)
{
    struct ReadFailure {};
    EXPECT_THROW(WaveformCache::decode([](char*, std::size_t) -> std::size_t { throw ReadFailure{}; }), ReadFailure);
}

} // namespace
} // namespace quorvel
