// The byte-order proof without an audio-CD volume: AccurateRip's sums, the statistical
// decision and the refusal, over audio that fools a guess from the spectrum.
#include "cd/core/cd_byte_order_proof.h"
#include "platform/cd_reference_folder.h"
#include "support/accurate_rip_chunk.h"
#include "support/aiff_writer.h"
#include "support/virtual_cd_fixture.h"
#include "support/virtual_disc_builder.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <string>

namespace quorvel {
namespace {

using test::probeMessage;
using test::TestAudio;

const char* const kLooksAlike =
    "The byte order could not be decided statistically: this CD's audio looks alike in both byte orders. Choose a "
    "folder of this CD's numbered AIFF tracks as the reference.";

struct DiscKind {
    std::string name;
    TestAudio audio;
    double dbfs = 0;
    std::uint32_t seed = 1;
};

// Tones, 40 discs of full-scale noise, quieter noise and crafted audio.
std::vector<DiscKind> discKinds()
{
    std::vector<DiscKind> kinds{{"tones", TestAudio::tones}};
    for (std::uint32_t seed = 1; seed <= 40; ++seed)
        kinds.push_back({"full-scale noise " + std::to_string(seed), TestAudio::noise, 0, seed});
    for (const double level : {-6.0, -12.0, -20.0})
        kinds.push_back({"noise at " + std::to_string(int(level)) + " dBFS", TestAudio::noise, level, 7});
    kinds.push_back({"crafted", TestAudio::crafted});
    return kinds;
}

// A small three-track disc; the drive reads it 30 frames late and the profile corrects that.
class CDByteOrderProofTest : public test::VirtualCDTest {
protected:
    static constexpr int kOffset = 30;

    void SetUp() override { addDrive("QUORVEL", "Proof Drive"); }

    void insert(const DiscKind& kind, VirtualByteOrder order)
    {
        VirtualDiscImage disc = test::audioDisc({14, 10, 12});
        test::fillAudio(disc, kind.audio, kind.seed, kind.dbfs);
        insertDisc(std::move(disc), kOffset, order);
    }

    CDDriveOffset offset(std::int64_t correction = kOffset) const
    {
        return {source->media().name, correction, "test", {}, {}, {}};
    }

    CDAccurateRipChecksums trueSums(int number) const
    {
        const auto& tracks = source->disc().tracks;
        const OpticalTrack& t = track(number);
        const std::int64_t frames = (t.endSector - t.startSector) * 588;
        auto sums = CDAccurateRipAccumulator::forTrack(frames, t == tracks.front(), t == tracks.back());
        sums.accumulate(test::correctedImageSamples(image, t.startSector * 588, frames, kOffset,
                                                    tracks.front().startSector * 588, tracks.back().endSector * 588));
        return sums.checksums;
    }

    // The disc's dBAR file as the server sends it: one pressing with the true sums of every
    // track at `confidence` (v2 in the first chunk, v1 in a second one).
    CDAccurateRipLookup dBAR(int confidence = 3) const
    {
        CDAccurateRipLookup lookup;
        lookup.discID = CDAccurateRipDiscID::fromLayout(source->disc());
        std::vector<test::AccurateRipEntry> v2, v1;
        for (int number = 1; number <= 3; ++number) {
            v2.push_back({confidence, trueSums(number).v2, 0});
            v1.push_back({confidence, trueSums(number).v1, 0});
        }
        lookup.records = CDAccurateRipLookup::parseRecords(
            test::accurateRipChunk(lookup.discID, v2) + test::accurateRipChunk(lookup.discID, v1), lookup.discID);
        lookup.status = CDAccurateRipLookup::Status::found;
        return lookup;
    }

