/*
 * Tests the exact byte-order proof, which compares a drive's raw sectors with a reference's PCM
 * for the same track and records which order matched. The fixture puts one generated image in a
 * virtual drive, and both the expected bytes and the reference are derived from that image; a test
 * then alters one side so that one outcome must follow. Edits to the image have to be inserted
 * before the source is opened, and the reference is built from the edited image. The last tests
 * check the bare comparison and the record's JSON form without a drive.
 */
#include "cd/core/cd_pcm_confirmation.h"
#include "cd/core/digest.h"
#include "cd/core/optical_discovery.h"
#include "platform/virtual/virtual_reference_tracks.h"
#include "support/virtual_cd_fixture.h"
#include "support/virtual_disc_builder.h"

#include <gtest/gtest.h>

#include <functional>

namespace quorvel {
namespace {

using test::probeMessage;

// Expected when swapping each byte pair changes nothing, as with samples 0x0000 or 0x2323: both
// orders would match, so neither is proved.
const char* const kSymmetric = "This PCM range is byte-symmetric or silent; it cannot establish byte order.";
const char* const kNeither =
    "Neither byte order matches the reference CD track. Check track mapping and disc condition.";
const char* const kNotThisDisc =
    "Choose a reference track read from this CD in this drive, rather than a copied audio file.";
// Expected instead of a mismatch when the medium is replaced while the proof runs.
const char* const kDiscardedOnChange = "The disc changed or disconnected; incomplete output was discarded.";
const char* const kFormat = "The CD reference is not 44.1 kHz, 16-bit stereo integer PCM.";
const char* const kDuration = "The reference duration does not match the physical CD track.";


std::string sha(const std::vector<std::uint8_t>& bytes)
{
    return sha256DigestText(QByteArrayView(bytes.data(), qsizetype(bytes.size()))).toStdString();
}

// Works on its own copy, so the caller's bytes stay as they are. The bound i + 1 < size leaves a
// last unpaired byte in place.
std::vector<std::uint8_t> swapped(std::vector<std::uint8_t> bytes)
{
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        std::swap(bytes[i], bytes[i + 1]);
    return bytes;
}

// Sets every sample of sectors [start, start + count) to `value`.
void fill(VirtualDiscImage& image, std::int64_t start, std::int64_t count, std::int16_t value)
{
    // A sector holds 588 stereo frames, so 1176 samples. Sectors count from the start of the disc,
    // not of the track: sector 140 begins at sample 164640.
    std::fill(image.samples.begin() + start * 1176, image.samples.begin() + (start + count) * 1176, value);
}

// Runs an action on the first reference read, then reads through.
class HookedReference final : public CDReferenceTracks {
public:
    HookedReference(std::unique_ptr<CDReferenceTracks> inner, std::function<void()> onRead)
        : inner_(std::move(inner)), onRead_(std::move(onRead))
    {
    }
    std::optional<std::string> deviceName() const override { return inner_->deviceName(); }
    std::optional<std::uint64_t> mediaID() const override { return inner_->mediaID(); }
    bool readsDiscAudio() const override { return inner_->readsDiscAudio(); }
    bool provesByteOrder() const override { return inner_->provesByteOrder(); }
    std::vector<CDReferenceTrack> tracks() const override { return inner_->tracks(); }
    std::string method() const override { return inner_->method(); }
    std::unique_ptr<CDReferenceTrackReader> open(const CDReferenceTrack& track) override
    {
        // Holds a pointer into the enclosing HookedReference, which must therefore outlive every
        // reader it opens.
        struct Reader final : CDReferenceTrackReader {
            std::unique_ptr<CDReferenceTrackReader> inner;
            std::function<void()>* onRead;
            CDReferenceFormat format() const override { return inner->format(); }
            std::int64_t frameCount() const override { return inner->frameCount(); }
            void seek(std::int64_t frame) override { inner->seek(frame); }
            std::size_t read(std::span<std::uint8_t> destination) override
            {
                // The exchange empties the callback before calling it, so it runs once however
                // many reads or candidates follow. The action is complete before the inner read
                // delivers its first bytes.
                if (*onRead)
                    std::exchange(*onRead, nullptr)();
                return inner->read(destination);
            }
        };
        auto reader = std::make_unique<Reader>();
        reader->inner = inner_->open(track);
        // A shared pointer to the one callback, not a copy: with copies the action would run again
        // for each reader that is opened.
        reader->onRead = &onRead_;
        return reader;
    }

private:
    std::unique_ptr<CDReferenceTracks> inner_;
    std::function<void()> onRead_;
};

// sr0 holds an audio CD whose tracks are 40, 100, 1000 and 200 sectors long.
class CDByteOrderTest : public test::VirtualCDTest {
protected:
    // The lengths put the tracks at sectors 0, 40, 140 and 1140, the bases of the absolute sector
    // numbers used in the tests.
    void SetUp() override
    {
        image = test::audioDisc({40, 100, 1000, 200}, 11);
        addDrive();
        drive->insert(image);
    }

