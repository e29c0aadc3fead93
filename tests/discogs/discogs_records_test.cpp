/*
 * Checks how Discogs JSON replies turn into typed records, and which texts and cover address those
 * records derive from their fields. The decoding tests pass JSON bytes to decodeDiscogsRelease or
 * decodeDiscogsSearchResults and expect either a complete record or a JsonDecodingError. The text
 * tests skip JSON and fill the records by hand, so a failure there points to the derivation and
 * not to the decoder. One test goes further and hands a decoded release to makeDiscogsProject, to
 * see where a deeply nested track ends up.
 */
#include "capture/workflow/capture_discogs_records.h"
#include "platform/json_reader.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// A release answer with every declared field, and a few that no record declares.
const QByteArray kFullRelease = R"j({
  "id": 249, "title": "Rumours", "year": 1977, "released": "1977-02-04",
  "artists": [{"name": "Fleetwood Mac (2)", "join": "&", "anv": ""}, {"name": "Other"}],
  "genres": ["Rock"], "styles": ["Soft Rock"], "country": "UK",
  "labels": [{"name": "Warner", "catno": "K 56344"}],
  "formats": [{"name": "Vinyl", "qty": "1", "descriptions": ["LP", "Album"]}],
  "tracklist": [
    {"position": "A1", "title": "Second Hand News", "type_": "track", "duration": "2:43"},
    {"position": "", "title": "Suite", "type_": "index", "sub_tracks": [
      {"position": "A2a", "title": "Part One", "artists": [{"name": "Solo"}]}]}
  ],
  "images": [{"type": "secondary", "uri": "https://img/2.jpg"}, {"type": "primary", "uri": null}],
  "community": {"have": 1}
})j";

// The extra text is spliced in just before the closing brace, so it must be empty or begin with a
// comma. The id, title and empty tracklist are already there, which leaves the extra member as the
// only thing that can make a release fail to decode.
QByteArray minimalRelease(const QByteArray& extra)
{
    return R"j({"id": 1, "title": "T", "tracklist": [])j" + extra + "}";
}

TEST(DiscogsRecordsTest, ReleaseDecodesEveryDeclaredFieldAndIgnoresTheRest)
{
    const DiscogsRelease release = decodeDiscogsRelease(kFullRelease);
    EXPECT_EQ(release.id, 249);
    EXPECT_EQ(release.title, "Rumours");
    EXPECT_EQ(release.year, 1977);
    EXPECT_EQ(release.released, QStringLiteral("1977-02-04"));
    ASSERT_TRUE(release.artists);
    // The second artist has no join key and must compare as nullopt, not as an empty text. The anv
    // key of the first one has no counterpart in the record and leaves no trace.
    EXPECT_EQ(*release.artists, (QList<DiscogsRelease::Artist>{{"Fleetwood Mac (2)", QStringLiteral("&")},
                                                                     {"Other", std::nullopt}}));
    EXPECT_EQ(release.styles, QStringList{"Soft Rock"});
    EXPECT_EQ(*release.labels, (QList<DiscogsRelease::Label>{{"Warner", QStringLiteral("K 56344")}}));
    ASSERT_TRUE(release.formats);
    // The quantity stays text, just as the reply writes it; a number in its place is refused by
    // the strict typing test.
    EXPECT_EQ(release.formats->front().qty, QStringLiteral("1"));
    EXPECT_EQ(release.formats->front().descriptions, (QStringList{"LP", "Album"}));
    ASSERT_EQ(release.tracklist.size(), 2);
    EXPECT_EQ(release.tracklist[0].type_, QStringLiteral("track"));
    // Sub-tracks are tracks of the same type, so they can carry their own artists and nest
    // further.
    const DiscogsRelease::Track& index = release.tracklist[1];
    ASSERT_TRUE(index.sub_tracks);
    ASSERT_EQ(index.sub_tracks->size(), 1);
    EXPECT_EQ(index.sub_tracks->front().title, "Part One");
    EXPECT_EQ(index.sub_tracks->front().artists->front().name, "Solo");
    ASSERT_TRUE(release.images);
    // An image without a usable uri keeps its place in the list, so the primary one is still found
    // at index 1.
    EXPECT_EQ(release.images->at(1).type, QStringLiteral("primary"));
    EXPECT_FALSE(release.images->at(1).uri); // null is absent
}

