/*
 * Works the row of side tabs through the keyboard and the accessibility interface, and checks the
 * picture shown while a tab is dragged. Key presses go to a tab or to an open menu; the tests then
 * read the focus from the row and the selection from the model, which are kept apart. Tabs can
 * hold focus only in an active window, so the setup activates it, and the menu tests do so again
 * once a menu has closed. Menus are answered from zero timers queued before the key that opens
 * them.
 */
#include "capture/ui/capture_side_tabs.h"
#include "capture_workspace_fixture.h"
#include "support/active_window.h"
#include "support/widget_screenshot.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QMenu>
#include <QPainter>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace quorvel;
using namespace quorvel::test;

namespace {

namespace fx = quorvel::testing;

// Three sides on record 1 (A recorded and ready), the window active so that tabs can hold focus.
struct SideTabKeys : CaptureWorkspaceFixture {
    // The tests count on this start state: side A at index 0 is selected and is the one side with
    // a recording.
    void SetUp() override
    {
        openSides({recordedSide(QStringLiteral("A"), 1), fx::sideOf(1, QStringLiteral("B")),
                   fx::sideOf(1, QStringLiteral("C"))},
                  0);
        // A window of its own on the offscreen screen: one never shown cannot be activated.
        view->hide();
        // Qt looks at this attribute when a widget is shown, so it is cleared while the view is
        // hidden and before activate() needs a shown window.
        view->setAttribute(Qt::WA_DontShowOnScreen, false);
        ASSERT_TRUE(activate(*view)) << "the capture window never became active";
    }

