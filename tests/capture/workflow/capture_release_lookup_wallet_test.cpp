#include "capture/workflow/capture_release_lookup.h"

#include "capture/workflow/capture_view_model.h"
#include "platform/linux/keychain_secret_store.h"
#include "platform/settings_store.h"
#include "support/https_test_server.h"
#include "support/scripted_file_chooser.h"
#include "support/secret_service_session.h"
#include "support/stand_in_wallet.h"

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using test::HttpsTestResponse;
using test::HttpsTestServer;

// KDE Plasma 5, whose keyring is the wallet daemon: it answers every `open` with -1 both while
// the wallet is switched off and when its user refuses.
struct LookupWalletCase {
    const char* name;
    bool enabled;
    // The window's error after the fetch: none (empty), or the keyring's refusal.
    const char* error;
};

void PrintTo(const LookupWalletCase& wallet, std::ostream* out)
{
    *out << wallet.name;
}

class CaptureLookupOnKdeWallet : public ::testing::TestWithParam<LookupWalletCase> {};

// With the wallet switched off the typed token goes out, the sheet says it lasts for this run, and
// the next sheet of the run starts with it; a wallet that is on and refuses stops the request.
TEST_P(CaptureLookupOnKdeWallet, ASwitchedOffWalletSendsTheTypedTokenAndARefusalStopsIt)
{
    const LookupWalletCase& wallet = GetParam();
    const QString token = QStringLiteral("lookup-kde-wallet-canary-20c7");
    if (test::inChildProcess()) {
        HttpsTestServer server;
        server.respond("/releases/5",
                       HttpsTestResponse::withBody(
                           200, R"({"id": 5, "title": "Rumours", "artists": [{"name": "Fleetwood Mac"}],
                                    "tracklist": [{"position": "A1", "title": "Second Hand News"}]})"));
        QTemporaryDir library;
        ASSERT_TRUE(library.isValid());
        MemorySettingsStore settings;
        settings.setValue(QString::fromLatin1(CaptureStorage::kLibraryBookmarkKey), library.path());
        ScriptedFileChooser chooser;
        CaptureViewModelServices services;
        services.secrets = std::make_shared<KeychainSecretStore>(std::chrono::seconds(20));
        services.discogs = DiscogsEndpoints{server.origin(), QUrl()};

        CaptureViewModel model(nullptr, settings, chooser, services);
        CaptureReleaseLookup& lookup = model.releaseLookup();
        lookup.setToken(token);
        lookup.fetchRelease(5);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !lookup.isFetching(); }, 20000));
        const bool refused = *wallet.error != '\0';
        EXPECT_EQ(model.error().value_or(QString()).toStdString(), wallet.error);
        EXPECT_EQ(lookup.tokenForSession(), !refused);
        if (refused) {
            EXPECT_TRUE(server.requests().isEmpty());
            return;
        }
        ASSERT_EQ(server.requests().size(), 1);
        EXPECT_EQ(server.requests().first().header("Authorization"), "Discogs token=" + token.toUtf8());
        EXPECT_EQ(model.draft().discogsReleaseID, 5);

        CaptureViewModel next(nullptr, settings, chooser, services);
        ASSERT_TRUE(QTest::qWaitFor([&] { return next.releaseLookup().token() == token; }, 20000));
        EXPECT_TRUE(next.releaseLookup().tokenForSession());
        return;
    }
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    test::BareSessionBus bus(root.path());
    ASSERT_TRUE(bus.failure().isEmpty()) << bus.failure().toStdString();
    test::StandInWallet daemon(bus.environment().value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")), wallet.enabled);
    ASSERT_TRUE(daemon.failure().isEmpty()) << daemon.failure().toStdString();
    test::rerunCurrentTestInChildProcess(test::onPlasma5(bus.environment()));
    EXPECT_GT(daemon.opens(), 0) << "the token went to the wallet daemon";
    EXPECT_TRUE(test::filesContaining(root.path(), token.toUtf8()).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Wallets, CaptureLookupOnKdeWallet,
    ::testing::Values(LookupWalletCase{"SwitchedOff", false, ""},
                      LookupWalletCase{"OnAndRefusing", true,
                                       "Couldn't save the Discogs token in the system keyring (4)."}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quorvel
