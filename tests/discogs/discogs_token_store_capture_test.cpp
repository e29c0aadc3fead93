/*
 * Checks how DiscogsTokenStore saves, loads and removes one token through a SecretStore, first
 * over an in-memory store with planned failures, then over KeychainSecretStore. A non-empty save
 * writes the item and an empty one removes it, while a load that can't give readable text gives an
 * empty string. When the store reports that no keyring is available, the token is kept in memory
 * and tied to that store object, so a second store object stands for the next run. The tests that
 * need a special environment run themselves again in a child process, and the parent then searches
 * the files left behind.
 */
#include "capture/workflow/capture_discogs_token_store.h"

#include "capture/model/capture_error.h"
#include "cd/identification/cd_discogs_client.h"
#include "platform/linux/keychain_secret_store.h"
#include "support/virtual/memory_secret_store.h"
#include "support/secret_service_session.h"
#include "support/stand_in_wallet.h"

#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

const QString kService = QStringLiteral("com.marlowick.quorvel.discogs");
const QString kAccount = QStringLiteral("personal-token");

// Turns the outcome of a save into text, so that success and failure can be compared in one
// expectation. Only CaptureError is caught; another exception type escapes and fails the test.
std::string saveFailure(const DiscogsTokenStore& tokens, const QString& token)
{
    try {
        tokens.save(token);
    } catch (const CaptureError& error) {
        return error.message();
    }
    return "saved";
}

TEST(DiscogsTokenStoreTest, SavesReplacesAndRemovesOneItemAsTyped)
{
    MemorySecretStore secrets;
    const DiscogsTokenStore tokens(secrets);
    EXPECT_EQ(tokens.load(), "");

    tokens.save(QString()); // nothing stored yet: no failure, no item
    EXPECT_EQ(secrets.itemCount(), 0u);

    // The second save must replace the first, so the count stays at 1. Spaces, the tab and the
    // non-ASCII letter show that the token is neither trimmed nor changed on its way to UTF-8 and
    // back.
    tokens.save(QStringLiteral(" first "));
    tokens.save(QStringLiteral("  sëcond\t"));
    EXPECT_EQ(secrets.itemCount(), 1u);
    EXPECT_EQ(secrets.value(kService, kAccount), QStringLiteral("  sëcond\t").toUtf8());
    EXPECT_EQ(tokens.load(), QStringLiteral("  sëcond\t"));

    tokens.save(QString());
    EXPECT_EQ(secrets.itemCount(), 0u);
    EXPECT_EQ(tokens.load(), "");
}

TEST(DiscogsTokenStoreTest, UnreadableItemsLoadAsEmpty)
{
    MemorySecretStore secrets;
    const DiscogsTokenStore tokens(secrets);
    // The byte 0xff can't occur in UTF-8, so this item exists but can't be decoded. The caller
    // sees the same empty text as for a missing item.
    secrets.seed(kService, kAccount, QByteArray("\xff\xfe token", 8));
    EXPECT_EQ(tokens.load(), "");

    // These three bytes are U+FEFF in UTF-8. A decoder that takes them for a byte order mark would
    // drop them, and the token would no longer be what was stored.
    secrets.seed(kService, kAccount, "\xEF\xBB\xBFkept");
    EXPECT_EQ(tokens.load(), QStringLiteral("\uFEFFkept"));

    // A readable item is put in first, so the empty result below can only come from the failed
    // read.
    secrets.seed(kService, kAccount, "fine");
    secrets.failWith(MemorySecretStore::Operation::read,
                     SecretStatus::failure(SecretStatus::Kind::denied, 9, QStringLiteral("Locked.")));
    EXPECT_EQ(tokens.load(), "");
}

