/*
 * Checks how Discogs JSON becomes the release and search records of the CD side, without any
 * network. The release tests take one complete release and change or remove a single key, which
 * separates required fields from optional ones. Others feed in malformed nested elements, deep
 * track trees and ids at the edge of what a double can hold. Decoding is all or nothing: a bad
 * element throws JsonDecodingError and is never skipped, except that a search hit's year of the
 * wrong kind is merely left out. The last test covers the one-line summary built from a search
 * record.
 */
#include "cd/identification/cd_discogs_records.h"

#include "platform/json_reader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace quorvel;
using namespace Qt::Literals::StringLiterals;

namespace {

// QJsonDocument::fromJson has traditionally taken only an array or object at the top, so the text
// is wrapped in an array and the first element taken out. This lets a case be any bare value, such
// as null, 4.5 or "42".
QJsonValue json(const char* text)
{
    return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().at(0);
}

QByteArray bytes(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A release with every field present once; each case changes one key.
QJsonObject fullRelease()
{
    return json(R"json({
        "id": 42, "title": "Album", "artists": [{"name": "Artist (2)", "join": "&"}, {"name": "Other"}],
        "year": 1999, "released": "1999-03-00", "country": "UK", "genres": ["Rock"],
        "formats": [{"name": "CD", "qty": "2", "descriptions": ["Album"]}],
        "labels": [{"name": "Label", "catno": "CAT 1"}],
        "images": [{"type": "primary", "uri": "https://img.example/a.jpg"}],
        "identifiers": [{"type": "Barcode", "value": "123"}],
        "tracklist": [{"position": "1", "title": "One", "type_": "track", "duration": "3:00",
                       "artists": [{"name": "Guest"}],
                       "sub_tracks": [{"position": "1a", "title": "Part"}]}],
        "unknown": {"ignored": true}})json")
        .toObject();
}

// With `fails` decoding throws; with `absent` it succeeds and the field's optional is empty.
enum class Outcome { fails, absent };

struct FieldCase {
    const char* key;
    const char* value; // JSON text; nullptr removes the key
    Outcome outcome;
};

// GoogleTest finds this through the namespace of FieldCase and uses it to print a failing
// parameter readably. A null value has to be replaced by text here, since streaming a null char
// pointer is undefined.
void PrintTo(const FieldCase& c, std::ostream* out)
{
    *out << c.key << " = " << (c.value ? c.value : "(missing)");
}

class ReleaseFieldDecoding : public ::testing::TestWithParam<FieldCase> {};

TEST_P(ReleaseFieldDecoding, FailsOrLeavesTheFieldAbsent)
{
    const FieldCase& c = GetParam();
    // A new copy for each case, so a changed key can't affect another case. insert() replaces a
    // key that is already there.
    QJsonObject object = fullRelease();
    if (c.value)
        object.insert(QLatin1String(c.key), json(c.value));
    else
        object.remove(QLatin1String(c.key));

    if (c.outcome == Outcome::fails) {
        EXPECT_THROW(decodeCDDiscogsRelease(bytes(object)), JsonDecodingError);
        return;
    }
    const CDDiscogsRelease release = decodeCDDiscogsRelease(bytes(object));
    // A std::string, so that == below compares the text and not two pointers.
    const std::string key = c.key;
    // The last branch fails the test for a key that has no check. A new optional field therefore
    // needs its own branch here before a case can expect it to be absent.
    if (key == "artists") EXPECT_FALSE(release.artists);
    else if (key == "year") EXPECT_FALSE(release.year);
    else if (key == "released") EXPECT_FALSE(release.released);
    else if (key == "country") EXPECT_FALSE(release.country);
    else if (key == "genres") EXPECT_FALSE(release.genres);
    else if (key == "formats") EXPECT_FALSE(release.formats);
    else if (key == "labels") EXPECT_FALSE(release.labels);
    else if (key == "images") EXPECT_FALSE(release.images);
    else if (key == "identifiers") EXPECT_FALSE(release.identifiers);
    else ADD_FAILURE() << "no check for " << key;
}

// For an optional field null means the same as missing, but a null inside a list fails, as in
// ["Rock", null]. Numbers must be whole and in range: 4.5 is refused for its fraction and 1e30
// because it doesn't fit in 64 bits. A release's year must be a number, so "1999" in quotes fails
// here, although a search hit accepts it.
INSTANTIATE_TEST_SUITE_P(
    Release, ReleaseFieldDecoding,
    ::testing::Values(
        // Required fields: missing, null and every wrong type fail.
        FieldCase{"id", nullptr, Outcome::fails}, FieldCase{"id", "null", Outcome::fails},
        FieldCase{"id", "\"42\"", Outcome::fails}, FieldCase{"id", "4.5", Outcome::fails},
        FieldCase{"id", "1e30", Outcome::fails}, FieldCase{"id", "true", Outcome::fails},
        FieldCase{"title", nullptr, Outcome::fails}, FieldCase{"title", "null", Outcome::fails},
        FieldCase{"title", "7", Outcome::fails}, FieldCase{"title", "[\"x\"]", Outcome::fails},
        FieldCase{"tracklist", nullptr, Outcome::fails}, FieldCase{"tracklist", "null", Outcome::fails},
        FieldCase{"tracklist", "{}", Outcome::fails}, FieldCase{"tracklist", "\"1. One\"", Outcome::fails},
        // Optional fields: missing or null is absent, a present wrong type fails.
        FieldCase{"artists", nullptr, Outcome::absent}, FieldCase{"artists", "null", Outcome::absent},
        FieldCase{"artists", "\"Artist\"", Outcome::fails}, FieldCase{"artists", "[\"Artist\"]", Outcome::fails},
        FieldCase{"year", nullptr, Outcome::absent}, FieldCase{"year", "null", Outcome::absent},
        FieldCase{"year", "\"1999\"", Outcome::fails}, FieldCase{"year", "1999.5", Outcome::fails},
        FieldCase{"released", "null", Outcome::absent}, FieldCase{"released", "19990300", Outcome::fails},
        FieldCase{"country", nullptr, Outcome::absent}, FieldCase{"country", "false", Outcome::fails},
        FieldCase{"genres", "null", Outcome::absent}, FieldCase{"genres", "\"Rock\"", Outcome::fails},
        FieldCase{"genres", "[\"Rock\", 5]", Outcome::fails}, FieldCase{"genres", "[\"Rock\", null]", Outcome::fails},
        FieldCase{"formats", nullptr, Outcome::absent}, FieldCase{"formats", "{}", Outcome::fails},
        FieldCase{"labels", "null", Outcome::absent}, FieldCase{"labels", "[1]", Outcome::fails},
        FieldCase{"images", nullptr, Outcome::absent}, FieldCase{"images", "[[]]", Outcome::fails},
        FieldCase{"identifiers", "null", Outcome::absent}, FieldCase{"identifiers", "\"\"", Outcome::fails}));

// One wrong nested element fails the whole release.
struct NestedCase {
    // Becomes part of the test's name, so it must be unique in the suite and made of letters and
    // digits only.
    const char* name;
    const char* release;
};

class NestedElementDecoding : public ::testing::TestWithParam<NestedCase> {};

TEST_P(NestedElementDecoding, FailsTheRelease)
{
    EXPECT_THROW(decodeCDDiscogsRelease(GetParam().release), JsonDecodingError);
}

// Joins adjacent string literals, so `fields` must itself be a literal. The fixed part ends in a
// comma, so at least one key has to follow: RELEASE_WITH(R"("genres": [])") ends in `, "genres":
// []}`.
#define RELEASE_WITH(fields) R"({"id": 1, "title": "T", "tracklist": [{"position": "1", "title": "A"}], )" fields "}"

// Everything around the bad element is valid, so nothing else can cause the failure. Several cases
// are near misses: qty is accepted as "2" but not as 2, and a bad second artist or track fails
// although the first is good. The last two break the document itself, one with an array at the top
// and one by ending after a comma.
INSTANTIATE_TEST_SUITE_P(
    Release, NestedElementDecoding,
    ::testing::Values(
        NestedCase{"ArtistWithoutName", RELEASE_WITH(R"("artists": [{"name": "A"}, {"join": ","}])")},
        NestedCase{"ArtistJoinNumber", RELEASE_WITH(R"("artists": [{"name": "A", "join": 1}])")},
        NestedCase{"FormatQtyNumber", RELEASE_WITH(R"("formats": [{"name": "CD", "qty": 2}])")},
        NestedCase{"FormatDescriptionNumber", RELEASE_WITH(R"("formats": [{"name": "CD", "descriptions": ["A", 1]}])")},
        NestedCase{"FormatNameNull", RELEASE_WITH(R"("formats": [{"name": null}])")},
        NestedCase{"LabelCatnoNumber", RELEASE_WITH(R"("labels": [{"name": "L", "catno": 5}])")},
        NestedCase{"ImageTypeNumber", RELEASE_WITH(R"("images": [{"type": 1}])")},
        NestedCase{"ImageUriObject", RELEASE_WITH(R"("images": [{"uri": {}}])")},
        NestedCase{"IdentifierValueMissing", RELEASE_WITH(R"("identifiers": [{"type": "Barcode"}])")},
        NestedCase{"TrackDurationNumber",
                   R"({"id": 1, "title": "T", "tracklist": [{"position": "1", "title": "A", "duration": 180}]})"},
        NestedCase{"TrackTypeNumber",
                   R"({"id": 1, "title": "T", "tracklist": [{"position": "1", "title": "A", "type_": 0}]})"},
        NestedCase{"SecondTrackWithoutTitle",
                   R"({"id": 1, "title": "T", "tracklist": [{"position": "1", "title": "A"}, {"position": "2"}]})"},
        NestedCase{"DeepSubTrackWithoutPosition",
                   R"({"id": 1, "title": "T", "tracklist": [{"position": "1", "title": "A", "sub_tracks":
                       [{"position": "1a", "title": "B", "sub_tracks": [{"title": "C"}]}]}]})"},
        NestedCase{"SubTracksNotAList",
                   R"({"id": 1, "title": "T", "tracklist": [{"position": "1", "title": "A", "sub_tracks": {}}]})"},
        NestedCase{"TopLevelArray", "[]"}, NestedCase{"NotJson", "{\"id\": 1,"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CDDiscogsReleaseDecoding, ReadsEveryFieldNestedTracksToAnyDepthAndNamesTheFailingPath)
{
    const CDDiscogsRelease release = decodeCDDiscogsRelease(bytes(fullRelease()));
    EXPECT_EQ(release.id, 42);
    EXPECT_EQ(release.released, QStringLiteral("1999-03-00"));
    ASSERT_EQ(release.tracklist.size(), 1);
    const auto& track = release.tracklist[0];
    EXPECT_EQ(track.type_, QStringLiteral("track"));
    // Fatal, because the next lines dereference the optional.
    ASSERT_TRUE(track.sub_tracks);
    EXPECT_EQ(track.sub_tracks->at(0).position, QStringLiteral("1a"));
    // A track without the key has no list at all, which differs from having an empty one.
    EXPECT_FALSE(track.sub_tracks->at(0).sub_tracks);
    EXPECT_EQ(release.identifiers->at(0), (CDDiscogsRelease::Identifier{"Barcode", "123"}));

    // A release without any optional field.
    const CDDiscogsRelease bare = decodeCDDiscogsRelease(R"({"id": 9007199254740991, "title": "", "tracklist": []})");
    // This is 2^53 - 1; up to here each whole number has a double of its own. The id refused below
    // is 2^53 + 1, which no double can hold and which would round to 2^53.
    EXPECT_EQ(bare.id, 9007199254740991);
    // One more could have been rounded on its way through a double: refused, not misread.
    EXPECT_THROW(decodeCDDiscogsRelease(R"({"id": 9007199254740993, "title": "", "tracklist": []})"),
                 JsonDecodingError);
    EXPECT_TRUE(bare.tracklist.isEmpty());
    EXPECT_FALSE(bare.artists || bare.year || bare.formats || bare.labels || bare.images || bare.identifiers);

    // Built from the inside out: each round wraps the text in one more parent, so 40 rounds leave
    // "deepest" 40 steps below the top track, and the walk down takes the same number.
    QByteArray nested = R"({"position": "x", "title": "deepest"})";
    for (int depth = 0; depth < 40; ++depth)
        nested = R"({"position": "p", "title": "t", "sub_tracks": [)" + nested + "]}";
    const CDDiscogsRelease deep = decodeCDDiscogsRelease(R"({"id": 1, "title": "T", "tracklist": [)" + nested + "]}");
    const CDDiscogsRelease::Track* inner = &deep.tracklist[0];
    for (int depth = 0; depth < 40; ++depth)
        inner = &inner->sub_tracks->at(0);
    EXPECT_EQ(inner->title, QStringLiteral("deepest"));

    // Hostile nesting ends in the parser's depth limit, not in a stack overflow.
    const QByteArray hostile = QByteArray(R"({"position": "p", "title": "t", "sub_tracks": [)").repeated(5000)
        + R"({"position": "x", "title": "t"})" + QByteArray("]}").repeated(5000);
    // Each track level adds two levels of JSON, an object and a list, so 5,000 repeats nest about
    // 10,000 deep, against about 80 for the tree that decodes.
    EXPECT_THROW(decodeCDDiscogsRelease(R"({"id": 1, "title": "T", "tracklist": [)" + hostile + "]}"),
                 JsonDecodingError);

    // The bad value is the number 3 as the position of a sub-track. Indexes in the reported path
    // count from zero, so the second track is tracklist[1].
    try {
        decodeCDDiscogsRelease(R"({"id": 1, "title": "T", "tracklist": [{"position": "1", "title": "A"},
            {"position": "2", "title": "B", "sub_tracks": [{"position": 3, "title": "C"}]}]})");
        // Without this line the test would pass silently if decoding didn't throw.
        ADD_FAILURE() << "decoded";
    } catch (const JsonDecodingError& error) {
        EXPECT_NE(std::string(error.what()).find("tracklist[1].sub_tracks[0].position"), std::string::npos)
            << error.what();
    }
}

