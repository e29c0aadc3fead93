/*
 * Tests the review that pairs a Discogs release with the audio tracks of an inserted CD, and the
 * confirmation record made from it. Building a review lays out the release as entries, maps them
 * to tracks where positions allow, and fills in the metadata. Changes of disc, mapping or
 * sub-track mode then rework that state and withdraw the user's check of the copy. Confirming
 * requires a complete, checked review and returns metadata with a record tied to the TOC, the
 * insertion and the metadata hash. Validation later compares that record with the current disc and
 * metadata.
 */
#include "cd/workflow/cd_discogs_review.h"

#include "cd/core/digest.h"
#include "cd/core/native_cd_source.h"
#include "cd/core/optical_discovery.h"
#include "discogs/discogs_error.h"
#include "support/virtual_cd_fixture.h"
#include "support/virtual_disc_builder.h"

#include <QTimeZone>
#include <gtest/gtest.h>

#include <functional>

using namespace quorvel;
using namespace Qt::Literals::StringLiterals;

namespace {

using Track = CDDiscogsRelease::Track;

// Both messages are compared in full, so a change to the wording of either error has to be
// repeated here.
const char* const kAssignOnce = "Assign each physical audio track once and confirm the edition against your copy.";
const char* const kConfirmAgain = "Review and confirm this CD's Discogs edition, track mapping, metadata, and "
                                  "artwork before extracting. Changes require confirmation again.";
constexpr std::uint64_t kMedia = 41;

// Builds a release whose values need tidying: the artist has a numeric suffix and the date has day
// 00. Titles and durations derive from the position, so "2-3" gives "Song 2-3" and "3:03", while
// "A" gives "3:0A", which is no readable time.
CDDiscogsRelease releaseAt(int cds, const QStringList& positions)
{
    CDDiscogsRelease r;
    r.id = 4242;
    r.title = u"Album/Live"_s;
    r.artists = QList<CDDiscogsRelease::Artist>{{u"Band (2)"_s, std::nullopt}};
    r.released = u"1999-03-00"_s;
    r.country = u"UK"_s;
    r.genres = QStringList{u"Rock"_s, u"Pop"_s};
    r.formats = QList<CDDiscogsRelease::Format>{{u"CD"_s, QString::number(cds), QStringList{u"Album"_s}}};
    for (const QString& position : positions)
        r.tracklist.append(Track{position, u"Song "_s + position, u"track"_s, u"3:0"_s + position.right(1),
                                 std::nullopt, std::nullopt});
    return r;
}

OpticalDisc audioCD(int tracks)
{
    return OpticalDisc::parse(test::audioCDToc(std::vector<std::int64_t>(std::size_t(tracks), 1000)));
}

// Has a row for track 2 alone, so a test can tell a row taken from the base metadata (2) from a
// generated one (1 and 3).
CDAlbumMetadata baseMetadata()
{
    CDAlbumMetadata base;
    base.discNumber = 1;
    base.tracks = {{2, u"Typed"_s, u"Guest"_s}};
    return base;
}

// Uses the make overload that takes no ready-made layouts. The base disc number is 1, which
// matters where a selected disc does not exist in the release.
CDDiscogsReview review(const CDDiscogsRelease& r, const OpticalDisc& disc, std::optional<CDArtwork> cover = {})
{
    return CDDiscogsReview::make(r, disc, kMedia, baseMetadata(), cover, u"Cover from Discogs."_s);
}

// Lists entry ids in the order of the physical tracks, with "-" for an unassigned one, so gaps
// show up in a comparison.
QStringList mappingOf(const CDDiscogsReview& rev)
{
    QStringList ids;
    for (const OpticalTrack& t : rev.physical)
        ids.append(rev.assignments.contains(t.number) ? rev.assignments.at(t.number) : u"-"_s);
    return ids;
}

// Turns the outcome into text so that success and failure compare alike. An exception of another
// type passes through and fails the test.
std::string errorOf(const std::function<void()>& action)
{
    try {
        action();
        return "(no error)";
    } catch (const DiscogsError& e) {
        return e.message();
    } catch (const OpticalProbeError& e) { // the verification's validator
        return e.message();
    }
}

} // namespace

