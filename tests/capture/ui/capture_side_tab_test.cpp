/*
 * Drives a side tab's swap menu and the two metadata sheets inside a workspace window. The menu
 * tests open four known sides, fetch the window's live tab for one of them, let it build a menu
 * and hand an item of that menu back to the tab. The result is then read from the model's document
 * and compared with the sides as they were before. Building the menu and applying an item are
 * separate calls, so the state can change in between, and one test does exactly that. settle() has
 * to run after a change before the widgets or the document are checked.
 */
#include "capture/ui/capture_metadata_sheet.h"
#include "capture/ui/capture_side_tab.h"
#include "capture/ui/capture_side_tabs.h"
#include "capture/ui/capture_workspace_header.h"
#include "capture_workspace_fixture.h"
#include "support/capture_view_model_test_access.h"
#include "support/widget_screenshot.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTimer>
#include <QPushButton>
#include <QTest>

#include <functional>

using namespace quorvel;
using namespace quorvel::test;

namespace {

namespace fx = quorvel::testing;
using SideTabs = CaptureWorkspaceFixture;

// The live tab of this side in the window's row.
CaptureSideTabView* tabOf(CaptureWorkspaceWindow& f, const QUuid& side)
{
    // findChildren searches the whole subtree and can also return tabs that are hidden or carry no
    // payload. Both are filtered out before the side ID is compared.
    for (CaptureSideTabView* tab : f.view->sideTabs()->findChildren<CaptureSideTabView*>())
        if (!tab->isHidden() && tab->payload() && tab->payload()->sideID == side)
            return tab;
    // Callers have to check for null before using the tab.
    return nullptr;
}

QMenu* submenuOf(QMenu& menu)
{
    // Null when the menu does not have exactly one action, and also when that one action opens no
    // submenu.
    return menu.actions().size() == 1 ? menu.actions()[0]->menu() : nullptr;
}

QStringList titlesOf(QMenu& menu)
{
    QStringList titles;
    for (QAction* action : menu.actions())
        titles << action->text();
    return titles;
}

// Sides A and B on record 1, C and D on record 2; B and C recorded.
std::vector<CaptureSide> fourSides(CaptureWorkspaceWindow& f)
{
    CaptureSide b = f.recordedSide(QStringLiteral("B"), 1);
    CaptureSide c = f.recordedSide(QStringLiteral("C"), 2, true, 2000);
    // Set by hand so that C is labelled "Record 2 · Side C", which the menu tests expect.
    c.record = 2;
    CaptureSide d = fx::sideOf(2, QStringLiteral("D"), 1);
    // This order is the project order the tests index by: 0 is A, 1 is B, 2 is C and 3 is D.
    return {fx::sideOf(1, QStringLiteral("A"), 1), b, c, d};
}

TEST_F(SideTabs, TheSwapMenuListsTheOtherSidesInProjectOrderAndSwaps)
{
    const std::vector<CaptureSide> sides = fourSides(*this);
    openSides(sides);
    CaptureSideTabView* tab = tabOf(*this, sides[1].id);
    ASSERT_TRUE(tab);
    EXPECT_TRUE(tab->canDrag());
    // The caller owns the menu. The submenu and its actions are borrowed from it, so the menu has
    // to stay alive until swapFromMenu() has returned.
    std::unique_ptr<QMenu> menu = tab->makeSwapMenu();
    ASSERT_TRUE(menu);
    EXPECT_EQ(titlesOf(*menu), QStringList({"Swap recording with"}));
    QMenu* submenu = submenuOf(*menu);
    ASSERT_TRUE(submenu);
    EXPECT_EQ(submenu->title(), "Swap recording with");
    // B, the tab's own side, is left out. Submenu index 1 is therefore C, which has index 2 in the
    // project.
    EXPECT_EQ(titlesOf(*submenu), QStringList({"Record 1 · Side A", "Record 2 · Side C", "Record 2 · Side D"}));
    // The item carries the side's ID as its data, so the target does not have to be worked out
    // from the label.
    EXPECT_EQ(submenu->actions()[1]->data().value<QUuid>(), sides[2].id);
    for (QAction* item : submenu->actions())
        EXPECT_TRUE(item->shortcut().isEmpty());

    tab->swapFromMenu(*submenu->actions()[1]);
    settle();
    const CaptureProject& project = world.capture->document()->project;
    // `sides` still holds the values from before the swap, so the two masters must now be found
    // crossed over.
    EXPECT_EQ(project.sides[1].master, sides[2].master);
    EXPECT_EQ(project.sides[2].master, sides[1].master);
    // Each side keeps its tracklist.
    EXPECT_EQ(project.sides[1].tracks, sides[1].tracks);
    EXPECT_EQ(project.sides[2].tracks, sides[2].tracks);
    EXPECT_EQ(world.capture->notice(),
        "Swapped recordings and boundaries for Record 1 · Side B and Record 2 · Side C. Each side kept its tracklist.");
    // The swap must also have reached the saved manifest, not just the document in memory.
    EXPECT_EQ(world.manifestOnDisk().project.sides[1].master, sides[2].master);
}

TEST_F(SideTabs, NoMenuWhileTheTabMayNotBeDragged)
{
    struct Case {
        const char* state;
        // Runs after the tab and the earlier menu exist, so each state arrives while a menu is
        // already built.
        std::function<void(CaptureWorkspaceWindow&)> arrange;
        // Builds the tab asked (null: the window's own tab of side B).
        std::function<std::unique_ptr<CaptureSideTabView>(CaptureWorkspaceWindow&)> tab;
    } cases[] = {
        {"an export runs", [](auto& f) { CaptureViewModelTestAccess::setExporting(*f.world.capture, true); }, nullptr},
        {"a take records", [](auto& f) { CaptureViewModelTestAccess::setRecording(*f.world.capture, true); }, nullptr},
        {"a take is finalised",
            [](auto& f) { CaptureViewModelTestAccess::setFinalizing(*f.world.capture, true); }, nullptr},
        {"the new-project sheet is up", [](auto& f) { f.world.capture->setShowsNewProject(true); }, nullptr},
        {"the metadata sheet is up", [](auto& f) { f.world.capture->setShowsMetadataEditor(true); }, nullptr},
        {"the versions sheet is up",
            [](auto& f) { f.world.capture->sideMasterChanges().setShowsRecordingVersions(true); }, nullptr},
        {"a tab of another project", [](auto&) {},
            [](auto& f) {
                // The side key is the one the next cases use too; what rules this tab out is its
                // foreign project ID.
                return std::make_unique<CaptureSideTabView>(
                    f.world.capture.get(), CaptureSideDrag {fx::idOf("other project"), fx::idOf("side 1B")});
            }},
        {"a tab without payload", [](auto&) {},
            [](auto& f) { return std::make_unique<CaptureSideTabView>(f.world.capture.get(), std::nullopt); }},
        {"a tab without a model", [](auto&) {},
            [](auto& f) {
                // The payload names the open project, which leaves the missing model as the reason
                // for the refusal.
                return std::make_unique<CaptureSideTabView>(
                    nullptr, CaptureSideDrag {f.world.capture->document()->project.id, fx::idOf("side 1B")});
            }},
        {"no project open", [](auto& f) { CaptureViewModelTestAccess::setDocument(*f.world.capture, std::nullopt); },
            [](auto& f) {
                // The tab is built while the project is still open, because the loop calls tab()
                // before arrange(). The document goes away afterwards.
                return std::make_unique<CaptureSideTabView>(
                    f.world.capture.get(), CaptureSideDrag {CaptureWorld::unrecordedProject().id, fx::idOf("side 1B")});
            }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        // A window per case keeps a state set by one case, such as a running export, from leaking
        // into the next.
        CaptureWorkspaceWindow f;
        const std::vector<CaptureSide> sides = fourSides(f);
        f.openSides(sides);
        CaptureSideTabView* windowTab = tabOf(f, sides[1].id);
        ASSERT_TRUE(windowTab);
        // Kept in a local so that a tab built for the case lives until the end of the iteration.
        // Without a tab function the window's own tab is tested.
        std::unique_ptr<CaptureSideTabView> own = c.tab ? c.tab(f) : nullptr;
        CaptureSideTabView* tab = own ? own.get() : windowTab;
        // The item of a menu built before the state changed does nothing either.
        std::unique_ptr<QMenu> earlier = windowTab->makeSwapMenu();
        ASSERT_TRUE(earlier);
        c.arrange(f);
        f.settle();
        EXPECT_FALSE(tab->canDrag());
        EXPECT_FALSE(tab->makeSwapMenu());
        // Compared as an optional, so the check also works for the case that leaves no document at
        // all.
        const std::optional<CaptureDocument> before = f.world.capture->document();
        // Item 1 is side C, which would be a valid swap partner for B if the state allowed a swap.
        tab->swapFromMenu(*submenuOf(*earlier)->actions()[1]);
        EXPECT_EQ(f.world.capture->document(), before);
    }
}

TEST_F(SideTabs, ARightClickOpensTheMenuOnlyWhenTheTabMayOfferIt)
{
    const std::vector<CaptureSide> sides = fourSides(*this);
    openSides(sides);
    CaptureSideTabView* tab = tabOf(*this, sides[1].id);
    ASSERT_TRUE(tab);
    // sendEvent() delivers synchronously, so the accepted flag can be read as soon as it returns.
    auto rightClick = [tab] {
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2), tab->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(tab, &event);
        return event.isAccepted();
    };
    QStringList seen;
    // Queued before the click, because `seen` is checked right after it with no event processing
    // in between. The timer has to fire while the menu is open inside the call, and closing the
    // popup there lets the call return.
    QTimer::singleShot(0, [&seen] {
        if (auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            seen = titlesOf(*popup);
            popup->close();
        }
    });
    EXPECT_TRUE(rightClick());
    EXPECT_EQ(seen, QStringList({"Swap recording with"}));

    // No timer is armed for the second click: with a sheet up it must stay unaccepted and open no
    // popup.
    world.capture->sideMasterChanges().setShowsRecordingVersions(true);
    settle();
    EXPECT_FALSE(rightClick());
    EXPECT_FALSE(QApplication::activePopupWidget());
}

TEST_F(SideTabs, OneSideGivesAnEmptySubmenuAndRenamedSidesShowTheirNewLabel)
{
    openSides({recordedSide(QStringLiteral("A"), 1)});
    std::unique_ptr<QMenu> menu = tabOf(*this, fx::idOf("side 1A"))->makeSwapMenu();
    ASSERT_TRUE(menu && submenuOf(*menu));
    // With a single side the tab still builds a menu; there is just no partner to list in it.
    EXPECT_TRUE(submenuOf(*menu)->actions().isEmpty());

    // Renamed through the metadata editor and saved: the next menu has the new label.
    const std::vector<CaptureSide> sides = fourSides(*this);
    openSides(sides);
    view->editMetadata();
    settle();
    auto* sheet = qobject_cast<CaptureMetadataSheet*>(view->sheet(CaptureWorkspaceView::Sheet::metadataEditor));
    ASSERT_TRUE(sheet && sheet->isVisible());
    // This is a copy, so the new label reaches the model through setDraft() and the project
    // through the Save button. Index 3 is side D.
    CaptureProject draft = world.capture->draft();
    draft.sides[3].label = QStringLiteral("E");
    world.capture->setDraft(draft);
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    settle();
    // A closed editor is the sign that the save went through. If it is still up, the model's error
    // is printed.
    ASSERT_FALSE(world.capture->showsMetadataEditor()) << world.capture->error().value_or(QString()).toStdString();
    EXPECT_FALSE(sheet->isVisible());
    // The tab is looked up again instead of being kept from before the save. It belongs to A, so
    // the menu lists B, C and the renamed D.
    menu = tabOf(*this, sides[0].id)->makeSwapMenu();
    ASSERT_TRUE(menu);
    EXPECT_EQ(titlesOf(*submenuOf(*menu)), QStringList({"Record 1 · Side B", "Record 2 · Side C", "Record 2 · Side E"}));
}

TEST_F(SideTabs, TheWindowPresentsTheMetadataSheetFreshEachTime)
{
    QTest::mouseClick(view->header()->newCaptureButton(), Qt::LeftButton);
    settle();
    auto* sheet = qobject_cast<CaptureMetadataSheet*>(view->sheet(CaptureWorkspaceView::Sheet::newProject));
    ASSERT_TRUE(sheet && sheet->isVisible() && sheet->isNew());
    EXPECT_EQ(sheet->height(), sheet->preferredHeight());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    // Ticked so that the second showing has something to reset.
    sheet->confirmationToggle()->setChecked(true);
    QTest::keyClick(sheet, Qt::Key_Escape);
    settle();
    EXPECT_FALSE(world.capture->showsNewProject());
    EXPECT_FALSE(sheet->isVisible());

    QTest::mouseClick(view->header()->newCaptureButton(), Qt::LeftButton);
    settle();
    // Still the pointer from the first showing: the same sheet object is shown again, so its
    // confirmation has to be cleared when it is presented.
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_FALSE(sheet->isConfirmed());
    saveWidgetScreenshot(*sheet, QStringLiteral("capture-metadata-sheet-new"));
}

} // namespace