TEST(CDDiscogsSearchReplyDecoding, YearIsTextOrANumbersDigitsAndNeverFails)
{
    struct Case {
        const char* year; // JSON text; nullptr leaves the key out
        std::optional<QString> expected;
    };
    // An empty string is a year that is present but empty, while null, a missing key, a fraction
    // or another type gives none. A whole number is turned into its digits, sign included: -7
    // becomes "-7".
    const Case cases[] = {
        {"\"2004\"", QStringLiteral("2004")}, {"2004", QStringLiteral("2004")}, {"\"\"", QString()},
        {"-7", QStringLiteral("-7")},         {"true", std::nullopt},           {"null", std::nullopt},
        {nullptr, std::nullopt},              {"1999.5", std::nullopt},         {"{}", std::nullopt},
        {"[\"1999\"]", std::nullopt},
    };
    for (const Case& c : cases) {
        QJsonObject hit{{"id", 5}, {"title", "T"}};
        if (c.year)
            hit.insert("year", json(c.year));
        const auto hits = decodeCDDiscogsSearchReply(bytes(QJsonObject{{"results", QJsonArray{hit}}}));
        ASSERT_EQ(hits.size(), 1);
        // Compares optionals, so an empty text and no year at all count as different results.
        EXPECT_EQ(hits[0].year, c.expected) << (c.year ? c.year : "(missing)");
    }
}

