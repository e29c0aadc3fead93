#include "discogs/discogs_token_store.h"

#include <QStringDecoder>

namespace quorvel {

QString DiscogsKeyringToken::load() const
{
    const SecretRead read = secrets_.read(item_.service, item_.account);
    if (!read.status.isOk())
        return {};
    // Every byte counts: a leading byte-order mark stays part of the token.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString token = utf8.decode(read.value);
    return utf8.hasError() ? QString() : token;
}

void DiscogsKeyringToken::save(const QString& token) const
{
    if (token.isEmpty()) {
        if (policy_.emptyRefused)
            throwDiscogsError(policy_.error, policy_.emptyRefused);
        secrets_.remove(item_.service, item_.account);
        return;
    }
    const SecretStatus status = secrets_.write(item_.service, item_.account, token.toUtf8());
    if (!status.isOk())
        throwDiscogsError(policy_.error, policy_.saveFailed + std::to_string(status.code) + ").");
}

} // namespace quorvel
