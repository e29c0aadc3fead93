/*
 * Sends hand-made mouse, drag and drop events to the side tabs and checks what reaches the view
 * and the model. A press and move ends at a replaced drag starter, which notes the payload instead
 * of running a real drag. The receiving half is fed separately with mime data built by the tests,
 * so starting a drag and accepting one are checked independently. The drop highlight lives in the
 * view as a single side ID shared by all tabs, while the selection and the recordings live in the
 * model. The last test covers titles, states, the hint and the swap menu for projects of different
 * shapes.
 */
#include "capture/ui/capture_side_tabs.h"
#include "capture_workspace_fixture.h"
#include "support/widget_screenshot.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>

using namespace quorvel;
using namespace quorvel::test;

namespace {

namespace fx = quorvel::testing;

// Replaces the drag starter for the lifetime of the fixture and offers helpers for building events
// and payloads.
struct SideTabDrag : CaptureWorkspaceFixture {
    // One encoded payload per started drag, in order. Tests that loop over cases clear it between
    // them.
    std::vector<QByteArray> drags;

    SideTabDrag()
    {
        // The starter takes over the mime data, so it copies the bytes out and then deletes the
        // object.
        CaptureSideTab::setDragStarter([this](CaptureSideTab&, QMimeData* data) {
            drags.push_back(data->data(sideRecordingMimeType()));
            delete data;
        });
    }
    // The starter is static, shared by the tabs of the process, and captures this fixture. It has
    // to be taken out before the fixture is gone.
    ~SideTabDrag() override { CaptureSideTab::setDragStarter({}); }

    CaptureSideTab& tabAt(int index) const { return *view->sideTabs()->tabs().at(std::size_t(index)); }
    const CaptureProject& project() const { return world.capture->document()->project; }

    void mouse(QWidget& w, QEvent::Type type, QPointF at, Qt::MouseButton button = Qt::LeftButton)
    {
        // This follows Qt's own mouse events: a release no longer counts the button as held, and a
        // move reports no button of its own but still has the left one held.
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
        QMouseEvent event(type, at, w.mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : button, held,
            Qt::NoModifier);
        QApplication::sendEvent(&w, &event);
    }

    std::unique_ptr<QMimeData> payload(const QUuid& project, const QUuid& side) const
    {
        auto data = std::make_unique<QMimeData>();
        // The same encoding a tab writes when a drag starts, so these payloads match real ones.
        data->setData(sideRecordingMimeType(), encodeSideDrag(CaptureSideDrag {project, side}));
        return data;
    }

    // Straight to the tab: the application would route drag events to its own idea of the target.
    static void deliver(QWidget& tab, QEvent& event) { static_cast<QObject&>(tab).event(&event); }

