/*
 * Checks how a Discogs release becomes a capture project, from the smallest step to the whole. A
 * position text is read into a record number and a side label, tracklist entries are then gathered
 * into sides by that pair, and finally the complete project is built with its album facts and ids.
 * Sides are compared as short layout texts, so a table row shows the tracklist and its outcome
 * together. The position reader is also held against a separate reading by regular expression over
 * a large set of texts.
 */
#include "capture/workflow/capture_discogs_records.h"
#include "platform/discogs_text.h"
#include "support/discogs_position_texts.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using Track = DiscogsRelease::Track;
using Artist = DiscogsRelease::Artist;

// Leaves the four optional fields unset, so a test that needs one, such as the artists, sets it on
// the returned track.
Track track(const QString& position, const QString& title = QStringLiteral("t"))
{
    return Track{position, title, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

// Leaving out `subTracks` means no list at all, which is not the same as passing an empty one; the
// tracklist test uses both for index entries.
Track typed(const QString& type, const QString& position, std::optional<QList<Track>> subTracks = {})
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

// Hands the entries over one at a time with the same `sides`, so each is placed among the sides
// that the earlier ones created.
QString layoutOf(const QList<Track>& tracklist)
{
    std::vector<CaptureSide> sides;
    for (const Track& entry : tracklist)
        appendDiscogsTrack(entry, sides);
    return layout(sides);
}

TEST(DiscogsReleaseProjectTest, PositionsNameRecordAndSide)
{
    struct Case {
        QString position;
        std::optional<std::pair<std::int64_t, QString>> expected;
    };
    // Spells out the pair's types so that an expected value has exactly the type the reader
    // returns.
    const auto at = [](std::int64_t record, const char* label) {
        return std::optional(std::pair{record, QString::fromLatin1(label)});
    };
    // Without a leading number the letters are counted with A as 1 and Z as 26, two sides to a
    // record, rounded up: C is 3 and gives record 2, AA is 27 and gives 14, CD is 3 * 26 + 4 = 82
    // and gives 41. A leading number is taken as the record as it stands, even 0, but needs a
    // separator, so "1A" is no position.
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
        EXPECT_EQ(parseDiscogsPosition(c.position), c.expected) << c.position.toStdString();
}

TEST(DiscogsReleaseProjectTest, TracklistBuildsSidesInOrderOfFirstAppearance)
{
    struct Case {
        const char* what;
        QList<Track> tracklist;
        QString expected;
    };
    // A side is found again by record and label together: 1-A1 and 2-A1 open two sides named A,
    // and 1-A2 returns to the first. Positions that can't be read go to side "?" of record 1,
    // placed where the first of them appeared.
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
         {track("A2"), typed("index", "A3", QList<Track>{track("A3a"), track("A3b")}), track("B1")},
         "1:A[A2,A3a,A3b] 1:B[B1]"},
        {"nested index and heading sub-tracks",
         {typed("index", "", QList<Track>{typed("index", "", QList<Track>{track("C1")}),
                                                typed("heading", "C0"), track("D1")})},
         "2:C[C1] 2:D[D1]"},
        {"an index without sub-tracks is a track",
         {typed("index", "A1", QList<Track>{}), typed("index", "B1")}, "1:A[A1] 1:B[B1]"},
        {"other types are tracks", {typed("track", "A1"), typed("video", "A2")}, "1:A[A1,A2]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(layoutOf(c.tracklist), c.expected) << c.what;
}

TEST(DiscogsReleaseProjectTest, ProjectCarriesTheAlbumFacts)
{
    DiscogsRelease release;
    release.id = 249;
    release.title = QStringLiteral("Rumours");
    // The number in brackets after a name is expected to be dropped, here for the album and below
    // for a track's own credit.
    release.artists = QList<Artist>{{"Fleetwood Mac (2)", std::nullopt}};
    release.year = 1977;
    release.genres = QStringList{"Rock", "Pop"};
    release.styles = QStringList{"Soft Rock"};
    release.country = QStringLiteral("UK");
    release.labels = QList<DiscogsRelease::Label>{{"Warner", QStringLiteral("K 56344")}, {"WEA", std::nullopt}};
    // The first format has a quantity of 2, which must not turn up in the edition: only the name
    // and the descriptions are joined by commas, and the formats by a slash.
    release.formats = QList<DiscogsRelease::Format>{
        {"Vinyl", QStringLiteral("2"), QStringList{"LP", "Album"}},
        {"CD", std::nullopt, QStringList{"Album"}}};
    // Only the first track has an artist of its own, so the two tracks show both outcomes.
    Track credited = track("A1", "Second Hand News");
    credited.artists = QList<Artist>{{"Guest (3)", std::nullopt}};
    release.tracklist = {credited, track("B1", "Dreams")};

    // Taken just before the project is made and compared with `createdAt` below, so a time cut
    // down to whole seconds would nearly always fall before it and fail.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const CaptureProject project = makeDiscogsProject(release);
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
    EXPECT_EQ(project.labels, "Warner · K 56344; WEA");
    EXPECT_EQ(project.edition, "UK · Vinyl, LP, Album / CD, Album");
    EXPECT_FALSE(project.artworkPath);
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
    // Making a second project from the same release must give a new id, so two drafts of one album
    // stay distinct.
    EXPECT_NE(makeDiscogsProject(release).id, project.id);
}

TEST(DiscogsReleaseProjectTest, BareReleaseGivesEmptyLines)
{
    // Only the id and title are set. What is missing must give empty texts and lists, without
    // stray separators.
    DiscogsRelease release;
    release.id = 7;
    release.title = QStringLiteral("T");
    const CaptureProject bare = makeDiscogsProject(release);
    EXPECT_EQ(bare.artist, "");
    EXPECT_EQ(bare.labels, "");
    EXPECT_EQ(bare.edition, "");
    EXPECT_TRUE(bare.genres.empty());
    EXPECT_EQ(bare.date, "");
    EXPECT_TRUE(bare.sides.empty());
    EXPECT_FALSE(release.coverURL());

    // Empty lists are present: an empty format text still joins the country.
    release.country = QStringLiteral("US");
    release.formats = QList<DiscogsRelease::Format>{};
    EXPECT_EQ(makeDiscogsProject(release).edition, "US · ");
    // With the country gone, the lone format must stand without a separator in front of it, and
    // its missing descriptions must add no comma.
    release.country.reset();
    release.formats = QList<DiscogsRelease::Format>{{"Cassette", std::nullopt, std::nullopt}};
    EXPECT_EQ(makeDiscogsProject(release).edition, "Cassette");
}

// The pattern positions were once matched with, kept here as the judge of the hand-written reader.
std::optional<std::pair<std::int64_t, QString>> positionByPattern(const QString& position)
{
    // Reads an optional number with one separator, then the letters, then optionally a digit and
    // anything after it. So "A-" fails for want of a digit while "A1-" passes, and a line break
    // inside the text fails because the dot doesn't match it. With Unicode properties on, \d takes
    // decimal digits of any script; the letters remain A to Z.
    static const QRegularExpression form(QStringLiteral("^(?:(\\d+)[- .])?([A-Z]+)(?:[ .-]?\\d.*)?$"),
                                         QRegularExpression::UseUnicodePropertiesOption);
    // Upper case makes "b2" the same as "B2". Only spaces and tabs are trimmed, so a leading line
    // break stays and is refused.
    const QRegularExpressionMatch match = form.match(trimmedSpacesAndTabs(position.toUpper()));
    if (!match.hasMatch())
        return std::nullopt;
    const QString letters = match.captured(2);
    bool numbered = false;
    // `numbered` becomes false for a missing number and for one that doesn't fit 64 bits, and both
    // go on to count the letters.
    const qlonglong leading = match.captured(1).toLongLong(&numbered);
    if (numbered)
        return std::pair{std::int64_t(leading), letters};
    // Counts from the left in steps of 26: for "CD", C gives 3 and D then gives 3 * 26 + 4 = 82.
    std::int64_t value = 0;
    for (const QChar c : letters) {
        // Both builtins answer true on overflow. Thirteen letters Z still fit into 64 bits;
        // fourteen don't, and the position then counts as unreadable.
        if (__builtin_mul_overflow(value, 26, &value) || __builtin_add_overflow(value, c.unicode() - u'A' + 1, &value))
            return std::nullopt;
    }
    // Halves and rounds up, so 27 gives 13 + 1 = 14. Adding 1 before halving could overflow at the
    // largest value.
    return std::pair{value / 2 + value % 2, letters};
}

TEST(DiscogsReleaseProjectTest, HandReaderAgreesWithThePattern)
{
    // Counts the texts that do name a side. If nearly all were refused, the two readers would
    // agree without having shown much.
    int placed = 0;
    for (const QString& position : test::discogsPositionTexts()) {
        const auto expected = positionByPattern(position);
        placed += expected.has_value();
        // Stops at the first disagreement, which is described, instead of repeating one cause for
        // many texts.
        ASSERT_EQ(parseDiscogsPosition(position), expected) << test::describedPosition(position);
    }
    EXPECT_GT(placed, 1000); // the texts reach past the pattern's first refusal
}

TEST(DiscogsReleaseProjectTest, EveryIdIsADistinctRandomUuid)
{
    // A large draft (ids come in one batch) and a second draft of the same reply: every id of
    // both is a version-4 UUID of its own.
    QList<Track> tracklist;
    // Gives positions from 1-A1 to 200-A50. The leading number keeps the 200 sides apart although
    // all are labelled A.
    for (int i = 0; i < 200; ++i) {
        for (int j = 0; j < 50; ++j)
            tracklist.append(track(QString::number(i + 1) + QStringLiteral("-A") + QString::number(j + 1)));
    }
    DiscogsRelease release;
    release.tracklist = tracklist;
    // A set drops duplicates, so its size alone shows whether all ids differ, both within a draft
    // and between the two.
    QSet<QUuid> ids;
    for (int draft = 0; draft < 2; ++draft) {
        const CaptureProject project = makeDiscogsProject(release);
        ASSERT_EQ(project.sides.size(), 200u);
        ids.insert(project.id);
        for (const CaptureSide& side : project.sides) {
            ids.insert(side.id);
            for (const CaptureTrack& t : side.tracks)
                ids.insert(t.id);
        }
    }
    // For each of the two drafts one project, 200 sides and 200 * 50 tracks: 2 * 10201 = 20402
    // ids.
    ASSERT_EQ(ids.size(), 2 * (1 + 200 + 200 * 50));
    qsizetype notRandom = 0;
    // Both the version and the variant have to be right. The misses are summed and checked once,
    // so a general fault gives one failure and not thousands.
    for (const QUuid& id : ids)
        notRandom += id.version() != QUuid::Random || id.variant() != QUuid::DCE;
    EXPECT_EQ(notRandom, 0);
}

} // namespace
} // namespace quorvel
