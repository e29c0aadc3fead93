/*
 * Checks the SecretStore contract against the system keyring and the in-memory store, then how the
 * keyring store behaves when no usable service answers. The contract tests run once per store
 * through StoreMaker. The failure tests need a different session bus environment, so they run
 * their own body again in a child process: the child makes the calls, while the parent sets up the
 * environment and afterwards searches the files left behind. Each of those tests has its own
 * token, which makes a leak traceable to it.
 */
#include "platform/linux/keychain_secret_store.h"
#include "support/virtual/memory_secret_store.h"
#include "support/run_events.h"
#include "support/secret_service_session.h"
#include "support/stand_in_wallet.h"

#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <thread>

using namespace quorvel;
using quorvel::test::SecretServiceSession;

namespace {

// The test's own service name keeps its items apart from those of the application.
const QString kService = QStringLiteral("com.marlowick.quorvel.secret-store-test");

// The same contract for the system keyring and its in-memory twin.
struct StoreMaker {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores, and must differ between stores.
    const char* name;
    // Called in each SetUp, so every test gets a new store object, though the keyring behind it
    // may still hold items.
    std::function<std::unique_ptr<SecretStore>()> make;
    bool needsService;
};

void PrintTo(const StoreMaker& maker, std::ostream* out)
{
    *out << maker.name;
}

// Runs each contract test once for every StoreMaker. The session is obtained before the store is
// made, so a keyring store finds its service from the start.
class SecretStoreContract : public ::testing::TestWithParam<StoreMaker> {
protected:
    void SetUp() override
    {
        if (GetParam().needsService) {
            QString failure;
            session_ = SecretServiceSession::shared(&failure);
            ASSERT_NE(session_, nullptr) << failure.toStdString();
        }
        store_ = GetParam().make();
        // Each test uses accounts of its own; leftovers of an earlier test don't matter.
    }

    // Stays null for a store that needs no service.
    SecretServiceSession* session_ = nullptr;
    std::unique_ptr<SecretStore> store_;
};

TEST_P(SecretStoreContract, StoresReadsReplacesAndRemovesAnItem)
{
    const QString account = QStringLiteral("round-trip");
    // Relies on no other test using this account, as the keyring outlives a single test.
    EXPECT_EQ(store_->read(kService, account).status.kind, SecretStatus::Kind::notFound);

    ASSERT_EQ(store_->write(kService, account, "first-token-4711"), SecretStatus::success());
    SecretRead read = store_->read(kService, account);
    ASSERT_TRUE(read.status.isOk()) << read.status.text.toStdString();
    EXPECT_EQ(read.value, "first-token-4711");

    // Replacing keeps one item with the new value.
    ASSERT_TRUE(store_->write(kService, account, "second-token-0815").isOk());
    EXPECT_EQ(store_->read(kService, account).value, "second-token-0815");

    // Another account of the same service is another item.
    EXPECT_EQ(store_->read(kService, QStringLiteral("round-trip-other")).status.kind,
              SecretStatus::Kind::notFound);

    EXPECT_TRUE(store_->remove(kService, account).isOk());
    EXPECT_EQ(store_->read(kService, account).status.kind, SecretStatus::Kind::notFound);
    EXPECT_TRUE(store_->remove(kService, account).isOk()) << "removing an absent item is no failure";
}

TEST_P(SecretStoreContract, KeepsEveryByteOfTheValue)
{
    const QString account = QStringLiteral("bytes");
    // The length is passed because the literal holds a NUL: without it QByteArray would stop
    // there, after 13 bytes, and the rest would go untested.
    const QByteArray value("\xff\xfe not UTF-8 \0 with a NUL and\nline breaks  ", 41);
    ASSERT_TRUE(store_->write(kService, account, value).isOk());
    EXPECT_EQ(store_->read(kService, account).value, value);
    EXPECT_TRUE(store_->remove(kService, account).isOk());
}

TEST_P(SecretStoreContract, WorksFromAWorkerThreadAndConcurrently)
{
    std::vector<std::thread> workers;
    // Sized before the threads start, so each writes only its own element and the vector never
    // reallocates under them; no lock is needed.
    std::vector<SecretStatus> written(4);
    for (int i = 0; i < 4; ++i) {
        // `i` is captured by value because the loop changes it while the threads run. The account
        // and value both follow from it (worker 2 stores "222"), so mixed-up calls would show.
        workers.emplace_back([&, i] {
            written[i] = store_->write(kService, QStringLiteral("worker-%1").arg(i), QByteArray::number(i * 111));
        });
    }
    // Joining makes the workers' results visible to this thread, and destroying a thread that is
    // still joinable would end the process.
    for (auto& worker : workers)
        worker.join();
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(written[i].isOk()) << i << ": " << written[i].text.toStdString();
        EXPECT_EQ(store_->read(kService, QStringLiteral("worker-%1").arg(i)).value, QByteArray::number(i * 111));
        store_->remove(kService, QStringLiteral("worker-%1").arg(i));
    }
}