TEST(CDDiscogsSearchReplyDecoding, OneBadHitOrAMissingListFailsTheWholeReply)
{
    // Where a bad hit follows a good one, returning just the good one would be wrong too. The last
    // entries lack a usable list: null, an object, no such key, and a top level that isn't an
    // object.
    const char* replies[] = {
        R"({"results": [{"id": 1, "title": "A"}, {"title": "no id"}]})",
        R"({"results": [{"id": 1, "title": "A"}, {"id": 2}]})",
        R"({"results": [{"id": "1", "title": "A"}]})",
        R"({"results": [{"id": 1, "title": "A", "country": 44}]})",
        R"({"results": [{"id": 1, "title": "A", "catno": ["x"]}]})",
        R"({"results": [{"id": 1, "title": "A", "format": "CD"}]})",
        R"({"results": [{"id": 1, "title": "A", "format": ["CD", null]}]})",
        R"({"results": [{"id": 1, "title": "A"}, 7]})",
        R"({"results": null})",
        R"({"results": {}})",
        R"({"pagination": {}})",
        R"([])",
    };
    for (const char* reply : replies)
        EXPECT_THROW(decodeCDDiscogsSearchReply(reply), JsonDecodingError) << reply;

    // The counterpart to the failures above: null is fine for optional fields, and unknown keys
    // are ignored.
    const auto hits = decodeCDDiscogsSearchReply(
        R"({"results": [{"id": 1, "title": "A", "country": null, "format": null, "catno": "C"}], "extra": 1})");
    ASSERT_EQ(hits.size(), 1);
    EXPECT_FALSE(hits[0].country);
    EXPECT_FALSE(hits[0].format);
    EXPECT_EQ(hits[0].catno, QStringLiteral("C"));
}

