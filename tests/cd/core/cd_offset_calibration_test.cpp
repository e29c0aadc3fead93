/*
 * Exercises the derivation of a drive's read offset from AccurateRip checksums, at three levels.
 * The search tests hand candidateOffsets a window of samples and a checksum, and compare the set
 * of offsets it returns. The disc tests put a generated disc into a virtual drive, build lookup
 * records from its true audio, then run checkDisc and examine its evidence, messages and sector
 * reads. The store tests feed evidence to a CDOffsetCalibration and see which discs are kept, when
 * they conflict and when result yields an offset. ThreeDiscsCalibrateTheDrive joins the last two
 * levels.
 */
#include "cd/core/cd_offset_calibration.h"

#include "cd/core/digest.h"
#include "cd/core/optical_discovery.h"
#include "support/virtual_cd_fixture.h"
#include "support/virtual_disc_builder.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <random>

namespace quorvel {
namespace {

using test::probeMessage;

// The message constants are compared as whole strings, so changing a single word of the wording in
// the calibration code fails the tests that expect it.
const std::string kCheckChanged = "The CD changed. Prepare Audio again before checking this CD.";
const std::string kTooFew =
    "This CD has too few unambiguous reference tracks for setup. Insert another commercial audio CD.";
const std::string kInconsistent = "The CD could not be read consistently. Clean it or use another CD for drive setup.";
const std::string kDisagree = "The reference tracks disagree. Insert another commercial audio CD for drive setup.";
const std::string kNoUnique = "This CD could not establish a unique drive correction. Insert another commercial audio CD.";
const std::string kInvalidAudio = "Invalid calibration audio or reference checksum.";
// Vendor and product as SetUp passes them to addDrive, joined by one space; the evidence from
// checkDisc must carry exactly this name.
const std::string kDrive = "PLEXTOR DVDR PX-760A";


// Packs one stereo frame with left in the low half and right in the high half. Going through
// uint16_t keeps the two's complement bits and stops a negative left sample from spreading into
// the right half: left -1 and right 1 give 0x0001FFFF.
std::uint32_t word(std::int32_t left, std::int32_t right)
{
    return (std::uint32_t(std::uint16_t(right)) << 16) | std::uint16_t(left);
}

// AccurateRip's offset-detection checksum of a track, straight from the disc's true audio:
// its sector 450, weighted 1…588. `shift` moves the block (a record of another pressing).
std::uint32_t trueOffsetChecksum(const VirtualDiscImage& image, std::int64_t startSector, std::int64_t shift = 0)
{
    // Unsigned on purpose: the checksum is defined modulo 2^32, and unsigned overflow wraps that
    // way.
    std::uint32_t sum = 0;
    // For a track starting at sector 0 and no shift, the block covers frames 264600 to 265187.
    const std::int64_t first = (startSector + 450) * 588 + shift;
    for (std::int64_t k = 1; k <= 588; ++k) {
        const auto frame = std::size_t(first + k - 1);
        sum += std::uint32_t(k) * word(image.samples[2 * frame], image.samples[2 * frame + 1]);
    }
    return sum;
}

// The plain definition, offset by offset.
std::set<std::int64_t> naiveCandidates(const std::vector<std::int32_t>& samples, std::uint32_t reference)
{
    // A set, since different offsets can give the same checksum; the search has to report them
    // all, not just the first.
    std::set<std::int64_t> result;
    for (std::int64_t c = -2939; c <= 2939; ++c) {
        std::uint32_t sum = 0;
        for (std::int64_t k = 1; k <= 588; ++k) {
            // The window holds 6468 frames, sectors 445 to 455 of a track, so sector 450 begins at
            // frame 2940 and offset 0 starts there. The index runs from 1 (c = -2939, k = 1) to
            // 6466 (c = 2939, k = 588), which keeps every tried block inside the window.
            const auto j = std::size_t(c + 2939 + k);
            sum += std::uint32_t(k) * word(samples[2 * j], samples[2 * j + 1]);
        }
        if (sum == reference)
            result.insert(c);
    }
    return result;
}

// --- the offset search ------------------------------------------------------

TEST(CDOffsetCalibrationSearch, KnownBlockGivesItsOffset)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    std::vector<std::int32_t> block(588 * 2);
    for (auto& s : block)
        s = sample(random);
    std::uint32_t reference = 0;
    for (std::int64_t k = 1; k <= 588; ++k)
        reference += std::uint32_t(k) * word(block[2 * (k - 1)], block[2 * (k - 1) + 1]);

