/*
 * Checks the AccurateRip code without a network: the disc identity and its address, the checksums
 * summed over PCM frames, the parsing of record chunks, the matching, the JSON form and the
 * message for a rip that cannot be verified. These follow the path of a verification, from layout
 * to identity to records, which are then compared with the checksums of the ripped audio. Expected
 * values are fixed numbers, many small enough to work out by hand. Small helpers build layouts and
 * chunks and turn a thrown error into its text, so the order and wording of the checks can be
 * compared.
 */
#include "cd/core/accurate_rip.h"

#include "support/accurate_rip_chunk.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <vector>

namespace quorvel {
namespace {

// Builds a track in session 1; it is audio unless `control` says otherwise. The end sector is the
// first one after the track.
OpticalTrack track(int number, std::int64_t start, std::int64_t end, std::uint8_t control = 0)
{
    return OpticalTrack{number, 1, control, start, end};
}

OpticalDisc disc(std::vector<OpticalTrack> tracks)
{
    return OpticalDisc{{}, std::move(tracks)};
}

// Returns the error's text, or "no error" when nothing was thrown, so a layout accepted by mistake
// fails with a readable difference. Other exception types pass through and fail the test.
std::string identityError(const OpticalDisc& layout)
{
    try {
        CDAccurateRipDiscID::fromLayout(layout);
    } catch (const OpticalProbeError& error) {
        return error.message();
    }
    return "no error";
}

// Sets the process-wide server for one scope and restores the former one even when an assertion
// leaves the test early.
class ServerGuard {
public:
    explicit ServerGuard(HttpsOrigin origin) : saved_(accurateRipServer()) { setAccurateRipServer(std::move(origin)); }
    ~ServerGuard() { setAccurateRipServer(saved_); }

private:
    HttpsOrigin saved_;
};

TEST(AccurateRipDiscID, WorkedExamplesGiveIdentityFileNameAndUrl)
{
    ServerGuard server({"www.accuraterip.com", std::nullopt, {}});

    const auto audio = CDAccurateRipDiscID::fromLayout(
        disc({track(1, 0, 15000), track(2, 15000, 30000), track(3, 30000, 45000)}));
    // The first id adds the starts and the lead-out: 0 + 15000 + 30000 + 45000 = 90000. The second
    // weights them by position, with a start of 0 counted as 1: 1 + 30000 + 90000 + 180000 =
    // 300001. In the cddb id, 0x0258 is the length of 600 seconds (45000 / 75) and 03 the number
    // of tracks.
    EXPECT_EQ(audio, (CDAccurateRipDiscID{3, 90000, 300001, 0x0c025803}));
    EXPECT_EQ(audio.fileName(), "dBAR-003-00015f90-000493e1-0c025803.bin");
    EXPECT_EQ(audio.url().toString(),
              "https://www.accuraterip.com/accuraterip/0/9/f/dBAR-003-00015f90-000493e1-0c025803.bin");

    // Enhanced CD: the trailing data track is the lead-out and counts in the cddb id.
    const auto enhanced = CDAccurateRipDiscID::fromLayout(
        disc({track(1, 0, 15000), track(2, 15000, 41400), track(3, 41400, 60000, 0x4)}));
    // The lead-out used is the data track's end, 60000, not its start: 0 + 15000 + 60000 = 75000,
    // and 1 + 2 * 15000 + 3 * 60000 = 210001. The count is 2 for the audio tracks, while the cddb
    // id ends in 03 for all three.
    EXPECT_EQ(enhanced, (CDAccurateRipDiscID{2, 75000, 210001, 0x14032003}));
    EXPECT_EQ(enhanced.fileName(), "dBAR-002-000124f8-00033451-14032003.bin");
    EXPECT_EQ(enhanced.url().path(), "/accuraterip/8/f/4/dBAR-002-000124f8-00033451-14032003.bin");
}

TEST(AccurateRipDiscID, LeadingDataTrackKeepsFactorOneForTheFirstAudioTrack)
{
    const auto id = CDAccurateRipDiscID::fromLayout(
        disc({track(1, 0, 15000, 0x4), track(2, 15000, 30000), track(3, 30000, 45000)}));
    // P = 15000, 30000, 45000: factors 1, 2, 3. cddb's length runs from the data track.
    EXPECT_EQ(id, (CDAccurateRipDiscID{2, 90000, 15000 + 60000 + 135000, 0x0c025803}));
}

TEST(AccurateRipDiscID, UrlCarriesTheConfiguredPort)
{
    // With a port set, the address has to name it; without one, as in the first test, it is left
    // out.
    ServerGuard server({"127.0.0.1", quint16(4433), {}});
    const auto id = CDAccurateRipDiscID{1, 0x12345678, 1, 1};
    EXPECT_EQ(id.url().toString(),
              "https://127.0.0.1:4433/accuraterip/8/7/6/dBAR-001-12345678-00000001-00000001.bin");
}

TEST(AccurateRipDiscID, RejectsLayoutsItCannotIdentify)
{
    const std::string tracks =
        "AccurateRip requires a CD layout with at least one audio track and no more than 99 physical tracks.";
    const std::string range = "Unsupported CD sector range.";

    std::vector<OpticalTrack> ninetyNine;
    // 99 tracks of 1000 sectors end at 99000, well inside the range, so this layout sits at the
    // limit of the track count alone.
    for (int n = 1; n <= 99; ++n)
        ninetyNine.push_back(track(n, (n - 1) * 1000, n * 1000));
    EXPECT_NO_THROW(CDAccurateRipDiscID::fromLayout(disc(ninetyNine)));
    auto hundred = ninetyNine;
    hundred.push_back(track(100, 99000, 450001)); // also out of range: the count is checked first
    EXPECT_EQ(identityError(disc(hundred)), tracks);

    // No tracks at all and no audio track give the same text as too many tracks.
    EXPECT_EQ(identityError(disc({})), tracks);
    EXPECT_EQ(identityError(disc({track(1, 0, 1000, 0x4)})), tracks);
    EXPECT_EQ(identityError(disc({track(1, -1, 1000)})), range);
    // A track that ends where it starts has no sectors and is refused.
    EXPECT_EQ(identityError(disc({track(1, 500, 500)})), range);
    EXPECT_EQ(identityError(disc({track(1, 0, 450001)})), range);
    // Data tracks are held to the same sector range, though they add no audio track.
    EXPECT_EQ(identityError(disc({track(1, 0, 1000), track(2, 1000, 450001, 0x4)})), range);
    // Sector 450000 is the highest end allowed; the cases above fail at 450001.
    EXPECT_NO_THROW(CDAccurateRipDiscID::fromLayout(disc({track(1, 0, 450000)})));
}

// A deterministic track whose checksums were computed independently (Python) for the four
// first/last combinations.
std::vector<std::int32_t> generatedTrack(std::int64_t frames)
{
    std::vector<std::int32_t> samples;
    for (std::int64_t i = 0; i < frames; ++i) {
        // Taking 32768 from a remainder of 0...65535 covers exactly the signed 16-bit range. The
        // left and right samples alternate, so each frame adds two values.
        samples.push_back(std::int32_t((i * 7919 + 13) % 65536) - 32768);
        samples.push_back(std::int32_t((i * 104729 + 71) % 65536) - 32768);
    }
    return samples;
}

TEST(AccurateRipAccumulator, GeneratedTrackMatchesIndependentValues)
{
    // 11760 frames are long enough for both skips to leave frames in the middle: as first and last
    // track together, frames 2940 to 8820 count.
    constexpr std::int64_t frames = 588 * 20;
    const auto samples = generatedTrack(frames);
    struct Case {
        bool first, last;
        CDAccurateRipChecksums expected;
    };
    for (const Case& c : {Case{false, false, {0x9a76d568, 0x9c86a322}},
                          Case{true, false, {0x4373ebfe, 0x4562968a}},
                          Case{false, true, {0x34d0bb16, 0x35f9804a}},
                          Case{true, true, {0xddcdd1ac, 0xded573b2}}}) {
        SCOPED_TRACE(testing::Message() << "first " << c.first << " last " << c.last);
        // The accumulator needs the whole length in advance, since the end skip is measured from
        // the track's last frame.
        auto whole = CDAccurateRipAccumulator::forTrack(frames, c.first, c.last);
        whole.accumulate(samples);
        EXPECT_EQ(whole.checksums, c.expected);
        // The position counts the skipped frames too.
        EXPECT_EQ(whole.position, frames);

        // Blocks of odd frame counts that straddle both skip boundaries give the same sums.
        auto inBlocks = CDAccurateRipAccumulator::forTrack(frames, c.first, c.last);
        std::size_t at = 0;
        // Block sizes in frames, times two for samples. The first four end at frames 0, 1, 2938
        // and 2941, so the block of 3 holds the last skipped frame, 2939, and the first counted
        // one, 2940. An empty block must change nothing.
        for (std::size_t block : {0u, 1u, 2937u, 3u, 997u}) {
            inBlocks.accumulate(std::span(samples).subspan(at, block * 2));
            at += block * 2;
        }
        while (at < samples.size()) {
            // This size is in samples already. After 3938 frames the remaining 7822 fit in one
            // block, which crosses the end boundary at frame 8820.
            const std::size_t block = std::min<std::size_t>(9408 * 2, samples.size() - at);
            inBlocks.accumulate(std::span(samples).subspan(at, block));
            at += block;
        }
        EXPECT_EQ(inBlocks.checksums, c.expected);
    }
}

TEST(AccurateRipAccumulator, ThreeFrameExample)
{
    auto accumulator = CDAccurateRipAccumulator::forTrack(10, false, false);
    const std::vector<std::int32_t> samples{1, 0, 0, 1, -1, -1};
    accumulator.accumulate(samples);
    // A frame is one 32-bit word, left in the low half and right in the high half, times its frame
    // number. The products are 1, 0x20000 and 0xFFFFFFFF * 3 = 0x2FFFFFFFD. Version 1 adds the low
    // halves modulo 2^32, giving 0x0001fffe; version 2 also adds the high halves, here 2, giving
    // 0x00020000.
    EXPECT_EQ(accumulator.checksums, (CDAccurateRipChecksums{0x0001fffe, 0x00020000}));
    EXPECT_EQ(accumulator.position, 3);
}

TEST(AccurateRipAccumulator, SkipBoundariesOfFirstAndLastTracks)
{
    // First track: frames 1...2939 are skipped, frame 2940 is the first counted (factor 2940).
    auto first = CDAccurateRipAccumulator::forTrack(10000, true, false);
    // Full-scale samples in the skipped part would change the sums at once if a frame were counted
    // by mistake.
    first.accumulate(std::vector<std::int32_t>(2939 * 2, 32767));
    EXPECT_EQ(first.checksums, (CDAccurateRipChecksums{0, 0}));
    first.accumulate(std::vector<std::int32_t>{1, 0});
    EXPECT_EQ(first.checksums, (CDAccurateRipChecksums{2940, 2940}));

    // Last track: the frame at trackFrames - 2940 is the last counted.
    auto last = CDAccurateRipAccumulator::forTrack(10000, false, true);
    // 7059 silent frames add nothing but move the position, so the next frame has factor 7060 =
    // 10000 - 2940.
    last.accumulate(std::vector<std::int32_t>(7059 * 2, 0));
    last.accumulate(std::vector<std::int32_t>{1, 0});
    EXPECT_EQ(last.checksums, (CDAccurateRipChecksums{7060, 7060}));
    last.accumulate(std::vector<std::int32_t>(2940 * 2, 32767));
    EXPECT_EQ(last.checksums, (CDAccurateRipChecksums{7060, 7060}));
    EXPECT_EQ(last.position, 10000);

    // A single-track disc of 5879 frames counts nothing, so it can never match.
    auto shortSingle = CDAccurateRipAccumulator::forTrack(5879, true, true);
    shortSingle.accumulate(std::vector<std::int32_t>(5879 * 2, 1234));
    EXPECT_EQ(shortSingle.checksums, (CDAccurateRipChecksums{0, 0}));
    CDAccurateRipLookup lookup;
    // A listed checksum of 0 with high confidence would fit the empty sums if zero were not ruled
    // out.
    lookup.records = {{1, 200, 0, 0}};
    EXPECT_FALSE(lookup.match(1, shortSingle.checksums));

    // One frame longer and exactly frame 2940 counts.
    auto single = CDAccurateRipAccumulator::forTrack(5880, true, true);
    single.accumulate(std::vector<std::int32_t>(5880 * 2, 1));
    // Both samples are 1, so the word is 0x00010001, and frame 2940 is the first and the last to
    // count.
    EXPECT_EQ(single.checksums.v1, 0x00010001u * 2940u);
}

TEST(AccurateRipAccumulator, RejectsBadBlocks)
{
    // Four frames in all, one of them used by the next call, leave room for three.
    auto accumulator = CDAccurateRipAccumulator::forTrack(4, false, false);
    accumulator.accumulate(std::vector<std::int32_t>{1, 0});
    const CDAccurateRipChecksums before = accumulator.checksums;

    try {
        // Three samples do not make whole frames.
        accumulator.accumulate(std::vector<std::int32_t>{1, 2, 3});
        FAIL();
    } catch (const OpticalProbeError& error) {
        EXPECT_EQ(error.message(), "AccurateRip received an invalid PCM range.");
    }
    // Eight samples are four frames, one more than the track has left. Both refusals come before
    // any frame is taken, so position and sums stay as they were.
    EXPECT_THROW(accumulator.accumulate(std::vector<std::int32_t>(8, 0)), OpticalProbeError);
    EXPECT_EQ(accumulator.position, 1);
    EXPECT_EQ(accumulator.checksums, before);

    // A bad sample keeps the frames before it and stops at its own position.
    try {
        // 32768 is one above the signed 16-bit maximum, in the second frame of the block.
        accumulator.accumulate(std::vector<std::int32_t>{0, 1, 32768, 0, 5, 5});
        FAIL();
    } catch (const OpticalProbeError& error) {
        EXPECT_EQ(error.message(), "AccurateRip requires signed 16-bit stereo PCM.");
    }
    // Frame 1 came from before, frame 2 was good and frame 3 is the bad one, which moves the
    // position but adds nothing. Frame 2 has 1 on the right, so its product is 65536 * 2.
    EXPECT_EQ(accumulator.position, 3);
    EXPECT_EQ(accumulator.checksums.v1, before.v1 + 65536u * 2u);

    // The block may end exactly at the track's end; a skipped frame is never range-checked.
    auto edge = CDAccurateRipAccumulator::forTrack(3, true, false);
    EXPECT_NO_THROW(edge.accumulate(std::vector<std::int32_t>{99999, -99999, 0, 0, 0, 0}));
    EXPECT_EQ(edge.position, 3);
}

// (confidence, checksum) entries; each offset checksum is the checksum's complement.
QByteArray chunk(const CDAccurateRipDiscID& id, const std::vector<std::pair<int, std::uint32_t>>& entries)
{
    std::vector<test::AccurateRipEntry> records;
    // The complement makes the two checksums of an entry differ, so a parser that mixed them up
    // would be noticed.
    for (const auto& [confidence, checksum] : entries)
        records.push_back({confidence, checksum, checksum ^ 0xFFFFFFFFu});
    return test::accurateRipChunk(id, records);
}

// Gives the parser's error as text, or "no error". Leaving out `numbers` uses the default
// numbering from 1.
std::string parseError(const QByteArray& body, const CDAccurateRipDiscID& id,
                       std::optional<std::vector<std::int64_t>> numbers = std::nullopt)
{
    try {
        CDAccurateRipLookup::parseRecords(body, id, numbers);
    } catch (const OpticalProbeError& error) {
        return error.message();
    }
    return "no error";
}

TEST(AccurateRipRecords, ParsesChunksInOrderWithTheTrackMapping)
{
    const CDAccurateRipDiscID id{2, 0x01020304, 0xA0B0C0D0, 0x11223344};
    // A confidence of 200 needs all eight bits of its byte; read as signed it would come out
    // negative.
    const QByteArray body = chunk(id, {{5, 0x1111}, {7, 0x2222}}) + chunk(id, {{200, 0x3333}, {1, 0x4444}});

    // The mapping holds one physical track number per audio track and starts again with each
    // chunk, so the third record is track 2 once more.
    const auto records = CDAccurateRipLookup::parseRecords(body, id, std::vector<std::int64_t>{2, 3});
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0], (CDAccurateRipRecord{2, 5, 0x1111, 0x1111 ^ 0xFFFFFFFFu}));
    EXPECT_EQ(records[1], (CDAccurateRipRecord{3, 7, 0x2222, 0x2222 ^ 0xFFFFFFFFu}));
    EXPECT_EQ(records[2], (CDAccurateRipRecord{2, 200, 0x3333, 0x3333 ^ 0xFFFFFFFFu}));
    EXPECT_EQ(records[3].track, 3);