TEST(DiscogsTokenStoreTest, FailedSavesNameTheStatusAndRemovalFailuresAreIgnored)
{
    MemorySecretStore secrets;
    const DiscogsTokenStore tokens(secrets);
    struct Case {
        SecretStatus::Kind kind;
        qint32 code;
        std::string message;
    };
    // The sentence carries the status code but neither its kind nor its text "x". The kind
    // unavailable isn't listed because it leads to the in-memory token instead of a failure.
    const Case cases[] = {
        {SecretStatus::Kind::failed, 7, "Couldn't save the Discogs token in the system keyring (7)."},
        {SecretStatus::Kind::denied, -25293, "Couldn't save the Discogs token in the system keyring (-25293)."},
        {SecretStatus::Kind::notFound, 1, "Couldn't save the Discogs token in the system keyring (1)."},
    };
    for (const Case& c : cases) {
        secrets.failWith(MemorySecretStore::Operation::write, SecretStatus::failure(c.kind, c.code, "x"));
        EXPECT_EQ(saveFailure(tokens, QStringLiteral("tok")), c.message);
    }
    // The write failure from the last round is still set. "saved" therefore shows both that a
    // failed removal is swallowed and that an empty token doesn't go through a write.
    secrets.failWith(MemorySecretStore::Operation::remove,
                     SecretStatus::failure(SecretStatus::Kind::failed, 3, QStringLiteral("x")));
    EXPECT_EQ(saveFailure(tokens, QString()), "saved");
    // Failed calls are recorded too, so this covers the writes and the removal above: none may
    // touch another item.
    for (const MemorySecretStore::Call& call : secrets.calls()) {
        EXPECT_EQ(call.service, kService);
        EXPECT_EQ(call.account, kAccount);
    }
}

TEST(DiscogsTokenStoreTest, RoundTripsThroughTheSystemKeyring)
{
    QString failure;
    test::SecretServiceSession* session = test::SecretServiceSession::shared(&failure);
    // A null session comes with its reason in failure. The test has to stop here, since the
    // session is used further down.
    ASSERT_NE(session, nullptr) << failure.toStdString();
    KeychainSecretStore keyring;
    const DiscogsTokenStore tokens(keyring);

    tokens.save(QStringLiteral("capture-canary-1b7d"));
    EXPECT_EQ(tokens.load(), "capture-canary-1b7d");
    tokens.save(QStringLiteral("capture-canary-2e9f"));
    EXPECT_EQ(tokens.load(), "capture-canary-2e9f");
    // The item is where the CD import looks for it.
    EXPECT_EQ(keyring.read(kService, kAccount).value, "capture-canary-2e9f");
    // The search must come before the removal below. While the keyring still holds the token, it
    // shows that the text isn't lying readable in the session's home directory.
    EXPECT_TRUE(test::filesContaining(session->homeDirectory(), "capture-canary-2e9f").isEmpty());

    tokens.save(QString());
    EXPECT_EQ(keyring.read(kService, kAccount).status.kind, SecretStatus::Kind::notFound);
    EXPECT_EQ(tokens.load(), "");
}

