// The album capture's reading of a Discogs reply: the first byte picks a release (then the project
// draft made of it) or a search page, the rest is the reply. A decoded release puts each of its
// tracks on exactly one side, and the draft has as many tracks as the tracklist places. The direct
// release reader reads what the Qt document reader reads, or leaves the reply to it.

#include "capture/workflow/capture_discogs_records.h"
#include "discogs_direct_release.h"
#include "fuzz_support.h"

using namespace quorvel;

namespace {

// Tracks the draft places: index entries stand for their sub-tracks, headings for nothing.
std::size_t placedTracks(const QList<DiscogsRelease::Track>& tracks)
{
    std::size_t count = 0;
    for (const DiscogsRelease::Track& track : tracks) {
        if (track.type_ == QLatin1String("heading"))
            continue;
        if (track.type_ == QLatin1String("index") && track.sub_tracks && !track.sub_tracks->isEmpty())
            count += placedTracks(*track.sub_tracks);
        else
            ++count;
    }
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::discogsReply(
        data, size,
        [](const QByteArray& reply) {
            fuzz::checkDirectRelease(reply, kCaptureDiscogsKeys);
            const DiscogsRelease release = decodeDiscogsRelease(reply);
            const CaptureProject draft = makeDiscogsProject(release);
            std::size_t tracks = 0;
            for (const CaptureSide& side : draft.sides) {
                FUZZ_CHECK(!side.tracks.empty());
                tracks += side.tracks.size();
            }
            FUZZ_CHECK(tracks == placedTracks(release.tracklist));
        },
        [](const QByteArray& reply) {
            for (const DiscogsSearchResult& result : decodeDiscogsSearchResults(reply, kCaptureDiscogsKeys))
                (void)result.summary();
        });
    return 0;
}
