#include "platform/desktop_services.h"

#include <gtest/gtest.h>

#include <set>

namespace quorvel {
namespace {

struct FakeSystem {
    std::set<QString> installed;
    std::vector<DesktopLaunch> launched;

    SystemDesktopServices services(QStringList desktops = {})
    {
        return SystemDesktopServices(
            [this](const QString& name) {
                return installed.count(name) ? QStringLiteral("/usr/bin/") + name : QString();
            },
            [this](const DesktopLaunch& launch) {
                launched.push_back(launch);
                return true;
            },
            std::move(desktops));
    }
};

TEST(DesktopServicesTest, PicksTheDesktopsOwnToolThenAMixer)
{
    struct Case {
        std::set<QString> installed;
        QStringList desktops;
        DesktopTarget target;
        std::optional<DesktopLaunch> expected;
    };
    const QString gcc = QStringLiteral("/usr/bin/gnome-control-center");
    const QString pavu = QStringLiteral("/usr/bin/pavucontrol");
    const Case cases[] = {
        {{"gnome-control-center", "pavucontrol"}, {"GNOME"}, DesktopTarget::microphoneSettings,
         DesktopLaunch{gcc, {"sound"}}},
        {{"gnome-control-center", "pavucontrol"}, {"XFCE"}, DesktopTarget::microphoneSettings,
         DesktopLaunch{pavu, {"--tab=4"}}},
        {{"gnome-control-center", "pavucontrol"}, {"ubuntu", "GNOME"}, DesktopTarget::audioSetup,
         DesktopLaunch{pavu, {"--tab=5"}}},
        {{"gnome-control-center"}, {}, DesktopTarget::microphoneSettings, DesktopLaunch{gcc, {"sound"}}},
        // A text-mode mixer needs a terminal to run in.
        {{"alsamixer"}, {}, DesktopTarget::audioSetup, std::nullopt},
        {{"alsamixer", "x-terminal-emulator"}, {}, DesktopTarget::audioSetup,
         DesktopLaunch{QStringLiteral("/usr/bin/x-terminal-emulator"), {"-e", "/usr/bin/alsamixer"}}},
        {{"alsamixer", "x-terminal-emulator"}, {}, DesktopTarget::microphoneSettings, std::nullopt},
        {{}, {"GNOME"}, DesktopTarget::microphoneSettings, std::nullopt},
    };
    for (const Case& c : cases) {
        FakeSystem system{c.installed, {}};
        SystemDesktopServices services = system.services(c.desktops);
        EXPECT_EQ(services.launchFor(c.target), c.expected) << c.desktops.join(QLatin1Char(':')).toStdString();
        EXPECT_EQ(services.canOpen(c.target), c.expected.has_value());
        EXPECT_EQ(services.open(c.target), c.expected.has_value());
        if (c.expected) {
            ASSERT_EQ(system.launched.size(), 1u);
            EXPECT_EQ(system.launched[0], *c.expected);
        } else {
            EXPECT_TRUE(system.launched.empty());
        }
    }
}

} // namespace
} // namespace quorvel
