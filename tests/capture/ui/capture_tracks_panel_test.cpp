/*
 * Drives the tracks panel of a whole workspace window and checks what a user would read and press
 * there. A test builds sides with a known length and known boundaries, opens them with openSides
 * and then takes the panel from the view's work area. Input reaches the panel in three ways: the
 * opened sides, a waveform preview given to the view, and an exporting flag set on the model
 * through test access. Results are read back from labels, buttons and rendered pixels, and for
 * seeks from the model's playhead. After the flag changes, settle has to run before the widgets
 * are looked at.
 */
#include "capture/ui/capture_panel.h"
#include "capture/ui/capture_tracks_panel.h"
#include "capture_workspace_fixture.h"
#include "support/capture_view_model_test_access.h"
#include "support/widget_screenshot.h"
#include "ui/faceplate/faceplate_palette.h"

#include <QLabel>
#include <QPushButton>

using namespace quorvel;
using namespace quorvel::test;

namespace {

namespace fx = quorvel::testing;
using TracksPanel = CaptureWorkspaceFixture;

// Master of 4 s at 96 kHz; boundaries after 1 s and 2.5 s (with a 0.25 s gap in the second).
CaptureSide timedSide(const CaptureWorkspaceWindow& w, int tracks, int boundaries)
{
    // The master is 384000 frames long. The true marks a finished take; the last test passes false
    // to get an unfinished one.
    CaptureSide side = w.recordedSide(QStringLiteral("A"), tracks, true, 4 * 96000);
    // Each pair is the end of one region and the start of the next, in frames. 240000 / 96000 is
    // 2.5 s and 264000 / 96000 is 2.75 s, which leaves the gap; the first pair has none.
    const std::vector<CaptureBoundary> all {{96000, 96000}, {240000, 264000}};
    // Takes the first boundaries in time order. The count must lie between 0 and 2, since a larger
    // one would read past the end of the list.
    side.markers.assign(all.begin(), all.begin() + boundaries);
    return side;
}

TEST_F(TracksPanel, CountsStatusAndTimesFollowTheSide)
{
    struct Case {
        const char* name;
        std::function<CaptureSide(const CaptureWorkspaceWindow&)> side;
        QString counts;
        std::optional<QColor> statusColour; // none: the unrecorded sentence
        // One entry a row, so its size is also the number of rows expected.
        std::vector<bool> timed;
    };
    // A recorded side has one region more than it has boundaries: three tracks with one boundary
    // give two regions, so the status is amber and the third row has no times. Without a master
    // there are no regions at all. The matching case must stay last, because the checks after the
    // loop read the side it leaves open.
    const std::vector<Case> cases {
        {"one track, whole side", [](const CaptureWorkspaceWindow& w) { return timedSide(w, 1, 0); },
            QStringLiteral("1 track \u00B7 1 audio region"), FaceplatePalette::green(), {true}},
        {"no master", [](const CaptureWorkspaceWindow&) { return fx::sideOf(1, QStringLiteral("A"), 2); },
            QStringLiteral("2 tracks \u00B7 0 audio regions"), std::nullopt, {false, false}},
        {"three tracks, one boundary", [](const CaptureWorkspaceWindow& w) { return timedSide(w, 3, 1); },
            QStringLiteral("3 tracks \u00B7 2 audio regions"), FaceplatePalette::amber(), {true, true, false}},
        {"counts match", [](const CaptureWorkspaceWindow& w) { return timedSide(w, 3, 2); },
            QStringLiteral("3 tracks \u00B7 3 audio regions"), FaceplatePalette::green(), {true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Opens a new project on the same window in each pass, so the panel is fetched again
        // afterwards.
        openSides({c.side(*this)});
        const CaptureTracksContent& tracks = *view->workArea()->tracks();
        EXPECT_EQ(tracks.countsLabel()->text(), c.counts);
        if (c.statusColour) {
            // The wording is taken from the model, so this checks that the panel passes it on;
            // only the colour is fixed by the table.
            EXPECT_EQ(tracks.statusLabel()->text(), world.capture->selectedSide()->boundaryStatus());
            EXPECT_EQ(tracks.statusLabel()->palette().color(QPalette::WindowText), *c.statusColour);
        } else {
            EXPECT_EQ(tracks.statusLabel()->text(), QStringLiteral("Track boundaries follow recording."));
        }
        // Stops the test on a wrong count, as the loop below indexes the rows by this size.
        ASSERT_EQ(tracks.rows().size(), c.timed.size());
        for (std::size_t i = 0; i < c.timed.size(); ++i)
            EXPECT_EQ(shown(tracks.rows()[i]->timesColumn()), c.timed[i]) << "row " << i;
    }

    // The second region of the matching side: 1 s … 2.5 s, then the last after the gap.
    const CaptureTracksContent& tracks = *view->workArea()->tracks();
    EXPECT_EQ(tracks.rows()[1]->startButton()->text(), QStringLiteral("Start 00:00:01.000"));
    EXPECT_EQ(tracks.rows()[1]->endButton()->text(), QStringLiteral("End 00:00:02.500"));
    // The length is end minus start, 2.5 s less 1 s, and leaves out the gap that follows.
    EXPECT_EQ(tracks.rows()[1]->lengthLabel()->text(), QStringLiteral("Length 00:00:01.500"));
    // The last region starts at the second value of its boundary, frame 264000, and not where the
    // region before it ended.
    EXPECT_EQ(tracks.rows()[2]->startButton()->text(), QStringLiteral("Start 00:00:02.750"));
    EXPECT_EQ(tracks.rows()[1]->startButton()->toolTip(),
        QStringLiteral("Seek to ") + world.capture->selectedSide()->tracks[1].title);
    EXPECT_FALSE(shown(tracks.rows()[0]->artistLabel())) << "an empty artist shows no line";
    saveWidgetScreenshot(*view, QStringLiteral("tracks-panel"));
}

TEST_F(TracksPanel, ADragPreviewOfThisSideRewritesTheTimesAndAnotherSideIsIgnored)
{
    const CaptureSide a = timedSide(*this, 3, 2);
    const CaptureSide b = fx::sideOf(1, QStringLiteral("B"), 1);
    openSides({a, b});
    const CaptureTracksContent& tracks = *view->workArea()->tracks();
    // Kept only to compare addresses later: a rebuilt list would show the right times in other row
    // objects.
    const CaptureTrackListRow* firstRow = tracks.rows()[0];

    CaptureSide dragged = a;
    // Moves the first boundary from 1 s to 144000 / 96000 = 1.5 s, still ahead of the second one
    // at 2.5 s. Only the preview copy changes; the opened project keeps its own marker.
    dragged.markers[0] = {144000, 144000};
    view->setWaveformPreview(dragged);
    EXPECT_EQ(tracks.rows()[0]->endButton()->text(), QStringLiteral("End 00:00:01.500"));
    EXPECT_EQ(tracks.rows()[0], firstRow) << "a preview reuses the rows";

    CaptureSide other = b;
    other.tracks[0].title = QStringLiteral("Elsewhere");
    // The preview of side B also ends the one of side A, so the first row goes back from 1.5 s to
    // the project's own 1 s.
    view->setWaveformPreview(other);
    EXPECT_EQ(tracks.rows()[0]->endButton()->text(), QStringLiteral("End 00:00:01.000"));
}

TEST_F(TracksPanel, SeekAndExportButtonsCallTheModelAndRestWhileBusy)
{
    const CaptureSide a = timedSide(*this, 3, 2);
    // Side B has no master, which keeps the album export disabled while side A can be exported
    // alone.
    openSides({a, fx::sideOf(1, QStringLiteral("B"), 1)});
    const CaptureTracksContent& tracks = *view->workArea()->tracks();
    EXPECT_TRUE(tracks.exportSideButton()->isEnabled());
    EXPECT_FALSE(tracks.exportAlbumButton()->isEnabled()) << "side B is not recorded";

    tracks.rows()[1]->endButton()->click();
    settle();
    // The end of the second row is frame 240000 and the start of the third is 264000, so the two
    // clicks also show that the gap is respected on both sides.
    EXPECT_EQ(world.capture->waveformEditor().playhead(), 240000)
        << world.capture->error().value_or(QString()).toStdString();
    tracks.rows()[2]->startButton()->click();
    EXPECT_EQ(world.capture->waveformEditor().playhead(), 264000);

    // The seek key as the window shows it, on the row's own background.
    QPushButton& seek = *tracks.rows()[1]->endButton();
    const auto picture = [&] {
        return renderWidget(*view).copy(QRect(seek.mapTo(view.get(), QPoint(0, 0)), seek.size()));
    };
    // Must be taken before the flag is set, since the fading is measured against it.
    const QImage enabled = picture();
    // Only the flag is set, so no export runs and nothing would clear it; the test does that
    // itself at the end.
    CaptureViewModelTestAccess::setExporting(*world.capture, true);
    settle();
    for (const CaptureTrackListRow* row : tracks.rows()) {
        EXPECT_FALSE(row->startButton()->isEnabled());
        EXPECT_FALSE(row->endButton()->isEnabled());
    }
    // Resting, a seek button looks it: its text fades as every disabled button's does.
    const QImage resting = picture();
    EXPECT_GT(lightenedPixels(resting, enabled), 20);
    EXPECT_FALSE(tracks.exportSideButton()->isEnabled());
    CaptureViewModelTestAccess::setExporting(*world.capture, false);
}

// While a side is not ready, the disabled Export Album says under it which side and why; with
// every side ready, or while something runs, it says nothing.
TEST_F(TracksPanel, ADisabledExportAlbumSaysWhichSideIsNotReadyAndWhy)
{
    // Works on its own copy. It is needed because timedSide labels its sides A.
    auto labelled = [](CaptureSide side, const QString& label) {
        side.label = label;
        return side;
    };
    struct Case {
        const char* name;
        std::function<std::vector<CaptureSide>(const CaptureWorkspaceWindow&)> sides;
        // This one string decides four checks: whether the button is enabled, whether the note is
        // shown, its text and the tooltip.
        QString note; // empty: none shown
    };
    // The first side that is not ready is named with its reason and the others are only counted.
    // Three tracks need two boundaries, so one is missing when there is one; two tracks need one,
    // so two are one too many.
    const std::vector<Case> cases {
        {"every side ready",
            [&](const CaptureWorkspaceWindow& w) { return std::vector {timedSide(w, 3, 2), labelled(timedSide(w, 1, 0), "B")}; },
            QString()},
        {"the second side not recorded",
            [](const CaptureWorkspaceWindow& w) {
                return std::vector {timedSide(w, 3, 2), fx::sideOf(1, QStringLiteral("B"), 1)};
            },
            QStringLiteral("Export Album needs every side ready: Record 1 \u00B7 Side B is not recorded.")},
        {"a boundary missing, and two more sides not recorded",
            [](const CaptureWorkspaceWindow& w) {
                return std::vector {timedSide(w, 3, 1), fx::sideOf(1, QStringLiteral("B"), 1),
                    fx::sideOf(2, QStringLiteral("C"), 1)};
            },
            QStringLiteral("Export Album needs every side ready: Record 1 \u00B7 Side A needs 1 more boundary. "
                           "2 more sides are not ready.")},
        {"a boundary too many",
            [](const CaptureWorkspaceWindow& w) { return std::vector {timedSide(w, 2, 2)}; },
            QStringLiteral("Export Album needs every side ready: Record 1 \u00B7 Side A has 1 boundary too many.")},
        {"an unfinished take",
            [](const CaptureWorkspaceWindow& w) { return std::vector {w.recordedSide(QStringLiteral("A"), 1, false)}; },
            QStringLiteral("Export Album needs every side ready: Record 1 \u00B7 Side A has an unfinished take.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openSides(c.sides(*this));
        const CaptureTracksContent& tracks = *view->workArea()->tracks();
        EXPECT_EQ(tracks.exportAlbumButton()->isEnabled(), c.note.isEmpty());
        EXPECT_EQ(shown(tracks.exportAlbumNote()), !c.note.isEmpty());
        EXPECT_EQ(tracks.exportAlbumNote()->text(), c.note);
        EXPECT_EQ(tracks.exportAlbumButton()->toolTip(), c.note);
    }
    saveWidgetScreenshot(*view, QStringLiteral("tracks-panel-export-album-waits"));

    // While an export runs the button waits for it, not for a side.
    CaptureViewModelTestAccess::setExporting(*world.capture, true);
    // The unfinished take of the last case is still open, so without the flag the note would be
    // showing here.
    settle();
    EXPECT_FALSE(shown(view->workArea()->tracks()->exportAlbumNote()));
    CaptureViewModelTestAccess::setExporting(*world.capture, false);
}

} // namespace