// Where no keyring runs, a saved token lasts for this run, for both sides, and nowhere else; a
// keyring that refuses keeps nothing; once a keyring stores it, nothing stays behind in memory.
TEST(DiscogsTokenStoreTest, WhereNoKeyringRunsASavedTokenLastsForThisRunOnly)
{
    MemorySecretStore secrets;
    const DiscogsTokenStore tokens(secrets);
    // A second reader on the same store object, built without DiscogsTokenStore. It can see a
    // token kept for the run only if that token belongs to the store and not to the object that
    // saved it.
    const DiscogsKeyringToken otherReader(secrets, kAlbumCaptureTokenItem,
                                          {nullptr, "x (", &makeDiscogsError<CaptureError>});
    const SecretStatus noKeyring = SecretStatus::failure(SecretStatus::Kind::unavailable, 7, QStringLiteral("none"));
    const SecretStatus refused = SecretStatus::failure(SecretStatus::Kind::denied, 4, QStringLiteral("locked"));

    // Refusal is tried first, while memory is still empty. Had the refused save kept its token
    // anyway, the later steps could find it.
    secrets.failWith(MemorySecretStore::Operation::write, refused);
    secrets.failWith(MemorySecretStore::Operation::read, refused);
    EXPECT_EQ(saveFailure(tokens, QStringLiteral("refused-token")),
              "Couldn't save the Discogs token in the system keyring (4).");
    EXPECT_EQ(tokens.load(), "");

    for (auto operation : {MemorySecretStore::Operation::write, MemorySecretStore::Operation::read,
                           MemorySecretStore::Operation::remove})
        secrets.failWith(operation, noKeyring);
    EXPECT_EQ(saveFailure(tokens, QStringLiteral(" run-token ")), "saved");
    EXPECT_EQ(tokens.load(), QStringLiteral(" run-token "));
    EXPECT_EQ(otherReader.load(), QStringLiteral(" run-token ")) << "whoever holds the store reads it";
    EXPECT_EQ(secrets.itemCount(), 0u);
    // A new store object shares nothing with the first, so the token kept for this run must not
    // show up through it.
    MemorySecretStore nextRun;
    nextRun.failWith(MemorySecretStore::Operation::read, noKeyring);
    EXPECT_EQ(DiscogsTokenStore(nextRun).load(), "");

    // A refused read is no "none runs": the token kept in memory is not handed out for it.
    secrets.failWith(MemorySecretStore::Operation::read, refused);
    EXPECT_EQ(tokens.load(), "");

    // Emptying the field forgets it, as it would remove the item.
    secrets.failWith(MemorySecretStore::Operation::read, noKeyring);
    EXPECT_EQ(saveFailure(tokens, QString()), "saved");
    EXPECT_EQ(tokens.load(), "");

    // "again" goes to memory because writes still fail. Clearing the failures lets "stored" reach
    // the keyring, and making reads unavailable once more would bring "again" back if the
    // successful write hadn't dropped it.
    EXPECT_EQ(saveFailure(tokens, QStringLiteral("again")), "saved");
    secrets.clearFailures();
    EXPECT_EQ(saveFailure(tokens, QStringLiteral("stored")), "saved");
    secrets.failWith(MemorySecretStore::Operation::read, noKeyring);
    EXPECT_EQ(tokens.load(), "") << "the keyring holds the token now; memory keeps no older one";
    EXPECT_EQ(secrets.value(kService, kAccount), "stored");
}

TEST(DiscogsTokenStoreTest, WithoutASecretServiceATokenLastsForThisRunAndIsWrittenNowhere)
{
    // The body runs in two processes. The parent skips the branch, starts this same test in a
    // child without a secret service, and searches the files; the child takes the branch. Both
    // need the same token, so it is set before they part.
    const QString token = QStringLiteral("capture-no-service-canary-44a1");
    if (test::inChildProcess()) {
        KeychainSecretStore keyring(std::chrono::seconds(20));
        const DiscogsTokenStore tokens(keyring);
        EXPECT_EQ(saveFailure(tokens, token), "saved");
        EXPECT_EQ(tokens.load(), token);
        KeychainSecretStore nextRun(std::chrono::seconds(20));
        EXPECT_EQ(DiscogsTokenStore(nextRun).load(), "");
        // Without this return the child would go on to start a child of its own.
        return;
    }
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    test::rerunCurrentTestInChildProcess(test::environmentWithoutSecretService(root.path()));
    EXPECT_TRUE(test::filesContaining(root.path(), token.toUtf8()).isEmpty());
    // Base64 is searched as well, since a file may hold a secret in that form, where the plain
    // search would miss it.
    EXPECT_TRUE(test::filesContaining(root.path(), token.toUtf8().toBase64()).isEmpty());
}