TEST_P(SecretStoreContract, AnswersLaterOnTheCallersThreadAndNeverToAContextThatIsGone)
{
    const QString account = QStringLiteral("later");
    QObject context;
    std::optional<SecretStatus> written;
    store_->startWrite(kService, account, "later-token", &context, [&](SecretStatus status) {
        // The callback must run on the context object's thread, whichever thread did the storing.
        EXPECT_EQ(QThread::currentThread(), context.thread());
        written = std::move(status);
    });
    EXPECT_FALSE(written.has_value()) << "answered through the event loop, not inside the call";
    // qWaitFor turns the event loop, which the answer needs to arrive, and gives up after 20
    // seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return written.has_value(); }, 20000));
    EXPECT_TRUE(written->isOk()) << written->text.toStdString();

    std::optional<SecretRead> read;
    store_->startRead(kService, account, &context, [&](SecretRead answer) { read = std::move(answer); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return read.has_value(); }, 20000));
    EXPECT_EQ(read->value, "later-token");

    std::optional<SecretStatus> removed;
    store_->startRemove(kService, account, &context, [&](SecretStatus status) { removed = std::move(status); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return removed.has_value(); }, 20000));
    EXPECT_TRUE(removed->isOk());
    EXPECT_EQ(store_->read(kService, account).status.kind, SecretStatus::Kind::notFound);

    // The answer for a context destroyed meanwhile is dropped; the call itself still happens.
    bool answered = false;
    // The context dies before the loop has turned, so the answer can't have been delivered yet and
    // has to be discarded later.
    auto gone = std::make_unique<QObject>();
    store_->startWrite(kService, account, "orphan", gone.get(), [&](SecretStatus) { answered = true; });
    gone.reset();
    // Reading until the value appears proves the write went through although nobody is left to
    // hear of it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return store_->read(kService, account).value == "orphan"; }, 20000));
    // Answers come back in the order of their calls: once a later call's answer is in, the orphan's
    // would have been delivered too.
    std::optional<SecretStatus> cleared;
    store_->startRemove(kService, account, &context, [&](SecretStatus status) { cleared = std::move(status); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return cleared.has_value(); }, 20000));
    // Empties what is still queued, so that a wrongly delivered answer would have set the flag.
    test::drainPostedEvents();
    EXPECT_FALSE(answered);
}

