#pragma once

// Wherever the direct release reader vouches for a reply, the Qt document reader reads the same
// release from it.

#include "discogs/discogs_release_reader.h"
#include "fuzz_support.h"
#include "platform/json_reader.h"

namespace quorvel::fuzz {

inline void checkDirectRelease(const QByteArray& reply, const DiscogsRecordKeys& keys)
{
    const std::optional<DiscogsRelease> direct = readDiscogsReleaseDirectly(reply, keys);
    if (!direct)
        return;
    std::optional<DiscogsRelease> document;
    try {
        document = decodeDiscogsReleaseDocument(reply, keys);
    } catch (const JsonDecodingError&) {
    }
    FUZZ_CHECK(document && *document == *direct);
}

} // namespace quorvel::fuzz
