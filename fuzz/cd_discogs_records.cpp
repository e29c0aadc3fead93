// The CD side's reading of a Discogs reply: the first byte picks a release (then its layout in both
// sub-track modes) or a search page, the rest is the reply. Every layout entry's disc and number lie
// in 1…99, the disc count too, and a layout never carries more than three notes. The direct release
// reader reads what the Qt document reader reads, or leaves the reply to it.

#include "cd/identification/cd_discogs_records.h"
#include "cd/workflow/cd_discogs_layout.h"
#include "discogs_direct_release.h"
#include "fuzz_support.h"
#include "platform/optical_types.h"

using namespace quorvel;

namespace {

void checkLayout(const CDDiscogsLayout& layout)
{
    FUZZ_CHECK(layout.discCount >= 1 && layout.discCount <= 99);
    FUZZ_CHECK(!layout.tracks.isEmpty() && layout.notes.size() <= 3);
    for (const CDDiscogsTrack& track : layout.tracks) {
        FUZZ_CHECK(!track.disc || (*track.disc >= 1 && *track.disc <= 99));
        FUZZ_CHECK(!track.number || (*track.number >= 1 && *track.number <= 99));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::discogsReply(
        data, size,
        [](const QByteArray& reply) {
            fuzz::checkDirectRelease(reply, kCDDiscogsKeys);
            const CDDiscogsRelease release = decodeCDDiscogsRelease(reply);
            (void)cdEditionSummary(release);
            for (const bool separate : {false, true}) {
                if (const std::optional<CDDiscogsLayout> layout = CDDiscogsLayout::ifUsable(release, separate))
                    checkLayout(*layout);
            }
        },
        [](const QByteArray& reply) {
            for (const CDDiscogsSearchResult& result : decodeCDDiscogsSearchReply(reply))
                (void)result.summary();
        });
    return 0;
}