    const auto defaults = CDAccurateRipLookup::parseRecords(body, id);
    EXPECT_EQ(defaults[0].track, 1);
    EXPECT_EQ(defaults[1].track, 2);
}

TEST(AccurateRipRecords, SizeLimitIsOneMebibyteInclusive)
{
    const CDAccurateRipDiscID id{27, 7, 8, 9}; // 256-byte chunks
    const QByteArray one = chunk(id, std::vector<std::pair<int, std::uint32_t>>(27, {2, 42}));
    ASSERT_EQ(one.size(), 256);
    const QByteArray full = one.repeated(4096);
    ASSERT_EQ(full.size(), 1048576);
    EXPECT_EQ(CDAccurateRipLookup::parseRecords(full, id).size(), 27u * 4096u);

    const std::string sizeMessage = "AccurateRip returned an empty, oversized or truncated record.";
    EXPECT_EQ(parseError(full + 'x', id), sizeMessage);
    // The extra here is a whole valid chunk, so the length divides evenly and only the size limit
    // can refuse it.
    EXPECT_EQ(parseError(full + one, id), sizeMessage);
    EXPECT_EQ(parseError({}, id), sizeMessage);
    // One byte short of a single chunk.
    EXPECT_EQ(parseError(one.left(255), id), sizeMessage);
}

