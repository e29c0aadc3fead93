#pragma once

// The album-capture side's access to the Discogs web API: one release by its ID, one page of
// search hits, and a cover download, with the capture window's sentences in CaptureError. Every
// call blocks the calling thread (never the main thread) and holds the client for its whole
// exchange, so requests go out one at a time. Nothing is retried or kept.

#include "capture/workflow/capture_discogs_records.h"
#include "discogs/discogs_client.h"
#include "platform/cancellation.h"
#include "platform/https_client.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace quorvel {

// Where the client goes: the API host (its certificate authorities also vet
// cover downloads; empty means the system's trust store) and the web site
// whose release and developer-settings pages the window links to.
struct DiscogsEndpoints {
    HttpsOrigin api{QStringLiteral("api.discogs.com"), std::nullopt, {}};
    QUrl site{QStringLiteral("https://www.discogs.com")};
};

class DiscogsClient {
public:
    static constexpr const char* kApiUserAgent = "MarlowickQuorvel/0.2 (standalone Linux audio capture)";
    static constexpr const char* kImageUserAgent = "MarlowickQuorvel/0.2";
    static constexpr std::chrono::seconds kTimeout{30};
    static constexpr int kSearchPageSize = 12;
    static constexpr qint64 kMaxCoverBytes = 12'000'000;
    // A release with hundreds of tracks is well under a megabyte.
    static constexpr qint64 kMaxAnswerBytes = 8 * 1024 * 1024;

    explicit DiscogsClient(DiscogsEndpoints endpoints = {});

    const DiscogsEndpoints& endpoints() const { return endpoints_; }

    // The release; a token is sent only when one is given. Throws CaptureError,
    // HttpsError, JsonDecodingError or CancellationError.
    DiscogsRelease release(std::int64_t id, const QString& token, const CancellationToken& cancellation);
    // The first page of release hits; needs a token. Throws as release().
    std::vector<DiscogsSearchResult> search(const QString& artist, const QString& album, const QString& token,
                                            const CancellationToken& cancellation);
    // The cover's bytes, undecoded, at most kMaxCoverBytes; never sends the token.
    // Throws CaptureError, HttpsError or CancellationError.
    QByteArray downloadImage(const QUrl& url, const CancellationToken& cancellation);

    // A release ID from "249", "+249", a release page address (".../release/249-…")
    // or a "[r249]" reference anywhere in the text; none for anything else.
    static std::optional<std::int64_t> parseReleaseID(const QString& text);

private:
    DiscogsEndpoints endpoints_;
    DiscogsApiClient api_;
};

} // namespace quorvel