// A null and a missing key must look the same to callers: year and labels are null here, artists
// and images are missing, and all four come out empty. The tracklist is required, but it may be an
// empty list.
TEST(DiscogsRecordsTest, AbsentAndNullOptionalsDecodeAsAbsent)
{
    const DiscogsRelease release = decodeDiscogsRelease(minimalRelease(R"j(, "year": null, "labels": null)j"));
    EXPECT_TRUE(release.tracklist.isEmpty());
    EXPECT_FALSE(release.year);
    EXPECT_FALSE(release.labels);
    EXPECT_FALSE(release.artists);
    EXPECT_FALSE(release.images);
}

// One wrong value anywhere, even inside a sub-track, rejects the release as a whole, so callers
// don't have to handle half-decoded records.
TEST(DiscogsRecordsTest, StrictTypingRefusesTheWholeRelease)
{
    struct Case {
        const char* what;
        QByteArray json;
    };
    // The rows cover required keys that are missing or null, values of the wrong JSON kind,
    // numbers that can't be held exactly, and input that is not a JSON object. 9223372036854775808
    // is one past the 64-bit range; the value just below it fits, yet is refused too because it
    // lies beyond 2^53 - 1. Malformed JSON raises the same exception type as a wrong field, so one
    // catch covers both.
    const Case cases[] = {
        {"no tracklist", R"j({"id": 1, "title": "T"})j"},
        {"null tracklist", R"j({"id": 1, "title": "T", "tracklist": null})j"},
        {"no id", R"j({"title": "T", "tracklist": []})j"},
        {"id as text", R"j({"id": "1", "title": "T", "tracklist": []})j"},
        {"year as text", minimalRelease(R"j(, "year": "1977")j")},
        {"fractional year", minimalRelease(R"j(, "year": 1977.5)j")},
        {"id past 64 bits", R"j({"id": 9223372036854775808, "title": "T", "tracklist": []})j"},
        // Beyond 2^53 a neighbour would read as the same number.
        {"id of 2^53", R"j({"id": 9007199254740992, "title": "T", "tracklist": []})j"},
        {"largest 64-bit id", R"j({"id": 9223372036854775807, "title": "T", "tracklist": []})j"},
        {"id rounded by a double", R"j({"id": 1e300, "title": "T", "tracklist": []})j"},
        {"released as number", minimalRelease(R"j(, "released": 1977)j")},
        {"genres as text", minimalRelease(R"j(, "genres": "Rock")j")},
        {"genre entry not text", minimalRelease(R"j(, "genres": ["Rock", 5])j")},
        {"label without name", minimalRelease(R"j(, "labels": [{"catno": "X"}])j")},
        {"format descriptions as text", minimalRelease(R"j(, "formats": [{"name": "LP", "descriptions": "LP"}])j")},
        {"format qty as number", minimalRelease(R"j(, "formats": [{"name": "LP", "qty": 2}])j")},
        {"artist join as number", minimalRelease(R"j(, "artists": [{"name": "A", "join": 1}])j")},
        {"image uri as object", minimalRelease(R"j(, "images": [{"uri": {}}])j")},
        {"track without title", R"j({"id": 1, "title": "T", "tracklist": [{"position": "A1"}]})j"},
        {"sub-track with a bad type",
         R"j({"id": 1, "title": "T", "tracklist": [{"position": "", "title": "I", "sub_tracks":
             [{"position": "A1", "title": "x", "type_": 3}]}]})j"},
        {"not an object", "[]"},
        {"not JSON", "{"},
    };
    // EXPECT lets the loop go on after a failure, so one run reports each broken row by its label.
    for (const Case& c : cases)
        EXPECT_THROW(decodeDiscogsRelease(c.json), JsonDecodingError) << c.what;
}

