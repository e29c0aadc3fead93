/*
 * Reads and writes the personal token in the system keyring, addressed by service and account.
 * Loading turns every failure into an empty text, while saving throws with a sentence for the
 * user.
 */
#include "cd/identification/cd_discogs_client.h"

#include "platform/optical_types.h"

#include <QStringDecoder>

namespace quorvel {

CDDiscogsClient::KeychainQuery CDDiscogsClient::keychainQuery(const QString& service)
{
    return {service, QStringLiteral("personal-token")};
}

QString CDDiscogsClient::loadToken(SecretStore& store, bool albumCaptureToken)
{
    const KeychainQuery item = keychainQuery(albumCaptureToken ? kCaptureTokenService : kCDTokenService);
    const SecretRead read = store.read(item.service, item.account);
    if (!read.status.isOk())
        return {};
    // Stateless makes a sequence cut off at the end an error, and ConvertInitialBom keeps a
    // leading byte order mark as part of the token.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString token = utf8.decode(read.value);
    // The error flag is meaningful only after the conversion to QString above has run.
    return utf8.hasError() ? QString() : token;
}

void CDDiscogsClient::saveToken(SecretStore& store, const QString& token)
{
    // An empty token is refused because loadToken uses the empty text for "none".
    if (token.isEmpty())
        throw OpticalProbeError("Enter a token before saving it.");
    const KeychainQuery item = keychainQuery(kCDTokenService);
    const SecretStatus status = store.write(item.service, item.account, token.toUtf8());
    if (!status.isOk())
        throw OpticalProbeError("The CD workflow couldn't save its token in the system keyring ("
                                + std::to_string(status.code) + ").");
}

} // namespace quorvel
