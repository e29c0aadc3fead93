/*
 * Checks the functions that add, move and delete a project's sides and tracks, and the one that
 * finds sides whose recording no longer fits their track list. Each test builds a project from
 * chosen sides, edits it, and compares the result with expected positions or titles, often also
 * with an untouched copy. Edits of existing sides and tracks find them by id and return false when
 * nothing was changed. Some edits leave a project that validate() refuses.
 */
#include "capture/model/capture_layout_editing.h"
#include "capture/model/capture_fixtures.h"

#include <gtest/gtest.h>

#include <functional>

using namespace quorvel;
using quorvel::testing::idOf;
using quorvel::testing::masterOf;
using quorvel::testing::sideOf;

namespace {

// Only the sides are replaced; the rest comes from a valid project, so a later validate() failure
// can be put down to the sides.
CaptureProject projectOf(std::vector<CaptureSide> sides)
{
    CaptureProject p = quorvel::testing::validProject();
    p.sides = std::move(sides);
    return p;
}

QStringList positions(const CaptureSide& side)
{
    QStringList list;
    for (const CaptureTrack& t : side.tracks)
        list << t.position;
    return list;
}

QStringList sideTitles(const CaptureProject& p)
{
    QStringList list;
    for (const CaptureSide& s : p.sides)
        list << s.title();
    return list;
}

// Two sides share a record: the number is existing / 2 + 1, so 25 existing sides give 13 and 26
// give 14. Labels run from A to Z for 0 to 25; after that the label is "Side " and the count plus
// one. The first position is the label followed by 1, hence "Side 271".
TEST(CaptureLayoutEditing, NewSidesTakeRecordAndLabelFromTheSideCountOnly)
{
    struct Case {
        std::size_t existing;
        std::int64_t record;
        const char* label;
        const char* firstPosition;
    } cases[] = {
        {0, 1, "A", "A1"},
        {1, 1, "B", "B1"},
        {2, 2, "C", "C1"},
        {25, 13, "Z", "Z1"},
        {26, 14, "Side 27", "Side 271"},
        {27, 14, "Side 28", "Side 281"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.existing);
        const CaptureSide side = newPhysicalSide(c.existing);
        EXPECT_EQ(side.record, c.record);
        EXPECT_EQ(side.label, QString::fromLatin1(c.label));
        ASSERT_EQ(side.tracks.size(), 1u);
        EXPECT_EQ(side.tracks[0].position, QString::fromLatin1(c.firstPosition));
        EXPECT_EQ(side.tracks[0].title, QStringLiteral("New track"));
        EXPECT_TRUE(side.tracks[0].artist.isEmpty());
        EXPECT_FALSE(side.id.isNull());
        EXPECT_FALSE(side.tracks[0].id.isNull());
        EXPECT_FALSE(side.master);
        EXPECT_TRUE(side.markers.empty());
        EXPECT_FALSE(side.trimStartFrame || side.trimEndFrame);
        EXPECT_FALSE(side.recordingBackups.has_value());
    }
}

TEST(CaptureLayoutEditing, AddingSidesAppendsAndRepeatsAfterADeletion)
{
    CaptureProject p = projectOf({});
    for (int i = 0; i < 3; ++i)
        addPhysicalSide(p);
    EXPECT_EQ(sideTitles(p), QStringList({"Record 1 · Side A", "Record 1 · Side B", "Record 2 · Side C"}));

    p = projectOf({sideOf(1, "A"), sideOf(1, "B"), sideOf(2, "C"), sideOf(2, "D")});
    // The id comes from a second sideOf call, which relies on the fixture giving equal ids for
    // equal arguments.
    ASSERT_TRUE(deleteSide(p, sideOf(1, "B").id));
    // Three sides remain, so the new one gets record 3 / 2 + 1 = 2 and the fourth letter, D,
    // although record 2 already has a D.
    addPhysicalSide(p);
    EXPECT_EQ(sideTitles(p),
        QStringList({"Record 1 · Side A", "Record 2 · Side C", "Record 2 · Side D", "Record 2 · Side D"}));
    // Adding does not look for a free label; validate() is what rejects the repeated pair of
    // record and label.
    EXPECT_THROW(p.validate(), CaptureError);
    // The two "D" sides are still two sides.
    EXPECT_NE(p.sides[2].id, p.sides[3].id);
}

TEST(CaptureLayoutEditing, ExpectedTracksArePositionedByTheCurrentLabel)
{
    CaptureProject p = projectOf({sideOf(1, "B", 2)});
    const QUuid side = p.sides[0].id;
    ASSERT_TRUE(addExpectedTrack(p, side));
    EXPECT_EQ(positions(p.sides[0]), QStringList({"B1", "B2", "B3"}));
    // Tracks already there keep their position texts; only the next one uses C, with number 3 + 1
    // = 4.
    p.sides[0].label = QStringLiteral("C");
    ASSERT_TRUE(addExpectedTrack(p, side));
    EXPECT_EQ(positions(p.sides[0]), QStringList({"B1", "B2", "B3", "C4"}));
    EXPECT_EQ(p.sides[0].tracks.back().title, QStringLiteral("New track"));

    const CaptureProject before = p;
    EXPECT_FALSE(addExpectedTrack(p, idOf("no such side")));
    EXPECT_EQ(p, before);
}

TEST(CaptureLayoutEditing, TrackOperationsKeepIdentitiesAndTypedValues)
{
    CaptureSide a = sideOf(1, "A", 3);
    a.master = masterOf(1000);
    // Two boundaries cut the recording into three regions, one for each track.
    a.markers = {CaptureBoundary {300, 310}, CaptureBoundary {600, 600}};
    const CaptureSide b = sideOf(1, "B", 1);
    const CaptureSide c = sideOf(2, "C", 2);
    const CaptureProject start = projectOf({a, b, c});
    const QUuid a1 = a.tracks[0].id, a2 = a.tracks[1].id, a3 = a.tracks[2].id;

    struct Case {
        const char* name;
        std::function<bool(CaptureProject&)> op;
        bool changed;
        // One list for each side, in side order. An empty list is a side left without tracks,
        // which deleteTrack allows though validate() refuses it.
        std::vector<QStringList> positionsPerSide;
    } cases[] = {
        {"first track up", [&](auto& p) { return moveTrack(p, a.id, a1, -1); }, false,
            {{"A1", "A2", "A3"}, {"B1"}, {"C1", "C2"}}},
        {"last track down", [&](auto& p) { return moveTrack(p, a.id, a3, 1); }, false,
            {{"A1", "A2", "A3"}, {"B1"}, {"C1", "C2"}}},
        {"first track down", [&](auto& p) { return moveTrack(p, a.id, a1, 1); }, true,
            {{"A2", "A1", "A3"}, {"B1"}, {"C1", "C2"}}},
        {"middle track up", [&](auto& p) { return moveTrack(p, a.id, a2, -1); }, true,
            {{"A2", "A1", "A3"}, {"B1"}, {"C1", "C2"}}},
        {"A3 to record 2 side C", [&](auto& p) { return moveTrackToSide(p, a.id, a3, c.id); }, true,
            {{"A1", "A2"}, {"B1"}, {"C1", "C2", "A3"}}},
        {"to its own side", [&](auto& p) { return moveTrackToSide(p, a.id, a3, a.id); }, false,
            {{"A1", "A2", "A3"}, {"B1"}, {"C1", "C2"}}},
        {"to a side that went", [&](auto& p) { return moveTrackToSide(p, a.id, a3, idOf("gone")); }, false,
            {{"A1", "A2", "A3"}, {"B1"}, {"C1", "C2"}}},
        {"a track of another side", [&](auto& p) { return moveTrack(p, b.id, a1, 1); }, false,
            {{"A1", "A2", "A3"}, {"B1"}, {"C1", "C2"}}},
        {"delete the middle track", [&](auto& p) { return deleteTrack(p, a.id, a2); }, true,
            {{"A1", "A3"}, {"B1"}, {"C1", "C2"}}},
        {"delete the only track", [&](auto& p) { return deleteTrack(p, b.id, b.tracks[0].id); }, true,
            {{"A1", "A2", "A3"}, {}, {"C1", "C2"}}},
        {"delete a track that went", [&](auto& p) { return deleteTrack(p, b.id, a1); }, false,
            {{"A1", "A2", "A3"}, {"B1"}, {"C1", "C2"}}},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        CaptureProject p = start;
        EXPECT_EQ(t.op(p), t.changed);
        // Whole projects are compared, so a refused edit may not touch fields that the position
        // lists do not show.
        if (!t.changed) {
            EXPECT_EQ(p, start);
        }
        ASSERT_EQ(p.sides.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(positions(p.sides[i]), t.positionsPerSide[i]) << i;
            // Recordings stay with their sides whatever moves.
            EXPECT_EQ(p.sides[i].master, start.sides[i].master);
            // Boundaries are not adjusted to the new track count: after A3 leaves, side A has two
            // tracks but still three regions.
            EXPECT_EQ(p.sides[i].markers, start.sides[i].markers);
            EXPECT_EQ(p.sides[i].id, start.sides[i].id);
            EXPECT_EQ(p.sides[i].record, start.sides[i].record);
            EXPECT_EQ(p.sides[i].label, start.sides[i].label);
        }
    }

    // The moved track is the same track.
    CaptureProject p = start;
    ASSERT_TRUE(moveTrackToSide(p, a.id, a3, c.id));
    // Full equality covers the position too, so the track is still called A3 on side C.
    EXPECT_EQ(p.sides[2].tracks.back(), start.sides[0].tracks[2]);
}

TEST(CaptureLayoutEditing, DeletingASideKeepsTheOthersAsTheyAre)
{
    const CaptureProject start = projectOf({sideOf(1, "A"), sideOf(1, "B"), sideOf(2, "C")});
    CaptureProject p = start;
    ASSERT_TRUE(deleteSide(p, start.sides[1].id));
    ASSERT_EQ(p.sides.size(), 2u);
    EXPECT_EQ(p.sides[0], start.sides[0]);
    // Side C keeps its record and label; it does not move up to take the place of B.
    EXPECT_EQ(p.sides[1], start.sides[2]);
    EXPECT_FALSE(deleteSide(p, start.sides[1].id));
}

TEST(CaptureLayoutEditing, SidesPutOutOfStepAreThoseWhoseRecordingMatchedBefore)
{
    CaptureSide a = sideOf(1, "A", 2);
    a.master = masterOf(1000);
    a.markers = {CaptureBoundary {400, 500}};
    CaptureSide b = sideOf(1, "B", 1);
    CaptureSide c = sideOf(2, "C", 3);
    c.master = masterOf(1000); // one region for three tracks: out of step already
    const CaptureProject before = projectOf({a, b, c});

    CaptureProject after = before;
    ASSERT_TRUE(moveTrackToSide(after, a.id, a.tracks[1].id, b.id));
    // C goes from three tracks to two with one region: still out of step, but it was so before,
    // hence not listed.
    ASSERT_TRUE(moveTrackToSide(after, c.id, c.tracks[0].id, b.id));
    // A is left with one track for two regions and is the only side newly out of step. B grows to
    // three tracks but is given no recording here that could disagree with them.
    const auto out = sidesOutOfStep(before, after);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->id, a.id);
    // Nothing moved: nothing to say.
    EXPECT_TRUE(sidesOutOfStep(before, before).empty());
}

} // namespace