TEST(AccurateRipRecords, RejectsBadIdentityMappingAndForeignRecords)
{
    const CDAccurateRipDiscID id{2, 100, 200, 300};
    const QByteArray good = chunk(id, {{2, 1}, {2, 2}});
    const std::string mapping = "AccurateRip audio-track mapping does not match the physical CD layout.";
    const std::string foreign = "AccurateRip returned records for a different disc layout.";

    // The count in the identity must lie in 1...99, and it is refused even though the body itself
    // is well formed.
    EXPECT_EQ(parseError(good, {0, 100, 200, 300}), "Invalid AccurateRip audio-track count.");
    EXPECT_EQ(parseError(good, {100, 100, 200, 300}), "Invalid AccurateRip audio-track count.");
    // In turn: falling, repeated, too few, too many, below track 1 and above track 99. Gaps are
    // allowed, as a mapping of {2, 3} above shows for a disc whose first track is data.
    for (const std::vector<std::int64_t>& numbers : std::vector<std::vector<std::int64_t>>{
             {3, 2}, {2, 2}, {1}, {1, 2, 3}, {0, 1}, {98, 100}}) {
        EXPECT_EQ(parseError(good, id, numbers), mapping);
    }

    // Any chunk of another disc spoils the whole body.
    for (const CDAccurateRipDiscID& other : {CDAccurateRipDiscID{2, 101, 200, 300},
                                             CDAccurateRipDiscID{2, 100, 201, 300},
                                             CDAccurateRipDiscID{2, 100, 200, 301}}) {
        EXPECT_EQ(parseError(good + chunk(other, {{2, 1}, {2, 2}}), id), foreign);
    }
    QByteArray wrongCount = good;
    // The low bits still read 2, but the whole byte is 130. The length is unchanged, so the chunk
    // counts as foreign and not as truncated.
    wrongCount[0] = char(0x82); // the count byte is compared unsigned
    EXPECT_EQ(parseError(wrongCount, id), foreign);
}

