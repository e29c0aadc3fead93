// The monitor window under each desktop font, at its own size: stopped, monitoring, and with its
// service panel open. Nothing is clipped and the faceplate needs no scroll bar.

#include "app/audio_environment_factory.h"
#include "monitoring/ui/monitor_view.h"
#include "monitoring/monitor_view_model.h"
#include "platform/settings_store.h"
#include "platform/virtual/virtual_audio_io.h"
#include "support/layout_checks.h"
#include "support/test_fonts.h"
#include "support/virtual/virtual_desktop_services.h"
#include "support/widget_screenshot.h"
#include "ui/faceplate/hardware_button.h"

#include <QCoreApplication>
#include <QScrollBar>
#include <gtest/gtest.h>

#include <memory>

namespace quorvel {
namespace {

using MonitorWindowLayout = test::DesktopFontTest;

TEST_P(MonitorWindowLayout, NothingIsClippedAtItsOwnSize)
{
    auto settings = std::make_shared<MemorySettingsStore>();
    auto time = std::make_shared<ManualMonitorTimeSource>();
    RecordingDesktopServices desktop;
    AudioEnvironment environment = makeVirtualAudioEnvironment(VirtualAudioClocking::simulated, true);
    MonitorViewModel model(environment, settings, time);
    MonitorView view(model, desktop, [](const QString&) {});

    const auto check = [&](const QString& state) {
        SCOPED_TRACE(state.toStdString());
        test::renderWidget(view);
        for (int round = 0; round < 8; ++round)
            QCoreApplication::processEvents();
        view.resize(view.sizeHint());
        for (int round = 0; round < 8; ++round)
            QCoreApplication::processEvents();
        const QStringList faults = test::clippedChildren(view);
        EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
        for (QScrollBar* bar : view.findChildren<QScrollBar*>())
            EXPECT_FALSE(bar->orientation() == Qt::Vertical && bar->isVisible()) << "the faceplate scrolls";
        test::saveWidgetScreenshot(view, QStringLiteral("monitor-layout-%1-%2").arg(fontName(), state));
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

QUORVEL_INSTANTIATE_FOR_DESKTOP_FONTS(MonitorWindowLayout);

} // namespace
} // namespace quorvel