TEST(CDDiscogsSearchResultSummary, JoinsPresentPartsWithMiddleDots)
{
    struct Case {
        std::optional<QString> year, country, catno;
        std::optional<QStringList> format;
        QString expected;
    };
    // The order is year, country, catalogue number, format, with the formats joined by commas.
    // Presence counts, not content: an empty country still takes its place and leaves two dots
    // side by side, and an empty format list leaves "UK" with a trailing dot. With nothing present
    // the summary is empty.
    const Case cases[] = {
        {"1999", std::nullopt, "ABC 1", QStringList{"CD", "Album"}, u"1999 · ABC 1 · CD, Album"_s},
        {"1999", "", "ABC 1", QStringList{"CD", "Album"}, u"1999 ·  · ABC 1 · CD, Album"_s},
        {std::nullopt, "UK", std::nullopt, QStringList{}, u"UK · "_s},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, QString()},
        {std::nullopt, std::nullopt, std::nullopt, QStringList{"CD"}, u"CD"_s},
    };
    for (const Case& c : cases) {
        CDDiscogsSearchResult hit;
        hit.id = 1;
        hit.title = "T";
        hit.year = c.year;
        hit.country = c.country;
        hit.catno = c.catno;
        hit.format = c.format;
        EXPECT_EQ(hit.summary(), c.expected);
    }
}

} // namespace