// KDE Plasma 5, where the keyring is the wallet daemon, which answers every `open` with -1 both
// while the wallet is switched off and when its user refuses.
struct DiscogsWalletCase {
    const char* name;
    bool enabled;
    // What saving the typed token gives: "saved", or the failure's sentence.
    const char* saved;
    // Whether the token then lasts for this run (the sheets' note) and loads back.
    bool forSession;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const DiscogsWalletCase& wallet, std::ostream* out)
{
    *out << wallet.name;
}

class DiscogsTokenOnKdeWallet : public ::testing::TestWithParam<DiscogsWalletCase> {};

// A wallet switched off is no keyring: the typed token lasts for this run, for the capture's
// requests and the CD import's "Use Quorvel Token" alike, and is written nowhere. A wallet that is
// on and refuses stops the request with its code and keeps nothing.
TEST_P(DiscogsTokenOnKdeWallet, ASwitchedOffWalletKeepsTheTokenForThisRunAndARefusalStopsIt)
{
    const DiscogsWalletCase& wallet = GetParam();
    const QString token = QStringLiteral("capture-kde-wallet-canary-9e51");
    if (test::inChildProcess()) {
        KeychainSecretStore keyring(std::chrono::seconds(20));
        const DiscogsTokenStore tokens(keyring);
        EXPECT_EQ(saveFailure(tokens, token), wallet.saved);
        // One expected value serves both readers: the token if it lasts for the run, otherwise the
        // empty text.
        const QString kept = wallet.forSession ? token : QString();
        EXPECT_EQ(tokens.load(), kept);
        EXPECT_EQ(CDDiscogsClient::loadToken(keyring, true), kept);

        // What the sheets go by: the keyring's answer to the start… forms.
        QObject context;
        // An empty optional means "no answer yet", which a plain bool couldn't tell from an answer
        // of false.
        std::optional<bool> savedForSession;
        tokens.startSave(token, &context, [&](std::exception_ptr, bool forSession) { savedForSession = forSession; });
        std::optional<DiscogsLoadedToken> loaded;
        tokens.startLoad(&context, [&](DiscogsLoadedToken answer) { loaded = std::move(answer); });
        // The wait runs the event loop so that the callbacks can arrive, for at most 20000 ms. It
        // must be an ASSERT, because the lines below read both optionals.
        ASSERT_TRUE(QTest::qWaitFor([&] { return savedForSession && loaded; }, 20000));
        EXPECT_EQ(*savedForSession, wallet.forSession);
        EXPECT_EQ(loaded->forSession, wallet.forSession);
        EXPECT_EQ(loaded->token, kept);

        KeychainSecretStore nextRun(std::chrono::seconds(20));
        EXPECT_EQ(DiscogsTokenStore(nextRun).load(), "");
        return;
    }
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    test::BareSessionBus bus(root.path());
    ASSERT_TRUE(bus.failure().isEmpty()) << bus.failure().toStdString();
    test::StandInWallet daemon(bus.environment().value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")), wallet.enabled);
    ASSERT_TRUE(daemon.failure().isEmpty()) << daemon.failure().toStdString();
    test::rerunCurrentTestInChildProcess(test::onPlasma5(bus.environment()));
    // Guards against an empty success. A child that never reached the wallet could also report
    // "saved" for the switched-off case.
    EXPECT_GT(daemon.opens(), 0) << "the token went to the wallet daemon";
    EXPECT_TRUE(test::filesContaining(root.path(), token.toUtf8()).isEmpty());
    EXPECT_TRUE(test::filesContaining(root.path(), token.toUtf8().toBase64()).isEmpty());
}

// The last argument names each case after its name field, so test names end in SwitchedOff or
// OnAndRefusing instead of an index. GoogleTest requires these names to be unique and free of
// spaces.
INSTANTIATE_TEST_SUITE_P(
    Wallets, DiscogsTokenOnKdeWallet,
    ::testing::Values(DiscogsWalletCase{"SwitchedOff", false, "saved", true},
                      DiscogsWalletCase{"OnAndRefusing", true,
                                        "Couldn't save the Discogs token in the system keyring (4).", false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quorvel
