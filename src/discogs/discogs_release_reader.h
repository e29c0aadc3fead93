#pragma once

// The two ways decodeDiscogsRelease reads a release (discogs/discogs_records.h). A release reply
// can hold 100,000 tracks; building a Qt JSON document of it and reading that costs several
// times a direct read. So a direct reader goes first and vouches only for what it reads exactly
// as the document reader would; anything it is unsure of (a failure, a rare form such as an
// exponent, a surrogate escape or a repeated key) is read again by the document reader, which
// gives the result or the failure as it always has.

#include "discogs/discogs_records.h"

#include <QByteArray>

#include <optional>

namespace quorvel {

// The release, or nothing when the direct reader can't vouch for the reply.
std::optional<DiscogsRelease> readDiscogsReleaseDirectly(const QByteArray& json, const DiscogsRecordKeys& keys);
// Through a Qt JSON document; throws JsonDecodingError naming the failing key path.
DiscogsRelease decodeDiscogsReleaseDocument(const QByteArray& json, const DiscogsRecordKeys& keys);

} // namespace quorvel
