/*
 * Pins down how markers and trims divide a recorded side, how edits are limited, and how
 * recordings are archived or swapped between sides. A master's frames are cut by boundaries, each
 * holding the end of one track and the start of the next, and by an optional trim at either end.
 * Ranges tell how far an edge may move, and the setters clamp to them or leave the side alone.
 * Refused edits are checked by comparing the whole side with a copy taken before.
 */
#include "capture/model/capture_project.h"

#include "capture_fixtures.h"

#include <gtest/gtest.h>

namespace quorvel {

// Regions leave out their upper frame and ranges include it, hence the different closing brackets.
// GoogleTest finds these printers by argument-dependent lookup, so they stand in the namespace of
// the types and not in the unnamed one.
void PrintTo(const FrameRegion& r, std::ostream* os) { *os << "[" << r.lower << ", " << r.upper << ")"; }
void PrintTo(const FrameRange& r, std::ostream* os) { *os << "[" << r.lower << ", " << r.upper << "]"; }

namespace {

using testing::masterOf;
using testing::sideOf;
using Edge = CaptureBoundaryEdge;
using Regions = std::vector<FrameRegion>;

// Sets the markers directly and checks nothing, so a test can also build an invalid layout.
// `tracks` is the expected number that the captions compare with.
CaptureSide recorded(std::int64_t frames, std::vector<CaptureBoundary> markers = {}, int tracks = 1)
{
    CaptureSide side = sideOf(1, "A", tracks);
    side.master = masterOf(frames);
    side.markers = std::move(markers);
    return side;
}

TEST(CaptureSide, TitleUsesAMiddleDot)
{
    EXPECT_EQ(sideOf(2, "C").title(), QString::fromUtf8("Record 2 \xC2\xB7 Side C"));
}

TEST(CaptureSide, WithoutMasterNothingIsEditable)
{
    CaptureSide side = sideOf(1, "A", 3);
    const CaptureSide before = side;
    EXPECT_EQ(side.capturedRegionCount(), 0);
    EXPECT_TRUE(side.trackRegions().empty());
    EXPECT_TRUE(side.gapRegions().empty());
    EXPECT_TRUE(side.playbackRegions(0).empty());
    // The ranges are optional and have no value here, so there is no position a trim could be
    // clamped to.
    EXPECT_FALSE(side.trimStartRange() || side.trimEndRange());
    side.setTrimStart(5);
    side.setTrimEnd(5);
    EXPECT_FALSE(side.insertBoundary(5));
    side.moveBoundary(0, Edge::end, 5);
    EXPECT_EQ(side, before);
    EXPECT_EQ(side.boundaryStatus(), "EXPECTED TRACKS: 3");

    side.trimStartFrame = 4; // the caption looks at nothing else without a master
    EXPECT_EQ(side.boundaryStatus(), "EXPECTED TRACKS: 3");
    EXPECT_FALSE(side.hasValidTrim());
}

// Zero frames still count as one region with valid trim and boundaries, but that region is empty
// and is left out of the track list.
TEST(CaptureSide, EmptyMasterHasOneRegionButNothingToEdit)
{
    const CaptureSide side = recorded(0);
    EXPECT_TRUE(side.hasValidTrim());
    EXPECT_TRUE(side.hasValidBoundaries());
    EXPECT_EQ(side.capturedRegionCount(), 1);
    EXPECT_TRUE(side.trackRegions().empty());
    EXPECT_FALSE(side.trimStartRange() || side.trimEndRange());
}

// With 1000 frames a start may be 0 to 999 and an end 1 to 1000, and at least one frame has to
// remain: 500 to 501 keeps frame 500, while 500 to 500 keeps nothing.
TEST(CaptureSide, TrimRuleAtItsEdges)
{
    struct Case {
        std::optional<std::int64_t> start, end;
        bool valid;
    };
    const Case cases[] = {
        {{}, {}, true},     {0, {}, true},     {999, {}, true},  {1000, {}, false}, {-1, {}, false},
        {{}, 1000, true},   {{}, 1, true},     {{}, 0, false},   {{}, 1001, false}, {0, 1000, true},
        {500, 501, true},   {500, 500, false}, {-1, 10, false},  {10, 1001, false},
    };
    for (const Case& c : cases) {
        CaptureSide side = recorded(1000);
        side.trimStartFrame = c.start;
        side.trimEndFrame = c.end;
        // -99 stands for an absent trim in the failure text; no case uses it as a value.
        EXPECT_EQ(side.hasValidTrim(), c.valid) << c.start.value_or(-99) << " " << c.end.value_or(-99);
    }
}

// Every track has to keep at least one frame. The second case is the tightest: {1, 1}, {2, 998},
// {999, 999} gives the tracks [0, 1), [1, 2), [998, 999) and [999, 1000). In the last one, trims
// of 399 and 501 around {400, 500} leave [399, 400) and [500, 501).
TEST(CaptureSide, BoundaryRuleWalksTheMarkers)
{
    // A marker lists the end of the track before it first and the start of the track after it
    // second.
    struct Case {
        std::vector<CaptureBoundary> markers;
        std::optional<std::int64_t> trimStart, trimEnd;
        bool valid;
    };
    const Case cases[] = {
        {{{400, 500}}, {}, {}, true},
        {{{1, 1}, {2, 998}, {999, 999}}, {}, {}, true},
        {{{0, 10}}, {}, {}, false},           // no frame before it
        {{{500, 400}}, {}, {}, false},        // end after start
        {{{400, 1000}}, {}, {}, false},       // no frame after it
        {{{400, 500}, {450, 600}}, {}, {}, false}, // overlaps the previous
        {{{400, 500}, {500, 600}}, {}, {}, false}, // leaves no frame between
        {{{400, 500}}, 400, {}, false},       // trim start eats the first track
        {{{400, 500}}, {}, 500, false},       // trim end eats the last track
        {{{400, 500}}, 399, 501, true},
    };
    for (const Case& c : cases) {
        CaptureSide side = recorded(1000, c.markers);
        side.trimStartFrame = c.trimStart;
        side.trimEndFrame = c.trimEnd;
        // Reading the first marker relies on each case having at least one.
        EXPECT_EQ(side.hasValidBoundaries(), c.valid) << c.markers.size() << " markers, first end "
                                                      << c.markers[0].endFrame;
    }
}

TEST(CaptureSide, UnmarkedThousandFrameSide)
{
    CaptureSide side = recorded(1000);
    EXPECT_EQ(side.trackRegions(), (Regions{{0, 1000}}));
    EXPECT_EQ(side.trimStartRange(), (FrameRange{0, 999}));
    EXPECT_EQ(side.trimEndRange(), (FrameRange{1, 1000}));

    // A trim at the natural edge is stored as no trim at all.
    side.setTrimStart(0);
    EXPECT_FALSE(side.trimStartFrame);
    side.setTrimStart(2000);
    EXPECT_EQ(side.trimStartFrame, 999);
    // With a start of 999 left in place, 1000 would be the one valid end and the checks below
    // would not hold.
    side.trimStartFrame.reset();

    side.setTrimEnd(1000);
    EXPECT_FALSE(side.trimEndFrame);
    // Clamped to 1000, which is the full length and so again no trim.
    side.setTrimEnd(5000);
    EXPECT_FALSE(side.trimEndFrame);
    side.setTrimEnd(-5);
    EXPECT_EQ(side.trimEndFrame, 1);
}

TEST(CaptureSide, OneMarkerWithAGap)
{
    CaptureSide side = recorded(1000, {{400, 500}});
    EXPECT_EQ(side.trackRegions(), (Regions{{0, 400}, {500, 1000}}));
    EXPECT_EQ(side.gapRegions(), (Regions{{400, 500}}));
    // The end may go from 1, which leaves frame 0 to the first track, up to the marker's own
    // start. The start may go from the marker's end to 999, which leaves one frame to the last
    // track.
    EXPECT_EQ(side.allowedRange(0, Edge::end), (FrameRange{1, 500}));
    EXPECT_EQ(side.allowedRange(0, Edge::start), (FrameRange{400, 999}));
    EXPECT_FALSE(side.allowedRange(1, Edge::end));
    EXPECT_FALSE(side.allowedRange(-1, Edge::start));
    // Trims stay within the outer tracks: 399 keeps the last frame of [0, 400) and 501 keeps the
    // first of [500, 1000).
    EXPECT_EQ(side.trimStartRange(), (FrameRange{0, 399}));
    EXPECT_EQ(side.trimEndRange(), (FrameRange{501, 1000}));

    // A position inside the gap plays on from the next track; one inside a track cuts that track's
    // region short at the front.
    EXPECT_EQ(side.playbackRegions(450), (Regions{{500, 1000}}));
    EXPECT_EQ(side.playbackRegions(100), (Regions{{100, 400}, {500, 1000}}));
    EXPECT_TRUE(side.playbackRegions(1000).empty());

    // These moves build on each other: 0 is clamped to 1, then 5000 to 999, and only then may the
    // end go up to 999 as well.
    CaptureSide moved = side;
    moved.moveBoundary(0, Edge::end, 0);
    EXPECT_EQ(moved.markers[0], (CaptureBoundary{1, 500}));
    moved.moveBoundary(0, Edge::start, 5000);
    EXPECT_EQ(moved.markers[0], (CaptureBoundary{1, 999}));
    moved.moveBoundary(0, Edge::end, 999);
    EXPECT_EQ(moved.markers[0], (CaptureBoundary{999, 999}));
    EXPECT_TRUE(moved.hasValidBoundaries());
    const CaptureSide unchanged = moved;
    moved.moveBoundary(3, Edge::end, 10);
    EXPECT_EQ(moved, unchanged);
}

TEST(CaptureSide, InsertingBoundaries)
{
    const CaptureSide side = recorded(1000, {{400, 500}});
    // 0 and 1000 would leave an empty track at the ends of the side, 400 and 500 one next to the
    // gap; 450 lies in the gap and -3 before the first frame.
    for (const std::int64_t refused : {0, 400, 450, 500, 1000, -3}) {
        CaptureSide copy = side;
        EXPECT_FALSE(copy.insertBoundary(refused)) << refused;
        EXPECT_EQ(copy, side) << refused;
    }
    CaptureSide early = side;
    // The result is the index of the new marker, which has no length at first. It goes in by
    // position, so the list stays sorted: 200 comes before {400, 500}, 700 after it.
    EXPECT_EQ(early.insertBoundary(200), 0);
    EXPECT_EQ(early.markers, (std::vector<CaptureBoundary>{{200, 200}, {400, 500}}));
    CaptureSide late = side;
    EXPECT_EQ(late.insertBoundary(700), 1);
    EXPECT_EQ(late.markers, (std::vector<CaptureBoundary>{{400, 500}, {700, 700}}));
    EXPECT_TRUE(late.hasValidBoundaries());

    CaptureSide trimmed = recorded(1000);
    trimmed.trimStartFrame = 100;
    EXPECT_FALSE(trimmed.insertBoundary(50)); // in the trimmed part
}

// The marker still splits the side, but the two tracks meet at frame 300.
TEST(CaptureSide, ZeroLengthBoundaryHasNoGap)
{
    const CaptureSide side = recorded(1000, {{300, 300}});
    EXPECT_TRUE(side.gapRegions().empty());
    EXPECT_EQ(side.trackRegions(), (Regions{{0, 300}, {300, 1000}}));
}

// The marker's end lies after its start. No edit is accepted in that state, not even a trim that
// would fit the frame count.
TEST(CaptureSide, InvalidLayoutRefusesEveryEdit)
{
    CaptureSide side = recorded(1000, {{500, 400}});
    const CaptureSide before = side;
    EXPECT_TRUE(side.gapRegions().empty());
    EXPECT_TRUE(side.trackRegions().empty());
    EXPECT_FALSE(side.allowedRange(0, Edge::end));
    side.moveBoundary(0, Edge::end, 100);
    side.setTrimStart(10);
    side.setTrimEnd(900);
    EXPECT_FALSE(side.insertBoundary(100));
    EXPECT_EQ(side, before);
    EXPECT_EQ(side.boundaryStatus(), "INVALID BOUNDARIES");
    // Trim and boundaries are both wrong now, and the caption names the trim, which is therefore
    // judged first.
    side.trimEndFrame = 2000;
    EXPECT_EQ(side.boundaryStatus(), "INVALID SIDE TRIM");
}

// The captions compare the expected tracks with the number of markers plus one: one marker makes
// two regions, so three expected tracks leave one missing. One and several have their own wording.
TEST(CaptureSide, StatusCaptions)
{
    EXPECT_EQ(recorded(1000, {{400, 500}}, 3).boundaryStatus(), "1 TRACK MISSING");
    EXPECT_EQ(recorded(1000, {}, 4).boundaryStatus(), "3 TRACKS MISSING");
    EXPECT_EQ(recorded(1000, {{400, 500}}, 2).boundaryStatus(), "TRACK COUNT MATCHES");
    EXPECT_EQ(recorded(1000, {{100, 100}, {400, 500}}, 2).boundaryStatus(), "1 EXTRA REGION");
    EXPECT_EQ(recorded(1000, {{100, 100}, {400, 500}}, 1).boundaryStatus(), "2 EXTRA REGIONS");
}

TEST(CaptureSide, ArchivingReplacesTheEntryOfTheSameMaster)
{
    CaptureSide side = recorded(1000, {{400, 500}});
    EXPECT_FALSE(side.isShowingOriginal());
    side.archiveCurrentRecording();
    ASSERT_TRUE(side.recordingBackups);
    EXPECT_EQ(side.recordingBackups->size(), 1u);
    EXPECT_TRUE(side.isShowingOriginal());

    // The master's path is unchanged, so archiving again updates its entry instead of adding a
    // second.
    side.markers = {{200, 200}};
    side.archiveCurrentRecording();
    ASSERT_EQ(side.recordingBackups->size(), 1u);
    EXPECT_EQ(side.recordingBackups->at(0).markers, (std::vector<CaptureBoundary>{{200, 200}}));

    const QString original = side.master->path;
    // Another path makes a new entry behind the first. The first entry counts as the original, so
    // this side no longer shows it.
    side.master = masterOf(2000, "Masters/Record 1 - Side A - Corrected - X.caf");
    side.trimEndFrame = 1500;
    side.archiveCurrentRecording();
    ASSERT_EQ(side.recordingBackups->size(), 2u);
    EXPECT_EQ(side.recordingBackups->at(1).trimEndFrame, 1500);
    EXPECT_FALSE(side.isShowingOriginal());

    // Paths compare under canonical equivalence: composed and decomposed é are one name.
    side.recordingBackups->at(0).master.path = QString::fromUtf8("Masters/Caf\xC3\xA9.caf");
    // QString's == would tell these two strings apart, as it compares code units.
    side.master->path = QString::fromUtf8("Masters/Cafe\xCC\x81.caf");
    EXPECT_TRUE(side.isShowingOriginal());
    (void)original;

    // Without a master there is nothing to archive, and the optional list stays unset.
    CaptureSide unrecorded = sideOf(1, "B");
    unrecorded.archiveCurrentRecording();
    EXPECT_FALSE(unrecorded.recordingBackups);
}

TEST(CaptureProject, RecordCountAndSwaps)
{
    CaptureProject project = testing::validProject();
    project.sides.push_back(sideOf(2, "C"));
    project.sides.push_back(sideOf(2, "D"));
    EXPECT_EQ(project.recordCount(), 2);
    EXPECT_EQ(CaptureProject{}.recordCount(), 0);

    const CaptureProject before = project;
    const QUuid a = project.sides[0].id, b = project.sides[1].id, c = project.sides[2].id, d = project.sides[3].id;
    // A swap needs two different, known sides of which at least one is recorded; otherwise the
    // project stays as it was.
    EXPECT_FALSE(project.swapRecordings(a, a));
    EXPECT_FALSE(project.swapRecordings(a, QUuid::createUuid()));
    EXPECT_FALSE(project.swapRecordings(c, d)); // both unrecorded
    EXPECT_EQ(project, before);

    // Side B has no recording, so the swap amounts to a move. Master, markers, trims and backups
    // go along, while tracks and label stay with their side.
    EXPECT_TRUE(project.swapRecordings(a, b));
    EXPECT_FALSE(project.sides[0].master);
    EXPECT_TRUE(project.sides[0].markers.empty());
    EXPECT_FALSE(project.sides[0].recordingBackups);
    EXPECT_EQ(project.sides[1].master, before.sides[0].master);
    EXPECT_EQ(project.sides[1].markers, before.sides[0].markers);
    EXPECT_EQ(project.sides[1].trimStartFrame, 10);
    EXPECT_EQ(project.sides[1].trimEndFrame, 990);
    EXPECT_EQ(project.sides[1].recordingBackups, before.sides[0].recordingBackups);
    EXPECT_EQ(project.sides[0].tracks, before.sides[0].tracks);
    EXPECT_EQ(project.sides[1].tracks, before.sides[1].tracks);
    EXPECT_EQ(project.sides[1].label, "B");
}

} // namespace
} // namespace quorvel