// The value decides, not the spelling: 1.977e3 is 1977 and is accepted, while 1977.5 has a
// fraction and is refused in the test above. The bounds are symmetric, so the same limit holds for
// negative ids.
TEST(DiscogsRecordsTest, WholeNumbersAreIntegersHoweverWritten)
{
    // Up to 2^53 - 1 every integer is read exactly, whichever way it is written.
    EXPECT_EQ(decodeDiscogsRelease(R"j({"id": 9007199254740991, "title": "T", "tracklist": []})j").id,
              9007199254740991);
    EXPECT_EQ(decodeDiscogsRelease(R"j({"id": -9007199254740991, "title": "T", "tracklist": []})j").id,
              -9007199254740991);
    EXPECT_EQ(decodeDiscogsRelease(minimalRelease(R"j(, "year": 1977.0)j")).year, 1977);
    EXPECT_EQ(decodeDiscogsRelease(minimalRelease(R"j(, "year": 1.977e3)j")).year, 1977);
}

// Near misses of the real key names must count as unknown keys. The number under "subTracks" makes
// this sharp: if that key were taken for sub_tracks, the release would be refused for its type and
// not merely decoded differently.
TEST(DiscogsRecordsTest, TrackKeysAreReadOnlyUnderTheirOwnNames)
{
    const DiscogsRelease release = decodeDiscogsRelease(
        R"j({"id": 1, "title": "T", "tracklist": [{"position": "A1", "title": "x", "type": "heading",
            "subtracks": [{"position": "A2", "title": "y"}], "subTracks": 5}]})j");
    EXPECT_FALSE(release.tracklist[0].type_);
    EXPECT_FALSE(release.tracklist[0].sub_tracks);
}

// `depth` index entries, each holding the next, around one track at position A1.
QByteArray nestedRelease(int depth)
{
    // Each level opens an object and an array, which the matching "]}" closes again. A depth of
    // 400 therefore gives 800 nested containers, plus the outer object, the tracklist array and
    // the innermost track, 803 in all.
    const QByteArray open = R"j({"position": "", "title": "i", "type_": "index", "sub_tracks": [)j";
    return R"j({"id": 1, "title": "T", "tracklist": [)j" + open.repeated(depth)
        + R"j({"position": "A1", "title": "deepest"})j" + QByteArray("]}").repeated(depth) + "]}";
}

TEST(DiscogsRecordsTest, NestingIsFollowedAsFarAsTheParserGoes)
{
    // Deep but within the parser's limit: decoded and placed.
    const DiscogsRelease deep = decodeDiscogsRelease(nestedRelease(400));
    // Building the project has to walk the same nesting as decoding, so both are exercised on the
    // deep release.
    const CaptureProject project = makeDiscogsProject(deep);
    // The index entries have empty positions and must not produce sides or tracks of their own.
    // Only the innermost track, at A1, is placed, which leaves a single side with that track
    // first.
    ASSERT_EQ(project.sides.size(), 1u);
    EXPECT_EQ(project.sides[0].tracks.at(0).title, "deepest");

    // Hostile nesting ends at the parser's depth limit, not in a stack overflow.
    EXPECT_THROW(decodeDiscogsRelease(nestedRelease(50000)), JsonDecodingError);
}

// Covers the path from the search reply to the one-line text for a hit. The pagination object is
// ignored, and the hits keep the order of the reply.
TEST(DiscogsRecordsTest, SearchAnswerAndItsSummaries)
{
    const QList<DiscogsSearchResult> results = decodeDiscogsSearchResults(R"j({
      "pagination": {"page": 1},
      "results": [
        {"id": 1, "title": "A - B", "year": "1977", "country": "UK", "catno": "ABC 123",
         "format": ["Vinyl", "LP"], "label": ["Warner"]},
        {"id": 2, "title": "Bare"},
        {"id": 3, "title": "Empty formats", "format": []},
        {"id": 4, "title": "Some", "year": "1980", "format": ["CD"], "catno": null}
      ]})j", kCaptureDiscogsKeys);
    ASSERT_EQ(results.size(), 4);
    EXPECT_EQ(results[0].label, QStringList{"Warner"});
    // The summary joins year, country, catalogue number and formats in that order, and skips
    // absent parts together with their separator. The fourth hit has no country and a null catno,
    // so it gives "1980 · CD" without a gap. Title and label are not part of it.
    const QString expected[] = {QStringLiteral("1977 · UK · ABC 123 · Vinyl, LP"), QString(), QString(),
                                QStringLiteral("1980 · CD")};
    for (qsizetype i = 0; i < 4; ++i)
        EXPECT_EQ(results[i].summary(), expected[i]) << i;

    // An empty format list still takes its place, as an empty text.
    DiscogsSearchResult hit = results[2];
    // Works on a copy of the third hit, whose format list is present but empty. Alone it gave an
    // empty summary; with a year before it, the separator shows up and nothing follows it.
    hit.year = QStringLiteral("1999");
    EXPECT_EQ(hit.summary(), QStringLiteral("1999 · "));
}

