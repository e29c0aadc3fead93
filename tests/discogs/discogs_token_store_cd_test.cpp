/*
 * Checks how CDDiscogsClient saves and loads its token through a SecretStore, and how it reads the
 * album capture's token when asked to. The two tokens are separate items with the same account and
 * different services, and the boolean passed to loadToken picks the item. Saves go only to the CD
 * item, an empty token is rejected with a message, and a load that can't give readable text gives
 * an empty string. The in-memory store plays the failures and records the calls, and the last test
 * repeats the main path on a system keyring.
 */
#include "cd/identification/cd_discogs_client.h"

#include "capture/workflow/capture_discogs_token_store.h"
#include "discogs/discogs_error.h"
#include "platform/optical_types.h"
#include "platform/linux/keychain_secret_store.h"
#include "support/virtual/memory_secret_store.h"
#include "support/secret_service_session.h"

#include <gtest/gtest.h>

using namespace quorvel;
using Operation = MemorySecretStore::Operation;

namespace {

const QString kCDService = QStringLiteral("com.marlowick.quorvel.cd-discogs");
const QString kCaptureService = QStringLiteral("com.marlowick.quorvel.discogs");
const QString kTokenAccount = QStringLiteral("personal-token");

// Gives the failure's sentence, or an empty string when the save went through. It catches
// DiscogsError, so another exception type fails the calling test.
std::string saveTokenFailure(SecretStore& store, const QString& token)
{
    try {
        CDDiscogsClient::saveToken(store, token);
    } catch (const DiscogsError& error) {
        return error.message();
    }
    return {};
}

TEST(CDDiscogsTokenStore, ItemsAreNamedByServiceWithOneAccount)
{
    EXPECT_EQ(CDDiscogsClient::keychainQuery(kCDService), (CDDiscogsClient::KeychainQuery{kCDService, kTokenAccount}));
    EXPECT_EQ(CDDiscogsClient::keychainQuery(kCaptureService), (CDDiscogsClient::KeychainQuery{kCaptureService, kTokenAccount}));
}

TEST(CDDiscogsTokenStore, SaveAddsThenReplacesTheOneCDItemUntrimmed)
{
    MemorySecretStore store;
    EXPECT_EQ(CDDiscogsClient::loadToken(store), QString());

    EXPECT_EQ(saveTokenFailure(store, "first"), "");
    EXPECT_EQ(saveTokenFailure(store, "  second token\n"), "");
    EXPECT_EQ(store.itemCount(), 1u);
    EXPECT_EQ(store.value(kCDService, kTokenAccount), QByteArray("  second token\n"));
    EXPECT_EQ(CDDiscogsClient::loadToken(store), QStringLiteral("  second token\n"));
    // The letter U+00F6 takes two bytes in UTF-8, C3 B6, which the next check looks for in the
    // stored item.
    EXPECT_EQ(saveTokenFailure(store, QStringLiteral("t\u00F6ken")), "");
    EXPECT_EQ(store.value(kCDService, kTokenAccount), QByteArray("t\xC3\xB6ken"));

    // An empty token is refused and doesn't act as a removal, unlike in DiscogsTokenStore. The old
    // token stays, and the write count of 3 below stands for the three good saves, so this attempt
    // never reached the store.
    EXPECT_EQ(saveTokenFailure(store, QString()), "Enter a token before saving it.");
    EXPECT_EQ(CDDiscogsClient::loadToken(store), QStringLiteral("t\u00F6ken"));
    EXPECT_EQ(store.calls().count({Operation::write, kCDService, kTokenAccount}), 3);
}

TEST(CDDiscogsTokenStore, AFailedSaveReportsTheStoresCodeAndTriesNothingElse)
{
    MemorySecretStore store;
    // The seeded value shows at the end whether a failed save damaged what was there.
    store.seed(kCDService, kTokenAccount, "kept");
    for (const qint32 code : {-25293, 7, 2}) {
        store.failWith(Operation::write, SecretStatus::failure(SecretStatus::Kind::denied, code, "Locked"));
        const auto callsBefore = store.calls().size();
        EXPECT_EQ(saveTokenFailure(store, "new"),
                  "The CD workflow couldn't save its token in the system keyring (" + std::to_string(code) + ").");
        // Exactly one more call means the failed write isn't followed by a retry, a removal or a
        // read.
        EXPECT_EQ(store.calls().size(), callsBefore + 1);
    }
    EXPECT_EQ(store.value(kCDService, kTokenAccount), QByteArray("kept"));
}

TEST(CDDiscogsTokenStore, LoadGivesTheEmptyTextForAnythingButAReadableItem)
{
    MemorySecretStore store;
    // This item is present but isn't valid UTF-8, because the byte 0xff can't occur there.
    store.seed(kCDService, kTokenAccount, "\xff\xfe not UTF-8");
    EXPECT_EQ(CDDiscogsClient::loadToken(store), QString());
    store.seed(kCDService, kTokenAccount, "\xEF\xBB\xBFtok");
    EXPECT_EQ(CDDiscogsClient::loadToken(store), QStringLiteral("\uFEFFtok")) << "returned exactly as stored";

    // With a readable item in place, the empty results in the loop can only come from the failed
    // reads. The three kinds give the caller the same answer.
    store.seed(kCDService, kTokenAccount, "fine");
    for (const auto kind : {SecretStatus::Kind::denied, SecretStatus::Kind::unavailable, SecretStatus::Kind::failed}) {
        store.failWith(Operation::read, SecretStatus::failure(kind, 9, "no"));
        EXPECT_EQ(CDDiscogsClient::loadToken(store), QString());
    }
}

TEST(CDDiscogsTokenStore, TheAlbumCaptureTokenIsOnlyEverRead)
{
    MemorySecretStore store;
    EXPECT_EQ(CDDiscogsClient::loadToken(store, true), QString());
    store.seed(kCaptureService, kTokenAccount, "capture-token");
    EXPECT_EQ(CDDiscogsClient::loadToken(store, true), QStringLiteral("capture-token"));
    // Only the capture item exists at this point, so a load of the CD item must come back empty
    // instead of borrowing the other token.
    EXPECT_EQ(CDDiscogsClient::loadToken(store, false), QString()) << "no fallback between the items";
    CDDiscogsClient::saveToken(store, "cd-token");

    EXPECT_EQ(store.value(kCaptureService, kTokenAccount), QByteArray("capture-token"));
    // The recorded calls include the CD save above. They would show a write or removal aimed at
    // the capture item even if its value had ended up unchanged.
    for (const auto& call : store.calls()) {
        if (call.service == kCaptureService) {
            EXPECT_EQ(call.operation, Operation::read);
        }
    }
}

// Where no keyring runs, the CD token lasts for this run, and the album capture's token kept for
// this run is the one "Use Quorvel Token" reads; a refusing keyring keeps nothing.
TEST(CDDiscogsTokenStore, WhereNoKeyringRunsTokensLastForThisRun)
{
    MemorySecretStore store;
    for (auto operation : {Operation::read, Operation::write})
        store.failWith(operation, SecretStatus::failure(SecretStatus::Kind::unavailable, 7, "none"));
    EXPECT_EQ(saveTokenFailure(store, "cd-run-token"), "");
    // The temporary DiscogsTokenStore is gone after this statement, yet the token is read two
    // lines below. The token kept for the run hangs on the store object, and each item has its
    // own, so the CD token isn't overwritten.
    DiscogsTokenStore(store).save(QStringLiteral("capture-run-token"));
    EXPECT_EQ(CDDiscogsClient::loadToken(store), QStringLiteral("cd-run-token"));
    EXPECT_EQ(CDDiscogsClient::loadToken(store, true), QStringLiteral("capture-run-token"));
    EXPECT_EQ(store.itemCount(), 0u);

    // A separate store, so that no token kept for the run above can be mistaken for one kept after
    // a refusal.
    MemorySecretStore locked;
    for (auto operation : {Operation::read, Operation::write})
        locked.failWith(operation, SecretStatus::failure(SecretStatus::Kind::denied, 4, "locked"));
    EXPECT_EQ(saveTokenFailure(locked, "cd-token"), "The CD workflow couldn't save its token in the system keyring (4).");
    EXPECT_EQ(CDDiscogsClient::loadToken(locked), QString());
}

TEST(CDDiscogsTokenStore, WorksAgainstTheSystemKeyring)
{
    QString failure;
    auto* session = test::SecretServiceSession::shared(&failure);
    ASSERT_NE(session, nullptr) << failure.toStdString();
    KeychainSecretStore store;
    // The session is shared, so an earlier test may have left a CD token. The result is ignored
    // because there is often nothing to remove.
    store.remove(kCDService, kTokenAccount);
    ASSERT_TRUE(store.write(kCaptureService, kTokenAccount, "capture-canary-31d9").isOk());

    EXPECT_EQ(CDDiscogsClient::loadToken(store), QString());
    CDDiscogsClient::saveToken(store, "cd-canary-77ab");
    EXPECT_EQ(CDDiscogsClient::loadToken(store), QStringLiteral("cd-canary-77ab"));
    CDDiscogsClient::saveToken(store, " cd-canary-second ");
    EXPECT_EQ(CDDiscogsClient::loadToken(store), QStringLiteral(" cd-canary-second "));
    EXPECT_EQ(saveTokenFailure(store, QString()), "Enter a token before saving it.");
    EXPECT_EQ(CDDiscogsClient::loadToken(store), QStringLiteral(" cd-canary-second "));
    EXPECT_EQ(CDDiscogsClient::loadToken(store, true), QStringLiteral("capture-canary-31d9"));
    EXPECT_EQ(store.read(kCaptureService, kTokenAccount).value, "capture-canary-31d9");

    // C3 opens a two-byte sequence, but 28 is a plain "(" and can't continue it, so the item can't
    // be decoded. The write itself succeeds because the store takes raw bytes.
    ASSERT_TRUE(store.write(kCDService, kTokenAccount, "\xC3\x28 broken").isOk());
    EXPECT_EQ(CDDiscogsClient::loadToken(store), QString());

    // The prefixes cover each canary token saved here, such as cd-canary-77ab and
    // cd-canary-second. The search runs before the clean-up below, while the capture token is
    // still in the keyring.
    for (const char* canary : {"cd-canary", "capture-canary"})
        EXPECT_TRUE(test::filesContaining(session->homeDirectory(), canary).isEmpty());
    // Leaves the shared session without these items, so that later tests don't start with them.
    store.remove(kCDService, kTokenAccount);
    store.remove(kCaptureService, kTokenAccount);
}

} // namespace
