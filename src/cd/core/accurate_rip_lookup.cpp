/*
 * Asks AccurateRip for the records of one disc layout over HTTPS and turns the outcome into a
 * status, a detail text and parsed records. The lookup derives the disc ID, takes a copy of the
 * configured server, sends one request and then sorts the response. Transfer and parse errors of
 * the kinds it catches end as the "unavailable" status, while cancellation leaves as an exception.
 * The server is shared state behind one mutex, so a change to it reaches lookups that copy it
 * afterwards.
 */
#include "cd/core/accurate_rip.h"

#include <QMutex>
#include <QMutexLocker>

namespace quorvel {

namespace {

constexpr char kVerificationUserAgent[] = "MARLOWICKQuorvelCD/0.1 (read-only verification)";

QMutex& serverMutex()
{
    // A function-local static is built on first use, and C++ makes that thread-safe, so the mutex
    // is ready even for code that runs during static initialization.
    static QMutex mutex;
    return mutex;
}

HttpsOrigin& serverValue()
{
    static HttpsOrigin origin{QStringLiteral("www.accuraterip.com"), std::nullopt, {}};
    return origin;
}

} // namespace

HttpsOrigin accurateRipServer()
{
    QMutexLocker lock(&serverMutex());
    // The copy is made before the lock is released, so the caller never holds a reference into the
    // shared value.
    return serverValue();
}

void setAccurateRipServer(HttpsOrigin origin)
{
    QMutexLocker lock(&serverMutex());
    serverValue() = std::move(origin);
}

CDAccurateRipLookup CDAccurateRipLookup::fetch(const OpticalDisc& disc,
                                               const CancellationToken& cancellation)
{
    CDAccurateRipLookup lookup;
    lookup.discID = CDAccurateRipDiscID::fromLayout(disc);
    cancellation.throwIfCancelled();

    std::vector<std::int64_t> audioTrackNumbers;
    for (const OpticalTrack& track : disc.tracks) {
        if (isAudioTrack(track))
            audioTrackNumbers.push_back(track.number);
    }

    const HttpsOrigin server = accurateRipServer();
    const QUrl url = lookup.discID.url();

    // Works on the one lookup object and returns a copy, so the records must be assigned before
    // this is called.
    const auto settle = [&](Status status, std::string detail) {
        lookup.status = status;
        lookup.detail = std::move(detail);
        lookup.fetchedAt = QDateTime::currentDateTimeUtc();
        return lookup;
    };
    // Only the configured server over HTTPS may move the request; anything else is answered
    // by the redirect response itself.
    HttpsRequest request = server.request(url, kVerificationUserAgent, kAccurateRipMaxRecordBytes);
    request.onlyListedHeaders = true; // the User-Agent and nothing else
    const auto& acceptable = request.wantBody;

    try {
        const HttpsResponse response = httpsGet(request, cancellation);
        const HttpsResponseHead& head = response.head;
        // Checked before the status, so even a 200 from another address is not parsed.
        if (head.url.isEmpty() || head.url != url)
            return settle(Status::unavailable,
                          "AccurateRip returned an unexpected response or redirect.");
        // A 404 is an answer about the disc, so it is taken out before the general check that
        // would call it a failure.
        if (head.status == 404)
            return settle(Status::notFound, "Disc layout not in AccurateRip (HTTP 404).");
        if (!acceptable(head))
            return settle(Status::unavailable, "AccurateRip lookup failed (HTTP "
                                                   + std::to_string(head.status)
                                                   + ") or exceeded the size limit.");
        lookup.records = parseRecords(response.body, lookup.discID, audioTrackNumbers);
        return settle(Status::found, "Exact layout lookup; confidence threshold 2; no submissions.");
    } catch (const CancellationError&) {
        throw;
    } catch (const HttpsError& error) {
        // A transfer that broke while the user was cancelling counts as cancelled, not as an
        // unavailable service.
        cancellation.throwIfCancelled();
        lookup.records.clear();
        return settle(Status::unavailable, error.kind() == HttpsError::Kind::bodyTooLarge
                                               ? "AccurateRip response exceeded the size limit."
                                               : error.what());
    } catch (const OpticalProbeError& error) {
        cancellation.throwIfCancelled();
        lookup.records.clear();
        return settle(Status::unavailable, error.message());
    }
}

} // namespace quorvel