TEST(AccurateRipMatch, VersionTwoFirstThenOneAtConfidenceTwoOrMore)
{
    CDAccurateRipLookup lookup;
    lookup.status = CDAccurateRipLookup::Status::found;
    lookup.records = {
        {1, 1, 0xAAAA, 0},  // confidence 1 never matches
        {1, 3, 0xBBBB, 0},  // v2, lower confidence
        {1, 50, 0xCCCC, 0}, // v1, higher confidence
        {2, 4, 0xDDDD, 0},
        {2, 9, 0xDDDD, 0},  // same checksum in a second pressing
    };
    using Result = std::optional<std::pair<int, std::int64_t>>;
    // The arguments are the version 1 and version 2 checksums. Version 2 wins with confidence 3
    // although version 1 would offer 50.
    EXPECT_EQ(lookup.match(1, {0xCCCC, 0xBBBB}), (Result{{2, 3}}));
    EXPECT_EQ(lookup.match(1, {0xCCCC, 0x1234}), (Result{{1, 50}}));
    // A version 2 sum of 0 is passed over, and version 1 is still tried.
    EXPECT_EQ(lookup.match(1, {0xCCCC, 0}), (Result{{1, 50}}));
    EXPECT_EQ(lookup.match(1, {0x1234, 0xAAAA}), Result{});
    // Of two equal checksums the higher confidence is reported; they are not added up to 13.
    EXPECT_EQ(lookup.match(2, {0, 0xDDDD}), (Result{{2, 9}}));
    // Both checksums are listed, but for track 1: a match has to be on the same track.
    EXPECT_EQ(lookup.match(3, {0xCCCC, 0xBBBB}), Result{});

    lookup.records.push_back({4, 10, 0, 0});
    EXPECT_EQ(lookup.match(4, {0, 0}), Result{}); // a zero checksum never matches
}