TEST(CDDiscogsReview, MakeProposesTheReleaseDetailsAndMapsAOneDiscRelease)
{
    const OpticalDisc disc = audioCD(3);
    const CDDiscogsReview rev = review(releaseAt(1, {u"1"_s, u"2"_s, u"3"_s}), disc);

    // The hash covers the raw TOC bytes as read, not the parsed tracks.
    EXPECT_EQ(rev.tocSHA256, sha256DigestText(QByteArray(reinterpret_cast<const char*>(disc.rawTOC.data()),
                                                          qsizetype(disc.rawTOC.size()))));
    // "Band (2)" loses the number Discogs adds to tell artists of the same name apart.
    EXPECT_EQ(rev.metadata.artist, u"Band"_s);
    EXPECT_EQ(rev.metadata.albumArtist, u"Band"_s);
    EXPECT_EQ(rev.metadata.title, u"Album/Live"_s);
    // "1999-03-00" has no known day, so the date stops at the month.
    EXPECT_EQ(rev.metadata.date, u"1999-03"_s);
    EXPECT_EQ(rev.metadata.genres, (QStringList{u"Rock"_s, u"Pop"_s}));
    EXPECT_EQ(rev.metadata.discogsReleaseID, 4242);
    EXPECT_EQ(rev.metadata.discTotal, 1);
    EXPECT_EQ(rev.selectedDisc, 1);
    EXPECT_EQ(mappingOf(rev), (QStringList{u"entry-0"_s, u"entry-1"_s, u"entry-2"_s}));
    // A mapped entry replaces the whole base row: track 2 loses both "Typed" and the artist
    // "Guest".
    EXPECT_EQ(rev.metadata.tracks, (QList<CDTrackMetadata>{{1, u"Song 1"_s, u""_s}, {2, u"Song 2"_s, u""_s},
                                                           {3, u"Song 3"_s, u""_s}}));
    EXPECT_TRUE(rev.isMappingComplete());
    EXPECT_FALSE(rev.checkedCopy);

    // Without automatic assignment the rows come from the base metadata, else "Track n".
    const CDDiscogsReview unreadable = review(releaseAt(1, {u"1"_s, u"A2"_s, u"3"_s}), disc);
    // The disc is still chosen, since the release has just one. "A2" is not a plain track number,
    // and that single entry keeps tracks 1 and 3 from being assigned too.
    EXPECT_EQ(unreadable.selectedDisc, 1);
    EXPECT_TRUE(unreadable.assignments.empty());
    EXPECT_EQ(unreadable.metadata.tracks, (QList<CDTrackMetadata>{{1, u"Track 1"_s, u""_s}, {2, u"Typed"_s, u"Guest"_s},
                                                                  {3, u"Track 3"_s, u""_s}}));
}

TEST(CDDiscogsReview, AutomaticAssignmentNeedsExactlyOneToN)
{
    const OpticalDisc threeTracks = audioCD(3);
    // Ids count through the whole release, not per disc: with two entries on disc 1, disc 2 starts
    // at entry-2. The position number decides the track, not the listing order, so "2-3", "2-1",
    // "2-2" give track 1 entry-1, track 2 entry-2 and track 3 entry-0. Where the numbers are not
    // exactly 1 to 3, no track is assigned.
    struct Case {
        const char* name;
        QStringList positions;
        int disc;
        QStringList mapping;
    } cases[] = {
        {"disc 2 numbered 1…3", {u"1-1"_s, u"1-2"_s, u"2-1"_s, u"2-2"_s, u"2-3"_s}, 2,
         {u"entry-2"_s, u"entry-3"_s, u"entry-4"_s}},
        {"listed out of order", {u"2-3"_s, u"2-1"_s, u"2-2"_s}, 2, {u"entry-1"_s, u"entry-2"_s, u"entry-0"_s}},
        {"a gap", {u"2-1"_s, u"2-2"_s, u"2-4"_s}, 2, {u"-"_s, u"-"_s, u"-"_s}},
        {"a duplicate", {u"2-1"_s, u"2-2"_s, u"2-2"_s}, 2, {u"-"_s, u"-"_s, u"-"_s}},
        {"too many", {u"2-1"_s, u"2-2"_s, u"2-3"_s, u"2-4"_s}, 2, {u"-"_s, u"-"_s, u"-"_s}},
        {"an entry without disc", {u"2-1"_s, u"2-2"_s, u"3"_s}, 2, {u"-"_s, u"-"_s, u"-"_s}},
    };
    for (const Case& c : cases) {
        CDDiscogsReview rev = review(releaseAt(2, c.positions), threeTracks);
        // With two discs in the release there is no obvious choice, so nothing is selected until
        // the caller does it.
        EXPECT_EQ(rev.selectedDisc, std::nullopt) << c.name;
        // Set beforehand so that the false expected below proves selectDisc cleared it.
        rev.checkedCopy = true;
        rev.selectDisc(c.disc);
        EXPECT_FALSE(rev.checkedCopy) << c.name;
        EXPECT_EQ(rev.metadata.discNumber, c.disc) << c.name;
        EXPECT_EQ(mappingOf(rev), c.mapping) << c.name;
    }

    // A disc the release does not have stays selected, maps nothing and keeps the disc number.
    CDDiscogsReview rev = review(releaseAt(2, {u"1-1"_s, u"2-1"_s}), threeTracks);
    rev.selectDisc(3);
    EXPECT_EQ(rev.selectedDisc, 3);
    // The number from the base metadata survives, because disc 3 of 2 would be an invalid pair.
    EXPECT_EQ(rev.metadata.discNumber, 1);
    EXPECT_TRUE(rev.candidates().isEmpty());
    EXPECT_FALSE(rev.isMappingComplete());

    // Mixed mode: the data track is not physical audio; the k-th audio track gets number k.
    const OpticalDisc mixed = OpticalDisc::parse(test::mixedModeToc(3000, {1000, 1000, 1000}));
    const CDDiscogsReview mixedReview = review(releaseAt(1, {u"1"_s, u"2"_s, u"3"_s}), mixed);
    ASSERT_EQ(mixedReview.physical.size(), 3u);
    // The data track takes number 1, so audio starts at 2. Assignments and metadata rows are keyed
    // by the number on the disc, while matching uses the place among audio tracks: position "1"
    // goes to track 2.
    EXPECT_EQ(mixedReview.physical.front().number, 2);
    EXPECT_EQ(mixedReview.assignments, (std::map<int, QString>{{2, u"entry-0"_s}, {3, u"entry-1"_s}, {4, u"entry-2"_s}}));
    EXPECT_EQ(mixedReview.metadata.tracks.front(), (CDTrackMetadata{2, u"Song 1"_s, u""_s}));
}

