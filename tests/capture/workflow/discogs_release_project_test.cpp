/*
 * Pins the rules that turn a Discogs release into a capture project: which record and side a track
 * position means, how tracks gather into sides, and how artist, date, label, edition and cover
 * texts are formed. The rule tests are tables of inputs and expected results, and the tracklist
 * cases are compared as one compact string instead of field by field. Later tests build whole
 * releases and check what makeProject and coverURL make of them. Each test builds its own values,
 * so the order in which they run does not matter.
 */
#include "capture/workflow/discogs_records.h"
#include "platform/discogs_text.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using Track = DiscogsRelease::Track;
using Artist = DiscogsRelease::Artist;

Track track(const QString& position, const QString& title = QStringLiteral("t"))
{
    return Track{position, title, std::nullopt, std::nullopt, std::nullopt};
}

// Leaving out `subTracks` gives no list at all, which differs from passing an empty vector; the
// tracklist cases use both. The title repeats type and position and plays no part in the layout
// strings.
Track typed(const QString& type, const QString& position, std::optional<std::vector<Track>> subTracks = {})
{
    Track t = track(position, type + QLatin1Char(' ') + position);
    t.type_ = type;
    t.sub_tracks = std::move(subTracks);
    return t;
}

// "1:A[A1,A2] 2:C[C1]": each side's record, label and track positions.
QString layout(const std::vector<CaptureSide>& sides)
{
    QStringList parts;
    for (const CaptureSide& side : sides) {
        QStringList positions;
        for (const CaptureTrack& t : side.tracks)
            positions.append(t.position);
        parts.append(QString::number(side.record) + QLatin1Char(':') + side.label + QLatin1Char('[')
                     + positions.join(QLatin1Char(',')) + QLatin1Char(']'));
    }
    return parts.join(QLatin1Char(' '));
}

// Feeds the entries one by one into the same vector, as appendTrack has to find a side opened by
// an earlier entry and add to it.
QString layoutOf(const std::vector<Track>& tracklist)
{
    std::vector<CaptureSide> sides;
    for (const Track& entry : tracklist)
        DiscogsRelease::appendTrack(entry, sides);
    return layout(sides);
}