    // A block placed at frame 2940 means offset 0, and 2945 means 5. Frames 1 and 5879 are the two
    // ends of the search range, -2939 and 2939, where an off-by-one error in the loop bounds would
    // show.
    for (const std::int64_t at : {2940, 2945, 1, 5879}) {
        std::vector<std::int32_t> samples(12936, 0);
        std::copy(block.begin(), block.end(), samples.begin() + 2 * at);
        EXPECT_EQ(CDOffsetCalibration::candidateOffsets(samples, reference), (std::set<std::int64_t>{at - 2940}))
            << at;
    }
}

TEST(CDOffsetCalibrationSearch, RollingSumEqualsThePlainDefinition)
{
    // The fixed seed makes a failing round repeatable.
    std::mt19937 random(20261216);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    std::uniform_int_distribution<int> offset(-2939, 2939);
    for (int round = 0; round < 6; ++round) {
        std::vector<std::int32_t> samples(12936);
        for (auto& s : samples)
            s = sample(random);
        // Rounds 4 and 5: a repeating pattern, so that many offsets hit the same checksum.
        if (round >= 4)
            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] = samples[i % (round == 4 ? 2 : 14)];
        // Taking the reference from a block that is really in the window guarantees at least one
        // match, so the comparison below can't pass on two empty sets.
        const std::int64_t c = offset(random);
        std::uint32_t reference = 0;
        for (std::int64_t k = 1; k <= 588; ++k)
            reference += std::uint32_t(k) * word(samples[2 * (c + 2939 + k)], samples[2 * (c + 2939 + k) + 1]);
        // Zero is refused as a reference checksum, as RefusesBadInput shows, so a sum that happens
        // to be 0 can't be searched for.
        if (reference == 0)
            continue;
        const auto expected = naiveCandidates(samples, reference);
        EXPECT_EQ(CDOffsetCalibration::candidateOffsets(samples, reference), expected) << "round " << round;
        EXPECT_TRUE(expected.count(c));
        // In round 4 each frame is the same, so all blocks have one checksum and the whole range
        // matches: 2 * 2939 + 1 = 5879 offsets. In round 5 the pattern repeats after 14 samples,
        // or 7 frames, so matches recur at least every 7 offsets.
        if (round == 4) {
            EXPECT_EQ(expected.size(), 5879u);
        }
    }
}

TEST(CDOffsetCalibrationSearch, RefusesBadInput)
{
    std::vector<std::int32_t> samples(12936, 1);
    EXPECT_EQ(probeMessage([&] { CDOffsetCalibration::candidateOffsets(samples, 0); }), kInvalidAudio);
    // One stereo frame short of the required 12936 samples.
    std::vector<std::int32_t> shorter(12934, 1);
    EXPECT_EQ(probeMessage([&] { CDOffsetCalibration::candidateOffsets(shorter, 5); }), kInvalidAudio);
    // 40000 and then -32769 lie outside the 16-bit range, on either side; the second is only one
    // step too low.
    samples[100] = 40000;
    EXPECT_EQ(probeMessage([&] { CDOffsetCalibration::candidateOffsets(samples, 5); }), kInvalidAudio);
    samples[100] = -32769;
    EXPECT_EQ(probeMessage([&] { CDOffsetCalibration::candidateOffsets(samples, 5); }), kInvalidAudio);

    CancellationToken token;
    token.cancel();
    // Makes the samples valid again, so that the cancelled token is the only reason left to throw.
    samples[100] = 0;
    EXPECT_THROW(CDOffsetCalibration::candidateOffsets(samples, 5, token), CancellationError);
}

