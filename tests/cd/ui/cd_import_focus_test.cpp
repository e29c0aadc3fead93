// Keyboard focus shows on every control of the CD window that the faceplate widgets do not draw:
// reached by Tab, the control becomes visibly lighter along at least half its outline.

#include "cd/ui/cd_import_window_view.h"

#include "cd/ui/cd_import_album_panel.h"
#include "cd/ui/cd_import_drive_panel.h"
#include "cd/ui/cd_import_drive_setup.h"
#include "cd/ui/cd_import_style.h"
#include "cd/ui/cd_import_track_list.h"
#include "cd/workflow/cd_import_model.h"
#include "cd/workflow/cd_window_model.h"
#include "platform/settings_store.h"
#include "support/active_window.h"
#include "support/cd_import_model_test_access.h"
#include "support/faceplate_style_installed.h"
#include "support/focus_walk.h"
#include "support/link_keys.h"
#include "support/run_events.h"
#include "support/virtual_disc_builder.h"
#include "support/widget_screenshot.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace quorvel {
namespace {

using Access = CDImportModelTestAccess;

// A drive with a two-track disc read, its tracks titled and picked.
std::unique_ptr<CDImportModel> readDiscModel(MemorySettingsStore& settings)
{
    std::unique_ptr<CDImportModel> model = test::idleCDModel(settings);
    Access::setDiscovery(*model, OpticalDiscovery{{test::kDrive}, {{7, test::kDrive, "sr0", std::nullopt}}});
    Access::setSelectedID(*model, 7);
    Access::setDisc(*model, OpticalDisc::parse(test::audioCDToc({15000, 12000})));
    CDPCMConfirmation confirmation;
    confirmation.mediaID = 7;
    Access::setConfirmation(*model, confirmation);
    EXPECT_TRUE(test::runEventsUntil([&] { return !model->isLookingUpDrive(); }));
    CDAlbumMetadata metadata = model->metadata();
    metadata.tracks = {{1, "Harbour Light", ""}, {2, "Northern Lines", ""}};
    model->setMetadata(metadata);
    model->selectAllTracks();
    return model;
}

// The window, active, over a read disc, in the style the application installs.
class CDImportFocusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        view.resize(1200, 775);
        ASSERT_TRUE(test::activate(view)) << "the window never became active";
    }

    test::FaceplateStyleInstalled style;
    MemorySettingsStore settings;
    std::unique_ptr<CDImportModel> model = readDiscModel(settings);
    CDImportWindowView view{*model, {.leavesDiscWatcherAlone = true}};
};

TEST_F(CDImportFocusTest, EveryControlShowsKeyboardFocus)
{
    ASSERT_GE(view.trackList()->rowCount(), 1);

    struct Case {
        const char* name;
        QWidget* control;
    };
    CDImportAlbumPanel& album = *view.albumDetails();
    const Case inWindow[] = {
        {"track check box", view.trackList()->row(0)->include()},
        {"drive picker", view.drivePanel()->picker()},
        {"text field", album.artist()},
        {"disc number", album.discNumber()},
    };
    // The control as it shows in its window, with what lies behind it.
    const auto picture = [](QWidget& control) {
        QApplication::processEvents();
        return control.window()->grab(QRect(control.mapTo(control.window(), QPoint()), control.size())).toImage();
    };
    const auto check = [&](const Case& c) {
        SCOPED_TRACE(c.name);
        // Tab from the control before it: a style draws focus only when it came from the keyboard.
        test::tabNeighbour(c.control, test::TabDirection::backward)->setFocus(Qt::OtherFocusReason);
        QApplication::processEvents();
        const QImage unfocused = picture(*c.control);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_TRUE(c.control->hasFocus()) << "Tab does not reach it";
        const QImage focused = picture(*c.control);
        const int outline = c.control->width() + c.control->height();
        EXPECT_GE(test::lightenedPixels(unfocused, focused), outline / 2) << "no visible focus ring";
        if (const QString folder = qEnvironmentVariable("QUORVEL_SCREENSHOT_DIR"); !folder.isEmpty())
            focused.save(QStringLiteral("%1/cd-focus-%2.png").arg(folder, QString::fromLatin1(c.name).replace(' ', '-')));
    };
    for (const Case& c : inWindow)
        check(c);

    // The drive settings popover's own controls.
    model->setShowingDriveSettings(true);
    QWidget& popover = *view.driveSettingsPopover();
    ASSERT_TRUE(test::runEventsUntil([&] { return popover.isVisible(); }));
    CDImportVerificationSettings& verification = *view.verificationSettings();
    const Case inPopover[] = {
        {"unverified check box", verification.allowUnverified()},
        {"advanced", verification.advanced()},
    };
    for (const Case& c : inPopover)
        check(c);
    model->setShowingDriveSettings(false);
}

// A whole round of Tab, then of Shift+Tab, through the window with a disc ready: the focus shows at
// every stop and Shift+Tab visits the same stops in reverse.
TEST_F(CDImportFocusTest, TabAndShiftTabShowTheFocusAtEveryStop)
{

    const std::vector<test::FocusStop> forward = test::walkFocus(Qt::Key_Tab);
    ASSERT_GE(forward.size(), 8u) << "Tab stops early";
    test::saveFocusStops(forward, QStringLiteral("cd-tab"));
    test::saveWidgetScreenshot(view, QStringLiteral("cd-tab-window"));
    EXPECT_EQ(test::unseenStops(forward), "");

    std::vector<test::FocusStop> backward = test::walkFocus(Qt::Key_Backtab);
    ASSERT_EQ(backward.size(), forward.size()) << "Shift+Tab reaches a different set of stops";
    EXPECT_EQ(test::unseenStops(backward), "");
    // Both rounds end where they began; line the backward round up with the forward one.
    std::vector<QWidget*> forwardOrder, backwardOrder;
    for (const test::FocusStop& stop : forward)
        forwardOrder.push_back(stop.widget);
    for (auto it = backward.rbegin(); it != backward.rend(); ++it)
        backwardOrder.push_back(it->widget);
    const auto start = std::find(backwardOrder.begin(), backwardOrder.end(), forwardOrder.front());
    ASSERT_NE(start, backwardOrder.end());
    std::rotate(backwardOrder.begin(), start, backwardOrder.end());
    EXPECT_EQ(backwardOrder, forwardOrder) << "Shift+Tab does not retrace Tab";
}

} // namespace
} // namespace quorvel