TEST(CDDiscogsReview, ManualMappingAndCompleteness)
{
    // Three entries for two tracks rule out automatic assignment, which leaves the mapping free
    // for manual steps.
    CDDiscogsReview rev = review(releaseAt(1, {u"1"_s, u"2"_s, u"A"_s}), audioCD(2));
    ASSERT_TRUE(rev.assignments.empty());
    EXPECT_EQ(rev.candidates().size(), 3);

    rev.assign(1, u"entry-0"_s);
    rev.assign(2, u"entry-0"_s);
    // Both assignments are stored even though they clash. Completeness therefore depends on
    // distinct entries, not merely on the number of assignments.
    EXPECT_EQ(rev.assignments.size(), 2u);
    EXPECT_FALSE(rev.isMappingComplete()) << "one entry on two tracks";

    rev.metadata.tracks[1].title = u"Typed"_s;
    rev.assign(2, u"entry-2"_s);
    EXPECT_EQ(rev.metadata.tracks[1].title, u"Song A"_s) << "assigning replaces a typed title";
    EXPECT_TRUE(rev.isMappingComplete());
    rev.metadata.tracks[1].title = u"Edited"_s;
    EXPECT_TRUE(rev.isMappingComplete()) << "editing a title keeps the mapping";

    rev.checkedCopy = true;
    // Passing nullopt removes the assignment. Like other mapping changes it also withdraws the
    // check.
    rev.assign(2, std::nullopt);
    EXPECT_FALSE(rev.checkedCopy);
    EXPECT_EQ(rev.metadata.tracks[1].title, u"Edited"_s) << "clearing keeps the title";
    EXPECT_FALSE(rev.isMappingComplete());

    // No error is raised for an id outside the layout; the completeness test is what stops it from
    // being confirmed.
    rev.assign(2, u"entry-9"_s);
    EXPECT_EQ(rev.assignments.at(2), u"entry-9"_s) << "an unknown id stays recorded";
    EXPECT_FALSE(rev.isMappingComplete());

    // "Match Displayed Order" needs a disc and exactly as many candidates as tracks.
    CDDiscogsReview three = review(releaseAt(1, {u"A1"_s, u"A2"_s}), audioCD(3));
    three.matchDisplayedOrder();
    EXPECT_TRUE(three.assignments.empty());
    CDDiscogsReview two = review(releaseAt(1, {u"A1"_s, u"A2"_s}), audioCD(2));
    // Starts with the wrong entry on track 1 to show that matching by order overwrites earlier
    // assignments.
    two.assign(1, u"entry-1"_s);
    two.matchDisplayedOrder();
    EXPECT_EQ(mappingOf(two), (QStringList{u"entry-0"_s, u"entry-1"_s}));
    EXPECT_TRUE(two.isMappingComplete());
    // Deselecting the disc drops the mapping, and without a disc there are no tracks to pair, so
    // the next call changes nothing.
    two.selectDisc(std::nullopt);
    two.matchDisplayedOrder();
    EXPECT_TRUE(two.assignments.empty());
}