// --- one calibration step on a virtual drive --------------------------------

using Records = std::vector<CDAccurateRipRecord>;

// Fixture for checkDisc. Call insert first, since proof, goodRecord and readsAt work on the
// inserted disc; then change lookup or byteOrder as the case needs, and call check or
// checkMessage.
class CDOffsetCalibrationDisc : public test::VirtualCDTest {
protected:
    void SetUp() override { addDrive("PLEXTOR", "DVDR PX-760A"); }

    // Puts the disc in a drive that needs correction `offset` and opens its source.
    void insert(const VirtualDiscImage& disc, int offset)
    {
        // Has to come before the lookup is built: the disc ID, the track list and the true audio
        // behind goodRecord all belong to the new disc.
        insertDisc(disc, offset);
        lookup = {};
        lookup.discID = CDAccurateRipDiscID::fromLayout(source->disc());
        lookup.status = CDAccurateRipLookup::Status::found;
        for (const OpticalTrack& track : source->disc().tracks)
            lookup.records.push_back(goodRecord(track.number));
    }

    CDAccurateRipRecord goodRecord(int number, std::int64_t confidence = 4) const
    {
        // The track checksum is an arbitrary non-zero number, because these tests depend only on
        // the offset checksum being right. A zero there would make the record unusable.
        return {number, confidence, 0x5000u + std::uint32_t(number), trueOffsetChecksum(image, track(number).startSector)};
    }

    // Replaces the records of one track and leaves the others alone. An empty list removes the
    // track from the lookup, so it can no longer serve as a reference.
    void setRecords(int number, const Records& records)
    {
        std::erase_if(lookup.records, [&](const CDAccurateRipRecord& r) { return r.track == number; });
        lookup.records.insert(lookup.records.end(), records.begin(), records.end());
    }

    // Builds the confirmation that checkDisc demands for the current disc. Both the medium ID and
    // the digest of the raw table of contents must match the source; RefusedBeforeAnythingIsRead
    // alters one at a time.
    CDPCMConfirmation proof() const
    {
        const auto& toc = source->disc().rawTOC;
        CDPCMConfirmation confirmation;
        confirmation.byteOrder = byteOrder;
        confirmation.mediaID = source->media().id;
        confirmation.tocSHA256 = sha256DigestText(QByteArrayView(toc.data(), qsizetype(toc.size()))).toStdString();
        return confirmation;
    }

    CDOffsetCalibrationEvidence check()
    {
        // Without this, a second check in the same test would append its progress to that of the
        // first.
        events.clear();
        return CDOffsetCalibration::checkDisc(
            *source, proof(), lookup, [this](double f, const std::string& m) { events.emplace_back(f, m); }, token);
    }

    std::string checkMessage()
    {
        return probeMessage([this] { check(); });
    }

    // Counts the reads of sector 445 of the track, the first of the 11 that are sampled, so 0
    // means the track was never tried.
    int readsAt(int number) const { return drive->deliveredReads(track(number).startSector + 445); }

    CDAccurateRipLookup lookup;
    CDByteOrder byteOrder = CDByteOrder::littleEndian;
    std::vector<std::pair<double, std::string>> events;
};

TEST_F(CDOffsetCalibrationDisc, EachDiscGivesTheDrivesOffset)
{
    // Covers no offset, both signs, 667, which is more than one sector of 588 frames, and both
    // limits of the range.
    for (const int offset : {0, 48, -30, 667, 2939, -2939}) {
        SCOPED_TRACE(offset);
        insert(test::audioDisc({500, 470, 600, 520}, 11), offset);
        const CDOffsetCalibrationEvidence evidence = check();
        // Four tracks qualify, yet the evidence names only 1 and 2: the check stops once two
        // tracks agree on a single offset.
        EXPECT_EQ(evidence, (CDOffsetCalibrationEvidence{kDrive, lookup.discID.fileName(), offset, {1, 2}}));
        using Event = std::pair<double, std::string>;
        // Progress is the number of tracks already tried divided by the number of reference
        // tracks, here 0/4 and 1/4, then 1.0 at the end.
        EXPECT_EQ(events, (std::vector<Event>{{0.0, "Checking a short audio sample from track 1\u2026"},
                                              {0.25, "Checking a short audio sample from track 2\u2026"},
                                              {1.0, "CD checked."}}));
        // Two reads of the same 11 sectors per track, no more; tracks 3 and 4 unread.
        EXPECT_EQ(readsAt(1), 2);
        EXPECT_EQ(drive->deliveredReads(track(1).startSector + 455), 2);
        EXPECT_EQ(drive->deliveredReads(track(1).startSector + 456), 0);
        EXPECT_EQ(readsAt(3), 0);
    }
}

