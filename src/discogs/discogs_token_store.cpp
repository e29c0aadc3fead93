#include "discogs/discogs_token_store.h"

#include <QStringDecoder>

namespace quorvel {

namespace {

QString tokenOf(const SecretRead& read)
{
    if (!read.status.isOk())
        return {};
    // Every byte counts: a leading byte-order mark stays part of the token.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString token = utf8.decode(read.value);
    return utf8.hasError() ? QString() : token;
}

} // namespace

QString DiscogsKeyringToken::load() const
{
    return tokenOf(secrets_.read(item_.service, item_.account));
}

void DiscogsKeyringToken::save(const QString& token) const
{
    if (token.isEmpty()) {
        refuseEmpty();
        secrets_.remove(item_.service, item_.account);
        return;
    }
    if (std::exception_ptr failure = saveFailure(policy_, secrets_.write(item_.service, item_.account, token.toUtf8())))
        std::rethrow_exception(failure);
}

void DiscogsKeyringToken::startLoad(QObject* context, std::function<void(QString)> done) const
{
    secrets_.startRead(item_.service, item_.account, context,
                       [done = std::move(done)](const SecretRead& read) { done(tokenOf(read)); });
}

void DiscogsKeyringToken::startSave(const QString& token, QObject* context,
                                    std::function<void(std::exception_ptr)> done) const
{
    if (token.isEmpty()) {
        refuseEmpty();
        // A missing item is no failure, and neither is any other outcome of the removal.
        secrets_.startRemove(item_.service, item_.account, context,
                             [done = std::move(done)](const SecretStatus&) { done(nullptr); });
        return;
    }
    secrets_.startWrite(item_.service, item_.account, token.toUtf8(), context,
                        [policy = policy_, done = std::move(done)](const SecretStatus& status) {
                            done(saveFailure(policy, status));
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
    return policy.error(policy.saveFailed + std::to_string(status.code) + ").");
}

} // namespace quorvel
