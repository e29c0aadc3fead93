/*
 * Checks how Discogs track positions, durations and tracklists turn into the numbered entries of a
 * CD layout. Small builders make releases in memory, so no network is involved. The first tests
 * pass single positions to CDDiscogsReview::parsePosition and compare the results with a table,
 * then with regular expressions. The later ones mostly build a CDDiscogsLayout from a whole
 * release and compare its entries, disc count and notes. The layout's second constructor argument
 * decides whether sub-tracks are merged (false) or kept apart (true), and a release that yields no
 * CD entry is refused with a DiscogsError.
 */
#include "cd/workflow/cd_discogs_layout.h"
#include "cd/workflow/cd_discogs_review.h"

#include "discogs/discogs_error.h"
#include "platform/discogs_text.h"
#include "platform/optical_types.h"
#include "support/discogs_position_texts.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace quorvel;
using namespace Qt::Literals::StringLiterals;

namespace {

using Track = CDDiscogsRelease::Track;
using Artist = CDDiscogsRelease::Artist;

// A positive cds gives one CD format with that quantity, and 0 gives a vinyl format, which the
// layout refuses. Band is the release's own credit, expected when the members of a merged entry
// differ in their artists.
CDDiscogsRelease release(int cds, QList<Track> tracklist)
{
    CDDiscogsRelease r;
    r.id = 7;
    r.title = u"Album"_s;
    r.artists = QList<Artist>{{u"Band"_s, std::nullopt}};
    if (cds > 0)
        r.formats = QList<CDDiscogsRelease::Format>{{u"CD"_s, QString::number(cds), std::nullopt}};
    else
        r.formats = QList<CDDiscogsRelease::Format>{{u"Vinyl"_s, u"1"_s, std::nullopt}};
    r.tracklist = std::move(tracklist);
    return r;
}

// Artists and sub-tracks are left absent, so a test that needs them sets them on the result. An
// absent duration is not a zero one: it makes the length of a merged entry absent too.
Track track(const QString& position, const QString& title = u"T"_s, std::optional<QString> duration = {})
{
    return Track{position, title, u"track"_s, std::move(duration), std::nullopt, std::nullopt};
}

// A heading can name its disc in the title, as in "Disc 2", or in the position, as in "CD1"; the
// disc headings case uses both.
Track heading(const QString& title, const QString& position = {})
{
    return Track{position, title, u"heading"_s, std::nullopt, std::nullopt, std::nullopt};
}

// With an empty position the sub-tracks supply the numbers; with its own position the index track
// counts as one entry when merging.
Track index(const QString& position, QList<Track> subTracks, std::optional<QString> duration = {})
{
    return Track{position, u"Suite"_s, u"index"_s, std::move(duration), std::nullopt, std::move(subTracks)};
}

// "disc/number" of every entry, "-" for an absent value.
QStringList placesOf(const CDDiscogsLayout& layout)
{
    QStringList places;
    for (const CDDiscogsTrack& t : layout.tracks)
        places.append((t.disc ? QString::number(*t.disc) : u"-"_s) + u'/'
                      + (t.number ? QString::number(*t.number) : u"-"_s));
    return places;
}

// These texts are compared whole, and in list order, with the layout's notes, so a change of
// wording there has to be made here too.
const QString kAmbiguous = u"Some positions are ambiguous. Assign those entries to physical tracks explicitly."_s;
const QString kSubtracks =
    u"Sub-tracks within one physical CD track remain one FLAC. Check the combined titles and mapping."_s;
const QString kQuantity =
    u"The format quantity and track disc numbers disagree. Check the disc count against your copy."_s;

} // namespace