TEST(DiscogsReleaseProjectTest, PositionsNameRecordAndSide)
{
    // No expected value means the position names no side. That differs from record 0, which "0-A1"
    // yields as a real result.
    struct Case {
        QString position;
        std::optional<std::pair<std::int64_t, QString>> expected;
    };
    const auto at = [](std::int64_t record, const char* label) {
        return std::optional(std::pair{record, QString::fromLatin1(label)});
    };
    // Without a leading number the letters are read as a base-26 count from A = 1, and two sides
    // make a record: C is 3, so record 2; Z is 26, so 13; AA is 27, so 14; CD is 3 * 26 + 4 = 82,
    // so 41. A leading number replaces that count but needs a separator, so "2-A1" is record 2
    // while "1A" names nothing. The letters may stand alone or lead to a digit, directly or after
    // a separator, which rules out "Side A" and "A-". Outer spaces and tabs are ignored, line
    // breaks are not.
    const Case cases[] = {
        {"A1", at(1, "A")},
        {"b2", at(1, "B")},
        {"C", at(2, "C")},
        {"D-3", at(2, "D")},
        {"E1", at(3, "E")},
        {"F.12", at(3, "F")},
        {"Z", at(13, "Z")},
        {"2-A1", at(2, "A")},
        {"1.B", at(1, "B")},
        {"3 C2", at(3, "C")},
        {"AA1", at(14, "AA")},
        {"CD1-1", at(41, "CD")},
        {"0-A1", at(0, "A")},
        {" \tA1\t ", at(1, "A")},
        {"a1 bonus", at(1, "A")},
        // A leading number past 64 bits counts the letters instead.
        {"99999999999999999999-C1", at(2, "C")},
        // Letter values are checked against the 64-bit range, not counted.
        {"ZZZZZZZZZZZZZ", at(1290199494065943019, "ZZZZZZZZZZZZZ")},
        {"AAAAAAAAAAAAAA", at(1290199494065943020, "AAAAAAAAAAAAAA")},
        {"ZZZZZZZZZZZZZZ", std::nullopt},
        {"7-ZZZZZZZZZZZZZZ", at(7, "ZZZZZZZZZZZZZZ")},
        {"1", std::nullopt},
        {"12", std::nullopt},
        {"1A", std::nullopt},
        {"Side A", std::nullopt},
        {"", std::nullopt},
        {"A1\nB", std::nullopt},
        {"\nA1", std::nullopt},
        {"A-", std::nullopt},
        {"A1-", at(1, "A")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DiscogsRelease::parsePosition(c.position), c.expected) << c.position.toStdString();
}

// A side is identified by record and label together, and takes its place when its first track
// arrives. With B1, A1, B2, side B opens first, A second, and B2 joins the existing B.
TEST(DiscogsReleaseProjectTest, TracklistBuildsSidesInOrderOfFirstAppearance)
{
    struct Case {
        const char* what;
        std::vector<Track> tracklist;
        QString expected;
    };
    // Tracks whose position names no side all gather in record 1 under the label "?". A heading is
    // dropped even if it carries a valid position. An index entry with sub-tracks is replaced by
    // them, at any depth tested here, and its own position is lost: A3 gives A3a and A3b. With an
    // empty or absent list it counts as a track itself.
    const Case cases[] = {
        {"two records", {track("A1"), track("B1"), track("B2"), track("C1"), track("D1"), track("D2")},
         "1:A[A1] 1:B[B1,B2] 2:C[C1] 2:D[D1,D2]"},
        {"numbered records share a label", {track("1-A1"), track("2-A1"), track("1-A2")},
         "1:A[1-A1,1-A2] 2:A[2-A1]"},
        {"no sorting", {track("B1"), track("A1"), track("B2")}, "1:B[B1,B2] 1:A[A1]"},
        {"unplaced tracks share side ?", {track("1"), track("A1"), track("2"), track("Side B")},
         "1:?[1,2,Side B] 1:A[A1]"},
        {"headings are dropped", {typed("heading", "A1"), track("A1"), typed("heading", "")}, "1:A[A1]"},
        {"index entries give their sub-tracks",
         {track("A2"), typed("index", "A3", std::vector<Track>{track("A3a"), track("A3b")}), track("B1")},
         "1:A[A2,A3a,A3b] 1:B[B1]"},
        {"nested index and heading sub-tracks",
         {typed("index", "", std::vector<Track>{typed("index", "", std::vector<Track>{track("C1")}),
                                                typed("heading", "C0"), track("D1")})},
         "2:C[C1] 2:D[D1]"},
        {"an index without sub-tracks is a track",
         {typed("index", "A1", std::vector<Track>{}), typed("index", "B1")}, "1:A[A1] 1:B[B1]"},
        {"other types are tracks", {typed("track", "A1"), typed("video", "A2")}, "1:A[A1,A2]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(layoutOf(c.tracklist), c.expected) << c.what;
}

TEST(DiscogsReleaseProjectTest, ArtistCredits)
{
    struct Case {
        std::vector<Artist> artists;
        QString expected;
    };
    // A number in parentheses is cut from the end of a name, but not from its middle, nor when it
    // is the whole name. The second field joins an artist to the next one with a space on both
    // sides, hence "A , B". An absent or empty join becomes a comma, and the last artist's join is
    // unused.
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
    };
    for (const Case& c : cases)
        EXPECT_EQ(DiscogsRelease::artistCredit(c.artists), c.expected) << c.expected.toStdString();
}

// A non-empty release text wins over the year, so 1977-00-00 with year 1980 gives 1977. Trailing
// zero parts are dropped and doubled dashes collapse, but a text with four parts is kept as it
// stands. The year steps in for an absent or empty text, and must be above zero.
TEST(DiscogsReleaseProjectTest, ReleaseDateTexts)
{
    struct Case {
        std::optional<QString> released;
        std::optional<std::int64_t> year;
        QString expected;
    };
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
    };
    for (const Case& c : cases)
        EXPECT_EQ(discogsReleaseDateText(c.released, c.year), c.expected)
            << c.released.value_or("(none)").toStdString();
}

TEST(DiscogsReleaseProjectTest, ProjectCarriesTheAlbumFacts)
{
    DiscogsRelease release;
    release.id = 249;
    release.title = QStringLiteral("Rumours");
    release.artists = std::vector<Artist>{{"Fleetwood Mac (2)", std::nullopt}};
    release.year = 1977;
    release.genres = std::vector<QString>{"Rock", "Pop"};
    release.styles = std::vector<QString>{"Soft Rock"};
    release.country = QStringLiteral("UK");
    release.labels = std::vector<DiscogsRelease::Label>{{"Warner", QStringLiteral("K 56344")}, {"WEA", std::nullopt}};
    // The "2" in the second field must not show up in the edition text, which takes just the name
    // and the descriptions.
    release.formats = std::vector<DiscogsRelease::Format>{
        {"Vinyl", QStringLiteral("2"), std::vector<QString>{"LP", "Album"}},
        {"CD", std::nullopt, std::vector<QString>{"Album"}}};
    Track credited = track("A1", "Second Hand News");
    credited.artists = std::vector<Artist>{{"Guest (3)", std::nullopt}};
    release.tracklist = {credited, track("B1", "Dreams")};

    // Taken before the project is made, so it is a lower bound for createdAt. A creation time cut
    // to whole seconds could fall below it and fail the check.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const CaptureProject project = release.makeProject();
    EXPECT_EQ(project.schemaVersion, 2);
    EXPECT_FALSE(project.id.isNull());
    EXPECT_GE(project.createdAt, before);
    EXPECT_EQ(project.discogsReleaseID, 249);
    EXPECT_EQ(project.artist, "Fleetwood Mac");
    EXPECT_EQ(project.albumArtist, "Fleetwood Mac");
    EXPECT_EQ(project.title, "Rumours");
    EXPECT_EQ(project.source, CaptureSource::vinyl);
    EXPECT_EQ(project.date, "1977");
    EXPECT_EQ(project.genres, (std::vector<QString>{"Rock", "Pop"}));
    // Name and number are joined by a dot, labels by a semicolon; a label without a number adds no
    // dot.
    EXPECT_EQ(project.labels, "Warner · K 56344; WEA");
    EXPECT_EQ(project.edition, "UK · Vinyl, LP, Album / CD, Album");
    EXPECT_FALSE(project.artworkPath);
    // Stops the test on a wrong count, since the lines below index both sides.
    ASSERT_EQ(project.sides.size(), 2u);
    const CaptureTrack& first = project.sides[0].tracks[0];
    EXPECT_EQ(first.title, "Second Hand News");
    EXPECT_EQ(first.artist, "Guest");
    // The release's artist is not put on tracks without their own credit.
    EXPECT_EQ(project.sides[1].tracks[0].artist, "");
    EXPECT_NE(project.sides[0].id, project.sides[1].id);
    EXPECT_FALSE(project.sides[0].master);
    EXPECT_FALSE(project.sides[0].recordingBackups);
    EXPECT_NO_THROW(project.validate());
    // Making a project twice from one release gives two identities, so the id cannot be derived
    // from the release id.
    EXPECT_NE(release.makeProject().id, project.id);
}

TEST(DiscogsReleaseProjectTest, BareReleaseGivesEmptyLines)
{
    DiscogsRelease release;
    release.id = 7;
    release.title = QStringLiteral("T");
    const CaptureProject bare = release.makeProject();
    EXPECT_EQ(bare.artist, "");
    EXPECT_EQ(bare.labels, "");
    EXPECT_EQ(bare.edition, "");
    EXPECT_TRUE(bare.genres.empty());
    EXPECT_EQ(bare.date, "");
    EXPECT_TRUE(bare.sides.empty());
    EXPECT_FALSE(release.coverURL());

    // Empty lists are present: an empty format text still joins the country.
    release.country = QStringLiteral("US");
    release.formats = std::vector<DiscogsRelease::Format>{};
    // The separator depends on the format list being present, not on its text, so it trails here.
    // Once the country is reset, the format stands without one.
    EXPECT_EQ(release.makeProject().edition, "US · ");
    release.country.reset();
    release.formats = std::vector<DiscogsRelease::Format>{{"Cassette", std::nullopt, std::nullopt}};
    EXPECT_EQ(release.makeProject().edition, "Cassette");
}

// The first image typed exactly "primary" decides, otherwise the first image in the list. The
// choice is made before the address is looked at: a primary image without a usable address gives
// no cover, even if a secondary one has a good address.
TEST(DiscogsReleaseProjectTest, CoverChoice)
{
    using Image = DiscogsRelease::Image;
    struct Case {
        const char* what;
        std::vector<Image> images;
        std::optional<QUrl> expected;
    };
    const auto image = [](std::optional<QString> type, std::optional<QString> uri) { return Image{type, uri}; };
    const QUrl one(QStringLiteral("https://i.example/1.jpg"));
    const QUrl two(QStringLiteral("https://i.example/2.jpg"));
    const Case cases[] = {
        {"no images", {}, std::nullopt},
        {"primary wins", {image("secondary", one.toString()), image("primary", two.toString())}, two},
        {"first primary", {image("primary", one.toString()), image("primary", two.toString())}, one},
        {"else the first", {image("secondary", one.toString()), image(std::nullopt, two.toString())}, one},
        {"type is exact", {image("Primary", one.toString()), image("primary ", two.toString())}, one},
        {"primary without uri gives none", {image("secondary", one.toString()), image("primary", std::nullopt)},
         std::nullopt},
        {"invalid address", {image("primary", QStringLiteral("https://exa mple/x"))}, std::nullopt},
        {"empty address", {image("primary", QStringLiteral(""))}, std::nullopt},
        {"http is still a cover address", {image("primary", QStringLiteral("http://i.example/1.jpg"))},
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