TEST_F(CDOffsetCalibrationDisc, BigEndianDriveWithItsConfirmedOrder)
{
    // The drive and the confirmation must both be switched. The samples are decoded in the
    // confirmed order, and with the wrong one the block would not add up to its checksum.
    drive->setByteOrder(VirtualByteOrder::bigEndian);
    byteOrder = CDByteOrder::bigEndian;
    insert(test::audioDisc({500, 500}, 4), -120);
    EXPECT_EQ(check().correctionFrames, -120);
}

TEST_F(CDOffsetCalibrationDisc, ThreeDiscsCalibrateTheDrive)
{
    const HttpsOrigin saved = accurateRipServer();
    // The calibrated offset carries the address of the configured server, so a fixed host makes
    // the expected value below predictable.
    setAccurateRipServer({QStringLiteral("ar.example"), std::nullopt, {}});
    CDOffsetCalibration calibration;
    std::vector<std::string> ids;
    const std::vector<VirtualDiscImage> discs = {test::audioDisc({500, 480}, 1), test::audioDisc({700, 460, 900}, 2),
                                                 test::audioDisc({456, 456, 456, 456}, 3)};
    for (const VirtualDiscImage& disc : discs) {
        // Holds before the first, second and third disc: fewer than three discs give no result.
        EXPECT_FALSE(calibration.result(kDrive));
        insert(disc, 102);
        calibration.add(check(), kDrive);
        ids.push_back(lookup.discID.fileName());
    }
    ASSERT_EQ(calibration.discs.size(), 3u);
    // The drive is matched without regard to case or repeated spaces, while the returned offset
    // keeps the name just as the caller wrote it.
    EXPECT_EQ(calibration.result("plextor  dvdr px-760a"),
              (CDDriveOffset{"plextor  dvdr px-760a", 102,
                             "Automatically calibrated using 3 different AccurateRip CDs; at least two matching audio "
                             "windows per CD",
                             "https://ar.example/", CDDriveOffset::Method::calibrated, ids}));

    // The same disc again adds nothing; a fourth disc read at another offset is a conflict.
    calibration.add(check(), kDrive);
    EXPECT_EQ(calibration.discs.size(), 3u);
    // The conflicting disc is stored rather than ignored, and this withdraws a result that three
    // agreeing discs had already given.
    insert(test::audioDisc({520, 520}, 5), 103);
    calibration.add(check(), kDrive);
    EXPECT_TRUE(calibration.hasConflict());
    EXPECT_FALSE(calibration.result(kDrive));
    setAccurateRipServer(saved);
}

