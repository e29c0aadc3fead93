/*
 * Pairs the entries of a Discogs release with the audio tracks of a physical disc, and turns the
 * confirmed pairing into album metadata with a verification record. `make()` builds the review,
 * `selectDisc()` picks a disc of the release and tries to map it, and `assign()` and
 * `matchDisplayedOrder()` adjust the result. `assignments` maps physical track numbers to entry
 * IDs, while the titles are copied into `metadata` as entries are assigned. Selecting a disc or
 * assigning a track clears `checkedCopy`, so the check has to be set last, before `verification()`
 * is called.
 */
#include "cd/workflow/cd_discogs_review.h"

#include "cd/core/cd_discogs_verification.h"
#include "cd/core/digest.h"
#include "discogs/discogs_error.h"

#include <algorithm>
#include <set>

namespace quorvel {

namespace {

using namespace Qt::Literals::StringLiterals;

const char* const kAssignOnce = "Assign each physical audio track once and confirm the edition against your copy.";

} // namespace

CDDiscogsReview CDDiscogsReview::make(const CDDiscogsRelease& release, const OpticalDisc& disc, std::uint64_t mediaID,
                                      const CDAlbumMetadata& base, const std::optional<CDArtwork>& artwork,
                                      const std::optional<QString>& artworkMessage)
{
    CDDiscogsLayout joined(release, false);
    return make(release, std::move(joined), CDDiscogsLayout::ifUsable(release, true), disc, mediaID, base, artwork,
                artworkMessage);
}

CDDiscogsReview CDDiscogsReview::make(const CDDiscogsRelease& release, CDDiscogsLayout layout,
                                      std::optional<CDDiscogsLayout> separate, const OpticalDisc& disc,
                                      std::uint64_t mediaID, const CDAlbumMetadata& base,
                                      const std::optional<CDArtwork>& artwork,
                                      const std::optional<QString>& artworkMessage)
{
    // Data tracks are left out but the audio tracks keep their own numbers, so with data on track
    // 1 the first element here is number 2. Index and track number must not be mixed up.
    std::vector<OpticalTrack> physical;
    for (const OpticalTrack& track : disc.tracks) {
        if (!track.isData())
            physical.push_back(track);
    }
    const QString tocSHA256 = sha256DigestText(disc.rawTOC);

    // Starts from `base` so that details the release does not set are carried over. The old
    // verification is dropped because it vouches for the earlier details.
    CDAlbumMetadata m = base;
    m.artist = m.albumArtist = CDDiscogsRelease::artistCredit(release.artists.value_or(QList<CDDiscogsRelease::Artist>()));
    m.title = release.title;
    m.date = release.releaseDate();
    m.genres = release.genres.value_or(QStringList());
    m.discogsReleaseID = release.id;
    m.discogsVerification.reset();
    m.discTotal = layout.discCount;
    m.artwork = artwork;
    m.tracks.clear();
    for (const OpticalTrack& track : physical) {
        // Rows are matched by physical number, not position. An audio track without a row in
        // `base`, say number 5, becomes "Track 5" with an empty artist.
        const auto row = std::find_if(base.tracks.begin(), base.tracks.end(),
                                      [&](const CDTrackMetadata& t) { return t.physicalNumber == track.number; });
        m.tracks.append(row != base.tracks.end()
                            ? CDTrackMetadata{track.number, row->title, row->artist}
                            : CDTrackMetadata{track.number, u"Track "_s + QString::number(track.number), QString()});
    }

    CDDiscogsReview review{release, std::move(layout), std::move(physical), mediaID, tocSHA256, std::nullopt, {},
                           std::move(m), artworkMessage, false, false, std::move(separate)};
    // One disc leaves nothing to choose. With more, the selection stays empty, and the mapping
    // counts as incomplete until the user picks one.
    if (review.layout.discCount == 1)
        review.selectDisc(1);
    return review;
}

void CDDiscogsReview::selectDisc(std::optional<int> disc)
{
    // The old mapping goes first, whatever follows, so each early return below leaves the disc
    // unmapped for the user to assign by hand. Titles already copied into `metadata` stay.
    checkedCopy = false;
    assignments.clear();
    selectedDisc = disc;
    if (!disc || *disc < 1 || *disc > layout.discCount)
        return;
    metadata.discNumber = *disc;

    // Must follow the write to `selectedDisc`, which `candidates()` filters by.
    const QList<CDDiscogsTrack> entries = candidates();
    const auto count = qsizetype(physical.size());
    if (count == 0 || entries.size() != count)
        return;
    std::set<int> numbers;
    for (const CDDiscogsTrack& entry : entries) {
        // An entry that names no disc is a candidate but stops the automatic mapping, as does a
        // repeated number: 1, 2, 2 for three tracks ends at the second 2, with nothing assigned.
        if (entry.disc != disc || !entry.number || *entry.number > count || !numbers.insert(*entry.number).second)
            return;
    }
    // Exactly 1…N, each once: the k-th physical track, whatever its own number, gets number k.
    for (qsizetype k = 1; k <= count; ++k) {
        const auto entry = std::find_if(entries.begin(), entries.end(),
                                        [&](const CDDiscogsTrack& e) { return e.number == int(k); });
        // Physical tracks 2, 3 and 4 take entries 1, 2 and 3.
        assign(physical[std::size_t(k - 1)].number, entry->id);
    }
}

// Entries without a disc are offered for whichever disc is selected; while none is selected, they
// are the only ones.
QList<CDDiscogsTrack> CDDiscogsReview::candidates() const
{
    QList<CDDiscogsTrack> result;
    for (const CDDiscogsTrack& entry : layout.tracks) {
        if (!entry.disc || (selectedDisc && entry.disc == selectedDisc))
            result.append(entry);
    }
    return result;
}

// Removing an assignment leaves the row's title and artist as they are. An ID that is not among
// the candidates is still recorded but copies no titles, and `isMappingComplete()` then refuses
// it.
void CDDiscogsReview::assign(int physicalTrack, const std::optional<QString>& entryID)
{
    checkedCopy = false;
    if (!entryID) {
        assignments.erase(physicalTrack);
        return;
    }
    assignments[physicalTrack] = *entryID;
    const QList<CDDiscogsTrack> entries = candidates();
    const auto entry = std::find_if(entries.begin(), entries.end(),
                                    [&](const CDDiscogsTrack& e) { return e.id == *entryID; });
    if (entry == entries.end())
        return;
    const auto row = std::find_if(metadata.tracks.begin(), metadata.tracks.end(),
                                  [&](const CDTrackMetadata& t) { return t.physicalNumber == physicalTrack; });
    if (row != metadata.tracks.end()) {
        row->title = entry->title;
        row->artist = entry->artist;
    }
}

// Pairs purely by position, ignoring the entries' own numbers, for lists that `selectDisc()` would
// not map. If the counts differ, the present mapping is kept.
void CDDiscogsReview::matchDisplayedOrder()
{
    const QList<CDDiscogsTrack> entries = candidates();
    if (!selectedDisc || physical.empty() || entries.size() != qsizetype(physical.size()))
        return;
    assignments.clear();
    for (std::size_t i = 0; i < physical.size(); ++i)
        assign(physical[i].number, entries[qsizetype(i)].id);
}

bool CDDiscogsReview::isMappingComplete() const
{
    // Equal sizes, together with the lookup of each physical track below, rule out assignments
    // left over for numbers that are not on this disc.
    if (!selectedDisc || physical.empty() || assignments.size() != physical.size())
        return false;
    std::set<QString> ids;
    const QList<CDDiscogsTrack> entries = candidates();
    for (const OpticalTrack& track : physical) {
        const auto assigned = assignments.find(track.number);
        // The set catches one entry given to two tracks.
        if (assigned == assignments.end() || !ids.insert(assigned->second).second)
            return false;
        if (std::none_of(entries.begin(), entries.end(), [&](const CDDiscogsTrack& e) { return e.id == assigned->second; }))
            return false;
    }
    return true;
}

void CDDiscogsReview::setSeparateSubtracks(bool separate)
{
    if (separate != separateSubtracks) {
        if (!otherLayout)
            return;
        // `otherLayout` holds whichever mode is not shown, so a second switch swaps the first one
        // back.
        std::swap(layout, *otherLayout);
        separateSubtracks = separate;
    }
    // Assignments refer to entries of the layout just replaced, so the disc is mapped anew. This
    // runs even when the mode is unchanged, which resets manual assignments.
    selectDisc(selectedDisc);
}

QString CDDiscogsReview::stateKey() const
{
    QStringList mapped;
    // An unassigned track adds an empty slot, so the position tells which track an entry belongs
    // to: "a||c" has the second of three unassigned. `checkedCopy` is left out, which lets
    // `setReview()` keep a tick that is the only change.
    for (const OpticalTrack& track : physical) {
        const auto assigned = assignments.find(track.number);
        mapped.append(assigned == assignments.end() ? QString() : assigned->second);
    }
    return metadataSHA256(metadata) + QString::number(selectedDisc.value_or(0))
        + (separateSubtracks ? u"true"_s : u"false"_s) + mapped.join(u'|');
}

QString CDDiscogsReview::metadataSHA256(const CDAlbumMetadata& metadata)
{
    return CDDiscogsVerification::metadataFingerprint(metadata);
}

CDAlbumMetadata CDDiscogsReview::verification(const QDateTime& now) const
{
    // Passing this test is what allows the unchecked lookups in the loop below: each physical
    // track has an assignment, and its ID is among the candidates.
    if (!checkedCopy || !isMappingComplete() || !selectedDisc || metadata.discNumber != *selectedDisc
        || metadata.discTotal != layout.discCount)
        throw DiscogsError(kAssignOnce);
    metadata.validate();

    CDAlbumMetadata result = metadata;
    CDDiscogsVerification record;
    record.releaseID = release.id;
    record.discNumber = *selectedDisc;
    record.discTotal = metadata.discTotal;
    record.edition = cdEditionSummary(release);
    record.mediaID = mediaID;
    record.tocSHA256 = tocSHA256;
    // Taken before the new record is attached to `result`, so the digest cannot depend on the
    // record that contains it.
    record.metadataSHA256 = metadataSHA256(result);
    record.confirmedAt = now;
    const QList<CDDiscogsTrack> entries = candidates();
    for (const OpticalTrack& track : physical) {
        const QString& id = assignments.at(track.number);
        const CDDiscogsTrack& entry =
            *std::find_if(entries.begin(), entries.end(), [&](const CDDiscogsTrack& e) { return e.id == id; });
        record.assignments.append({track.number, entry.position, entry.title, entry.seconds});
    }
    result.discogsVerification = record;
    return result;
}

} // namespace quorvel
