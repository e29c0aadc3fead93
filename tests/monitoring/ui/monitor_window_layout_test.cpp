// The monitor window under each desktop font, at its own size (its minimum and default, as the
// window cannot be stretched), on a large screen and on a 1366 × 768 laptop: stopped, monitoring,
// and with its service panel open. Nothing is clipped; the faceplate scrolls only where the
// screen is lower than it, and then reaches its last part.

#include "app/audio_environment_factory.h"
#include "monitoring/ui/monitor_view.h"
#include "monitoring/monitor_view_model.h"
#include "platform/settings_store.h"
#include "platform/virtual/virtual_audio_io.h"
#include "support/active_window.h"
#include "support/focus_walk.h"
#include "support/layout_checks.h"
#include "support/test_fonts.h"
#include "support/virtual/virtual_desktop_services.h"
#include "support/widget_screenshot.h"
#include "monitoring/ui/monitor_diagnostics_view.h"
#include "ui/faceplate/faceplate_parts.h"
#include "ui/faceplate/hardware_button.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTest>
#include <QScrollArea>
#include <QScrollBar>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace quorvel {
namespace {

using MonitorWindowLayout = test::DesktopFontTest;

TEST_P(MonitorWindowLayout, NothingIsClippedOnAnyScreen)
{
    auto settings = std::make_shared<MemorySettingsStore>();
    auto time = std::make_shared<ManualMonitorTimeSource>();
    RecordingDesktopServices desktop;
    AudioEnvironment environment = makeVirtualAudioEnvironment(VirtualAudioClocking::simulated, true);
    MonitorViewModel model(environment, settings, time);
    MonitorView view(model, desktop, [](const QString&) {});

    const struct {
        const char* name;
        QSize room;
    } screens[] = {
        // No screen, or one larger than the faceplate: the window takes the faceplate's own size,
        // its minimum and its default.
        {"large", QSize(1920, 1050)},
        // 1366 × 768 less a panel, a title bar and the menu bar.
        {"laptop", QSize(1366, 700 - 37 - 25)},
    };
    const auto check = [&](const QString& state) {
        for (const auto& screen : screens) {
            SCOPED_TRACE((state + QLatin1Char(' ') + QLatin1String(screen.name)).toStdString());
            view.setScreenRoom(screen.room);
            test::renderWidget(view);
            for (int round = 0; round < 8; ++round)
                QCoreApplication::processEvents();
            view.resize(view.sizeHint());
            for (int round = 0; round < 8; ++round)
                QCoreApplication::processEvents();
            const QSize room = screen.room;
            EXPECT_LE(view.height(), room.height());
            EXPECT_LE(view.width(), room.width());
            const QStringList faults = test::clippedChildren(view);
            EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
            auto* scroll = view.findChild<QScrollArea*>();
            ASSERT_NE(scroll, nullptr);
            EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible()) << "the faceplate scrolls sideways";
            const bool lower = scroll->widget()->sizeHint().height() > room.height();
            EXPECT_EQ(scroll->verticalScrollBar()->isVisible(), lower);
            // Scrolled to the end, the status section's last part is on show.
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
            QWidget* last = view.showsDiagnostics() ? static_cast<QWidget*>(view.diagnosticsView())
                                                    : static_cast<QWidget*>(view.serviceHeader());
            const QRect shown(last->mapTo(scroll->viewport(), QPoint()), last->size());
            EXPECT_TRUE(scroll->viewport()->rect().contains(shown)) << "the last part is out of reach";
            test::saveWidgetScreenshot(view,
                QStringLiteral("monitor-layout-%1-%2-%3").arg(fontName(), QLatin1String(screen.name), state));
            scroll->verticalScrollBar()->setValue(0);
        }
    };
    check(QStringLiteral("stopped"));
    view.routeKey()->click();
    QCoreApplication::processEvents();
    environment.virtualAudioSystem->advance(0.3);
    model.poll();
    check(QStringLiteral("monitoring"));
    view.setShowsDiagnostics(true);
    check(QStringLiteral("service-panel"));
    view.routeKey()->click();
    QCoreApplication::processEvents();
}

// On a laptop's screen the faceplate scrolls: Tab alone brings the service panel's header, below
// the fold, into sight.
TEST(MonitorWindowKeyboard, TabScrollsTheFaceplateToTheFocusedControl)
{
    auto settings = std::make_shared<MemorySettingsStore>();
    RecordingDesktopServices desktop;
    AudioEnvironment environment = makeVirtualAudioEnvironment(VirtualAudioClocking::simulated, true);
    MonitorViewModel model(environment, settings, std::make_shared<ManualMonitorTimeSource>());
    MonitorView view(model, desktop, [](const QString&) {});
    view.setScreenRoom(QSize(1366, 700 - 37 - 25));
    view.resize(view.sizeHint());
    ASSERT_TRUE(test::activate(view)) << "the window never became active";
    auto* scroll = view.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    QWidget* header = view.serviceHeader();
    const auto inSight = [&] {
        return scroll->viewport()->rect().contains(QRect(header->mapTo(scroll->viewport(), QPoint()), header->size()));
    };
    ASSERT_FALSE(inSight()) << "the header shows without scrolling: the screen is too tall for this test";
    view.routeKey()->setFocus(Qt::OtherFocusReason);
    for (int stop = 0; stop < 20 && !header->hasFocus(); ++stop)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(header->hasFocus()) << "Tab does not reach the service panel's header";
    EXPECT_TRUE(inSight());

    // Every stop of a whole round, either way, shows the focus on the scrolled faceplate.
    test::expectFocusSeenBothWays(QStringLiteral("monitor-tab"), 5);
}

QUORVEL_INSTANTIATE_FOR_DESKTOP_FONTS(MonitorWindowLayout);

} // namespace
} // namespace quorvel