    // Discovery runs at each call, so a test that changes the disc does so first. Entry 0 is sr0.
    std::unique_ptr<NativeCDSource> open()
    {
        return std::make_unique<NativeCDSource>(opticalDiscovery::discover(system).media.at(0), system, token);
    }
    // Takes the identity and track list from the source but the audio from `image`. A test that
    // edits `image` without inserting it again would compare different audio.
    VirtualReferenceDisc referenceOf(const CDSectorSource& source)
    {
        VirtualReferenceDisc disc;
        disc.deviceName = source.media().bsdName;
        disc.mediaID = source.media().id;
        disc.tracks = source.disc().tracks;
        disc.image = image;
        return disc;
    }
    // Track numbers start at 1 and vector indices at 0; at() throws for a number the disc does not
    // have.
    static const OpticalTrack& track(const CDSectorSource& source, int number)
    {
        return source.disc().tracks.at(std::size_t(number - 1));
    }
    // Passes the same number for the disc track and the reference entry. A test of mismatched
    // numbers has to call CDPCMConfirmation::confirm itself.
    CDPCMConfirmation confirm(CDSectorSource& source, int number, CDReferenceTracks& reference)
    {
        return CDPCMConfirmation::confirm(source, track(source, number), reference,
                                          {number, VirtualReferenceTracks::entryName(number)}, token);
    }
    // Takes the description by value and builds a new reference for each call, so a test can go on
    // changing its own copy between calls.
    CDPCMConfirmation confirm(CDSectorSource& source, int number, VirtualReferenceDisc disc)
    {
        VirtualReferenceTracks reference(std::move(disc));
        return confirm(source, number, reference);
    }

};

TEST(CDByteOrderCandidates, FollowTheTrackLength)
{
    // A compared window is 75 sectors long and has to fit: 100 - 75 = 25 and 200 - 75 = 125 are
    // the last possible starts. Another start places the window just before the middle, as in
    // 20000 / 2 - 75 = 9925. The starts run downwards without duplicates and end with 0, the only
    // one for tracks of up to 75 sectors.
    const struct {
        std::int64_t sectors;
        std::vector<std::int64_t> candidates;
    } cases[] = {
        {1, {0}}, {40, {0}}, {75, {0}}, {100, {25, 0}}, {200, {125, 25, 0}}, {20000, {9925, 750, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CDPCMConfirmation::candidateStartSectors(c.sectors), c.candidates) << c.sectors;
}

TEST_F(CDByteOrderTest, ProvesEachDriveOrderAndRecordsTheComparedRange)
{
    for (const auto order : {VirtualByteOrder::littleEndian, VirtualByteOrder::bigEndian}) {
        drive->setByteOrder(order);
        auto source = open();
        const auto record = confirm(*source, 4, referenceOf(*source));

        const bool big = order == VirtualByteOrder::bigEndian;
        EXPECT_EQ(record.byteOrder, big ? CDByteOrder::bigEndian : CDByteOrder::littleEndian);
        EXPECT_EQ(record.mediaID, source->media().id);
        EXPECT_EQ(record.tocSHA256, sha(image.fullTOC));
        EXPECT_EQ(record.trackNumber, 4);
        // The first candidate for 200 sectors is 125, and the window ends exactly at the track's
        // end. Its 75 × 588 frames make 44100, one second of audio.
        EXPECT_EQ(record.relativeStartSector, 125);
        EXPECT_EQ(record.comparedFrames, 44100);
        // Exactly 75 × 2352 raw bytes and 75 × 588 × 4 reference bytes, from track 4's sector 125.
        const auto truth = test::expectedBytes(image, 1140 + 125, 75);
        ASSERT_EQ(truth.size(), 75u * 588 * 4);
        // The raw hash covers the bytes as the drive delivered them, so a big-endian drive gives
        // the hash of the swapped audio. The reference hash covers little-endian PCM in both
        // cases.
        EXPECT_EQ(record.rawSHA256, sha(big ? swapped(truth) : truth));
        EXPECT_EQ(record.decodedReferenceSHA256, sha(truth));
        EXPECT_EQ(record.referenceFile, "Track 04");
        EXPECT_EQ(record.referenceEncoding, "little-endian signed 16-bit");
        // The record takes over the reference's own description of its method; a
        // default-constructed disc supplies the text to expect.
        EXPECT_EQ(record.method, VirtualReferenceDisc{}.method);
        EXPECT_EQ(source->retryCount(), 0);
    }
}

TEST_F(CDByteOrderTest, ShortTrackComparesItsWholeLength)
{
    auto source = open();
    const auto record = confirm(*source, 1, referenceOf(*source));
    EXPECT_EQ(record.relativeStartSector, 0);
    // 40 sectors are fewer than the usual 75, so the comparison shrinks to 23520 frames and still
    // succeeds.
    EXPECT_EQ(record.comparedFrames, 40 * 588);
    EXPECT_EQ(record.rawSHA256, sha(test::expectedBytes(image, 0, 40)));
}

TEST_F(CDByteOrderTest, SilenceFailsEveryCandidateAsSymmetric)
{
    fill(image, 140, 1000, 0); // all of track 3
    drive->insert(image);
    auto source = open();
    // A symmetric range is no failure yet: the proof moves on to the next start and gives this
    // message only when none is left.
    EXPECT_EQ(probeMessage([&] { confirm(*source, 3, referenceOf(*source)); }), kSymmetric);
    // All three candidates were read: 750, 425 and 0.
    EXPECT_EQ(drive->deliveredReads(140 + 750), 1);
    EXPECT_EQ(drive->deliveredReads(140 + 425), 1);
    EXPECT_EQ(drive->deliveredReads(140), 1);
}

TEST_F(CDByteOrderTest, LaterCandidateProvesWhenEarlierOnesAreSymmetric)
{
    fill(image, 140 + 750, 75, 0);                  // silence
    fill(image, 140 + 425, 75, std::int16_t(0x2323)); // equal bytes in every sample
    drive->insert(image);
    drive->setByteOrder(VirtualByteOrder::bigEndian);
    auto source = open();
    // The fills cover disc sectors 890 to 964 and 565 to 639. The third window, 140 to 214, keeps
    // its noise and decides the order.
    const auto record = confirm(*source, 3, referenceOf(*source));
    EXPECT_EQ(record.relativeStartSector, 0);
    EXPECT_EQ(record.byteOrder, CDByteOrder::bigEndian);
}

TEST_F(CDByteOrderTest, ReferenceOfOtherAudioMatchesNeitherOrder)
{
    auto source = open();
    auto disc = referenceOf(*source);
    // The same track lengths with another seed: number and duration checks pass, so only the audio
    // can cause the refusal.
    disc.image = test::audioDisc({40, 100, 1000, 200}, 12);
    EXPECT_EQ(probeMessage([&] { confirm(*source, 3, disc); }), kNeither);

    // A reference read through a drive with another offset is other audio too.
    disc = referenceOf(*source);
    // A shift of six frames is enough, because the ranges are compared position by position and no
    // alignment is searched for.
    disc.readOffsetFrames = 6;
    EXPECT_EQ(probeMessage([&] { confirm(*source, 3, disc); }), kNeither);
}

TEST_F(CDByteOrderTest, ReferenceCarryingTheDrivesOffsetMatches)
{
    // Drive and reference are shifted by the same -30 frames, so their bytes agree. The proof
    // needs equal readings, not offset-corrected ones.
    drive->setReadOffset(-30);
    auto source = open();
    auto disc = referenceOf(*source);
    disc.readOffsetFrames = -30;
    EXPECT_EQ(confirm(*source, 3, disc).byteOrder, CDByteOrder::littleEndian);
}

TEST_F(CDByteOrderTest, RefusesAReferenceOfAnotherDiscDriveOrTrack)
{
    auto& other = system.addDrive("sr1");
    // The second disc has the same audio and layout, so the refusals below can rest only on which
    // drive and medium the reference names.
    other.insert(image); // the same pressing in another drive
    auto source = open();
    const auto otherMedia = opticalDiscovery::discover(system).media.at(1);

    auto disc = referenceOf(*source);
    // The media ID and the device name are changed one at a time, since a mismatch in either must
    // be enough.
    disc.mediaID = otherMedia.id;
    EXPECT_EQ(probeMessage([&] { confirm(*source, 3, disc); }), kNotThisDisc);
    disc = referenceOf(*source);
    disc.deviceName = "sr1";
    EXPECT_EQ(probeMessage([&] { confirm(*source, 3, disc); }), kNotThisDisc);

    // Track files the user chose name no drive: the exact comparison alone ties them to the disc.
    disc = referenceOf(*source);
    // With readsDiscAudio false, an empty device name and a zero media ID are accepted instead of
    // being compared with the drive.
    disc.readsDiscAudio = false;
    disc.deviceName.clear();
    disc.mediaID = 0;
    EXPECT_EQ(confirm(*source, 3, disc).byteOrder, CDByteOrder::littleEndian);
    disc.image = test::audioDisc({40, 100, 1000, 200}, 12);
    EXPECT_EQ(probeMessage([&] { confirm(*source, 3, disc); }), kNeither);
    // Counted after the confirmations that do read the disc, so the check at the end covers just
    // the two refusals that follow.
    const int reads = drive->readRequests();

    // A reading in the drive's own order proves nothing about it.
    disc = referenceOf(*source);
    disc.provesByteOrder = false;
    EXPECT_EQ(probeMessage([&] { confirm(*source, 3, disc); }),
              "This reference reads the disc in the drive's own byte order, so it cannot prove the byte order. "
              "Choose a folder of this CD's numbered AIFF tracks.");

    // Disc track 3 is paired with reference entry 2, which the confirm() helper cannot express.
    VirtualReferenceTracks reference(referenceOf(*source));
    EXPECT_EQ(probeMessage([&] {
                  CDPCMConfirmation::confirm(*source, track(*source, 3), reference,
                                             {2, VirtualReferenceTracks::entryName(2)});
              }),
              "Choose reference track 3 to match the selected physical track.");
    EXPECT_EQ(drive->readRequests(), reads);
}

TEST_F(CDByteOrderTest, RefusesTracksThatAreNotStereoAudioOfThisDisc)
{
    auto source = open();
    VirtualReferenceTracks reference(referenceOf(*source));
    OpticalTrack moved = track(*source, 3);
    // One extra sector makes this track differ from the one in the disc's table, although its
    // number and start still match.
    moved.endSector += 1;
    OpticalTrack data = track(*source, 3);
    // Control bit 0x04 marks a data track, which has no stereo samples to compare.
    data.control = 0x04;
    for (const OpticalTrack& t : {moved, data})
        EXPECT_EQ(probeMessage([&] {
                      CDPCMConfirmation::confirm(*source, t, reference, {3, VirtualReferenceTracks::entryName(3)});
                  }),
                  "Choose a stereo audio track for PCM verification.");
}

TEST_F(CDByteOrderTest, RefusesReferencesOfTheWrongFormatOrLength)
{
    auto source = open();
    CDReferenceFormat cd;
    // Each variant starts from the accepted format and changes one field, so a check that skipped
    // that field would let its variant through.
    CDReferenceFormat at48k = cd, mono = cd, wide = cd, floating = cd;
    at48k.sampleRate = 48000;
    mono.channels = 1;
    wide.bitsPerChannel = 24;
    floating.isFloat = true;
    for (const auto& format : {at48k, mono, wide, floating}) {
        auto disc = referenceOf(*source);
        disc.format = format;
        EXPECT_EQ(probeMessage([&] { confirm(*source, 3, disc); }), kFormat);
    }
    // There is no tolerance: for track 3's 588000 frames, both 587999 and 588001 are refused.
    for (const std::int64_t delta : {-1, 1}) {
        auto disc = referenceOf(*source);
        disc.lengthDeltaFrames = delta;
        EXPECT_EQ(probeMessage([&] { confirm(*source, 3, disc); }), kDuration) << delta;
    }
    // All the refusals above come before any disc read, so a bad reference costs no drive access.
    EXPECT_EQ(drive->readRequests(), 0);

    auto disc = referenceOf(*source);
    // A big-endian reference is accepted. Its encoding is recorded separately from the byte order
    // proved for the drive.
    disc.format.isBigEndian = true;
    EXPECT_EQ(confirm(*source, 3, disc).referenceEncoding, "big-endian signed 16-bit");
}

TEST_F(CDByteOrderTest, ReferenceEndingEarlyEndsTheCall)
{
    auto source = open();
    auto disc = referenceOf(*source);
    // Reads return at most 1000 frames and end at 2500, short of the 44100 needed. Short reads
    // alone are normal; running out ends the proof, with no attempt at another start.
    disc.maxFramesPerRead = 1000;
    disc.endsAfterFrames = 2500;
    EXPECT_EQ(probeMessage([&] { confirm(*source, 3, disc); }),
              "The CD reference ended after 2500 of 44100 requested frames.");
}

TEST_F(CDByteOrderTest, RetriesAnEIOAndCountsIt)
{
    // Disc sector 910 lies inside the first window. It fails twice and then reads, so the proof
    // succeeds at the same start with two retries counted.
    drive->failReads(140 + 750 + 20, 2);
    auto source = open();
    const auto record = confirm(*source, 3, referenceOf(*source));
    EXPECT_EQ(record.relativeStartSector, 750);
    EXPECT_EQ(source->retryCount(), 2);

    // A third failure of one sector is final. The comparison is a prefix test, leaving the
    // system's error text after the sector number open.
    drive->failReads(140 + 750, 3);
    EXPECT_EQ(probeMessage([&] { confirm(*source, 3, referenceOf(*source)); }).rfind("Read CDDA sector 890: ", 0), 0u);
}

TEST_F(CDByteOrderTest, SwapDuringTheProofGivesTheDiscChangedSentence)
{
    auto source = open();
    // The new disc has the same track lengths but other audio. The disc-changed message, rather
    // than a mismatch, shows that the change of medium itself is noticed.
    HookedReference reference(std::make_unique<VirtualReferenceTracks>(referenceOf(*source)),
                              [&] { drive->insert(test::audioDisc({40, 100, 1000, 200}, 99)); });
    EXPECT_EQ(probeMessage([&] { confirm(*source, 1, reference); }), kDiscardedOnChange);
}

TEST_F(CDByteOrderTest, CancellationStopsTheProof)
{
    auto source = open();
    auto disc = referenceOf(*source);
    // One sector per read means a 75-sector window needs many reads, so cancelling at the first
    // one falls in the middle of the work.
    disc.maxFramesPerRead = 588;
    HookedReference reference(std::make_unique<VirtualReferenceTracks>(disc), [&] { token.cancel(); });
    EXPECT_THROW(confirm(*source, 3, reference), CancellationError);
    const int reads = drive->readRequests();
    // The token stays cancelled, so a new call must stop before it asks the drive for anything.
    EXPECT_THROW(confirm(*source, 3, referenceOf(*source)), CancellationError);
    EXPECT_EQ(drive->readRequests(), reads);
}

TEST(CDByteOrderCompare, DecidesOnlyOnExactDifference)
{
    // One stereo frame of two 16-bit samples, each with unequal bytes, so its swapped form 80 01
    // 7F FF cannot be mistaken for the original.
    const std::vector<std::uint8_t> reference{0x01, 0x80, 0xFF, 0x7F};
    EXPECT_EQ(CDPCMConfirmation::compareByteOrder(reference, reference), CDByteOrder::littleEndian);
    EXPECT_EQ(CDPCMConfirmation::compareByteOrder(swapped(reference), reference), CDByteOrder::bigEndian);
    const std::vector<std::uint8_t> symmetric{0x05, 0x05, 0xA0, 0xA0};
    EXPECT_EQ(probeMessage([&] { CDPCMConfirmation::compareByteOrder(symmetric, symmetric); }), kSymmetric);
    // A single differing byte, 0x81 for 0x80, rules out both orders; a near match does not count.
    const std::vector<std::uint8_t> other{0x01, 0x81, 0xFF, 0x7F};
    EXPECT_EQ(probeMessage([&] { CDPCMConfirmation::compareByteOrder(other, reference); }),
              kNeither);

    const std::vector<std::uint8_t> empty;
    const std::string unequal = "Byte-order comparison requires equal nonempty PCM ranges.";
    EXPECT_EQ(probeMessage([&] { CDPCMConfirmation::compareByteOrder(empty, empty); }), unequal);
    EXPECT_EQ(probeMessage([&] { CDPCMConfirmation::compareByteOrder(reference, std::span(symmetric).subspan(0, 2)); }), unequal);
    // Six bytes are one and a half stereo frames. The ranges are equal in length and not empty, so
    // only the whole-frame rule can refuse them.
    const std::vector<std::uint8_t> partial{1, 2, 3, 4, 5, 6};
    EXPECT_EQ(probeMessage([&] { CDPCMConfirmation::compareByteOrder(partial, partial); }),
              "CD PCM must contain complete stereo frames.");
}

TEST(CDPCMConfirmationJson, RoundTripsAndRequiresEveryKey)
{
    const CDPCMConfirmation record{CDByteOrder::bigEndian, 42, std::string(64, 'a'), 3, 750, 44100,
                                   std::string(64, 'b'), std::string(64, 'c'), "Track 03", "little-endian signed 16-bit",
                                   "Exact PCM comparison"};
    const QJsonObject json = record.toJson();
    EXPECT_EQ(json.value("byteOrder").toString(), "bigEndian");
    // One key for each of the eleven values above. A field added to the record has to appear in
    // the JSON and in this count.
    EXPECT_EQ(json.size(), 11);
    EXPECT_EQ(CDPCMConfirmation::fromJson(json), record);
    for (const QString& key : json.keys()) {
        QJsonObject missing = json;
        missing.remove(key);
        EXPECT_FALSE(CDPCMConfirmation::fromJson(missing)) << key.toStdString();
    }
    QJsonObject wrong = json;
    wrong["byteOrder"] = "middleEndian";
    EXPECT_FALSE(CDPCMConfirmation::fromJson(wrong));
    wrong = json;
    // A fractional frame count makes the record unreadable; it is not cut to 1.
    wrong["comparedFrames"] = 1.5;
    EXPECT_FALSE(CDPCMConfirmation::fromJson(wrong));
}

} // namespace
} // namespace quorvel