    // Looks the tab up in the row on each call. A swap rebuilds the row, so a reference obtained
    // before it should not be used afterwards.
    CaptureSideTab& tabAt(int index) const { return *view->sideTabs()->tabs().at(std::size_t(index)); }
    const CaptureProject& project() const { return world.capture->document()->project; }
    // Gives the position of the focused tab in the row, or -1 when no tab has the focus.
    int focusedIndex() const
    {
        const auto tabs = view->sideTabs()->tabs();
        for (std::size_t i = 0; i < tabs.size(); ++i)
            if (tabs[i]->hasFocus())
                return int(i);
        return -1;
    }
};

TEST_F(SideTabKeys, ArrowsMoveTheFocusSpaceAndReturnSelect)
{
    CaptureSideTab& a = tabAt(0);
    // Rendered before the tab gets the focus, as the picture the focus ring is measured against.
    const QImage unfocused = renderWidget(a);
    a.setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(a.hasFocus());
    // The limit is a quarter of the tab's outline. A tab of 100 by 40 has an outline of 280, so at
    // least 70 pixels must have become lighter.
    EXPECT_GE(lightenedPixels(unfocused, renderWidget(a)), (a.width() + a.height()) / 2) << "a focus ring shows";
    saveWidgetScreenshot(*view->sideTabs(), QStringLiteral("side-tabs-focus"));

    struct Step {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int focused;
        int selected;
    };
    // The steps build on one another: each starts from the focus and selection the previous one
    // left. After the second step, for example, B has the focus while A is still selected.
    const Step steps[] = {
        {"Left on the first tab keeps the focus", Qt::Key_Left, Qt::NoModifier, 0, 0},
        {"Right moves to B without selecting it", Qt::Key_Right, Qt::NoModifier, 1, 0},
        {"Space selects B", Qt::Key_Space, Qt::NoModifier, 1, 1},
        {"Right moves to C", Qt::Key_Right, Qt::NoModifier, 2, 1},
        {"Right on the last tab keeps the focus", Qt::Key_Right, Qt::NoModifier, 2, 1},
        {"Shift+Space is not a selection", Qt::Key_Space, Qt::ShiftModifier, 2, 1},
        {"Return selects C", Qt::Key_Return, Qt::NoModifier, 2, 2},
        {"Left moves back to B", Qt::Key_Left, Qt::NoModifier, 1, 2},
        {"Enter on the keypad selects B", Qt::Key_Enter, Qt::KeypadModifier, 1, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // The key goes to whatever has the focus now, so an arrow that moved it decides which tab
        // gets the next key.
        QTest::keyClick(QApplication::focusWidget(), step.key, step.modifiers);
        EXPECT_EQ(focusedIndex(), step.focused);
        EXPECT_EQ(world.capture->selectedSideID(), project().sides[std::size_t(step.selected)].id);
    }

    // The same rule as a click: nothing is selected while a sheet of the window is up.
    world.capture->setShowsMetadataEditor(true);
    // The steps ended with B focused and selected. Left aims at A first, because Space on B would
    // leave B selected whether or not it was blocked.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(world.capture->selectedSideID(), project().sides[1].id);
    world.capture->setShowsMetadataEditor(false);
}

TEST_F(SideTabKeys, TheMenuKeyAndShiftF10OpenTheSwapMenuUnderTheTab)
{
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool opens;
    };
    const Case cases[] = {
        {"menu key", Qt::Key_Menu, Qt::NoModifier, true},
        {"Shift+F10", Qt::Key_F10, Qt::ShiftModifier, true},
        {"F10 alone", Qt::Key_F10, Qt::NoModifier, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The offscreen platform leaves the closed menu's activation behind.
        ASSERT_TRUE(activate(*view));
        CaptureSideTab& b = tabAt(1);
        b.setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(b.hasFocus());
        // Declared per case, so a case that opens no menu ends with an empty list instead of the
        // titles of the case before.
        QStringList titles;
        QPoint at;
        // Fires while the menu is open, notes its items and position, and closes it so that the
        // key press can return.
        QTimer::singleShot(0, [&] {
            if (auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                for (QAction* action : popup->actions())
                    titles << action->text();
                at = popup->pos();
                popup->close();
            }
        });
        QTest::keyClick(&b, c.key, c.modifiers);
        // When no menu opens, the timer may not have run yet. It runs here, while the locals it
        // holds by reference still exist.
        QCoreApplication::processEvents();
        EXPECT_EQ(titles, c.opens ? QStringList {QStringLiteral("Swap recording with")} : QStringList {});
        if (c.opens) {
            // The menu's top-left corner belongs on the tab's bottom-left corner, in global
            // coordinates.
            EXPECT_EQ(at, b.mapToGlobal(QPoint(0, b.height()))) << "under the tab, not at the pointer";
        }
    }
}

TEST_F(SideTabKeys, ASwapChosenWithKeysKeepsTheFocusOnTheTab)
{
    // Both values are copied out first, because the swap changes the project they are read from.
    const QUuid a = project().sides[0].id;
    const QString masterOfA = project().sides[0].master->path;
    tabAt(1).setFocus(Qt::TabFocusReason);
    // Into the submenu (its first item, side A, is then current) and choose it.
    std::function<void()> press = [&press] {
        QWidget* popup = QApplication::activePopupWidget();
        // Without an open popup the chain ends here, as no further timer is queued.
        if (!popup)
            return;
        auto* menu = qobject_cast<QMenu*>(popup);
        // The title tells the submenu from the menu around it. Return then picks the current item.
        if (menu && menu->title() == QStringLiteral("Swap recording with")) {
            QTest::keyClick(menu, Qt::Key_Return);
            return;
        }
        // Down makes the single entry current and Right opens its submenu. The function then
        // queues itself again, and the next run finds the submenu as the active popup.
        QTest::keyClick(popup, Qt::Key_Down);
        QTest::keyClick(popup, Qt::Key_Right);
        QTimer::singleShot(0, press);
    };
    QTimer::singleShot(0, press);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Menu);
    settle();
    ASSERT_FALSE(QApplication::activePopupWidget());
    // An empty master stands in if B got none, so a failed swap shows up as a wrong path and
    // prints the model's error.
    EXPECT_EQ(project().sides[1].master.value_or(CaptureMaster {}).path, masterOfA)
        << world.capture->error().value_or(QString()).toStdString();
    // B had no recording to give back, so the swap leaves A without one.
    EXPECT_FALSE(project().sides[0].master.has_value());
    EXPECT_EQ(world.capture->selectedSideID(), a) << "the chosen side, as with the mouse";
    // focusedIndex() can find a focused tab only in an active window, and the closed menu may have
    // taken the activation.
    ASSERT_TRUE(activate(*view));
    EXPECT_EQ(focusedIndex(), 1) << "the rebuilt row gives the focus back to B";
}

TEST_F(SideTabKeys, AssistiveTechnologySeesPageTabsWithStateAndSelection)
{
    // Queried anew on each use, so the states checked after the press are current. Qt owns the
    // interface, so nothing is deleted here.
    const auto interface = [this](int index) { return QAccessible::queryAccessibleInterface(&tabAt(index)); };
    const QStringList states {QStringLiteral("Ready to export"), QStringLiteral("Not recorded"),
                              QStringLiteral("Not recorded")};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        QAccessibleInterface* tab = interface(i);
        ASSERT_TRUE(tab);
        EXPECT_EQ(tab->role(), QAccessible::PageTab);
        EXPECT_EQ(tab->text(QAccessible::Name), project().sides[std::size_t(i)].title());
        EXPECT_EQ(tab->text(QAccessible::Value), states[i]);
        EXPECT_TRUE(tab->state().selectable);
        // `selected` is a bit field of an integer type and is turned into a bool for the
        // comparison.
        EXPECT_EQ(bool(tab->state().selected), i == 0);
    }
    // Pressed as assistive technology presses it: the side is selected and the states follow.
    QAccessibleActionInterface* actions = interface(2)->actionInterface();
    ASSERT_TRUE(actions);
    ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(world.capture->selectedSideID(), project().sides[2].id);
    // The old tab is checked as well as the new one, since the selection must move and not just
    // grow.
    EXPECT_FALSE(interface(0)->state().selected);
    EXPECT_TRUE(interface(2)->state().selected);
}