TEST(AccurateRipLookupJson, RoundTripsInBothDateFormsAndRequiresEveryKey)
{
    CDAccurateRipLookup lookup;
    lookup.discID = {3, 90000, 300001, 0x0c025803};
    lookup.status = CDAccurateRipLookup::Status::notFound;
    // The largest 32-bit checksum shows whether the sign is lost on the way through JSON.
    lookup.records = {{1, 2, 0xFFFFFFFFu, 7}};
    lookup.detail = "Disc layout not in AccurateRip (HTTP 404).";
    lookup.fetchedAt = QDateTime(QDate(2026, 12, 16), QTime(7, 16, 27), Qt::UTC);

    const QJsonObject iso = lookup.toJson(CDJsonDates::iso8601);
    EXPECT_EQ(iso.value("status").toString(), "notFound");
    EXPECT_EQ(iso.value("fetchedAt").toString(), "2026-12-16T07:16:27Z");
    // JSON numbers are doubles, which hold 4294967295 exactly; stored as a signed 32-bit value it
    // would be -1.
    EXPECT_EQ(iso.value("records").toArray().at(0).toObject().value("checksum").toDouble(), 4294967295.0);
    EXPECT_EQ(iso.value("discID").toObject().keys(), (QStringList{"cddb", "id1", "id2", "trackCount"}));

    // The reader is told which date form to expect, so each form is written and read with the same
    // setting.
    for (CDJsonDates dates : {CDJsonDates::iso8601, CDJsonDates::referenceSeconds}) {
        const auto decoded = CDAccurateRipLookup::fromJson(lookup.toJson(dates), dates);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->discID, lookup.discID);
        EXPECT_EQ(decoded->status, lookup.status);
        EXPECT_EQ(decoded->records, lookup.records);
        EXPECT_EQ(decoded->detail, lookup.detail);
        EXPECT_EQ(decoded->fetchedAt, lookup.fetchedAt);
    }
    // This form counts seconds from the start of 2001 in UTC, not from 1970.
    EXPECT_DOUBLE_EQ(lookup.toJson(CDJsonDates::referenceSeconds).value("fetchedAt").toDouble(),
                     double(QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).secsTo(lookup.fetchedAt)));

    // No key has a default: removing any one of the five makes the whole lookup unreadable.
    for (const char* key : {"discID", "status", "records", "detail", "fetchedAt"}) {
        QJsonObject missing = iso;
        missing.remove(key);
        EXPECT_FALSE(CDAccurateRipLookup::fromJson(missing, CDJsonDates::iso8601)) << key;
    }
    QJsonObject badStatus = iso;
    // Status names are compared with their case; the form written is "notFound".
    badStatus["status"] = "NotFound";
    EXPECT_FALSE(CDAccurateRipLookup::fromJson(badStatus, CDJsonDates::iso8601));
    QJsonObject badRecord = iso;
    // The record lacks its fourth value, the offset checksum, and that spoils the whole lookup.
    badRecord["records"] = QJsonArray{QJsonObject{{"track", 1}, {"confidence", 2}, {"checksum", 3}}};
    EXPECT_FALSE(CDAccurateRipLookup::fromJson(badRecord, CDJsonDates::iso8601));

    const auto checksums = CDAccurateRipChecksums::fromJson(CDAccurateRipChecksums{1, 0xFFFFFFFFu}.toJson());
    ASSERT_TRUE(checksums);
    EXPECT_EQ(checksums->v2, 0xFFFFFFFFu);
    // 4294967296 is 2^32, one more than a checksum can hold. It is refused and not wrapped round
    // to 0.
    EXPECT_FALSE(CDAccurateRipChecksums::fromJson(QJsonObject{{"v1", 1}, {"v2", 4294967296.0}}));
}

// The advice after the lookup's detail starts a sentence of its own, whatever the detail ends with.
TEST(AccurateRipLookup, TheUnverifiableMessageEndsTheDetailsSentence)
{
    const std::string advice = " Retry later, or explicitly allow unverified files.";
    // A detail without an end mark gets a full stop, while one that ends in a full stop, an
    // ellipsis or a question mark keeps it. Trailing space is removed first, or the ellipsis would
    // not be seen as the end. An empty detail is replaced by a sentence of its own.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Host not found", "Host not found."},
        {"Disc layout not in AccurateRip (HTTP 404).", "Disc layout not in AccurateRip (HTTP 404)."},
        {"Timed out \u2026 ", "Timed out \u2026"},
        {"Is the network up?", "Is the network up?"},
        {"", "The AccurateRip database did not answer."},
    };
    for (const auto& [detail, sentence] : cases) {
        CDAccurateRipLookup lookup;
        lookup.detail = detail;
        EXPECT_EQ(unverifiableRipMessage(lookup), "Independent CD verification is unavailable: " + sentence + advice)
            << detail;
    }
}

} // namespace
} // namespace quorvel