TEST(CDDiscogsReview, SubTrackModeRebuildsTheLayoutAndMapsAgain)
{
    // The second item is a heading with two sub-tracks, 2a and 2b. Joined, they form one entry for
    // track 2 titled "I / II"; separated, they are two entries.
    CDDiscogsRelease r = releaseAt(1, {u"1"_s});
    r.tracklist.append(Track{QString(), u"Suite"_s, u"index"_s, std::nullopt, std::nullopt,
                             QList<Track>{{u"2a"_s, u"I"_s, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                                          {u"2b"_s, u"II"_s, std::nullopt, std::nullopt, std::nullopt, std::nullopt}}});
    CDDiscogsReview rev = review(r, audioCD(2));
    EXPECT_EQ(mappingOf(rev), (QStringList{u"entry-0"_s, u"entry-1"_s}));
    EXPECT_EQ(rev.metadata.tracks[1].title, u"I / II"_s);
    rev.checkedCopy = true;

    rev.setSeparateSubtracks(true);
    EXPECT_TRUE(rev.separateSubtracks);
    EXPECT_EQ(rev.layout.tracks.size(), 3);
    EXPECT_TRUE(rev.assignments.empty()) << "three entries for two tracks";
    EXPECT_FALSE(rev.checkedCopy);

    // Returning to joined mode gives two entries for two tracks again, so the automatic mapping
    // comes back without a manual step.
    rev.setSeparateSubtracks(false);
    EXPECT_EQ(mappingOf(rev), (QStringList{u"entry-0"_s, u"entry-1"_s}));
}

// The layouts a worker made come with the review: switching modes lays nothing out again, so a
// long tracklist never holds the window. A mode with no usable entry leaves the review as it is.
TEST(CDDiscogsReview, SubTrackSwitchTakesTheLayoutMadeWithTheReview)
{
    const CDDiscogsRelease r = releaseAt(1, {u"1"_s, u"2"_s});
    // Deliberately made from a release with three tracks while r has two. If the switch laid r out
    // again, the result would have two entries and differ from this one.
    const CDDiscogsLayout madeEarlier(releaseAt(1, {u"1"_s, u"2"_s, u"3"_s}), true);
    CDDiscogsReview rev = CDDiscogsReview::make(r, CDDiscogsLayout(r, false), madeEarlier, audioCD(2), kMedia,
                                                baseMetadata(), std::nullopt, std::nullopt);
    const CDDiscogsLayout joined = rev.layout;
    rev.setSeparateSubtracks(true);
    EXPECT_EQ(rev.layout, madeEarlier);
    rev.setSeparateSubtracks(false);
    EXPECT_EQ(rev.layout, joined);
    EXPECT_EQ(mappingOf(rev), (QStringList{u"entry-0"_s, u"entry-1"_s}));

    // The missing second layout stands for a mode with no usable entry, so the switch is refused
    // and the flag stays false.
    CDDiscogsReview single = CDDiscogsReview::make(r, CDDiscogsLayout(r, false), std::nullopt, audioCD(2), kMedia,
                                                   baseMetadata(), std::nullopt, std::nullopt);
    single.setSeparateSubtracks(true);
    EXPECT_FALSE(single.separateSubtracks);
    EXPECT_EQ(single.layout, joined);
}

TEST(CDDiscogsReview, StateKeyFollowsWhatTheConfirmationCovers)
{
    // A cover is needed because some cases below write through the optional artwork.
    const CDDiscogsReview rev = review(releaseAt(1, {u"1"_s, u"2"_s}), audioCD(2), CDArtwork{"png", 1, 1, false});
    // After the metadata hash come the selected disc (1), the sub-track flag (false) and the entry
    // ids in track order, joined by "|".
    EXPECT_EQ(rev.stateKey(), CDDiscogsReview::metadataSHA256(rev.metadata) + u"1falseentry-0|entry-1"_s);

    // The last three cases change things a confirmation does not cover, so the key must stay
    // equal. The sub-track case sets the field directly, which leaves layout and mapping alone and
    // shows that the flag itself counts.
    struct Case {
        const char* name;
        std::function<void(CDDiscogsReview&)> change;
        bool keyChanges;
    } cases[] = {
        {"title", [](CDDiscogsReview& r) { r.metadata.title += u"!"_s; }, true},
        {"track artist", [](CDDiscogsReview& r) { r.metadata.tracks[0].artist = u"X"_s; }, true},
        {"cover bytes", [](CDDiscogsReview& r) { r.metadata.artwork->png = "PNG"; }, true},
        {"disc", [](CDDiscogsReview& r) { r.selectDisc(std::nullopt); }, true},
        {"mapping", [](CDDiscogsReview& r) { r.assign(2, std::nullopt); }, true},
        {"sub-track mode", [](CDDiscogsReview& r) { r.separateSubtracks = true; }, true},
        {"checked", [](CDDiscogsReview& r) { r.checkedCopy = true; }, false},
        {"cover message", [](CDDiscogsReview& r) { r.artworkMessage = u"Other"_s; }, false},
        {"cover size and flag", [](CDDiscogsReview& r) { r.metadata.artwork->width = 9; r.metadata.artwork->isManuallySelected = true; }, false},
    };
    for (const Case& c : cases) {
        CDDiscogsReview changed = rev;
        c.change(changed);
        EXPECT_EQ(changed.stateKey() != rev.stateKey(), c.keyChanges) << c.name;
    }
}

TEST(CDDiscogsReview, ConfirmationRefusesAnIncompleteReview)
{
    CDDiscogsReview ready = review(releaseAt(1, {u"1"_s, u"2"_s}), audioCD(2));
    ready.checkedCopy = true;
    // Fields are changed directly, not through assign or selectDisc, since those clear checkedCopy
    // and the refusal would then have another cause. The disc number and total must agree with the
    // selection and the release, here 1 of 1. A title of one space counts as empty.
    struct Case {
        const char* name;
        std::function<void(CDDiscogsReview&)> change;
        std::string message;
    } cases[] = {
        {"not checked", [](CDDiscogsReview& r) { r.checkedCopy = false; }, kAssignOnce},
        {"a track unassigned", [](CDDiscogsReview& r) { r.assignments.erase(2); }, kAssignOnce},
        {"two tracks on one entry", [](CDDiscogsReview& r) { r.assignments[2] = u"entry-0"_s; }, kAssignOnce},
        {"no disc", [](CDDiscogsReview& r) { r.selectedDisc.reset(); }, kAssignOnce},
        {"disc number edited", [](CDDiscogsReview& r) { r.metadata.discNumber = 2; }, kAssignOnce},
        {"disc total edited", [](CDDiscogsReview& r) { r.metadata.discTotal = 2; }, kAssignOnce},
        {"empty title", [](CDDiscogsReview& r) { r.metadata.title = u" "_s; },
         "Enter the Artist and Album before exporting."},
        {"blank track title", [](CDDiscogsReview& r) { r.metadata.tracks[0].title.clear(); },
         "Check the disc numbers, release ID, and track titles."},
    };
    for (const Case& c : cases) {
        CDDiscogsReview changed = ready;
        c.change(changed);
        EXPECT_EQ(errorOf([&] { changed.verification(); }), c.message) << c.name;
    }
}

TEST(CDDiscogsReview, ConfirmationRecordPassesValidationUntilSomethingChanges)
{
    const OpticalDisc disc = audioCD(2);
    CDDiscogsReview rev = review(releaseAt(1, {u"1"_s, u"2"_s}), disc, CDArtwork{"png", 2, 2, false});
    // Differs from Discogs' "Song 1", so the checks below can tell the edited title from the
    // recorded one.
    rev.metadata.tracks[0].title = u"Retitled"_s;
    rev.checkedCopy = true;
    // A fixed time is passed in so that confirmedAt can be compared exactly.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, QTimeZone::utc());
    const CDAlbumMetadata confirmed = rev.verification(now);

    ASSERT_TRUE(confirmed.discogsVerification);
    const CDDiscogsVerification& v = *confirmed.discogsVerification;
    EXPECT_EQ(v.releaseID, 4242);
    EXPECT_EQ(v.discNumber, 1);
    EXPECT_EQ(v.discTotal, 1);
    EXPECT_EQ(v.edition, u"UK · CD × 1, Album"_s);
    EXPECT_EQ(v.mediaID, kMedia);
    EXPECT_EQ(v.tocSHA256, rev.tocSHA256);
    EXPECT_EQ(v.metadataSHA256, CDDiscogsReview::metadataSHA256(rev.metadata));
    EXPECT_EQ(v.confirmedAt, now);
    // The record keeps Discogs' titles, not the edited one.
    EXPECT_EQ(v.assignments, (QList<CDDiscogsAssignment>{{1, u"1"_s, u"Song 1"_s, 181}, {2, u"2"_s, u"Song 2"_s, 182}}));
    EXPECT_EQ(confirmed.tracks, rev.metadata.tracks);
    EXPECT_FALSE(rev.metadata.discogsVerification) << "the review itself never holds a record";

    const QByteArray toc(reinterpret_cast<const char*>(disc.rawTOC.data()), qsizetype(disc.rawTOC.size()));
    // Checks against the original disc unless an argument replaces one part. A null TOC or an
    // empty track list means "use the original", so neither can itself be tested through this
    // helper.
    const auto validation = [&](const CDAlbumMetadata& m, std::uint64_t media = kMedia, QByteArray rawTOC = {},
                                const std::vector<OpticalTrack>& tracks = {}) {
        return errorOf([&] {
            CDDiscogsVerification::validate(m, rawTOC.isNull() ? toc : rawTOC, tracks.empty() ? disc.tracks : tracks,
                                            media);
        });
    };
    EXPECT_EQ(validation(confirmed), "(no error)");
    EXPECT_EQ(validation(confirmed, kMedia + 1), kConfirmAgain) << "the same disc inserted again";
    // One appended zero byte is enough to make the TOC count as another.
    EXPECT_EQ(validation(confirmed, kMedia, toc + '\0'), kConfirmAgain) << "another TOC";
    EXPECT_EQ(validation(confirmed, kMedia, {}, audioCD(3).tracks), kConfirmAgain) << "another set of tracks";

    // The copy keeps the record made for the confirmed metadata, so each edit is measured against
    // the recorded hash. Putting the old title back makes the same record valid again.
    CDAlbumMetadata edited = confirmed;
    edited.title = u"Album/Live (Remaster)"_s;
    EXPECT_EQ(validation(edited), kConfirmAgain) << "a changed title";
    edited.title = u"Album/Live"_s;
    EXPECT_EQ(validation(edited), "(no error)") << "the exact title restored";

    edited.artwork->png = QByteArray("png").append('\0').chopped(1); // same bytes, another buffer
    edited.artwork->isManuallySelected = true;
    EXPECT_EQ(validation(edited), "(no error)");
    edited.artwork->png = "png re-encoded";
    EXPECT_EQ(validation(edited), kConfirmAgain) << "other cover bytes";
}

// The medium's identity is the insertion: taking the same CD out and putting it back makes the
// confirmation stale although every byte of the TOC is the same.
class CDDiscogsReviewOnADrive : public test::VirtualCDTest {};

TEST_F(CDDiscogsReviewOnADrive, AReinsertedDiscNeedsConfirmationAgain)
{
    addDrive();
    insertDisc(test::audioDisc({100, 50}), 0);
    // Kept as a copy, because the id has to be compared after the disc was taken out.
    const OpticalMedia first = source->media();
    CDDiscogsReview rev = CDDiscogsReview::make(releaseAt(1, {u"1"_s, u"2"_s}), source->disc(), first.id,
                                                baseMetadata(), std::nullopt, std::nullopt);
    rev.checkedCopy = true;
    const CDAlbumMetadata confirmed = rev.verification();
    // Reads the source at each call, so after the swap it returns the TOC of the disc then in the
    // drive.
    const auto rawTOC = [&] {
        return QByteArray(reinterpret_cast<const char*>(source->disc().rawTOC.data()),
                          qsizetype(source->disc().rawTOC.size()));
    };
    // The confirmed metadata stays fixed while disc and media id are read anew, as they would be
    // just before extraction.
    const auto validation = [&] {
        return errorOf(
            [&] { CDDiscogsVerification::validate(confirmed, rawTOC(), source->disc().tracks, source->media().id); });
    };
    EXPECT_EQ(validation(), "(no error)");
    const QByteArray firstTOC = rawTOC();

    drive->remove();
    insertDisc(image, 0);
    EXPECT_NE(source->media().id, first.id);
    // Equal TOCs show that the refusal below comes from the new media id alone.
    EXPECT_EQ(rawTOC(), firstTOC);
    EXPECT_EQ(validation(), kConfirmAgain);
}