// The results list is required, so a reply without it is an error and not an empty answer. A hit's
// year is text, unlike the number in a release, so 1977 without quotes is refused here.
TEST(DiscogsRecordsTest, SearchHitsAreTypedStrictly)
{
    const QByteArray refused[] = {
        R"j({})j",
        R"j({"results": null})j",
        R"j({"results": [{"id": 1, "title": "T", "year": 1977}]})j",
        R"j({"results": [{"id": 1, "title": "T", "label": "Warner"}]})j",
        R"j({"results": [{"title": "T"}]})j",
    };
    for (const QByteArray& json : refused)
        EXPECT_THROW(decodeDiscogsSearchResults(json, kCaptureDiscogsKeys), JsonDecodingError) << json.toStdString();
}

// Each name loses one trailing number in brackets, then the join text goes between it and the next
// name with a space on both sides. A missing or empty join becomes a comma, hence "A , B", and the
// join of the last artist is ignored.
TEST(DiscogsReleaseTextsTest, ArtistCredits)
{
    using Artist = DiscogsRelease::Artist;
    struct Case {
        QList<Artist> artists;
        QString expected;
    };
    // The number goes only if a space and a name come before it, it holds digits alone and it ends
    // the name, so "(2)", "Name(2)", "Band (II)" and "Name (2) Jr" stay whole. In "X (12) " the
    // final space shields the number and is itself trimmed afterwards. Spaces and tabs are trimmed
    // at the ends of the credit, but a line break or a no-break space there is kept.
    const Case cases[] = {
        {{}, ""},
        {{{"Solo (12)", std::nullopt}}, "Solo"},
        {{{"Artist (2)", QStringLiteral("&")}, {"Other", std::nullopt}}, "Artist & Other"},
        {{{"A", QStringLiteral(",")}, {"B", std::nullopt}}, "A , B"},
        {{{"A", std::nullopt}, {"B", QStringLiteral("")}, {"C", QStringLiteral("ignored")}}, "A , B , C"},
        {{{"A", QStringLiteral("Feat.")}, {"B", std::nullopt}}, "A Feat. B"},
        {{{"(2)", std::nullopt}}, "(2)"},
        {{{"Name (2) Jr", std::nullopt}}, "Name (2) Jr"},
        {{{" Padded (3)", std::nullopt}}, "Padded"},
        {{{"Keeps\nbreak ", std::nullopt}}, "Keeps\nbreak"},
        {{{"Lined (4)\n", std::nullopt}}, "Lined\n"},
        {{{"Solo", QStringLiteral("&")}}, "Solo"},
        {{{"Name (2) (3)", std::nullopt}}, "Name (2)"},
        {{{"Name(2)", std::nullopt}, {"Band (II)", std::nullopt}, {"X (12) ", std::nullopt}},
         "Name(2) , Band (II) , X (12)"},
        {{{"\tSpaced\u00A0", QStringLiteral("Vs.")}, {"Tail ", std::nullopt}},
         QStringLiteral("Spaced\u00A0 Vs. Tail")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DiscogsRelease::artistCredit(c.artists), c.expected) << c.expected.toStdString();
}

// A non-empty released text wins over the year, even if the two disagree. The year is the fallback
// and counts only when it is positive; otherwise the date is empty.
TEST(DiscogsReleaseTextsTest, ReleaseDateTexts)
{
    struct Case {
        std::optional<QString> released;
        std::optional<std::int64_t> year;
        QString expected;
    };
    // Zero parts are dropped, so "1977-06-00" gives "1977-06", and the empty part in "1977--06-00"
    // vanishes too. A text with four parts is not taken for a date and comes back unchanged, as
    // does "Spring 1977".
    const Case cases[] = {
        {QStringLiteral("1977-00-00"), 1980, "1977"},
        {QStringLiteral("1977-06-00"), std::nullopt, "1977-06"},
        {QStringLiteral("1977-06-14"), std::nullopt, "1977-06-14"},
        {QStringLiteral("1977-00"), std::nullopt, "1977"},
        {QStringLiteral("1977"), std::nullopt, "1977"},
        {QStringLiteral("1977--06-00"), std::nullopt, "1977-06"},
        {QStringLiteral("1977-06-00-00"), std::nullopt, "1977-06-00-00"},
        {QStringLiteral("Spring 1977"), 1977, "Spring 1977"},
        {QStringLiteral(""), 1977, "1977"},
        {std::nullopt, 1977, "1977"},
        {std::nullopt, 0, ""},
        {std::nullopt, -3, ""},
        {std::nullopt, std::nullopt, ""},
        {QStringLiteral("1999-03-14"), 1998, "1999-03-14"},
        {QStringLiteral("1999"), 2001, "1999"},
    };
    for (const Case& c : cases) {
        DiscogsRelease release;
        release.released = c.released;
        release.year = c.year;
        EXPECT_EQ(release.releaseDate(), c.expected) << c.released.value_or("(none)").toStdString();
    }
}

// The choice has two steps: take the first image whose type is exactly "primary", or the first
// image if there is none, and then use its address if it is valid. A bad or missing address in the
// chosen image gives no cover; the other images are not tried.
TEST(DiscogsReleaseTextsTest, CoverChoice)
{
    using Image = DiscogsRelease::Image;
    struct Case {
        const char* what;
        std::optional<QList<Image>> images;
        std::optional<QUrl> expected;
    };
    const auto image = [](std::optional<QString> type, std::optional<QString> uri) { return Image{type, uri}; };
    const QUrl one(QStringLiteral("https://i.example/1.jpg"));
    const QUrl two(QStringLiteral("https://i.example/2.jpg"));
    // The row with two primary images shows the order of the steps: the second has a good address,
    // but the first was already chosen, so the result is nothing. "Primary" and "primary " both
    // miss the exact match, so that row falls back to its first image.
    const Case cases[] = {
        {"no image list", std::nullopt, std::nullopt},
        {"no images", QList<Image>{}, std::nullopt},
        {"one image", QList<Image>{image("secondary", one.toString())}, one},
        {"the first primary only, even when its address is bad",
         QList<Image>{image("primary", QStringLiteral("not a url with spaces")), image("primary", two.toString())},
         std::nullopt},
        {"primary wins", QList<Image>{image("secondary", one.toString()), image("primary", two.toString())}, two},
        {"first primary", QList<Image>{image("primary", one.toString()), image("primary", two.toString())}, one},
        {"else the first", QList<Image>{image("secondary", one.toString()), image(std::nullopt, two.toString())}, one},
        {"type is exact", QList<Image>{image("Primary", one.toString()), image("primary ", two.toString())}, one},
        {"primary without uri gives none",
         QList<Image>{image("secondary", one.toString()), image("primary", std::nullopt)}, std::nullopt},
        {"invalid address", QList<Image>{image("primary", QStringLiteral("https://exa mple/x"))}, std::nullopt},
        {"empty address", QList<Image>{image("primary", QStringLiteral(""))}, std::nullopt},
        {"http is still a cover address", QList<Image>{image("primary", QStringLiteral("http://i.example/1.jpg"))},
         QUrl(QStringLiteral("http://i.example/1.jpg"))},
    };
    for (const Case& c : cases) {
        DiscogsRelease release;
        release.images = c.images;
        EXPECT_EQ(release.coverURL(), c.expected) << c.what;
    }
}

} // namespace
} // namespace quorvel
