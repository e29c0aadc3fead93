/*
 * Checks what the recording header of a side shows and allows as the capture model changes
 * underneath it. The tests open a project or prepared sides in the fixture's world, then act
 * through the header's buttons or the model and read the widgets back. Time is moved by hand
 * through the world's clock, and settle() has to run before the widgets are read, except where a
 * test looks at the state in between. Takes, repainting, an unplugged interface, backups and the
 * versions sheet are covered in turn.
 */
#include "capture/ui/capture_side_header.h"
#include "capture_workspace_fixture.h"
#include "ui/faceplate/faceplate_palette.h"
#include "ui/faceplate/hardware_button.h"
#include "ui/faceplate/pilot_light.h"
#include "support/widget_screenshot.h"

#include <QLabel>
#include <QMenu>
#include <QPaintEvent>
#include <QPushButton>
#include <QToolButton>

#include <map>
#include <vector>

using namespace quorvel;
using namespace quorvel::test;
using namespace std::chrono_literals;

namespace {

namespace fx = quorvel::testing;
using SideHeader = CaptureWorkspaceFixture;

// A snapshot of the header's visible state, so that a phase of a take can be compared as one row.
// The order of the fields matters, because the expectations fill them by position.
struct Look {
    QString word;
    bool clock;
    bool captureFormat;
    bool masterSummary;
    QString button; // the shown main key
    bool buttonEnabled;
    bool latched;
};

// The record and replace keys share one role, so the snapshot takes the replace key when it is
// shown and the record key otherwise. The key's text, enabled state and latch therefore come from
// the same button.
Look lookOf(const CaptureSideRecordingHeader& h)
{
    const bool replace = shown(h.replaceButton());
    const HardwareButton* key = replace ? h.replaceButton() : h.recordButton();
    return {h.stateWord()->text(), shown(h.clockLabel()), shown(h.captureFormatLabel()), shown(h.masterSummaryLabel()),
        key->text(), key->isEnabled(), key->isLatched()};
}

// Compares field by field instead of as a whole, so a failure names the part that differs, and the
// trace names the phase.
void expectLook(const CaptureSideRecordingHeader& h, const Look& want, const char* phase)
{
    const Look got = lookOf(h);
    SCOPED_TRACE(phase);
    EXPECT_EQ(got.word, want.word);
    EXPECT_EQ(got.clock, want.clock);
    EXPECT_EQ(got.captureFormat, want.captureFormat);
    EXPECT_EQ(got.masterSummary, want.masterSummary);
    EXPECT_EQ(got.button, want.button);
    EXPECT_EQ(got.buttonEnabled, want.buttonEnabled);
    EXPECT_EQ(got.latched, want.latched);
}

// Separators become "-" so that their position is compared along with the entries.
QStringList menuTexts(const CaptureSideRecordingHeader& h)
{
    QStringList texts;
    for (QAction* action : h.optionsMenu()->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

TEST_F(SideHeader, ATakeOnTheVirtualInterfacePassesThroughEveryLook)
{
    // One take is followed from idle to review. Each look depends on the step before it, so the
    // order of the clicks and settles is part of the test.
    world.openProject(CaptureWorld::unrecordedProject());
    settle();
    CaptureSideRecordingHeader& h = *view->sideHeader();
    EXPECT_EQ(h.titleLabel()->text(), QStringLiteral("Record 1 \u00B7 Side A"));
    EXPECT_EQ(h.inputLabel()->text(), QStringLiteral("Input: Quad Interface"));
    expectLook(h, {"READY", false, false, false, "Record Side", true, false}, "idle");
    EXPECT_FALSE(shown(h.optionsButton()));
    EXPECT_FALSE(shown(h.backupRow()));

    h.recordButton()->click(); // the start is still arming until its continuation runs
    ASSERT_TRUE(world.capture->isFinalizing());
    expectLook(h, {"WAIT", true, false, false, "Record Side", false, false}, "arming");

    // The key is the same button as before the click, now latched and relabelled to stop the take.
    settle();
    ASSERT_TRUE(world.capture->isRecording());
    expectLook(h, {"REC", true, true, false, "Stop Recording", true, true}, "recording");
    EXPECT_TRUE(h.lamp()->isLit());
    EXPECT_EQ(h.captureFormatLabel()->text(), world.capture->captureFormat());
    EXPECT_EQ(h.stateWord()->palette().color(QPalette::WindowText), FaceplatePalette::red());
    // The clock label drops part seconds, so 2100 ms reads 00:00:02.
    world.clock->advance(2100ms);
    settle();
    EXPECT_EQ(h.clockLabel()->text(), QStringLiteral("00:00:02"));
    saveWidgetScreenshot(*view, QStringLiteral("side-header-recording"));

    // No settle() follows this click, because the state to catch is the short one in which the
    // model is both recording and finalizing: the header still says REC, but the key is disabled
    // so that a second stop cannot be asked for.
    h.recordButton()->click();
    ASSERT_TRUE(world.capture->isFinalizing());
    ASSERT_TRUE(world.capture->isRecording());
    expectLook(h, {"REC", true, true, false, "Stop Recording", false, true}, "stopping");
    // The finished take leaves a master, so the replace key takes over from the record key and the
    // summary from the clock.
    ASSERT_TRUE(world.settleUntilIdle());
    settle();
    expectLook(h, {"REVIEW", false, false, true, QStringLiteral("Replace Side CAF…"), true, false}, "recorded");
    EXPECT_FALSE(h.lamp()->isLit());
    EXPECT_EQ(menuTexts(h), QStringList {QStringLiteral("Delete Side Recording…")});
    EXPECT_FALSE(shown(h.backupRow()));
}

// The take's poll changes only the clock's text: no other part of the header is drawn again, and
// what lies under the transparent clock is drawn again only inside the clock's rectangle.
TEST_F(SideHeader, DuringATakeOnlyTheClockRepaints)
{
    world.openProject(CaptureWorld::unrecordedProject());
    world.startTake();
    ASSERT_TRUE(world.capture->isRecording());
    // One poll passes before the recorder is installed, so that the repaints caused by starting
    // the take are not counted.
    world.clock->advance(CaptureViewModel::kPollInterval);
    settle();

    // Collects the painted rectangles by widget. It returns false so that the widgets still paint
    // as usual.
    struct PaintRecorder : QObject {
        std::map<QObject*, std::vector<QRect>> painted;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Paint) {
                // The region is stored rectangle by rectangle, because its bounding box could
                // cover parts that were not painted.
                for (const QRect& r : static_cast<QPaintEvent*>(event)->region())
                    painted[watched].push_back(r);
            }
            return false;
        }
    } recorder;
    // The header itself is added by hand, since findChildren() returns only its descendants.
    CaptureSideRecordingHeader& h = *view->sideHeader();
    std::vector<QWidget*> widgets = {&h};
    for (QWidget* widget : h.findChildren<QWidget*>())
        widgets.push_back(widget);
    for (QWidget* widget : widgets)
        widget->installEventFilter(&recorder);

    // Enough polls to carry the clock to 00:00:02, so the text changes at least once while the
    // recorder listens.
    for (int poll = 0; poll < 70; ++poll) {
        world.clock->advance(CaptureViewModel::kPollInterval);
        settle();
    }
    ASSERT_TRUE(world.capture->isRecording());
    QLabel* clock = h.clockLabel();
    EXPECT_EQ(clock->text(), QStringLiteral("00:00:02"));
    // Guards against an empty pass: if nothing at all were painted, the checks below would hold
    // without proving anything.
    ASSERT_FALSE(recorder.painted[clock].empty()) << "the clock follows the take";
    for (QWidget* widget : widgets) {
        if (widget == clock)
            continue;
        const std::vector<QRect>& rects = recorder.painted[widget];
        // A widget that does not contain the clock has no reason to paint, so one rectangle is
        // enough to fail. Ancestors are treated separately below, because Qt draws what lies
        // behind a transparent child again.
        if (!widget->isAncestorOf(clock)) {
            EXPECT_TRUE(rects.empty()) << widget->metaObject()->className() << " "
                                       << widget->objectName().toStdString() << " repainted";
            continue;
        }
        // Paint rectangles are in the coordinates of the painted widget, so the clock's area is
        // mapped into each ancestor first. mapTo() requires its target to be an ancestor, which
        // the check above ensures.
        const QRect clockArea(clock->mapTo(widget, QPoint(0, 0)), clock->size());
        for (const QRect& r : rects)
            EXPECT_TRUE(clockArea.contains(r)) << widget->metaObject()->className() << " repainted outside the clock";
    }
}

TEST_F(SideHeader, AnUnpluggedInterfaceInterruptsTheTakeAndLeavesAMasterToReview)
{
    world.openProject(CaptureWorld::unrecordedProject());
    world.startTake();
    ASSERT_TRUE(world.capture->isRecording());
    world.clock->advance(1s);
    // The simulated audio is stopped before the device disappears from both the hardware and the
    // audio side, as it would with a pulled cable.
    world.audioRuns = false;
    world.hardware.removeDevice(world.interfaceID);
    world.audio.removeInputDevice(world.interfaceID);
    // This wait runs on real time, since world.clock stands still unless advanced. The limit of 20
    // seconds keeps a missing interruption from hanging the test.
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (!world.capture->recorder()->interruptionMessage() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(1ms);
    // Moving the clock by one poll interval gives the view model its chance to pick up the
    // recorder's message and finish the take.
    world.clock->advance(CaptureViewModel::kPollInterval);
    ASSERT_TRUE(world.settleUntilIdle());
    settle();

    const CaptureSideRecordingHeader& h = *view->sideHeader();
    // The cause is kept with the master, while the header looks the same as after a normal stop.
    ASSERT_TRUE(world.capture->selectedSide()->master->interruption);
    expectLook(h, {"REVIEW", false, false, true, QStringLiteral("Replace Side CAF…"), true, false}, "interrupted");
}

TEST_F(SideHeader, MasterAndBackupsDecideTheSummaryMenuAndBackupRow)
{
    // Builds a backup that differs between cases only in its path, which is what is compared with
    // the current master.
    const auto backupOf = [](const QString& path) {
        return CaptureRecordingBackup {fx::masterOf(800, path), {}, std::nullopt, std::nullopt};
    };
    const QString first = QStringLiteral("Masters/Record 1 - Side A - 00000000.caf");
    struct Case {
        const char* name;
        std::function<void(CaptureSide&)> arrange;
        QStringList menu;
        bool backupRow;
        QString backupText;
        bool restoreEnabled;
    };
    // The path decides between the two backup texts. When the first backup has the master's path,
    // the original is already in use and restoring is disabled; with another path, or no master at
    // all, it can be restored. Without a master there is also no entry to delete the recording.
    const std::vector<Case> cases {
        {"master, no backups", [](CaptureSide&) {}, {QStringLiteral("Delete Side Recording…")}, false, {}, false},
        {"one backup, a later master",
            [&](CaptureSide& s) { s.recordingBackups = std::vector {backupOf(first)}; },
            {QStringLiteral("Show Original CAF in File Manager"), QStringLiteral("-"),
                QStringLiteral("Delete Side Recording…")},
            true, QStringLiteral("Very first original CAF preserved"), true},
        {"the first backup is current",
            [&](CaptureSide& s) {
                s.recordingBackups = std::vector {backupOf(s.master->path)};
            },
            {QStringLiteral("Show Original CAF in File Manager"), QStringLiteral("-"),
                QStringLiteral("Delete Side Recording…")},
            true, QStringLiteral("Original CAF in use"), false},
        {"backups without a master",
            [&](CaptureSide& s) {
                s.master.reset();
                s.recordingBackups = std::vector {backupOf(first)};
            },
            {QStringLiteral("Show Original CAF in File Manager"), QStringLiteral("-")}, true,
            QStringLiteral("Very first original CAF preserved"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // At 96000 Hz, 96000 * 65 frames last 65 seconds, which is the 00:01:05 expected in the
        // summary below.
        CaptureSide side = recordedSide(QStringLiteral("A"), 2, true, 96000 * 65);
        // A single marker also checks the singular "1 boundary".
        side.markers = {CaptureBoundary {}};
        // Runs after the common setup so that a case can replace or remove what was set, such as
        // the master.
        c.arrange(side);
        openSides({side});
        // The header is fetched again for each case, after openSides() has put the new side into
        // the view.
        const CaptureSideRecordingHeader& h = *view->sideHeader();
        EXPECT_TRUE(shown(h.optionsButton()));
        EXPECT_EQ(menuTexts(h), c.menu);
        EXPECT_EQ(shown(h.backupRow()), c.backupRow);
        saveWidgetScreenshot(*view->sideHeader(), QStringLiteral("side-header-") + QString::fromUtf8(c.name));
        if (c.backupRow) {
            EXPECT_EQ(h.backupLabel()->text(), c.backupText);
            EXPECT_EQ(h.restoreButton()->isEnabled(), c.restoreEnabled);
        }
        if (side.master) {
            EXPECT_EQ(h.masterFormatLabel()->text(), QStringLiteral("MASTER \u00B7 2 ch, 96000 Hz, Int32"));
            EXPECT_EQ(h.masterSummaryLabel()->text(), QStringLiteral("00:01:05 \u00B7 1 boundary"));
            // The client format may be the tooltip of the column or of the summary label's parent;
            // the column's is used when it has one.
            EXPECT_EQ(h.formatColumn()->toolTip().isEmpty() ? h.masterSummaryLabel()->parentWidget()->toolTip()
                                                            : h.formatColumn()->toolTip(),
                side.master->clientFormat);
        } else {
            EXPECT_EQ(h.recordButton()->text(), QStringLiteral("Record Side"));
            EXPECT_FALSE(shown(h.formatColumn()));
        }
    }
}

TEST_F(SideHeader, CafVersionsOpensOnlyWithoutAnotherSheetAndClearsTheBanner)
{
    CaptureSide side = recordedSide(QStringLiteral("A"), 2);
    side.recordingBackups = std::vector {CaptureRecordingBackup {
        fx::masterOf(800, QStringLiteral("Masters/Record 1 - Side A - 00000000.caf")), {}, std::nullopt,
        std::nullopt}};
    openSides({side});
    CaptureSideRecordingHeader& h = *view->sideHeader();
    // An error is planted first, so that its survival or removal shows whether the click was acted
    // on.
    CaptureViewModelTestAccess::setError(*world.capture, QStringLiteral("Earlier failure"));
    world.capture->setShowsMetadataEditor(true);
    // With the metadata editor open the click must change nothing: the versions sheet stays closed
    // and the earlier error remains.
    h.versionsButton()->click();
    EXPECT_FALSE(world.capture->sideMasterChanges().showsRecordingVersions());
    EXPECT_TRUE(world.capture->error().has_value());

    world.capture->setShowsMetadataEditor(false);
    // The same click now opens the sheet and clears the error, so the editor was what held it
    // back.
    h.versionsButton()->click();
    EXPECT_TRUE(world.capture->sideMasterChanges().showsRecordingVersions());
    EXPECT_FALSE(world.capture->error().has_value());
}

} // namespace