TEST(CDDiscogsPosition, ReadsTheFourPatternsInOrder)
{
    // Differs from the disc numbers written in the table, so a result of 5 can only be the
    // fallback.
    constexpr std::int64_t kDefault = 5;
    struct Case {
        QString position;
        int cds;
        std::optional<std::int64_t> disc, number;
        bool suffix;
    } cases[] = {
        {u"CD1-04"_s, 1, 1, 4, false},
        {u"1-4"_s, 1, 1, 4, false},
        {u"1 - 4"_s, 1, 1, 4, false},
        {u"cd2-3b"_s, 1, 2, 3, true},           // upper-cased before matching
        {u"CD 2.03"_s, 1, 2, 3, false},
        {u"CD2 3"_s, 1, 2, 3, false},
        {u"CD2.3.1"_s, 1, 2, 3, true},
        {u"2.03"_s, 2, 2, 3, false},            // disc.track only on a multi-disc release
        {u"2.03"_s, 1, kDefault, 2, true},
        {u"3a"_s, 1, kDefault, 3, true},
        {u"3.1"_s, 1, kDefault, 3, true},
        {u" \t7 "_s, 1, kDefault, 7, false},     // spaces and tabs trimmed
        {u"A1"_s, 1, kDefault, std::nullopt, false},
        {u"Video"_s, 1, kDefault, std::nullopt, false},
        {u""_s, 1, kDefault, std::nullopt, false},
        {u"3 a"_s, 1, kDefault, std::nullopt, false},
        {u"1234567890123456789012345"_s, 1, kDefault, std::nullopt, false}, // overflow: absent
        {u"99999999999999999999-2"_s, 1, std::nullopt, 2, false},           // no default after a match
        {u"\uFF11-2"_s, 1, std::nullopt, 2, false}, // a digit that is not ASCII matches, converts to nothing
    };
    for (const Case& c : cases) {
        // "2.03" shows why the CD count matters: with two CDs it is disc 2, track 3; with one it
        // is track 2 of the default disc, and ".03" is a suffix.
        const CDDiscogsPosition p = CDDiscogsReview::parsePosition(c.position, release(c.cds, {}), kDefault);
        EXPECT_EQ(p, (CDDiscogsPosition{c.disc, c.number, c.suffix})) << c.position.toStdString();
    }
}

namespace {

// The patterns positions were once matched with, kept here as the judge of the hand-written reader.
CDDiscogsPosition positionByPatterns(const QString& position, std::int64_t cdCount,
                                     std::optional<std::int64_t> defaultDisc)
{
    // With Unicode properties \d also matches digits outside ASCII. Such a position is therefore
    // matched rather than refused, and the number conversion afterwards leaves the value absent.
    const auto compiled = [](const QString& pattern) {
        return QRegularExpression(pattern, QRegularExpression::UseUnicodePropertiesOption);
    };
    // Captures disc, track and an optional suffix that has to begin with a dot or a letter.
    // "CD2-3B" gives 2, 3 and "B", while "3 A" fits none of the four patterns because a space
    // can't begin a suffix.
    static const QRegularExpression discDashTrack = compiled(uR"(^(?:CD\s*)?(\d+)\s*-\s*(\d+)([.A-Z].*)?$)"_s);
    static const QRegularExpression cdDiscTrack = compiled(uR"(^CD\s*(\d+)[ .]+(\d+)([.A-Z].*)?$)"_s);
    // Takes exactly two numbers and no suffix, so "2.3.1" on a two-disc release falls through to
    // the track pattern and becomes track 2 with a suffix.
    static const QRegularExpression discDotTrack = compiled(uR"(^(\d+)\.(\d+)$)"_s);
    static const QRegularExpression track = compiled(uR"(^(\d+)([.A-Z].*)?$)"_s);
    // The patterns know only capital letters and are anchored at both ends, so upper-casing and
    // trimming have to come before matching.
    const QString text = trimmedSpacesAndTabs(position.toUpper());
    // Both patterns read the disc from the text, so after a match the default disc is not used,
    // even if the disc number overflows and converts to nothing.
    for (const QRegularExpression* expression : {&discDashTrack, &cdDiscTrack}) {
        if (const auto m = expression->match(text); m.hasMatch())
            return {parseDecimalInt64(m.captured(1)), parseDecimalInt64(m.captured(2)), !m.captured(3).isEmpty()};
    }
    // Has to be tried before the track pattern, which also matches "2.03" and would read it as
    // track 2 with a suffix.
    if (const auto m = discDotTrack.match(text); cdCount > 1 && m.hasMatch())
        return {parseDecimalInt64(m.captured(1)), parseDecimalInt64(m.captured(2)), false};
    if (const auto m = track.match(text); m.hasMatch())
        return {defaultDisc, parseDecimalInt64(m.captured(1)), !m.captured(2).isEmpty()};
    return {defaultDisc, std::nullopt, false};
}

} // namespace

