/*
 * Keeps one keyring item as UTF-8 text, with an empty string standing for "no token" in both load
 * and save.
 */
#include "capture/workflow/discogs_token_store.h"

#include "capture/model/capture_error.h"

#include <QStringDecoder>

namespace quorvel {

QString DiscogsTokenStore::load() const
{
    const SecretRead read = secrets_.read(kService, kAccount);
    if (!read.status.isOk())
        return {};
    // Every byte counts: a leading byte-order mark stays part of the token.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString token = utf8.decode(read.value);
    // hasError only knows about malformed bytes once decode has run, so the check must come
    // second. A damaged item then looks like a missing one to the caller.
    return utf8.hasError() ? QString() : token;
}

void DiscogsTokenStore::save(const QString& token) const
{
    if (token.isEmpty()) {
        secrets_.remove(kService, kAccount);
        return;
    }
    const SecretStatus status = secrets_.write(kService, kAccount, token.toUtf8());
    if (!status.isOk())
        throw CaptureError("Couldn't save the Discogs token in the system keyring (" + std::to_string(status.code)
                           + ").");
}

} // namespace quorvel
