/*
 * Gives the shared Discogs API client the capture window's limits, record keys and sentences, then
 * forwards each request to it. The constructor builds that profile once and hands it to the API
 * client together with the API host, so no later call chooses a limit or a wording. Token, search
 * terms and cancellation pass through unchanged, and failures leave as exceptions. Reading a
 * release ID out of typed text needs no client and sends nothing.
 */
#include "capture/workflow/capture_discogs_client.h"

#include "capture/model/capture_error.h"
#include "discogs/discogs_release_id.h"

namespace quorvel {

namespace {

const char* const kInvalidResponse = "Discogs returned an invalid response.";
const char* const kDenied = "Discogs denied access. Check the personal access token.";
const char* const kNotFound =
    "This Discogs release wasn't found. Use the physical Release ID, rather than a Master ID.";
const char* const kRateLimited = "Discogs is rate limiting requests. Wait a moment and try again.";
// Stops after "HTTP " on purpose: the status number and the rest of the sentence have to be added
// behind it.
const char* const kOtherStatus = "Discogs couldn't return this release (HTTP ";
const char* const kTooLarge = "Discogs returned a response larger than Quorvel accepts. Try again later.";
const char* const kUnsafeToken =
    "The Discogs token contains a line break or another control character. Paste the token again.";
const char* const kInvalidReleaseID = "Enter a valid Discogs Release ID.";
const char* const kSearchNeedsToken =
    "Discogs search needs a personal access token. Add it below, or enter a known Release ID.";
const char* const kInsecureArtwork = "The release artwork URL isn't secure.";
const char* const kArtworkFailed = "Artwork couldn't be downloaded. You can choose a local cover image.";

// Idle and total time share one limit of 30 seconds, so a reply that keeps trickling in gets no
// longer than one that stalls.
DiscogsClientProfile captureProfile()
{
    DiscogsClientProfile profile;
    profile.apiUserAgent = DiscogsClient::kApiUserAgent;
    profile.coverUserAgent = DiscogsClient::kImageUserAgent;
    profile.idleTimeout = DiscogsClient::kTimeout;
    profile.totalTimeout = DiscogsClient::kTimeout;
    profile.maxResponseBytes = DiscogsClient::kMaxAnswerBytes;
    profile.maxCoverBytes = DiscogsClient::kMaxCoverBytes;
    profile.searchPageSize = DiscogsClient::kSearchPageSize;
    // The characters a query may hold literally, less the ones that would split or end a
    // value ("&", "=", "#") or that servers read as a space ("+").
    profile.queryLiterals = "!$'()*,;:@/?";
    profile.keys = kCaptureDiscogsKeys;
    // In the order of DiscogsClientTexts; empty search terms are searched as they are (nullptr).
    profile.texts = {kInvalidResponse, kDenied, kNotFound, kRateLimited, kOtherStatus, kTooLarge, kUnsafeToken,
                     kInvalidReleaseID, kSearchNeedsToken, nullptr, kInsecureArtwork, kArtworkFailed};
    // Failures worded here are built as CaptureError, the type the capture side's callers expect.
    profile.error = &makeDiscogsError<CaptureError>;
    return profile;
}

} // namespace

// The API client is built from the stored endpoints, so endpoints_ has to stay declared before
// api_ in the class.
DiscogsClient::DiscogsClient(DiscogsEndpoints endpoints)
    : endpoints_(std::move(endpoints)), api_(endpoints_.api, captureProfile())
{
}

DiscogsRelease DiscogsClient::release(std::int64_t id, const QString& token, const CancellationToken& cancellation)
{
    return api_.release(id, token, cancellation);
}

std::vector<DiscogsSearchResult> DiscogsClient::search(const QString& artist, const QString& album,
                                                       const QString& token, const CancellationToken& cancellation)
{
    // The shared client answers with a Qt list; the hits are copied into a vector in the order
    // they came.
    const QList<DiscogsSearchResult> hits = api_.search(artist, album, token, cancellation);
    return {hits.begin(), hits.end()};
}

QByteArray DiscogsClient::downloadImage(const QUrl& url, const CancellationToken& cancellation)
{
    return api_.cover(url, cancellation);
}

// Takes the first reference found in the text, so a pasted address or sentence works as well as a
// bare number.
std::optional<std::int64_t> DiscogsClient::parseReleaseID(const QString& text)
{
    return parseDiscogsReleaseID(text, DiscogsReleaseIDRules::firstReferenceInText);
}

} // namespace quorvel