TEST(CDDiscogsPosition, HandReaderAgreesWithThePatterns)
{
    const QStringList texts = test::discogsPositionTexts();
    int numbered = 0;
    // Only the dotted pattern looks at the CD count, through cdCount > 1, so 1 and 2 take both
    // sides of that condition.
    for (const std::int64_t cdCount : {1, 2}) {
        for (const QString& position : texts) {
            const CDDiscogsPosition expected = positionByPatterns(position, cdCount, 5);
            // Counts the positions to which the patterns give a number, so the agreement can't
            // rest on texts that both sides merely turn down.
            numbered += expected.number.has_value();
            ASSERT_EQ(CDDiscogsReview::parsePosition(position, cdCount, 5), expected)
                << cdCount << " CD: " << test::describedPosition(position);
        }
    }
    EXPECT_GT(numbered, 1000); // the texts reach past the patterns' first refusal
}

// The first piece may run to 99999 and each later one to 59, so "75:00" is 75 * 60 = 4500 while
// "1:60:00" is refused. "1:02:03" is 3600 + 120 + 3 = 3723. Text that doesn't fit gives an absent
// value, which differs from the 0 of "0:00".
TEST(CDDiscogsLayout, DurationsOfTwoOrThreePiecesWithinTheirLimits)
{
    struct Case {
        std::optional<QString> text;
        std::optional<std::int64_t> seconds;
    } cases[] = {
        {u"4:05"_s, 245},
        {u"1:02:03"_s, 3723},
        {u"75:00"_s, 4500},
        {u"0:00"_s, 0},
        {u"99999:59"_s, 99999 * 60 + 59},
        {u"99999:59:59"_s, (99999LL * 60 + 59) * 60 + 59},
        {u"100000:00"_s, std::nullopt},
        {u"4:60"_s, std::nullopt},
        {u"1:60:00"_s, std::nullopt},
        {u"5"_s, std::nullopt},
        {u"1:2:3:4"_s, std::nullopt},
        {u"5::30"_s, std::nullopt},
        {u"-1:00"_s, std::nullopt},
        {u"4:0x"_s, std::nullopt},
        {u" 4:05"_s, std::nullopt},
        {u""_s, std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CDDiscogsLayout::parseDuration(c.text), c.seconds) << c.text.value_or(u"(absent)"_s).toStdString();
}

// In these rows the disc count is the larger of the format quantity, held to 99, and the highest
// disc number kept. The quantity note appears when a disc number exceeds the quantity: discs 1 and
// 2 on one CD raise it, a quantity of 250 with disc 1 alone does not. A place with a dash brings
// the ambiguity note.
TEST(CDDiscogsLayout, DiscsNumbersAndNotes)
{
    QList<Track> twelve;
    for (int i = 1; i <= 12; ++i)
        twelve.append(track(QString::number(i)));
    // Positions 1-1 to 2-9. They are used with a quantity of 2 and again with 1, and the two rows
    // differ only in the note.
    QList<Track> twoDiscs;
    for (int d = 1; d <= 2; ++d)
        for (int i = 1; i <= 9; ++i)
            twoDiscs.append(track(u"%1-%2"_s.arg(d).arg(i)));

    struct Case {
        const char* name;
        CDDiscogsRelease release;
        // Follows the tracklist order, with skipped entries left out. In the DVD section row the
        // bare "1" and "Video" are dropped, while "CD1-2", which names a CD, stays as 1/2.
        QStringList places;
        int discCount;
        QStringList notes;
    } cases[] = {
        {"one CD numbered 1…12", release(1, twelve),
         {"1/1", "1/2", "1/3", "1/4", "1/5", "1/6", "1/7", "1/8", "1/9", "1/10", "1/11", "1/12"}, 1, {}},
        {"two CDs by disc-track", release(2, twoDiscs),
         {"1/1", "1/2", "1/3", "1/4", "1/5", "1/6", "1/7", "1/8", "1/9", "2/1", "2/2", "2/3", "2/4", "2/5", "2/6",
          "2/7", "2/8", "2/9"},
         2, {}},
        {"disc numbers beyond the format quantity", release(1, twoDiscs),
         {"1/1", "1/2", "1/3", "1/4", "1/5", "1/6", "1/7", "1/8", "1/9", "2/1", "2/2", "2/3", "2/4", "2/5", "2/6",
          "2/7", "2/8", "2/9"},
         2, {kQuantity}},
        {"vinyl positions on a CD", release(1, {track(u"A1"_s), track(u"B2"_s)}), {"1/-", "1/-"}, 1, {kAmbiguous}},
        {"multi-disc without headings", release(2, {track(u"1"_s)}), {"-/1"}, 2, {kAmbiguous}},
        {"out-of-range numbers dropped", release(1, {track(u"100"_s), track(u"0"_s), track(u"CD100-1"_s)}),
         {"1/-", "1/-", "-/1"}, 1, {kAmbiguous}},
        {"disc headings", release(2, {heading(u"Disc 2"_s), track(u"1"_s), track(u"2"_s), heading(u"x"_s, u"CD1"_s),
                                      track(u"1"_s)}),
         {"2/1", "2/2", "1/1"}, 2, {}},
        {"a disc heading beyond 99 leaves the disc absent", release(1, {heading(u"CD 100"_s), track(u"1"_s)}),
         {"-/1"}, 1, {kAmbiguous}},
        {"a DVD section is skipped until the next disc heading",
         release(1, {track(u"1"_s), heading(u"Bonus DVD"_s), track(u"1"_s), track(u"CD1-2"_s), track(u"Video"_s),
                     heading(u"Disc 1"_s), track(u"3"_s)}),
         {"1/1", "1/2", "1/3"}, 1, {}},
        {"DVD positions skipped anywhere", release(1, {track(u"1"_s), track(u"dvd1"_s)}), {"1/1"}, 1, {}},
        {"99 is the highest disc and track number kept", release(1, {track(u"99"_s), track(u"CD99-1"_s)}),
         {"1/99", "99/1"}, 99, {kQuantity}},
        {"a format quantity of 250 counts 99 discs", release(250, {track(u"1.01"_s), track(u"1.02"_s)}),
         {"1/1", "1/2"}, 99, {}},
    };
    for (const Case& c : cases) {
        const CDDiscogsLayout layout(c.release, false);
        EXPECT_EQ(placesOf(layout), c.places) << c.name;
        EXPECT_EQ(layout.discCount, c.discCount) << c.name;
        EXPECT_EQ(layout.notes, c.notes) << c.name;
    }
}

TEST(CDDiscogsLayout, SuffixedPositionsMergeIntoOneEntry)
{
    // On one CD, 1.01 and 1.02 are both track 1 with a suffix, so they join into one entry of 60 +
    // 120 = 180 seconds.
    CDDiscogsRelease r = release(1, {track(u"1.01"_s, u"One"_s, u"1:00"_s), track(u"1.02"_s, u"Two"_s, u"2:00"_s),
                                     track(u"2"_s, u"Three"_s), track(u"2"_s, u"Again"_s)});
    // Only the second sub-track gets an artist, so the two differ and the merged entry has to
    // carry Band, not Guest.
    r.tracklist[1].artists = QList<Artist>{{u"Guest"_s, std::nullopt}};
    const CDDiscogsLayout one(r, false);
    ASSERT_EQ(one.tracks.size(), 3);
    EXPECT_EQ(one.tracks[0],
              (CDDiscogsTrack{u"entry-0"_s, 1, 1, u"1.01 / 1.02"_s, u"One / Two"_s, u"Band"_s, 180, true}));
    // Two plain entries with one number stay apart: neither had a suffix.
    EXPECT_EQ(one.tracks[1].id, u"entry-1"_s);
    // The fourth tracklist item is entry-2, since ids count the entries left after merging and not
    // the tracklist items.
    EXPECT_EQ(one.tracks[2].id, u"entry-2"_s);
    EXPECT_EQ(one.notes, (QStringList{kSubtracks}));

    // A missing duration on either side leaves the merged one absent; the separate mode never merges.
    r.tracklist[1].duration.reset();
    EXPECT_EQ(CDDiscogsLayout(r, false).tracks[0].seconds, std::nullopt);
    EXPECT_EQ(placesOf(CDDiscogsLayout(r, true)), (QStringList{"1/1", "1/1", "1/2", "1/2"}));

    // A plain position after a sub-track group of its number belongs to the group.
    const CDDiscogsLayout group(release(1, {track(u"5a"_s), track(u"5b"_s), track(u"5"_s)}), false);
    EXPECT_EQ(placesOf(group), (QStringList{"1/5"}));
    EXPECT_EQ(group.tracks[0].position, u"5a / 5b / 5"_s);

    // On a two-disc release 1.01 and 1.02 are tracks of disc 1.
    r.formats->first().qty = u"2"_s;
    // The plain 2s lose their disc here: with two CDs and no heading there is no default disc, so
    // each shows as -/2.
    EXPECT_EQ(placesOf(CDDiscogsLayout(r, false)), (QStringList{"1/1", "1/2", "-/2", "-/2"}));
}

// Sub-tracks merge into their own disc's track of that number, never another disc's.
TEST(CDDiscogsLayout, SuffixedPositionsMergeWithinTheirDisc)
{
    struct Case {
        QStringList positions;
        QStringList places;
        QStringList merged;
    };
    // In the first row a merge by track number alone would pull 1-1 into 2-1a. In the last, the
    // plain 2-1 follows a group with the same number on another disc and must not join it.
    const Case cases[] = {
        {{"1-1", "2-1a", "2-1b"}, {"1/1", "2/1"}, {"1-1", "2-1a / 2-1b"}},
        {{"1-1a", "1-1b", "2-1a", "2-1b"}, {"1/1", "2/1"}, {"1-1a / 1-1b", "2-1a / 2-1b"}},
        {{"1-1a", "1-1b", "2-1"}, {"1/1", "2/1"}, {"1-1a / 1-1b", "2-1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.positions.join(u' ').toStdString());
        QList<Track> tracklist;
        for (const QString& position : c.positions)
            tracklist.append(track(position));
        const CDDiscogsLayout layout(release(2, tracklist), false);
        EXPECT_EQ(placesOf(layout), c.places);
        QStringList merged;
        for (const CDDiscogsTrack& t : layout.tracks)
            merged.append(t.position);
        EXPECT_EQ(merged, c.merged);
    }
}

TEST(CDDiscogsLayout, IndexTracksFlattenedOrKept)
{
    const QList<Track> parts{track(u"3a"_s, u"Allegro"_s, u"1:00"_s), track(u"3b"_s, u"Largo"_s, u"2:30"_s)};
    Track unnumbered = index(QString(), parts);
    // The artists are set on the index track alone. Both parts take them over, so they agree and
    // the merged credit is Soloist instead of Band.
    unnumbered.artists = QList<Artist>{{u"Soloist"_s, std::nullopt}};

    const CDDiscogsLayout merged(release(1, {track(u"1"_s), track(u"2"_s), unnumbered}), false);
    ASSERT_EQ(merged.tracks.size(), 3);
    EXPECT_EQ(merged.tracks[2],
              (CDDiscogsTrack{u"entry-2"_s, 1, 3, u"3a / 3b"_s, u"Allegro / Largo"_s, u"Soloist"_s, 210, true}));

    const CDDiscogsLayout separate(release(1, {track(u"1"_s), track(u"2"_s), unnumbered}), true);
    EXPECT_EQ(placesOf(separate), (QStringList{"1/1", "1/2", "1/3", "1/3"}));
    EXPECT_EQ(separate.tracks[3].artist, u"Soloist"_s) << "sub-tracks inherit the index track's artists";

    // An index track with its own position is one entry whose duration sums its sub-tracks'.
    const QList<Track> plain{track(u""_s, u"I"_s, u"1:00"_s), track(u""_s, u"II"_s, u"0:30"_s)};
    Track numbered = index(u"4"_s, plain);
    // Without a title of its own the entry takes the sub-tracks' titles, "I / II". Its length is
    // 60 + 30 = 90, and its artist stays empty because neither the index track nor its parts name
    // one.
    numbered.title.clear();
    const CDDiscogsLayout whole(release(1, {numbered}), false);
    EXPECT_EQ(whole.tracks, (QList<CDDiscogsTrack>{{u"entry-0"_s, 1, 4, u"4"_s, u"I / II"_s, u""_s, 90, true}}));
    EXPECT_EQ(CDDiscogsLayout(release(1, {numbered}), true).tracks.size(), 2);

    // "soon" can't be read as a duration, and the 60 seconds of the other part must not pass for
    // the whole length.
    Track oneUnreadable = numbered;
    (*oneUnreadable.sub_tracks)[1].duration = u"soon"_s;
    EXPECT_EQ(CDDiscogsLayout(release(1, {oneUnreadable}), false).tracks[0].seconds, std::nullopt);

    // Entries whose artists differ in a merge get the release's credit.
    QList<Track> credited = parts;
    credited[1].artists = QList<Artist>{{u"Other (2)"_s, std::nullopt}};
    EXPECT_EQ(CDDiscogsLayout(release(1, {index(QString(), credited)}), false).tracks[0].artist, u"Band"_s);
}

// The last row does hold a track, but it stands in a DVD section, so it counts as no usable entry
// just like the empty tracklist.
TEST(CDDiscogsLayout, RefusesReleasesWithoutCDsOrUsableEntries)
{
    struct Case {
        CDDiscogsRelease release;
        const char* message;
    } cases[] = {
        {release(0, {track(u"A1"_s)}), "This release is not listed as a CD. Choose the CD edition you own."},
        {release(1, {}), "This Discogs release has no usable CD track entries."},
        {release(1, {heading(u"Bonus DVD"_s), track(u"1"_s)}), "This Discogs release has no usable CD track entries."},
    };
    for (const Case& c : cases) {
        try {
            CDDiscogsLayout layout(c.release, false);
            // Reached only if the constructor did not throw, which would otherwise let an accepted
            // release pass unnoticed.
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const DiscogsError& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

TEST(CDDiscogsLayout, LabelsAndRegexGroups)
{
    EXPECT_EQ((CDDiscogsTrack{u"entry-0"_s, {}, {}, u""_s, u"Intro"_s, {}, {}, false}).label(), u"Unnumbered · Intro"_s);
    EXPECT_EQ((CDDiscogsTrack{u"entry-0"_s, 1, 2, u"1-2"_s, u"Song"_s, {}, {}, false}).label(), u"1-2 · Song"_s);

    // A group that took no part in the match keeps its place as empty text, so "b" stays third
    // although "x" is missing.
    EXPECT_EQ(regexGroups(u"^(a)(x)?(b)$"_s, u"ab"_s), (QStringList{u"a"_s, u""_s, u"b"_s}));
    // A match without groups gives an empty list, which is distinct from the absent value for no
    // match or an invalid pattern.
    EXPECT_EQ(regexGroups(u"b"_s, u"abc"_s), QStringList());
    EXPECT_EQ(regexGroups(u"(unclosed"_s, u"unclosed"_s), std::nullopt);
    EXPECT_EQ(regexGroups(u"^x"_s, u"abc"_s), std::nullopt);
}