// The dragged picture is see-through and sits below-right of the pointer, so the tab under the
// pointer keeps showing its drop-target mark.
TEST_F(SideTabKeys, TheDragImageLeavesTheTargetUnderThePointerVisible)
{
    CaptureSideTab& b = tabAt(1);
    const QImage image = b.dragImage().toImage();
    // The strongest alpha of the picture. It stays 0 for an empty image, which the lower limit
    // below then catches.
    int strongest = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            strongest = std::max(strongest, qAlpha(image.pixel(x, y)));
    EXPECT_GT(strongest, 100);
    // 0.75 * 255 is 191.25, so an alpha of 191 still passes and 192 fails.
    EXPECT_LE(strongest, 0.75 * 255) << "translucent";

    // Over a target tab of the same size, wherever the pointer rests on it, the picture covers at
    // most a quarter of it.
    const QRect target = b.rect();
    // The top-left point is the hardest of the three: nearly the whole tab then lies below and
    // right of the pointer, where the picture goes.
    for (const QPoint pointer : {target.center(), target.topLeft() + QPoint(4, 4), target.bottomRight() - QPoint(4, 4)}) {
        // Where the picture lies in the tab's coordinates. The device-independent size keeps it in
        // the units of rect() on a scaled screen, where the pixmap has more pixels.
        const QRect laid(pointer - CaptureSideTab::dragHotSpot(), b.dragImage().deviceIndependentSize().toSize());
        const QRect covered = laid.intersected(target);
        EXPECT_FALSE(laid.contains(pointer)) << pointer.x() << "," << pointer.y();
        // For a tab of 120 by 40, which is 4800, the overlap may be at most 1200.
        EXPECT_LE(covered.width() * covered.height(), target.width() * target.height() / 4)
            << pointer.x() << "," << pointer.y();
    }

    // For the eye: A dragged over C, the pointer in C's middle.
    view->setDropTargetSideID(project().sides[2].id);
    QImage row = renderWidget(*view->sideTabs());
    {
        // The painter lives in its own block so that it has finished with the image before the
        // image is saved.
        QPainter painter(&row);
        const QPoint pointer = tabAt(2).mapTo(view->sideTabs(), tabAt(2).rect().center());
        painter.drawPixmap(pointer - CaptureSideTab::dragHotSpot(), tabAt(0).dragImage());
    }
    // Written only when the variable names a folder; no check depends on this picture.
    if (const QString folder = qEnvironmentVariable("QUORVEL_SCREENSHOT_DIR"); !folder.isEmpty())
        row.save(folder + QStringLiteral("/side-tabs-dragging.png"));
}

} // namespace