    static CDByteOrder truth(VirtualByteOrder order)
    {
        return order == VirtualByteOrder::bigEndian ? CDByteOrder::bigEndian : CDByteOrder::littleEndian;
    }
};

TEST_F(CDByteOrderProofTest, NoDiscEverGetsAWrongOrder)
{
    for (const DiscKind& kind : discKinds()) {
        for (const auto order : {VirtualByteOrder::littleEndian, VirtualByteOrder::bigEndian}) {
            SCOPED_TRACE(kind.name + (order == VirtualByteOrder::bigEndian ? ", big-endian" : ", little-endian"));
            insert(kind, order);

            // With the disc's dBAR record the sums alone prove the order.
            const CDAccurateRipLookup lookup = dBAR();
            const auto proved = CDByteOrderProof::prove(*source, {&lookup, offset(), nullptr, false}, token);
            EXPECT_EQ(proved.byteOrder, truth(order));
            EXPECT_FALSE(proved.isStatistical());
            EXPECT_EQ(proved.method.rfind("Exact AccurateRip proof: track 2 ", 0), 0u) << proved.method;
            EXPECT_EQ(proved.referenceFile, lookup.discID.fileName());

            // Without it there is no proof: a refusal that says how to go on…
            CDAccurateRipLookup unknown = lookup;
            unknown.status = CDAccurateRipLookup::Status::notFound;
            unknown.records.clear();
            EXPECT_EQ(probeMessage([&] {
                          CDByteOrderProof::prove(*source, {&unknown, offset(), nullptr, false}, token);
                      }),
                      CDByteOrderProof::kNoExactReference);

            // …or, where the user allows it, a decision that says it is statistical. Only the
            // crafted audio, made to look smoother swapped, may be decided wrongly, and then
            // it says so too.
            std::optional<CDPCMConfirmation> decided;
            const std::string message = probeMessage(
                [&] { decided = CDByteOrderProof::prove(*source, {&unknown, offset(), nullptr, true}, token); });
            if (decided) {
                EXPECT_TRUE(decided->isStatistical()) << decided->method;
                if (kind.audio != TestAudio::crafted) {
                    EXPECT_EQ(decided->byteOrder, truth(order));
                }
            } else {
                EXPECT_EQ(message, kLooksAlike);
            }
            if (kind.audio == TestAudio::noise) {
                EXPECT_FALSE(decided.has_value()) << "noise reads alike both ways";
            } else {
                EXPECT_TRUE(decided.has_value());
            }
        }
    }
}

TEST_F(CDByteOrderProofTest, SumsThatSettleNothingAreNoProof)
{
    insert({"noise", TestAudio::noise, 0, 3}, VirtualByteOrder::bigEndian);
    const CDAccurateRipLookup lookup = dBAR();

    // A wrong correction, and records below confidence 2, reproduce no record in either order.
    EXPECT_EQ(probeMessage([&] { CDByteOrderProof::proveByAccurateRip(*source, lookup, offset(kOffset + 1), token); }),
              CDByteOrderProof::kAccurateRipDidNotProve);
    EXPECT_EQ(probeMessage([&] { CDByteOrderProof::proveByAccurateRip(*source, dBAR(1), offset(), token); }),
              CDByteOrderProof::kAccurateRipDidNotProve);
    // Without unverified files that is the end; with them, noise still cannot be decided.
    EXPECT_EQ(probeMessage([&] { CDByteOrderProof::prove(*source, {&lookup, offset(1), nullptr, false}, token); }),
              CDByteOrderProof::kAccurateRipDidNotProve);
    EXPECT_EQ(probeMessage([&] { CDByteOrderProof::prove(*source, {&lookup, offset(1), nullptr, true}, token); }),
              kLooksAlike);

    // A record of another layout is refused before anything is read.
    CDAccurateRipLookup other = lookup;
    other.discID.id1 += 1;
    const int reads = drive->readRequests();
    EXPECT_EQ(probeMessage([&] { CDByteOrderProof::proveByAccurateRip(*source, other, offset(), token); }),
              "AccurateRip results belong to another CD layout.");
    EXPECT_EQ(drive->readRequests(), reads);
}

TEST_F(CDByteOrderProofTest, TheShortestListedTrackIsReadWholeAndRecorded)
{
    insert({"tones", TestAudio::tones}, VirtualByteOrder::littleEndian);
    CDAccurateRipLookup lookup = dBAR(7);
    // Track 2 (the shortest) has only a weak record: track 3 is the next shortest.
    for (auto& record : lookup.records)
        if (record.track == 2)
            record.confidence = 1;
    const auto record = CDByteOrderProof::proveByAccurateRip(*source, lookup, offset(), token);
    EXPECT_EQ(record.trackNumber, 3);
    EXPECT_EQ(record.relativeStartSector, 0);
    EXPECT_EQ(record.comparedFrames, 12 * 588);
    EXPECT_EQ(record.mediaID, source->media().id);
    char v2[16];
    std::snprintf(v2, sizeof v2, "%08X", trueSums(3).v2);
    EXPECT_EQ(record.referenceEncoding, std::string("AccurateRip v2 checksum ") + v2 + ", confidence 7");
    EXPECT_EQ(record.method, "Exact AccurateRip proof: track 3 read whole with a correction of 30 frames matched a "
                             "v2 record of confidence 7 only as littleEndian; the other byte order matched no record");
    EXPECT_EQ(record.rawSHA256, record.decodedReferenceSHA256);
}

TEST_F(CDByteOrderProofTest, ADiscChangeEndsTheProofWhateverIsAllowed)
{
    insert({"tones", TestAudio::tones}, VirtualByteOrder::littleEndian);
    const CDAccurateRipLookup lookup = dBAR();
    drive->failReads(track(2).startSector + 3, 1, VirtualFailure::unitAttention);
    EXPECT_EQ(probeMessage([&] { CDByteOrderProof::prove(*source, {&lookup, offset(), nullptr, true}, token); }),
              "The disc changed or disconnected; incomplete output was discarded.");
}

// The tracks of `image` as sox writes them from the drive's uncorrected reading (offset 0).
void writeFolder(const QTemporaryDir& folder, const VirtualDiscImage& image, const std::vector<int>& numbers)
{
    for (const OpticalTrack& track : OpticalDisc::parse(image.fullTOC).tracks) {
        if (std::find(numbers.begin(), numbers.end(), track.number) == numbers.end())
            continue;
        const std::vector<std::int16_t> samples(image.samples.begin() + track.startSector * 1176,
                                                image.samples.begin() + track.endSector * 1176);
        char name[32];
        std::snprintf(name, sizeof name, "%02d - Track.aiff", track.number);
        ASSERT_TRUE(test::soxWrite(test::littleEndianPCM(samples), folder.filePath(name)));
    }
}

TEST_F(CDByteOrderProofTest, AFolderOfAiffTracksProvesEitherOrderExactly)
{
    for (const auto order : {VirtualByteOrder::littleEndian, VirtualByteOrder::bigEndian}) {
        SCOPED_TRACE(order == VirtualByteOrder::bigEndian ? "big-endian" : "little-endian");
        VirtualDiscImage disc = test::audioDisc({14, 10, 12}, 5); // full-scale noise
        insertDisc(disc, 0, order);
        QTemporaryDir folder;
        writeFolder(folder, image, {2, 3});
        CDReferenceFolder reference(folder.path());

        // Nothing else is needed, and the folder is used even where AccurateRip could prove it.
        const CDAccurateRipLookup lookup = dBAR();
        const auto record = CDByteOrderProof::prove(*source, {&lookup, offset(0), &reference, false}, token);
        EXPECT_EQ(record.byteOrder, truth(order));
        EXPECT_EQ(record.trackNumber, 2);
        EXPECT_EQ(record.referenceFile, "02 - Track.aiff");
        EXPECT_EQ(record.referenceEncoding, "big-endian signed 16-bit");
        EXPECT_EQ(record.method, CDReferenceFolder::kMethod);
    }

    // Another disc's tracks match neither order, and nothing else is tried in their place.
    QTemporaryDir other;
    writeFolder(other, test::audioDisc({14, 10, 12}, 6), {1, 2, 3});
    CDReferenceFolder otherReference(other.path());
    EXPECT_EQ(probeMessage([&] {
                  CDByteOrderProof::prove(*source, {nullptr, std::nullopt, &otherReference, true}, token);
              }),
              "Neither byte order matches the reference CD track. Check track mapping and disc condition.");

    QTemporaryDir empty;
    CDReferenceFolder none(empty.path());
    EXPECT_EQ(probeMessage([&] { CDByteOrderProof::prove(*source, {nullptr, std::nullopt, &none, true}, token); }),
              "Choose a folder containing this CD's numbered AIFF tracks.");
}

TEST(CDByteOrderRoughness, SmoothAudioAgainstNoise)
{
    std::vector<std::int32_t> silence(200, 0);
    EXPECT_FALSE(CDByteOrderProof::roughness(silence));
    std::vector<std::int32_t> ramp, alternating;
    for (int i = 0; i < 200; ++i) {
        ramp.push_back(1000 + i / 2);
        alternating.push_back(i % 4 < 2 ? 1000 : -1000);
    }
    EXPECT_LT(*CDByteOrderProof::roughness(ramp), 0.01);
    EXPECT_NEAR(*CDByteOrderProof::roughness(alternating), 4.0, 0.05);
}

} // namespace
} // namespace quorvel
