/*
 * Checks how desktop settings, file locations and web addresses are opened through replaceable
 * hooks: one finds programs, one launches them, one reveals a path and one opens an address. Most
 * tests pass fakes that record the calls, so nothing is started. The choice of tool depends on the
 * target, the desktop names and what is installed, and a request that nothing can serve is
 * reported to the caller.
 */
#include "platform/desktop_services.h"

#include <gtest/gtest.h>

#include <set>

namespace quorvel {
namespace {

struct FakeSystem {
    std::set<QString> installed;
    std::vector<DesktopLaunch> launched;

    // The hooks capture this, so the FakeSystem must outlive the services it returns and must not
    // be moved meanwhile.
    SystemDesktopServices services(QStringList desktops = {})
    {
        return SystemDesktopServices(
            [this](const QString& name) {
                // An empty path is how the finder says that a program is not installed.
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
    // With both tools installed, GNOME gets its own panel for the microphone, while XFCE gets the
    // mixer. Audio setup goes to the mixer even on GNOME, on another tab. With no desktop named,
    // the GNOME tool still serves if it is installed. alsamixer serves audio setup but not the
    // microphone.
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
            // Exactly one launch after all three calls shows that launchFor and canOpen only
            // decide, and that open alone starts a program.
            ASSERT_EQ(system.launched.size(), 1u);
            EXPECT_EQ(system.launched[0], *c.expected);
        } else {
            EXPECT_TRUE(system.launched.empty());
        }
    }
}

// The caller hears when nothing could show a path or open an address, and can give either to copy.
TEST(DesktopServicesTest, ReportsWhatNothingCouldOpen)
{
    struct Case {
        bool revealerAnswers;
        bool opensAddress;
    };
    // The fraction slash, the spaces and the # must arrive unchanged; read as a URL, the # would
    // start a fragment and cut the path.
    const QString path = QStringLiteral("/home/me/Music/Exports/AC\u2044DC - Live #1");
    const QUrl page(QStringLiteral("https://www.discogs.com/settings/developers"));
    for (const Case c : {Case{true, true}, Case{false, false}}) {
        QStringList revealed;
        QList<QUrl> opened;
        SystemDesktopServices services([](const QString&) { return QString(); }, [](const DesktopLaunch&) { return true; },
            {},
            [&](const QString& shown, std::function<void()> failed) {
                if (c.revealerAnswers)
                    revealed << shown;
                else
                    failed();
            },
            [&](const QUrl& address) {
                opened << address;
                return c.opensAddress;
            });
        int failures = 0;
        // The fake revealer calls the failure callback before it returns, so the count can be
        // checked at once.
        services.reveal(path, [&] { ++failures; });
        EXPECT_EQ(failures, c.revealerAnswers ? 0 : 1);
        EXPECT_EQ(revealed, c.revealerAnswers ? QStringList{path} : QStringList{});
        EXPECT_EQ(services.openAddress(page), c.opensAddress);
        // The address is tried once whether or not the opener takes it, so a refusal causes no
        // second attempt.
        EXPECT_EQ(opened, QList<QUrl>{page});
    }
    // The path or address closes the sentence, alone, so it can be selected and copied whole.
    EXPECT_TRUE(revealFailedText(path).endsWith(QStringLiteral(": ") + path));
    EXPECT_TRUE(openAddressFailedText(page).endsWith(QStringLiteral(": ") + page.toString()));
}

// With no desktop integration at all (the offscreen platform opens nothing), Qt's own opener fails.
TEST(DesktopServicesTest, TheSystemOpenerSaysWhenNoBrowserTookTheAddress)
{
    // Built without hooks, this one uses the system's own, so the result depends on the Qt
    // platform the tests run under.
    SystemDesktopServices services;
    EXPECT_FALSE(services.openAddress(QUrl(QStringLiteral("https://www.discogs.com/settings/developers"))));
}

} // namespace
} // namespace quorvel
