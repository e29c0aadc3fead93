/*
 * Loads, saves and removes one token in the keyring, falling back on the secret store's session
 * memory when the keyring answers unavailable. The waiting calls and the start calls pass their
 * status through the same helpers, so both judge an outcome alike. The callbacks hold a copy of
 * this object, which may therefore go away before the answer; the SecretStore is held by reference
 * and must outlive them.
 */
#include "discogs/discogs_token_store.h"

#include <QStringDecoder>

namespace quorvel {

namespace {

QString tokenOf(const QByteArray& bytes)
{
    // Every byte counts: a leading byte-order mark stays part of the token.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // The conversion to QString is what runs the decoder, so hasError means something only after
    // this line. Bytes that are not valid UTF-8, a cut-off last character included, give an empty
    // token.
    const QString token = utf8.decode(bytes);
    return utf8.hasError() ? QString() : token;
}

bool noKeyring(const SecretStatus& status)
{
    return status.kind == SecretStatus::Kind::unavailable;
}

} // namespace

DiscogsLoadedToken DiscogsKeyringToken::loaded(const SecretRead& read) const
{
    if (read.status.isOk())
        return {tokenOf(read.value), false};
    // Other failures look like "no token stored" and do not consult the session copy.
    if (!noKeyring(read.status))
        return {};
    const std::optional<QByteArray> kept = secrets_.sessionValue(item_.service, item_.account);
    return {kept ? tokenOf(*kept) : QString(), true};
}

bool DiscogsKeyringToken::keptForSession(const SecretStatus& status, const QString& token) const
{
    if (!noKeyring(status)) {
        // A running keyring that stored the item holds it now: nothing stays behind in memory.
        if (status.isOk())
            secrets_.keepForSession(item_.service, item_.account, std::nullopt);
        return false;
    }
    // An empty token is passed as nullopt, so clearing the field also forgets the copy in memory.
    secrets_.keepForSession(item_.service, item_.account,
                            token.isEmpty() ? std::nullopt : std::optional<QByteArray>(token.toUtf8()));
    return true;
}

QString DiscogsKeyringToken::load() const
{
    return loaded(secrets_.read(item_.service, item_.account)).token;
}

void DiscogsKeyringToken::save(const QString& token) const
{
    if (token.isEmpty()) {
        refuseEmpty();
        // The removal's status settles what happens to the session copy and is not reported to the
        // caller.
        keptForSession(secrets_.remove(item_.service, item_.account), token);
        return;
    }
    const SecretStatus status = secrets_.write(item_.service, item_.account, token.toUtf8());
    if (keptForSession(status, token))
        return;
    if (std::exception_ptr failure = saveFailure(policy_, status))
        std::rethrow_exception(failure);
}

void DiscogsKeyringToken::startLoad(QObject* context, std::function<void(DiscogsLoadedToken)> done) const
{
    secrets_.startRead(item_.service, item_.account, context,
                       [self = *this, done = std::move(done)](const SecretRead& read) { done(self.loaded(read)); });
}

void DiscogsKeyringToken::startSave(const QString& token, QObject* context, Saved done) const
{
    if (token.isEmpty()) {
        // Throws before the removal starts, so a refused empty token leaves the stored item alone
        // and done is not called.
        refuseEmpty();
        // A missing item is no failure, and neither is any other outcome of the removal.
        secrets_.startRemove(item_.service, item_.account, context,
                             [self = *this, done = std::move(done)](const SecretStatus& status) {
                                 done(nullptr, self.keptForSession(status, {}));
                             });
        return;
    }
    secrets_.startWrite(item_.service, item_.account, token.toUtf8(), context,
                        [self = *this, token, done = std::move(done)](const SecretStatus& status) {
                            // The token was copied into the callback because it is needed again
                            // here, to be kept in memory when no keyring took it.
                            if (self.keptForSession(status, token))
                                return done(nullptr, true);
                            done(saveFailure(self.policy_, status), false);
                        });
}

void DiscogsKeyringToken::refuseEmpty() const
{
    if (policy_.emptyRefused)
        throwDiscogsError(policy_.error, policy_.emptyRefused);
}

std::exception_ptr DiscogsKeyringToken::saveFailure(const SavePolicy& policy, const SecretStatus& status)
{
    if (status.isOk())
        return nullptr;
    // Just the code and the closing ")." are added, so saveFailed has to end with the opening
    // bracket: "Not saved (" and code 5 give "Not saved (5).".
    return policy.error(policy.saveFailed + std::to_string(status.code) + ").");
}

} // namespace quorvel
