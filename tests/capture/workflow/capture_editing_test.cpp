/*
 * Drives the waveform editor of a capture view model on a project in a real folder and checks,
 * after an edit, the document in memory, the selected boundary, the error and the manifest on
 * disk. A test opens a project and then often deletes project.json, so that the file's later
 * presence tells whether a save took place. Within one test the selection, the busy flag and the
 * error carry over from step to step, which is why some steps set them back first.
 */
#include "capture_world.h"

#include "support/capture_view_model_test_access.h"

#include <QFile>

#include <functional>

using namespace quorvel;
using namespace quorvel::test;
using quorvel::testing::masterOf;

namespace {

// Side A: 1000 frames without trim, boundaries (end 300, start 320) and (end 600, start 650).
CaptureProject editedProject()
{
    CaptureProject p = CaptureWorld::unrecordedProject();
    CaptureSide& a = p.sides.front();
    // Two boundaries cut the side into three regions (0 to 300, 320 to 600, 650 to 1000), so it
    // needs three tracks to match.
    a.tracks.resize(3);
    a.master = masterOf(1000, kMasterA);
    a.markers = {{300, 320}, {600, 650}};
    return p;
}

class CaptureEditingTest : public ::testing::Test {
protected:
    void SetUp() override { w.writeMaster(kMasterA, 1000); }

    void open(const CaptureProject& project = editedProject()) { w.openProject(project); }

    const CaptureSide& sideA() const { return c.document()->project.sides.front(); }

    QString manifest() const { return w.projectFolder() + QStringLiteral("/project.json"); }

