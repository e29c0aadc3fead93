// The drive settings popover stays on the screen's available area wherever its button is, and its
// arrow points at the button.

#include "cd/ui/cd_drive_settings_popover.h"

#include "cd/ui/cd_import_drive_panel.h"
#include "cd/ui/cd_import_drive_setup.h"
#include "cd/ui/cd_import_style.h"
#include "cd/ui/cd_import_window_view.h"
#include "cd/workflow/cd_import_model.h"
#include "cd/workflow/cd_window_model.h"
#include "platform/settings_store.h"
#include "support/cd_import_model_test_access.h"
#include "support/focus_walk.h"
#include "support/run_events.h"
#include "support/test_fonts.h"
#include "support/virtual_disc_builder.h"
#include "support/widget_screenshot.h"
#include "ui/faceplate/faceplate_palette.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace quorvel {
namespace {

using Popover = CDDriveSettingsPopover;

TEST(CDDriveSettingsPopoverPlacement, StaysInsideTheAreaAndPointsAtTheButton)
{
    const QSize frame(454, 300);
    const QRect laptop(0, 0, 1366, 700);
    const int inset = Popover::kRadius + Popover::kArrowHalfWidth;
    const struct {
        const char* name;
        QRect anchor;
        QRect bounds;
        PopoverPlacement expected;
    } cases[] = {
        {"room everywhere: centred under the button", QRect(600, 100, 38, 30), laptop,
            {QRect(619 - 227, 132, 454, 300), 227, true}},
        {"near the right edge: shifted left, arrow still on the button", QRect(1320, 100, 38, 30), laptop,
            {QRect(1366 - 454, 132, 454, 300), 1339 - 912, true}},
        {"near the left edge: shifted right", QRect(40, 100, 38, 30), laptop, {QRect(0, 132, 454, 300), 59, true}},
        {"at the very edge: the arrow stops short of the rounded corner", QRect(0, 100, 10, 30), laptop,
            {QRect(0, 132, 454, 300), inset, true}},
        {"no room below: above, arrow underneath", QRect(600, 500, 38, 30), laptop,
            {QRect(392, 500 - 2 - 300, 454, 300), 227, false}},
        {"room on neither side: below, as high as the room there", QRect(600, 100, 38, 30), QRect(0, 0, 1366, 320),
            {QRect(392, 132, 454, 188), 227, true}},
        {"room on neither side, more above: above, as high as the room there", QRect(600, 200, 38, 30),
            QRect(0, 0, 1366, 320), {QRect(392, 0, 454, 198), 227, false}},
        {"a second screen to the right", QRect(1366 + 1300, 50, 38, 30), QRect(1366, 0, 1366, 700),
            {QRect(2732 - 454, 82, 454, 300), 2685 - 2278, true}},
        {"the button itself off the area's edge", QRect(1400, 100, 38, 30), laptop,
            {QRect(912, 132, 454, 300), 454 - inset, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PopoverPlacement placed = Popover::place(c.anchor, frame, c.bounds);
        EXPECT_EQ(placed.frame, c.expected.frame);
        EXPECT_EQ(placed.arrowX, c.expected.arrowX);
        EXPECT_EQ(placed.arrowOnTop, c.expected.arrowOnTop);
        EXPECT_TRUE(c.bounds.contains(placed.frame));
        EXPECT_FALSE(placed.frame.intersects(c.anchor)) << "the popover covers its button";
    }
}

// Columns of a picture's row where the popover painted anything.
std::vector<int> paintedColumns(const QImage& picture, int row)
{
    std::vector<int> columns;
    for (int x = 0; x < picture.width(); ++x)
        if (qAlpha(picture.pixel(x, row)) > 0)
            columns.push_back(x);
    return columns;
}

class CDDriveSettingsPopoverTest : public ::testing::Test {
public:
    void SetUp() override
    {
        model = test::idleCDModel(settings);
        CDImportModelTestAccess::setDiscovery(
            *model, OpticalDiscovery{{test::kDrive}, {{7, test::kDrive, "sr0", std::nullopt}}});
        CDImportModelTestAccess::setSelectedID(*model, 7);
        CDImportModelTestAccess::setDisc(*model, OpticalDisc::parse(test::audioCDToc({15000, 12000})));
        test::runEventsUntil([this] { return !model->isLookingUpDrive(); });
    }

    MemorySettingsStore settings;
    std::unique_ptr<CDImportModel> model;
};

// A screen whose available area ends `right` points right of the button and starts `above`
// points above it, `height` high: the window is placed where a maximised one would put it.
std::function<QRect(const QWidget&)> screenAround(int right, int above, int height)
{
    return [=](const QWidget& anchor) {
        const QRect button(anchor.mapToGlobal(QPoint()), anchor.size());
        return QRect(button.right() + 1 + right - 1366, button.top() - above, 1366, height);
    };
}

TEST_F(CDDriveSettingsPopoverTest, OpensOnTheScreenWithItsArrowOnTheButton)
{
    // The screen the window was given: each case below puts it elsewhere around the button.
    std::function<QRect(const QWidget&)> screen;
    CDImportWindowView window(*model,
        {.screenBounds = [&screen](const QWidget& anchor) { return screen(anchor); }, .leavesDiscWatcherAlone = true});
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.resize(1366, 640);
    window.move(40, 700);
    window.show();
    QApplication::processEvents();
    Popover& popover = *window.driveSettingsPopover();
    QWidget& button = *window.drivePanel()->settingsButton();

    const struct {
        const char* name;
        int right, above, height;
        bool arrowOnTop;
    } screens[] = {
        {"maximised", 120, 150, 700, true},
        {"at-the-edge", 8, 150, 700, true},
        {"near-the-bottom", 120, 600, 700, false},
    };
    for (const auto& c : screens) {
        SCOPED_TRACE(c.name);
        screen = screenAround(c.right, c.above, c.height);
        const QRect bounds = screen(button);
        const auto check = [&](const char* step) {
            SCOPED_TRACE(step);
            for (int pass = 0; pass < 6; ++pass)
                QApplication::processEvents();
            ASSERT_TRUE(popover.isVisible());
            EXPECT_TRUE(bounds.contains(popover.geometry())) << "popover outside the screen";
            EXPECT_EQ(popover.placement().arrowOnTop, c.arrowOnTop);
            // Its arrow's tip just off the button, on the side it points from.
            const QRect buttonRect(button.mapToGlobal(QPoint()), button.size());
            if (c.arrowOnTop)
                EXPECT_EQ(popover.geometry().top(), buttonRect.bottom() + 1 + Popover::kGap);
            else
                EXPECT_EQ(popover.geometry().bottom(), buttonRect.top() - 1 - Popover::kGap);
            // Every field and line inside lies inside the popover's body.
            for (QWidget* child : popover.findChildren<QWidget*>()) {
                if (!child->isVisibleTo(&popover))
                    continue;
                EXPECT_TRUE(popover.contentsRect().contains(QRect(child->mapTo(&popover, QPoint()), child->size())));
            }
            // In the arrow's strip only the arrow is painted, and it is over the button's centre.
            const QImage picture = test::renderWidgetAlone(popover);
            const int row = c.arrowOnTop ? Popover::kArrowHeight - 3 : popover.height() - Popover::kArrowHeight + 2;
            const std::vector<int> painted = paintedColumns(picture, row);
            ASSERT_FALSE(painted.empty()) << "no arrow";
            EXPECT_LT(painted.back() - painted.front(), 2 * Popover::kArrowHalfWidth) << "more than an arrow";
            const int buttonCentre = popover.mapFromGlobal(button.mapToGlobal(QPoint(button.width() / 2, 0))).x();
            EXPECT_LE(painted.front(), buttonCentre);
            EXPECT_GE(painted.back(), buttonCentre);
            const QColor tip = picture.pixelColor((painted.front() + painted.back()) / 2, row);
            EXPECT_EQ(tip.rgb(), FaceplatePalette::charcoal().rgb()) << tip.name().toStdString();
        };
        model->setShowingDriveSettings(true);
        check("opened");
        test::saveWidgetScreenshot(popover, QStringLiteral("cd-drive-settings-%1").arg(QString::fromLatin1(c.name)));
        // Grown by "Advanced" while open: still on the screen, still pointing at the button.
        window.verificationSettings()->advanced()->click();
        check("advanced open");
        window.verificationSettings()->advanced()->click();
        model->setShowingDriveSettings(false);
    }
}

// On a 1366 × 768 laptop, the window at the size and place it opens with, a CD whose drive check was
// refused (so "Eject CD for Next Check" shows) and "Advanced" open: under every desktop font the
// popover stays off its button, on the screen, with its arrow on the button, and every control in
// it can be brought into sight.
using CDDriveSettingsPopoverOnALaptop = test::DesktopFontTest;

TEST_P(CDDriveSettingsPopoverOnALaptop, NeverCoversItsButton)
{
    MemorySettingsStore settings;
    std::unique_ptr<CDImportModel> model = test::idleCDModel(settings);
    test::insertConfirmedDisc(*model);
    CDImportModelTestAccess::refreshDriveSetup(*model);
    test::runEventsUntil([&] { return !model->isLookingUpDrive(); });
    CDImportModelTestAccess::applyJobFailure(*model,
        std::make_exception_ptr(OpticalProbeError("AccurateRip has no record of this CD.")),
        CDJob{CDJob::Calibrate{*model->selectedMedia(), *model->disc(), *model->confirmation()}});
    ASSERT_TRUE(model->needsDriveSetup());
    ASSERT_TRUE(model->isCurrentDiscDoneForCalibration());

    const QRect screen(0, 0, 1366, 768);
    CDImportWindowView window(*model,
        {.screenBounds = [screen](const QWidget&) { return screen; }, .leavesDiscWatcherAlone = true});
    window.setAttribute(Qt::WA_DontShowOnScreen);
    // 1200 × 720 with the menu bar, centred under a title bar, as the application opens it.
    window.resize(1200, 720 - 25);
    window.move(83, 24 + 25);
    window.show();
    QApplication::processEvents();
    Popover& popover = *window.driveSettingsPopover();
    QWidget& button = *window.drivePanel()->settingsButton();
    model->setShowingDriveSettings(true);
    ASSERT_TRUE(test::runEventsUntil([&] { return popover.isVisible(); }));
    if (!window.showsAdvancedSettings())
        window.verificationSettings()->advanced()->click();
    ASSERT_TRUE(window.verificationSettings()->setupPanel()->ejectForNextCheck()->isVisible());
    for (int pass = 0; pass < 6; ++pass)
        QApplication::processEvents();

    const QRect buttonRect(button.mapToGlobal(QPoint()), button.size());
    const QRect frame = popover.geometry();
    EXPECT_FALSE(frame.intersects(buttonRect)) << "the popover covers its button";
    EXPECT_TRUE(screen.contains(frame)) << "the popover leaves the screen";
    if (popover.placement().arrowOnTop)
        EXPECT_EQ(frame.top(), buttonRect.bottom() + 1 + Popover::kGap);
    else
        EXPECT_EQ(frame.bottom(), buttonRect.top() - 1 - Popover::kGap);
    const int tip = frame.left() + popover.placement().arrowX;
    EXPECT_GE(tip, buttonRect.left());
    EXPECT_LE(tip, buttonRect.right());
    // Every control can be brought into sight, scrolling if the popover had to be cut short.
    QScrollArea& scroll = *popover.scrollArea();
    EXPECT_EQ(scroll.verticalScrollBar()->maximum() > 0, frame.height() < popover.naturalSize().height());
    test::saveWidgetScreenshot(popover, QStringLiteral("cd-drive-settings-laptop-%1").arg(fontName()));
    for (QWidget* control : scroll.widget()->findChildren<QWidget*>()) {
        if (!control->isVisible() || !(control->focusPolicy() & Qt::TabFocus))
            continue;
        control->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        const QRect shown(control->mapTo(scroll.viewport(), QPoint()), control->size());
        EXPECT_TRUE(scroll.viewport()->rect().contains(shown)) << test::describe(control).toStdString();
    }
    test::saveWidgetScreenshot(popover, QStringLiteral("cd-drive-settings-laptop-%1-scrolled").arg(fontName()));
    model->setShowingDriveSettings(false);
}

QUORVEL_INSTANTIATE_FOR_DESKTOP_FONTS(CDDriveSettingsPopoverOnALaptop);

} // namespace
} // namespace quorvel