    // Sends a drag over `tab` and returns whether the tab accepted it.
    bool hover(CaptureSideTab& tab, const QMimeData& data)
    {
        // The event keeps a plain pointer to the data, which therefore has to outlive the
        // delivery.
        QDragEnterEvent event(tab.rect().center(), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        // deliver() calls through QObject because event() is public there and protected in
        // QWidget. The call is virtual, so the tab's own handling still runs.
        deliver(tab, event);
        return event.isAccepted();
    }
};

// The distance counts in a straight line and 4 itself is enough. 2.8 each way gives about 3.96 and
// stays a click, while 3 by 3 gives about 4.24 and starts a drag. Adding the two axes would turn
// the first into a drag, and taking the larger one would turn the second into a click.
TEST_F(SideTabDrag, PressMoveAndReleaseKeepTheFourPointThreshold)
{
    struct Case {
        const char* name;
        QPointF move;
        QPointF release;
        // Optional: an empty function leaves the freshly opened project as it is.
        std::function<void(CaptureWorkspaceWindow&)> arrange;
        bool selects;
        bool drags;
    };
    const QPointF press(20, 15);
    // Move and release are separate points. The drag cases release where they pressed, so coming
    // back does not turn a started drag into a click. The release at x = -30 lies left of the tab
    // after a move of 1 point, which is neither a click nor a drag.
    const std::vector<Case> cases {
        {"a move of 3.9 points is a click", press + QPointF(3.9, 0), press + QPointF(3.9, 0), {}, true, false},
        {"diagonal 2.8 each way stays under", press + QPointF(2.8, 2.8), press, {}, true, false},
        {"4 points start a drag, the release selects nothing", press + QPointF(0, 4), press, {}, false, true},
        {"diagonal 3 by 3 is past the threshold", press + QPointF(3, 3), press, {}, false, true},
        {"released outside the tab", press + QPointF(1, 0), QPointF(-30, 15), {}, false, false},
        {"a sheet is open", press + QPointF(10, 0), press,
            [](CaptureWorkspaceWindow& w) { w.world.capture->setShowsMetadataEditor(true); }, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reopened for each case with A selected, so B can be the selected side only if this
        // case's click selected it.
        openSides({fx::sideOf(1, QStringLiteral("A")), fx::sideOf(1, QStringLiteral("B"))}, 0);
        drags.clear();
        if (c.arrange)
            c.arrange(*this);
        // Fetched after openSides(), which may have replaced the tabs.
        CaptureSideTab& b = tabAt(1);
        mouse(b, QEvent::MouseButtonPress, press);
        mouse(b, QEvent::MouseMove, c.move);
        mouse(b, QEvent::MouseButtonRelease, c.release);
        EXPECT_EQ(world.capture->selectedSideID() == b.sideID(), c.selects);
        // Has to stop the test on a mismatch, because front() below needs an entry.
        ASSERT_EQ(drags.size(), c.drags ? 1u : 0u);
        if (c.drags) {
            const QString json = QString::fromUtf8(drags.front());
            // The payload is compact JSON with upper-case IDs and no braces.
            EXPECT_FALSE(json.contains(QLatin1Char(' '))) << json.toStdString();
            EXPECT_TRUE(json.contains(b.sideID().toString(QUuid::WithoutBraces).toUpper())) << json.toStdString();
            EXPECT_EQ(decodeSideDrag(drags.front()), (CaptureSideDrag {project().id, b.sideID()}));
        }
        // The window is shared by the cases, so a sheet left up would block clicks and drags in
        // the next one.
        world.capture->setShowsMetadataEditor(false);
    }
}

TEST_F(SideTabDrag, ATakeInProgressDisablesEveryTabButKeepsTheHint)
{
    world.openProject(CaptureWorld::unrecordedProject());
    world.startTake();
    ASSERT_TRUE(world.capture->isRecording());
    settle();
    CaptureSideTab& b = tabAt(1);
    EXPECT_FALSE(b.isEnabled());
    EXPECT_FALSE(b.isDraggable());
    // isVisibleTo() asks whether the hint would show if the view did, so the answer does not
    // depend on the window being on screen.
    EXPECT_TRUE(view->sideTabs()->hint()->isVisibleTo(view.get()));
    mouse(b, QEvent::MouseButtonPress, QPointF(10, 10));
    // A move of 20 points is far past the threshold, and the release below is back inside the tab.
    // On an enabled tab this would start a drag.
    mouse(b, QEvent::MouseMove, QPointF(30, 10));
    mouse(b, QEvent::MouseButtonRelease, QPointF(10, 10));
    EXPECT_TRUE(drags.empty());
    EXPECT_NE(world.capture->selectedSideID(), b.sideID());
    // The take is ended and the model left to become idle before the fixture is torn down.
    world.capture->stopRecording();
    ASSERT_TRUE(world.settleUntilIdle());
}

TEST_F(SideTabDrag, OnlyOneWellFormedSideOfThisProjectMayBeDropped)
{
    openSides({fx::sideOf(1, QStringLiteral("A")), fx::sideOf(1, QStringLiteral("B")),
        fx::sideOf(2, QStringLiteral("C"))});
    const QUuid projectID = project().id;
    const QUuid a = project().sides[0].id;
    const QUuid b = project().sides[1].id;
    const QString type = sideRecordingMimeType();
    // Puts arbitrary bytes under the side type, for payloads that encodeSideDrag() would not
    // produce.
    const auto raw = [&](const QByteArray& json) {
        auto data = std::make_unique<QMimeData>();
        data->setData(type, json);
        return data;
    };
    struct Case {
        const char* name;
        // A function instead of a finished object, because QMimeData cannot be copied and the
        // table needs copyable entries.
        std::function<std::unique_ptr<QMimeData>()> data;
        bool accepted;
    };
    const std::vector<Case> cases {
        {"side A of this project", [&] { return payload(projectID, a); }, true},
        {"lower-case ids, extra member",
            [&] {
                // Reading is more lenient than writing: lower-case IDs are accepted and an unknown
                // member is ignored.
                return raw(QStringLiteral(R"({"sideID":"%1","projectID":"%2","x":1})")
                               .arg(a.toString(QUuid::WithoutBraces).toLower(),
                                   projectID.toString(QUuid::WithoutBraces).toLower())
                               .toUtf8());
            },
            true},
        {"the tab itself", [&] { return payload(projectID, b); }, false},
        {"another project", [&] { return payload(QUuid::createUuid(), a); }, false},
        {"a side that is gone", [&] { return payload(projectID, QUuid::createUuid()); }, false},
        {"without sideID",
            [&] {
                return raw(QStringLiteral(R"({"projectID":"%1"})")
                               .arg(projectID.toString(QUuid::WithoutBraces).toUpper())
                               .toUtf8());
            },
            false},
        {"not a UUID",
            [&] {
                // The project ID is valid here, so the unusable side ID alone must be enough to
                // refuse the drop.
                return raw(QStringLiteral(R"({"projectID":"%1","sideID":"side-a"})")
                               .arg(projectID.toString(QUuid::WithoutBraces))
                               .toUtf8());
            },
            false},
        {"two items",
            [&] {
                // The side payload itself is valid; the extra text format is what makes the tab
                // refuse it.
                auto data = payload(projectID, a);
                data->setText(QStringLiteral("Side A"));
                return data;
            },
            false},
        {"without the side type",
            [&] {
                // The right bytes under the text format do not count, since the tab looks for the
                // side type.
                auto data = std::make_unique<QMimeData>();
                data->setText(QString::fromUtf8(encodeSideDrag(CaptureSideDrag {projectID, a})));
                return data;
            },
            false},
    };
    // The target is side B, which is why a payload naming B is the tab itself.
    CaptureSideTab& target = tabAt(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<QMimeData> data = c.data();
        // Cleared so that a highlight from an accepted case cannot pass for the result of this
        // one.
        view->setDropTargetSideID(std::nullopt);
        // The decision is checked twice, once by asking the tab directly and once through a drag
        // event, and both have to agree.
        EXPECT_EQ(target.droppedSide(data.get()).has_value(), c.accepted) << target.canDrag();
        EXPECT_EQ(hover(target, *data), c.accepted);
        EXPECT_EQ(view->dropTargetSideID(), c.accepted ? std::optional(b) : std::nullopt);
    }

    world.capture->sideMasterChanges().setShowsRecordingVersions(true);
    // This is the payload the first case accepts, so the open sheet is the one thing that can
    // refuse it. The temporary lives until hover() has returned.
    EXPECT_FALSE(hover(target, *payload(projectID, a))) << "no drop while a sheet is up";
}

TEST_F(SideTabDrag, TheHighlightFollowsThePointerAndALateLeaveKeepsTheNewTarget)
{
    openSides({fx::sideOf(1, QStringLiteral("A")), fx::sideOf(1, QStringLiteral("B")),
        fx::sideOf(1, QStringLiteral("C"))});
    const auto data = payload(project().id, project().sides[0].id);
    CaptureSideTab& b = tabAt(1);
    CaptureSideTab& c = tabAt(2);
    ASSERT_TRUE(hover(b, *data));
    EXPECT_EQ(view->dropTargetSideID(), b.sideID());
    // C is entered before B hears that the pointer left. A leave may therefore clear the highlight
    // only if the leaving tab is still the target.
    ASSERT_TRUE(hover(c, *data));
    QDragLeaveEvent leaveB;
    deliver(b, leaveB);
    EXPECT_EQ(view->dropTargetSideID(), c.sideID());
    EXPECT_TRUE(c.isDropTarget());
    saveWidgetScreenshot(*view->sideTabs(), QStringLiteral("side-tabs-drop-target"));
    QDragLeaveEvent leaveC;
    // C is the current target, so its leave does clear the highlight.
    deliver(c, leaveC);
    EXPECT_EQ(view->dropTargetSideID(), std::nullopt);
}

TEST_F(SideTabDrag, ADropSwapsTheTwoRecordingsThroughTheModel)
{
    CaptureSide a = recordedSide(QStringLiteral("A"), 2);
    CaptureSide b = fx::sideOf(1, QStringLiteral("B"));
    // A is selected and recorded, B is neither, so both the selection and the recording have to
    // move for the checks to pass.
    openSides({a, b}, 0);
    const auto data = payload(project().id, a.id);
    CaptureSideTab& target = tabAt(1);
    // Dropped without a preceding enter event, so the tab has to judge the payload at the drop
    // itself.
    QDropEvent drop(target.rect().center(), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    deliver(target, drop);
    settle();
    EXPECT_TRUE(drop.isAccepted()) << world.capture->error().value_or(QString()).toStdString();
    // B had no recording to hand over, so A is left empty.
    EXPECT_FALSE(project().sides[0].master.has_value());
    ASSERT_TRUE(project().sides[1].master.has_value());
    EXPECT_EQ(project().sides[1].master->path, a.master->path);
    // The drop also selects the side that was dropped on; A was selected before.
    EXPECT_EQ(world.capture->selectedSideID(), b.id);
    EXPECT_EQ(view->dropTargetSideID(), std::nullopt);
}

TEST_F(SideTabDrag, TitlesStatesHintAndSwapMenuFollowTheProject)
{
    CaptureSide ready = recordedSide(QStringLiteral("A"), 1);
    // The false sets B apart from A: its tab reads "Recorded" where A's reads "Ready to export".
    CaptureSide interrupted = recordedSide(QStringLiteral("B"), 1, false);
    openSides({ready, interrupted, fx::sideOf(1, QStringLiteral("C"))});
    // With one record the visible title is short, while the accessible name gives the record as
    // well.
    EXPECT_EQ(tabAt(0).title(), QStringLiteral("Side A"));
    EXPECT_EQ(tabAt(0).accessibleName(), QStringLiteral("Record 1 \u00B7 Side A"));
    EXPECT_EQ(tabAt(0).stateText(), QStringLiteral("Ready to export"));
    EXPECT_EQ(tabAt(1).stateText(), QStringLiteral("Recorded"));
    EXPECT_EQ(tabAt(2).stateText(), QStringLiteral("Not recorded"));
    EXPECT_TRUE(view->sideTabs()->hint()->isVisibleTo(view.get()));

    const std::unique_ptr<QMenu> menu = tabAt(1).makeSwapMenu();
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Swap recording with"));
    QStringList items;
    for (QAction* item : menu->actions()[0]->menu()->actions())
        items << item->text();
    // B's own side is missing from the list. C is offered although it has no recording.
    EXPECT_EQ(items, (QStringList {QStringLiteral("Record 1 \u00B7 Side A"), QStringLiteral("Record 1 \u00B7 Side C")}));
    saveWidgetScreenshot(*view->sideTabs(), QStringLiteral("side-tabs-states"));

    openSides({ready, fx::sideOf(2, QStringLiteral("C"))});
    EXPECT_EQ(tabAt(0).title(), QStringLiteral("Record 1 \u00B7 Side A")) << "a second record names every tab in full";

    openSides({fx::sideOf(1, QStringLiteral("A"))}, -1);
    EXPECT_FALSE(tabAt(0).isDraggable());
    // Sent straight to the tab. It must leave the event unaccepted, since there is no other side
    // to swap with.
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, QPoint(2, 2), tabAt(0).mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(&tabAt(0), &rightClick);
    EXPECT_FALSE(rightClick.isAccepted()) << "a lone tab offers no swap menu";
    EXPECT_FALSE(view->sideTabs()->hint()->isVisibleTo(view.get()));
    // Pressed and released on the same spot, which is a click. A tab that cannot be dragged must
    // still select its side.
    mouse(tabAt(0), QEvent::MouseButtonPress, QPointF(10, 10));
    mouse(tabAt(0), QEvent::MouseButtonRelease, QPointF(10, 10));
    EXPECT_EQ(world.capture->selectedSideID(), tabAt(0).sideID()) << "a lone tab is a plain button";
}

} // namespace