    CaptureWorld w;
    // These references point into w, so w has to stay declared before them: members are
    // initialised in order of declaration.
    CaptureViewModel& c = *w.capture;
    CaptureWaveformEditor& e = c.waveformEditor();
};

TEST_F(CaptureEditingTest, EachEditIsClampedSavedAndPublished)
{
    using Edit = std::function<void(CaptureViewModel&, CaptureWaveformEditor&)>;
    // The fields after edit hold the state expected once it has run. A row that leaves out
    // selected expects no boundary to be selected.
    struct Case {
        const char* name;
        Edit edit;
        std::vector<CaptureBoundary> markers;
        std::optional<std::int64_t> trimStart, trimEnd;
        std::optional<std::int64_t> selected = std::nullopt;
    };
    const std::vector<CaptureBoundary> same {{300, 320}, {600, 650}};
    // Limits are exclusive by one frame. A start of 900 stops at 599, just before the next end at
    // 600; an end of -5 stops at 1, just after frame 0; a start of 5000 stops at 999 in a master
    // of 1000 frames. In the same way a trim start of 700 becomes 299, before the first end, and a
    // trim end of 100 becomes 651, after the last start.
    const Case cases[] = {
        {"start held before the next end", [](auto&, auto& e) { e.moveBoundary(0, CaptureBoundaryEdge::start, 900); },
            {{300, 599}, {600, 650}}, {}, {}, 0},
        {"end held after the trim start", [](auto&, auto& e) { e.moveBoundary(0, CaptureBoundaryEdge::end, -5); },
            {{1, 320}, {600, 650}}, {}, {}, 0},
        {"last start held before the end", [](auto&, auto& e) { e.moveBoundary(1, CaptureBoundaryEdge::start, 5000); },
            {{300, 320}, {600, 999}}, {}, {}, 1},
        {"insert in a gap", [](auto&, auto& e) { e.insertBoundary(310); }, same, {}, {}},
        {"insert on a region end", [](auto&, auto& e) { e.insertBoundary(300); }, same, {}, {}},
        {"insert inside a track", [](auto&, auto& e) { e.insertBoundary(450); }, {{300, 320}, {450, 450}, {600, 650}}, {}, {},
            1},
        {"insert at the playhead",
            [](auto& c, auto& e) {
                // Playing from frame 100 places the playhead there, and insertBoundary without a
                // frame uses it. The new boundary sorts before the others, so the selection is
                // index 0.
                c.reviewPlayback().play(100);
                e.insertBoundary();
            },
            {{100, 100}, {300, 320}, {600, 650}}, {}, {}, 0},
        {"trim start 0 is none", [](auto&, auto& e) { e.setTrimStart(0); }, same, {}, {}},
        {"trim start before the first end", [](auto&, auto& e) { e.setTrimStart(700); }, same, 299, {}},
        {"trim end at the end is none", [](auto&, auto& e) { e.setTrimEnd(1000); }, same, {}, {}},
        {"trim end after the last start", [](auto&, auto& e) { e.setTrimEnd(100); }, same, {}, 651},
        {"clear trim",
            [](auto&, auto& e) {
                // Both values lie within their limits (50 is before 300, 900 is after 650), so
                // there are two trims for clearTrim to remove.
                e.setTrimStart(50);
                e.setTrimEnd(900);
                e.clearTrim();
            },
            same, {}, {}},
        {"close a gap", [](auto&, auto& e) { e.closeGap(1); }, {{300, 320}, {650, 650}}, {}, {}},
        {"close a gap that is not there", [](auto&, auto& e) { e.closeGap(2); }, same, {}, {}},
        {"remove", [](auto&, auto& e) { e.removeBoundary(0); }, {{600, 650}}, {}, {}},
        {"remove past the end", [](auto&, auto& e) { e.removeBoundary(2); }, same, {}, {}},
        {"remove a negative index", [](auto&, auto& e) { e.removeBoundary(-1); }, same, {}, {}},
    };
    for (const Case& k : cases) {
        // Opening again puts back the original boundaries without trim, so no case builds on the
        // edit of the one before.
        open();
        // Every edit rewrites the manifest, also when nothing changed.
        ASSERT_TRUE(QFile::remove(manifest()));
        k.edit(c, e);
        EXPECT_EQ(sideA().markers, k.markers) << k.name;
        EXPECT_EQ(sideA().trimStartFrame, k.trimStart) << k.name;
        EXPECT_EQ(sideA().trimEndFrame, k.trimEnd) << k.name;
        EXPECT_EQ(e.selectedMarker(), k.selected) << k.name;
        ASSERT_TRUE(QFile::exists(manifest())) << k.name;
        // Comparing the whole project also catches a saved field that the checks above do not
        // read.
        EXPECT_EQ(w.manifestOnDisk().project, c.document()->project) << k.name;
        EXPECT_FALSE(c.error()) << k.name;
    }
}

TEST_F(CaptureEditingTest, AFailedSavePublishesNothingAndShowsTheError)
{
    open();
    // A copy is needed here: the comparison below must be with the document as it was before the
    // edits.
    const CaptureDocument before = *c.document();
    // A folder where the manifest should be: the atomic replacement fails.
    ASSERT_TRUE(QFile::remove(manifest()));
    ASSERT_TRUE(QDir().mkpath(manifest()));

    e.insertBoundary(450);
    EXPECT_EQ(*c.document(), before);
    ASSERT_TRUE(c.error());
    EXPECT_FALSE(c.error()->isEmpty());
    EXPECT_EQ(e.selectedMarker(), 1) << "the selection names the boundary that would have been made";

    // The indexes and frames used here are all in range, so the blocked manifest is what makes
    // these calls fail, not a refused argument.
    const std::vector<std::function<void()>> edits = {
        [&] { e.moveBoundary(0, CaptureBoundaryEdge::start, 310); },
        [&] { e.setTrimStart(20); },
        [&] { e.setTrimEnd(900); },
        [&] { e.closeGap(0); },
        [&] { e.removeBoundary(0); },
        [&] { e.removeSelectedBoundary(); },
        [&] { c.acceptUnfinishedTake(); },
    };
    for (const auto& edit : edits) {
        // Without this reset the error of the previous edit would satisfy the check below.
        CaptureViewModelTestAccess::setError(c, std::nullopt);
        edit();
        EXPECT_EQ(*c.document(), before);
        EXPECT_TRUE(c.error());
    }
}

TEST_F(CaptureEditingTest, TheGatedEditsRefuseWhileBusyAndCheckTheSelection)
{
    open();
    ASSERT_TRUE(QFile::remove(manifest()));

    // Busy: no selection, no write.
    CaptureViewModelTestAccess::setExporting(c, true);
    e.moveBoundary(0, CaptureBoundaryEdge::start, 310);
    // Selecting works even while busy. Index 0 gives the removal a real boundary, so only the busy
    // state can stop it, and the selection that stays at 0 shows that the refusal comes before the
    // selection is cleared.
    e.setSelectedMarker(0);
    e.removeSelectedBoundary();
    EXPECT_EQ(e.selectedMarker(), 0);
    e.setSelectedMarker(std::nullopt);
    CaptureViewModelTestAccess::setExporting(c, false);
    // No such boundary: nothing is selected or written either.
    e.moveBoundary(2, CaptureBoundaryEdge::start, 310);
    e.moveBoundary(-1, CaptureBoundaryEdge::end, 310);
    // Nothing selected: nothing to remove.
    e.removeSelectedBoundary();
    EXPECT_FALSE(e.selectedMarker());
    EXPECT_FALSE(QFile::exists(manifest()));
    EXPECT_EQ(sideA().markers, (std::vector<CaptureBoundary> {{300, 320}, {600, 650}}));

    // A selection that names no boundary removes nothing but is cleared.
    e.setSelectedMarker(7);
    e.removeSelectedBoundary();
    EXPECT_FALSE(e.selectedMarker());
    // Unlike the refused calls above, this one gets as far as saving: the manifest deleted at the
    // start is back although both boundaries remain.
    EXPECT_TRUE(QFile::exists(manifest()));
    EXPECT_EQ(sideA().markers.size(), 2u);

    e.setSelectedMarker(0);
    e.removeSelectedBoundary();
    EXPECT_FALSE(e.selectedMarker());
    EXPECT_EQ(sideA().markers, (std::vector<CaptureBoundary> {{600, 650}}));
    EXPECT_EQ(w.manifestOnDisk().project.sides.front().markers, sideA().markers);
}

TEST_F(CaptureEditingTest, AnInterruptedTakeWithFramesCanBeAccepted)
{
    struct Case {
        std::int64_t frames;
        bool accepted;
    };
    // One frame range decides the outcome: a take with audio can be accepted, a take of 0 frames
    // stays unfinished.
    for (const Case k : {Case {1000, true}, Case {0, false}}) {
        CaptureProject p = editedProject();
        CaptureSide& a = p.sides.front();
        a.master->frameCount = k.frames;
        a.master->isComplete = false;
        a.master->interruption = QStringLiteral("The input stopped delivering audio.");
        // Boundaries at 300 and 600 would lie outside a recording without frames.
        if (k.frames == 0)
            a.markers.clear();
        // Opening measures an unfinished take's file again.
        w.writeMaster(kMasterA, std::size_t(k.frames));
        open(p);
        ASSERT_EQ(sideA().master->frameCount, k.frames);
        c.acceptUnfinishedTake();
        EXPECT_EQ(sideA().master->isComplete, k.accepted) << k.frames;
        // Accepting changes only the completeness here; the reason for the interruption stays with
        // the master.
        EXPECT_EQ(sideA().master->interruption, a.master->interruption) << k.frames;
        EXPECT_EQ(w.manifestOnDisk().project.sides.front().master->isComplete, k.accepted) << k.frames;
    }
}

TEST_F(CaptureEditingTest, WithoutASelectedSideNothingIsWritten)
{
    open();
    // The edits act on the selected side, so without one they have no target, even though the
    // project is still open and the frames below would be valid.
    c.setSelectedSideID(std::nullopt);
    ASSERT_TRUE(QFile::remove(manifest()));
    e.insertBoundary(450);
    e.setTrimStart(20);
    e.clearTrim();
    c.acceptUnfinishedTake();
    EXPECT_FALSE(QFile::exists(manifest()));
    EXPECT_FALSE(e.selectedMarker());
}

} // namespace