// The name function puts the store's name at the end, as in
// "Stores/SecretStoreContract.KeepsEveryByteOfTheValue/Memory".
INSTANTIATE_TEST_SUITE_P(
    Stores, SecretStoreContract,
    ::testing::Values(StoreMaker{"SystemKeyring", [] { return std::make_unique<KeychainSecretStore>(); }, true},
                      StoreMaker{"Memory", [] { return std::make_unique<MemorySecretStore>(); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SystemKeyring, KeepsTheValueOutOfTheKeyringFilesInTheClear)
{
    QString failure;
    SecretServiceSession* session = SecretServiceSession::shared(&failure);
    ASSERT_NE(session, nullptr) << failure.toStdString();
    KeychainSecretStore store;
    const QByteArray token = "clear-text-canary-5f3a9c";
    ASSERT_TRUE(store.write(kService, QStringLiteral("at-rest"), token).isOk());
    EXPECT_EQ(store.read(kService, QStringLiteral("at-rest")).value, token);
    // The keyring wrote its (encrypted) file below the daemons' home; the token is in none.
    EXPECT_FALSE(test::filesContaining(session->homeDirectory(), QByteArray()).isEmpty());
    // The check before this one shows that the search does find files here, so finding no token
    // isn't merely the result of an empty folder.
    EXPECT_TRUE(test::filesContaining(session->homeDirectory(), token).isEmpty());
    // A store could write the value in Base64, which a search for the raw bytes would miss.
    EXPECT_TRUE(test::filesContaining(session->homeDirectory(), token.toBase64()).isEmpty());
    store.remove(kService, QStringLiteral("at-rest"));
}

// In a process with no Secret Service to reach: every call fails as "no store runs" (neither an
// empty store nor a refusal), and nothing is written anywhere.
void expectNoStoreRuns(const QByteArray& token)
{
    KeychainSecretStore store(std::chrono::seconds(20));
    const SecretStatus written = store.write(kService, QStringLiteral("no-service"), token);
    EXPECT_EQ(written.kind, SecretStatus::Kind::unavailable) << written.text.toStdString();
    // A failure must carry both a code and a text, so the caller has something to report.
    EXPECT_NE(written.code, 0);
    EXPECT_FALSE(written.text.isEmpty());
    const SecretRead read = store.read(kService, QStringLiteral("no-service"));
    EXPECT_EQ(read.status.kind, SecretStatus::Kind::unavailable) << "an unreachable store is not an empty one";
    EXPECT_TRUE(read.value.isEmpty());
    EXPECT_EQ(store.remove(kService, QStringLiteral("no-service")).kind, SecretStatus::Kind::unavailable);
}

// Searches everything below `root` for the token, raw and in Base64, and then requires that the
// configuration folder holds no file at all, which also catches a fallback that stores the secret
// in some other encoding.
void expectNothingWritten(const QString& root, const QByteArray& token)
{
    EXPECT_TRUE(test::filesContaining(root, token).isEmpty());
    EXPECT_TRUE(test::filesContaining(root, token.toBase64()).isEmpty());
    EXPECT_TRUE(test::filesContaining(root + QStringLiteral("/home/.config"), QByteArray()).isEmpty())
        << "no settings file may have been written";
}

TEST(SystemKeyring, WithoutASecretServiceEveryCallFailsAndNothingIsWrittenInTheClear)
{
    const QByteArray token = "no-service-canary-81c2e7";
    // The body runs twice: the parent skips this branch and starts the test again, and the child
    // enters it and returns before the setup below. A child is used because the environment has to
    // be in place before the process first connects to a bus.
    if (test::inChildProcess())
        return expectNoStoreRuns(token);
    // Owned by the parent, so the folder outlives the child and can still be searched.
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    test::rerunCurrentTestInChildProcess(test::environmentWithoutSecretService(root.path()));
    expectNothingWritten(root.path(), token);
}

// A desktop whose session bus runs but carries no keyring (a bare window manager, some KDE setups).
TEST(SystemKeyring, ASessionBusWithoutASecretServiceMeansNoStoreRuns)
{
    const QByteArray token = "bare-bus-canary-3f90d1";
    if (test::inChildProcess())
        return expectNoStoreRuns(token);
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // The bus has to stay up in the parent while the child uses it, so it is declared before the
    // rerun and lasts to the end of the test.
    test::BareSessionBus bus(root.path());
    ASSERT_TRUE(bus.failure().isEmpty()) << bus.failure().toStdString();
    test::rerunCurrentTestInChildProcess(bus.environment());
    expectNothingWritten(root.path(), token);
}

// KDE's wallet daemon answers every `open` with -1 both while the wallet is switched off and when
// its user refuses; QtKeychain calls both "access denied". Switched off means no store runs here,
// and nothing is written anywhere; a wallet that is on and refuses stays a refusal.
struct WalletCase {
    const char* name;
    bool enabled;
    // What write, read and remove are all expected to report in this case.
    SecretStatus::Kind kind;
};

void PrintTo(const WalletCase& wallet, std::ostream* out)
{
    *out << wallet.name;
}

class KdeWallet : public ::testing::TestWithParam<WalletCase> {};

TEST_P(KdeWallet, AnswersAsNoStoreWhenSwitchedOffAndAsARefusalWhenOn)
{
    const QByteArray token = "kde-wallet-canary-6d20b4";
    // The child makes exactly four calls: write, read, remove and startWrite. The parent compares
    // that number with the wallet's count, so adding a call here means changing it there.
    if (test::inChildProcess()) {
        KeychainSecretStore store(std::chrono::seconds(20));
        const SecretStatus written = store.write(kService, QStringLiteral("kde-wallet"), token);
        EXPECT_EQ(written.kind, GetParam().kind) << written.text.toStdString();
        EXPECT_NE(written.code, 0);
        // A read that fails must say why and carry no value, so that it can't pass for an empty
        // secret.
        const SecretRead read = store.read(kService, QStringLiteral("kde-wallet"));
        EXPECT_EQ(read.status.kind, GetParam().kind) << read.status.text.toStdString();
        EXPECT_TRUE(read.value.isEmpty());
        EXPECT_EQ(store.remove(kService, QStringLiteral("kde-wallet")).kind, GetParam().kind);
        // The start… forms, which the sheets use, answer alike.
        QObject context;
        std::optional<SecretStatus> startedWrite;
        store.startWrite(kService, QStringLiteral("kde-wallet"), token, &context,
                         [&](SecretStatus status) { startedWrite = std::move(status); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return startedWrite.has_value(); }, 20000));
        EXPECT_EQ(startedWrite->kind, GetParam().kind);
        return;
    }
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    test::BareSessionBus bus(root.path());
    ASSERT_TRUE(bus.failure().isEmpty()) << bus.failure().toStdString();
    test::StandInWallet wallet(bus.environment().value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")),
                               GetParam().enabled);
    ASSERT_TRUE(wallet.failure().isEmpty()) << wallet.failure().toStdString();
    // QtKeychain chooses its backend by the desktop that the environment describes, so the child
    // has to look like a Plasma session to reach the wallet.
    test::rerunCurrentTestInChildProcess(test::onPlasma5(bus.environment()));
    EXPECT_EQ(wallet.opens(), 4) << "every call went to the wallet daemon";
    expectNothingWritten(root.path(), token);
}

// The two cases differ in whether the wallet is enabled, and that alone must turn "unavailable"
// into "denied".
INSTANTIATE_TEST_SUITE_P(Wallets, KdeWallet,
                         ::testing::Values(WalletCase{"SwitchedOff", false, SecretStatus::Kind::unavailable},
                                           WalletCase{"OnAndRefusing", true, SecretStatus::Kind::denied}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