TEST_F(CDOffsetCalibrationDisc, TrackLengthBoundary)
{
    // Track 1 has 455 sectors: never a reference, never read. 456 sectors are enough.
    insert(test::audioDisc({455, 456, 600}, 6), 30);
    const CDOffsetCalibrationEvidence evidence = check();
    EXPECT_EQ(evidence.tracks, (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(events.front().second, "Checking a short audio sample from track 2\u2026");
    EXPECT_EQ(readsAt(1), 0);
    EXPECT_EQ(readsAt(2), 2);
}

TEST_F(CDOffsetCalibrationDisc, PreEmphasisedDataAndFourChannelTracksAreNeverReferences)
{
    // Bits of the control field in the table of contents: 0x1 is pre-emphasis, 0x4 a data track
    // and 0x8 four-channel audio.
    for (const int control : {0x1, 0x4, 0x8}) {
        SCOPED_TRACE(control);
        const auto toc = test::TocBuilder()
                             .firstTrack(1, 1, control)
                             .lastTrack(1, 3)
                             .track(1, 1, control, 0)
                             .track(1, 2, 0, 500)
                             .track(1, 3, 0, 1000)
                             .leadOut(1, 1500)
                             .build();
        insert(test::discImage(toc, 1500, 9), 24);
        const CDOffsetCalibrationEvidence evidence = check();
        EXPECT_EQ(evidence.tracks, (std::vector<std::int64_t>{2, 3}));
        EXPECT_EQ(evidence.correctionFrames, 24);
        EXPECT_EQ(readsAt(1), 0);
    }
}

TEST_F(CDOffsetCalibrationDisc, UnusableRecordsMakeNoReferenceTrack)
{
    insert(test::audioDisc({500, 500, 500, 500, 500}, 8), 6);
    CDAccurateRipRecord other = goodRecord(1);
    other.offsetChecksum ^= 0x10;
    setRecords(1, {goodRecord(1), other});                 // two distinct offset checksums
    // Repeating a record does not add up its confidence: two entries of 1 still count as 1.
    setRecords(2, {goodRecord(2, 1), goodRecord(2, 1)});   // confidence 1 only
    CDAccurateRipRecord noChecksum = goodRecord(3);
    noChecksum.checksum = 0;
    setRecords(3, {noChecksum});                           // no usable record
    CDAccurateRipRecord zeroOffset = goodRecord(4);
    zeroOffset.offsetChecksum = 0;
    // The record with offset checksum 0 is dropped before the comparison, so it does not count as
    // a second distinct value. The remaining two differ in confidence but share one checksum,
    // which is enough.
    setRecords(4, {zeroOffset, goodRecord(4, 2), goodRecord(4, 9)}); // usable records agree
    const CDOffsetCalibrationEvidence evidence = check();
    EXPECT_EQ(evidence.tracks, (std::vector<std::int64_t>{4, 5}));
    for (int number : {1, 2, 3})
        EXPECT_EQ(readsAt(number), 0) << number;
}

TEST_F(CDOffsetCalibrationDisc, OnlyEightReferenceTracksAreTried)
{
    // Tracks 1…7 give no candidate, track 8 one; the ninth would agree but is never read.
    insert(test::audioDisc(std::vector<std::int64_t>(9, 460), 12), -6);
    for (int number = 1; number <= 7; ++number) {
        CDAccurateRipRecord record = goodRecord(number);
        // A checksum that no block in the window of these tracks has, so the track is read but
        // yields no candidate.
        record.offsetChecksum = 0xDEADBEEF;
        setRecords(number, {record});
    }
    // Track 8 alone yields an offset, but one track is not enough to establish it.
    EXPECT_EQ(checkMessage(), kNoUnique);
    for (int number = 1; number <= 8; ++number)
        EXPECT_EQ(readsAt(number), 2) << number;
    EXPECT_EQ(readsAt(9), 0);
    // The divisor is capped at 8 although nine tracks qualify; the last message comes before track
    // 8 is read, with seven done.
    EXPECT_EQ(events.back().first, 7.0 / 8.0);
}

TEST_F(CDOffsetCalibrationDisc, FirstTrackWithoutCandidateIsPassedOver)
{
    insert(test::audioDisc({500, 500, 500, 500}, 13), 12);
    CDAccurateRipRecord record = goodRecord(1);
    record.offsetChecksum = 0xDEADBEEF;
    setRecords(1, {record});
    const CDOffsetCalibrationEvidence evidence = check();
    EXPECT_EQ(evidence.tracks, (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(evidence.correctionFrames, 12);
    EXPECT_EQ(readsAt(4), 0);
}

TEST_F(CDOffsetCalibrationDisc, TracksThatDisagree)
{
    insert(test::audioDisc({500, 500, 500}, 14), 12);
    // Track 2's record was made from a pressing whose audio sits 10 frames later.
    setRecords(2, {{2, 5, 0x77, trueOffsetChecksum(image, track(2).startSector, 10)}});
    EXPECT_EQ(checkMessage(), kDisagree);
    EXPECT_EQ(readsAt(3), 0);
}

TEST_F(CDOffsetCalibrationDisc, InconsistentDoubleRead)
{
    insert(test::audioDisc({500, 500, 500}, 15), 12);
    // Tracks 2 and 3 would read well, but a mismatch in track 1 ends the whole check instead of
    // moving on to the next track.
    drive->corruptReads(track(1).startSector + 450, {2}); // the second read of one sector differs
    EXPECT_EQ(checkMessage(), kInconsistent);
}

TEST_F(CDOffsetCalibrationDisc, RefusedBeforeAnythingIsRead)
{
    insert(test::audioDisc({500, 500, 500}, 16), 12);
    const CDAccurateRipLookup found = lookup;
    const auto refuse = [&](const char* what, const std::function<void()>& change, const std::string& message) {
        SCOPED_TRACE(what);
        // Each case starts from the intact lookup, so only its own change can cause the refusal.
        lookup = found;
        change();
        const int before = drive->readRequests();
        EXPECT_EQ(checkMessage(), message);
        EXPECT_EQ(drive->readRequests(), before);
    };
    refuse("not found", [&] { lookup.status = CDAccurateRipLookup::Status::notFound; },
           "This CD is not in AccurateRip. Insert another commercial audio CD to continue drive setup.");
    refuse("unavailable", [&] { lookup.status = CDAccurateRipLookup::Status::unavailable; },
           "AccurateRip is unavailable. Check your internet connection and try this CD again.");
    refuse("lookup of another disc", [&] { lookup.discID.id2 ^= 1; }, kCheckChanged);
    // Leaves track 1 as the only reference, one fewer than the two that must agree.
    refuse("one reference track", [&] { setRecords(2, {}), setRecords(3, {}); }, kTooFew);

    lookup = found;
    auto wrongMedium = [&] {
        CDPCMConfirmation p = proof();
        p.mediaID += 1;
        return CDOffsetCalibration::checkDisc(*source, p, lookup, {}, token);
    };
    EXPECT_EQ(probeMessage(wrongMedium), kCheckChanged);
    auto wrongTOC = [&] {
        CDPCMConfirmation p = proof();
        p.tocSHA256 = std::string(64, '0');
        return CDOffsetCalibration::checkDisc(*source, p, lookup, {}, token);
    };
    EXPECT_EQ(probeMessage(wrongTOC), kCheckChanged);

    // Kept for last, because the token stays cancelled and would stop any later check in this
    // test.
    token.cancel();
    const int before = drive->readRequests();
    EXPECT_THROW(check(), CancellationError);
    EXPECT_EQ(drive->readRequests(), before);
}

TEST_F(CDOffsetCalibrationDisc, DiscSwappedDuringTheStep)
{
    insert(test::audioDisc({500, 500, 500}, 17), 12);
    // Changes the disc behind the opened source without going through insert, so source and lookup
    // still belong to the first disc. The expected text is therefore not kCheckChanged.
    drive->insert(test::audioDisc({500, 500, 500}, 18));
    EXPECT_EQ(checkMessage(), "The disc changed or disconnected; incomplete output was discarded.");
}

// --- the stored calibration -------------------------------------------------

CDOffsetCalibrationEvidence evidence(const std::string& disc, std::int64_t frames, std::string drive = kDrive,
                                     std::vector<std::int64_t> tracks = {1, 2})
{
    return {std::move(drive), disc, frames, std::move(tracks)};
}

TEST(CDOffsetCalibrationStore, AddIgnoresWhatCannotCount)
{
    CDOffsetCalibration calibration;
    calibration.add(evidence("a", 6), kDrive);
    // Apart from the repeated disc, each entry uses the new ID "b" and has a single defect, so
    // nothing else can explain why it is ignored.
    const struct {
        const char* what;
        CDOffsetCalibrationEvidence evidence;
    } ignored[] = {
        {"same disc again", evidence("a", 6)},
        {"one track", evidence("b", 6, kDrive, {3})},
        {"one track twice", evidence("b", 6, kDrive, {3, 3})},
        {"other drive", evidence("b", 6, "PLEXTOR DVDR PX-716A")},
        {"beyond +2939", evidence("b", 2940)},
        {"beyond -2939", evidence("b", -2940)},
    };
    for (const auto& c : ignored) {
        calibration.add(c.evidence, kDrive);
        EXPECT_EQ(calibration.discs.size(), 1u) << c.what;
    }
    // The drive key collapses white space and ignores case, nothing more.
    calibration.add(evidence("c", 6, " plextor   DVDR\tpx-760a "), kDrive);
    EXPECT_EQ(calibration.discs.size(), 2u);
    // Punctuation counts in the drive key, so this is a different drive.
    calibration.add(evidence("d", 6, "PLEXTOR - DVDR PX-760A"), kDrive);
    EXPECT_EQ(calibration.discs.size(), 2u);

    for (int i = 0; i < 30; ++i)
        calibration.add(evidence("disc " + std::to_string(i), 6), kDrive);
    // Two discs are already stored, so "disc 0" to "disc 17" fill the list to its limit of 20.
    // Later discs are turned away; older ones are not pushed out.
    EXPECT_EQ(calibration.discs.size(), 20u);
    EXPECT_EQ(calibration.discs.back().discID, "disc 17");
}

TEST(CDOffsetCalibrationStore, DiscsAtTheLargestCorrectionCalibrateTheDrive)
{
    // The limit itself is allowed, while 2940 is ignored in the test above.
    for (const std::int64_t frames : {2939, -2939}) {
        SCOPED_TRACE(frames);
        CDOffsetCalibration calibration;
        for (const char* disc : {"a", "b", "c"})
            calibration.add(evidence(disc, frames), kDrive);
        ASSERT_TRUE(calibration.result(kDrive));
        EXPECT_EQ(calibration.result(kDrive)->correctionFrames, frames);
    }
}

TEST(CDOffsetCalibrationStore, ResultNeedsThreeAgreeingDiscsOfTheDrive)
{
    CDOffsetCalibration calibration{{evidence("a", -6), evidence("b", -6)}};
    EXPECT_FALSE(calibration.result(kDrive));
    // Goes past add and edits the list directly: result and hasConflict work from the current
    // discs at each call, not from something add has stored.
    calibration.discs.push_back(evidence("c", -6));
    ASSERT_TRUE(calibration.result(kDrive));
    EXPECT_EQ(calibration.result(kDrive)->provenance,
              "Automatically calibrated using 3 different AccurateRip CDs; at least two matching audio windows per CD");
    EXPECT_EQ(calibration.result(kDrive)->calibrationDiscIDs, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(calibration.result("PLEXTOR DVDR PX-716A"));

    calibration.discs[1].correctionFrames = -7;
    EXPECT_TRUE(calibration.hasConflict());
    EXPECT_FALSE(calibration.result(kDrive));
}

TEST(CDOffsetCalibrationStore, JsonRoundTrip)
{
    const CDOffsetCalibration calibration{{evidence("dBAR-003-0001-0002-0003.bin", 48, kDrive, {2, 5})}};
    const QJsonObject json = calibration.toJson();
    const QJsonObject disc = json.value("discs").toArray().at(0).toObject();
    // QJsonObject returns its keys sorted, so this order does not depend on how toJson inserts
    // them.
    EXPECT_EQ(disc.keys(), (QStringList{"correctionFrames", "discID", "driveName", "tracks"}));
    EXPECT_EQ(CDOffsetCalibration::fromJson(json), calibration);
    // A disc entry with missing fields makes the whole parse fail instead of being skipped.
    EXPECT_FALSE(CDOffsetCalibration::fromJson(QJsonObject{{"discs", QJsonArray{QJsonObject{{"driveName", "x"}}}}}));
}

} // namespace
} // namespace quorvel
