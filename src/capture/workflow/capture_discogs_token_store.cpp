/*
 * Binds the shared keyring token to the album capture's own item, with a failed save reported as a
 * CaptureError.
 */
#include "capture/workflow/capture_discogs_token_store.h"

#include "capture/model/capture_error.h"

namespace quorvel {

DiscogsTokenStore::DiscogsTokenStore(SecretStore& secrets)
    : DiscogsKeyringToken(secrets, {kService, kAccount},
                          {nullptr, "Couldn't save the Discogs token in the system keyring (",
                           &makeDiscogsError<CaptureError>})
{
}

} // namespace quorvel
