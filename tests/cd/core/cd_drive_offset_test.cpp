/*
 * Checks how CDDriveOffset corrects a drive's read offset, picks a built-in preset and survives
 * JSON. The read tests insert a generated disc into a virtual drive that shifts its samples, then
 * ask for corrected frames and compare them with samples computed straight from the disc image.
 * insert() must run before a read, because it mounts the disc and fills the profile that read()
 * and expected() share. A count of the drive's read requests shows when a refusal or an all-zero
 * answer was reached without touching the disc. The preset and JSON tests need no drive.
 */
#include "cd/core/cd_drive_offset.h"
#include "cd/core/native_cd_source.h"
#include "cd/core/optical_discovery.h"
#include "support/virtual_cd_fixture.h"
#include "support/virtual_disc_builder.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace quorvel {
namespace {

using test::probeMessage;

// These texts are compared whole with what correctedRead reports, so its wording is part of the
// tested behaviour: a reworded message has to change in both places.
const char* const kRange = "Read offset correction must be between -2939 and +2939 stereo sample frames.";
const char* const kOtherDrive = "The offset profile belongs to another drive. Set this drive's correction again.";
const char* const kFrames = "Invalid corrected CD frame range.";
const char* const kNotAudio = "Offset correction requires a physical stereo audio track.";
const char* const kCrossing = "Offset correction would cross a data track or session boundary.";

using test::kSectorFrames;


// One virtual drive whose own read offset the profile corrects.
class CorrectedReadTest : public test::VirtualCDTest {
protected:
    void SetUp() override { addDrive("QUORVEL", "Offset Drive"); }

    // The profile gets the same offset as the virtual drive, so the two cancel and a correct read
    // gives back the image. It is filled after insertDisc because the drive name comes from the
    // mounted source, and correctedRead refuses a profile whose name differs.
    void insert(VirtualDiscImage disc, int driveOffset, VirtualByteOrder order = VirtualByteOrder::littleEndian)
    {
        insertDisc(std::move(disc), driveOffset, order);
        profile = CDDriveOffset{source->media().name, driveOffset, "test", {}, {}, {}};
    }

    // Uses the fixture's current profile, so a test can alter profile.correctionFrames after
    // insert() and the next read follows it. The byte order must match the one given to insert().
    // No cancellation token is passed, so the cancellation test calls correctedRead itself.
    CDDriveOffset::Samples read(int number, std::int64_t first, std::int64_t count,
                                CDByteOrder order = CDByteOrder::littleEndian)
    {
        return CDDriveOffset::correctedRead(*source, order, profile, track(number), first, count);
    }

    // What a correct read yields for frames [first, first + count) of a track: the image's
    // own samples, and zeros where the corrected position lies outside [audioStart, audioEnd).
    std::vector<std::int32_t> expected(int number, std::int64_t first, std::int64_t count, std::int64_t audioStart,
                                       std::int64_t audioEnd) const
    {
        // Frames count from the start of the track, but the image is addressed from the start of
        // the disc. For a track starting at sector 40, frame 0 is disc frame 40 * 588 = 23520,
        // before the correction is added.
        return test::correctedImageSamples(image, track(number).startSector * kSectorFrames + first, count,
                                           profile.correctionFrames, audioStart, audioEnd);
    }

    CDDriveOffset profile;
};

TEST_F(CorrectedReadTest, ReproducesTheImageAtEveryChunkPositionAndAcrossTrackBoundaries)
{
    const std::vector<std::int64_t> sectors{40, 17, 33};
    const std::int64_t audioEnd = 90 * kSectorFrames;
    // Covers both limits, both signs, no shift at all, a shift inside one sector of 588 frames (5)
    // and shifts longer than one or two sectors (667 and -1234).
    for (int offset : {667, -1234, 2939, -2939, 0, 5}) {
        for (bool bigEndian : {false, true}) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << (bigEndian ? " big-endian" : ""));
            insert(test::audioDisc(sectors, 3), offset,
                   bigEndian ? VirtualByteOrder::bigEndian : VirtualByteOrder::littleEndian);
            for (int number = 1; number <= 3; ++number) {
                const std::int64_t frames = sectors[std::size_t(number - 1)] * kSectorFrames;
                // Full chunks from the start, and odd-sized chunks at unaligned positions.
                for (std::int64_t chunk : {std::int64_t(9408), std::int64_t(1001)}) {
                    std::vector<std::int32_t> whole;
                    std::int64_t leading = 0;
                    std::int64_t trailing = 0;
                    // The last chunk is cut to what the track still holds, since a range past the
                    // track's end is refused. A 40-sector track has 23520 frames, so it is read as
                    // 9408, 9408 and 4704.
                    for (std::int64_t at = 0; at < frames; at += chunk) {
                        const std::int64_t n = std::min(chunk, frames - at);
                        const auto result =
                            read(number, at, n, bigEndian ? CDByteOrder::bigEndian : CDByteOrder::littleEndian);
                        // Two values per frame, left and right. The full count is due even where
                        // part of the chunk is zero fill, so the pieces join without holes.
                        ASSERT_EQ(result.samples.size(), std::size_t(2 * n));
                        whole.insert(whole.end(), result.samples.begin(), result.samples.end());
                        leading += result.leadingZeroFrames;
                        trailing += result.trailingZeroFrames;
                    }
                    EXPECT_EQ(whole, expected(number, 0, frames, 0, audioEnd)) << "track " << number;
                    // Frame f is taken from disc position f + offset, so a negative offset leaves
                    // the first -offset frames of track 1 before the audio. The sum is the same
                    // for either chunk size: with -2939 and chunks of 1001 the zeros come as 1001,
                    // 1001 and 937. Inner track boundaries add none, because the samples come from
                    // the neighbouring track.
                    EXPECT_EQ(leading, number == 1 && offset < 0 ? -offset : 0);
                    EXPECT_EQ(trailing, number == 3 && offset > 0 ? offset : 0);
                }
            }
        }
    }
}

TEST_F(CorrectedReadTest, ZeroFillsOnlyBeyondTheDiscsAudioEnds)
{
    insert(test::audioDisc({40, 40}, 5), -2939);
    const std::int64_t audioEnd = 80 * kSectorFrames;

    auto start = read(1, 0, 9408);
    EXPECT_EQ(start.leadingZeroFrames, 2939);
    EXPECT_EQ(start.trailingZeroFrames, 0);
    EXPECT_EQ(start.samples, expected(1, 0, 9408, 0, audioEnd));
    // The first sample after the zero fill must hold sound, which shows that the fill stops
    // exactly at frame 2939.
    EXPECT_NE(start.samples[2939 * 2], 0);

    // A range that lies wholly before the audio is all zeros and reads nothing.
    const int requests = drive->readRequests();
    // With a correction of -2939 these frames map to positions -2939 up to -1939, all before the
    // disc's first sample.
    auto none = read(1, 0, 1000);
    EXPECT_EQ(none.leadingZeroFrames, 1000);
    EXPECT_EQ(none.samples, std::vector<std::int32_t>(2000, 0));
    EXPECT_EQ(drive->readRequests(), requests);

    insert(test::audioDisc({40, 40}, 5), 2939);
    const std::int64_t frames = 40 * kSectorFrames;
    auto end = read(2, frames - 9408, 9408); // ends exactly at the track's last frame
    EXPECT_EQ(end.leadingZeroFrames, 0);
    EXPECT_EQ(end.trailingZeroFrames, 2939);
    EXPECT_EQ(end.samples, expected(2, frames - 9408, 9408, 0, audioEnd));
    EXPECT_EQ(read(1, 0, 9408).leadingZeroFrames, 0);

    // An enhanced CD's last audio track still zero-fills: it is the disc's last audio track.
    insert(test::enhancedDisc({40, 40}, 300), 700);
    auto enhanced = read(2, frames - 1000, 1000);
    // A data session follows this track, yet the missing 700 frames become zeros instead of an
    // error. Refusal is for audio tracks that have another audio track further on, as in the
    // crossing cases below.
    EXPECT_EQ(enhanced.trailingZeroFrames, 700);
    EXPECT_EQ(enhanced.samples, expected(2, frames - 1000, 1000, 0, audioEnd));
}

// Discs whose audio tracks are separated by something that is not audio of the same run.
// Tracks [0, 40), [40, 70) and [70, 110) in one session; the middle one has the given control.
std::vector<std::uint8_t> threeTrackToc(int middleControl)
{
    return test::TocBuilder()
        .firstTrack(1, 1)
        .lastTrack(1, 3)
        .track(1, 1, 0, 0)
        .track(1, 2, middleControl, 40)
        .track(1, 3, 0, 70)
        .leadOut(1, 110)
        .build();
}

std::vector<std::uint8_t> audioDataAudioToc()
{
    // Control value 4 marks the middle track as data.
    return threeTrackToc(4);
}

// Track 1 in session 1 [0, 40); track 2 in session 2 from `secondStart` to 110.
std::vector<std::uint8_t> twoAudioSessions(std::int64_t secondStart)
{
    return test::TocBuilder(1, 2)
        .firstTrack(1, 1)
        .lastTrack(1, 1)
        .track(1, 1, 0, 0)
        .leadOut(1, 40)
        .firstTrack(2, 2)
        .lastTrack(2, 2)
        .track(2, 2, 0, secondStart)
        .leadOut(2, 110)
        .build();
}

std::vector<std::uint8_t> twoAudioSessionsToc()
{
    // Leaves sectors 40 to 70 between the first session's lead-out and the second session's track.
    return twoAudioSessions(70);
}

// Session 2 starts right at session 1's lead-out: no gap tells the sessions apart.
std::vector<std::uint8_t> adjacentAudioSessionsToc()
{
    return twoAudioSessions(40);
}

std::vector<std::uint8_t> fourChannelNeighbourToc()
{
    // Control value 8 marks the middle track as four-channel audio, which is not part of the same
    // stereo run.
    return threeTrackToc(8);
}

TEST_F(CorrectedReadTest, RefusesToCrossIntoDataGapsOrOtherSessions)
{
    // Each correction is chosen to reach exactly one frame too far with a count of 100. At the end
    // of track 1, starting 200 frames before the end with +101, the range ends at -200 + 101 + 100
    // = 1 frame past it. In the other direction, frame 50 with -51 starts at -1. The toc member is
    // a plain function pointer, hence the builders without arguments.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> (*toc)();
        int track;
        std::int64_t firstFrame;
        int correction;
    };
    const std::int64_t trackOneFrames = 40 * kSectorFrames;
    const Case cases[] = {
        {"audio-data-audio, end of track 1", audioDataAudioToc, 1, trackOneFrames - 200, 101},
        {"audio-data-audio, start of track 3", audioDataAudioToc, 3, 0, -1},
        {"two sessions, end of session 1", twoAudioSessionsToc, 1, trackOneFrames - 100 - 2938, 2939},
        {"two sessions, start of session 2", twoAudioSessionsToc, 2, 50, -51},
        {"adjacent sessions, end of session 1", adjacentAudioSessionsToc, 1, trackOneFrames - 200, 101},
        {"adjacent sessions, start of session 2", adjacentAudioSessionsToc, 2, 0, -1},
        {"four-channel neighbour", fourChannelNeighbourToc, 1, trackOneFrames - 100, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        insert(test::discImage(c.toc(), 110, 9), c.correction);
        const int requests = drive->readRequests();
        EXPECT_EQ(probeMessage([&] { read(c.track, c.firstFrame, 100); }), kCrossing);
        // An unchanged count means the whole range was judged before any of it was read.
        EXPECT_EQ(drive->readRequests(), requests);
        // One frame less of correction stays inside the track.
        profile.correctionFrames += c.correction > 0 ? -1 : 1;
        EXPECT_EQ(probeMessage([&] { read(c.track, c.firstFrame, 100); }), "(no error)");
    }
}

TEST_F(CorrectedReadTest, RefusesBadArgumentsBeforeAnyRead)
{
    insert(test::discImage(fourChannelNeighbourToc(), 110, 2), 0);
    const std::int64_t frames = 40 * kSectorFrames;
    OpticalTrack foreign = track(1);
    // Still numbered 1, but its end no longer agrees with the disc's track, so it has to be
    // rejected as not being on this disc.
    foreign.endSector += 1;

    // An empty change leaves the profile valid, so that only the track or the range can cause the
    // error. The frame cases sit one step outside the limits: 9409 is one above the largest count,
    // and frames - 99 plus 100 ends one frame past the track.
    struct Case {
        const char* name;
        std::function<void(CDDriveOffset&)> change;
        OpticalTrack track;
        std::int64_t first;
        std::int64_t count;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"+2940", [](CDDriveOffset& p) { p.correctionFrames = 2940; }, track(1), 0, 100, kRange},
        {"-2940", [](CDDriveOffset& p) { p.correctionFrames = -2940; }, track(1), 0, 100, kRange},
        {"other drive by case", [](CDDriveOffset& p) { p.driveName = "quorvel offset drive"; }, track(1), 0, 100,
         kOtherDrive},
        {"other drive by space", [](CDDriveOffset& p) { p.driveName = "QUORVEL  Offset Drive"; }, track(1), 0, 100,
         kOtherDrive},
        {"no frames", {}, track(1), 0, 0, kFrames},
        {"too many frames", {}, track(1), 0, 9409, kFrames},
        {"negative start", {}, track(1), -1, 100, kFrames},
        {"past the end", {}, track(1), frames - 99, 100, kFrames},
        {"four-channel track", {}, track(2), 0, 100, kNotAudio},
        {"track not on the disc", {}, foreign, 0, 100, kNotAudio},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case keeps one case's damage out of the next.
        CDDriveOffset p = profile;
        // Calling an empty std::function would throw std::bad_function_call and hide the message
        // under test.
        if (c.change)
            c.change(p);
        // Called directly because read() looks tracks up by number and could not pass the altered
        // track.
        EXPECT_EQ(probeMessage([&] { CDDriveOffset::correctedRead(*source, CDByteOrder::littleEndian, p, c.track, c.first, c.count); }),
                  c.message);
    }
    EXPECT_EQ(drive->readRequests(), 0);

    // The limits themselves are accepted.
    for (int correction : {2939, -2939}) {
        profile.correctionFrames = correction;
        EXPECT_EQ(read(1, 0, 9408).samples.size(), 2u * 9408);
    }
    // The loop leaves the correction at -2939, which shifts this last chunk back into track 1.
    // With +2939 it would run into the four-channel track and be refused.
    EXPECT_EQ(read(1, frames - 9408, 9408).samples.size(), 2u * 9408);
}

TEST_F(CorrectedReadTest, CancellationStopsBeforeTheNextRead)
{
    insert(test::audioDisc({40}, 1), 0);
    // Cancelled before the call, so even the first read must not be issued.
    token.cancel();
    EXPECT_THROW(CDDriveOffset::correctedRead(*source, CDByteOrder::littleEndian, profile, track(1), 0, 100, token), CancellationError);
    EXPECT_EQ(drive->readRequests(), 0);
}

TEST(CDDriveOffsetPreset, MatchesTheModelWhateverItsSpacingAndCase)
{
    // The amount and kind of white space and the letter case do not matter, but a missing space
    // does: words run together are a different name.
    struct Case {
        const char* name;
        bool matches;
    };
    const Case cases[] = {
        {"PIONEER BD-RW BDR-UD04", true},
        {"  pioneer  BD-RW\tbdr-ud04 ", true},
        {"PIONEER BD-RW BDR-UD03", false},
        {"PIONEER BD-RW", false},
        {"PIONEERBD-RW BDR-UD04", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto preset = CDDriveOffset::builtInPreset(c.name);
        ASSERT_EQ(preset.has_value(), c.matches);
        if (!preset)
            continue;
        // The name is kept as it was passed in, not tidied. correctedRead compares names exactly,
        // so a normalised one would not fit the drive it was looked up for.
        EXPECT_EQ(preset->driveName, c.name);
        EXPECT_EQ(preset->correctionFrames, 667);
        EXPECT_EQ(preset->provenance,
                  "AccurateRip drive table, PIONEER - BD-RW BDR-UD04; checked 2026-10-18; not locally calibrated");
        // A fatal check, because the next line dereferences the value.
        ASSERT_TRUE(preset->sourceURL);
        const QUrl url(QString::fromStdString(*preset->sourceURL));
        EXPECT_EQ(url.scheme(), "https");
        EXPECT_EQ(url.path(), "/driveoffsets.htm");
        EXPECT_EQ(preset->method, CDDriveOffset::Method::database);
        EXPECT_FALSE(preset->calibrationDiscIDs);
    }
}

TEST(CDDriveOffsetJson, LeavesAbsentFieldsOutAndRoundTrips)
{
    const CDDriveOffset bare{"PLEXTOR PX-760A", -30, "Typed by hand.", {}, {}, {}};
    const QJsonObject json = bare.toJson();
    // QJsonObject returns its keys sorted, so this list is in alphabetical order. The three
    // optional fields must be missing altogether, not written as null.
    EXPECT_EQ(json.keys(), (QStringList{"correctionFrames", "driveName", "provenance"}));
    EXPECT_EQ(CDDriveOffset::fromJson(json), bare);

    const CDDriveOffset full{"ASUS DRW-24D5MT", 6, "Calibrated on three discs.",
                             "https://example.org/driveoffsets.htm", CDDriveOffset::Method::calibrated,
                             std::vector<std::string>{"dBAR-010-00112233-44556677-8899aabb.bin"}};
    const QByteArray text = full.toJsonText();
    EXPECT_EQ(CDDriveOffset::fromJsonText(text), full);
    // Checks the stored word itself. A round trip alone would also pass if writing and reading
    // agreed on a different word.
    EXPECT_EQ(QJsonDocument::fromJson(text).object().value("method").toString(), "calibrated");
    for (auto method : {CDDriveOffset::Method::database, CDDriveOffset::Method::manual}) {
        CDDriveOffset other = full;
        other.method = method;
        EXPECT_EQ(CDDriveOffset::fromJson(other.toJson()), other);
    }
    // An empty list is kept apart from an absent one.
    CDDriveOffset empty = bare;
    empty.calibrationDiscIDs = std::vector<std::string>{};
    // toJson has to write an empty array here; dropping the key would bring the field back as
    // absent.
    EXPECT_EQ(CDDriveOffset::fromJson(empty.toJson()), empty);
}

TEST(CDDriveOffsetJson, DecodingNeedsTheThreeRequiredKeysButNotTheRange)
{
    const auto parse = [](const char* text) { return CDDriveOffset::fromJsonText(QByteArray(text)); };
    // Decoding does not apply the 2939 limit. A value such as 5000 loads, and correctedRead is
    // where it gets refused.
    const auto outOfRange = parse(R"({"driveName":"A","correctionFrames":5000,"provenance":"p"})");
    ASSERT_TRUE(outOfRange);
    EXPECT_EQ(outOfRange->correctionFrames, 5000);
    // For the optional fields null means the same as a missing key.
    const auto nulls = parse(
        R"({"driveName":"A","correctionFrames":1,"provenance":"p","sourceURL":null,"method":null,"calibrationDiscIDs":null})");
    ASSERT_TRUE(nulls);
    EXPECT_EQ(*nulls, (CDDriveOffset{"A", 1, "p", {}, {}, {}}));

    // One fault per text: each required key missing in turn, a fractional or quoted number, an
    // unknown method word, wrongly typed optional fields, a top-level array, and text that is not
    // JSON. A wrong type in an optional field rejects the whole profile, where null would be
    // accepted.
    for (const char* bad : {
             R"({"correctionFrames":1,"provenance":"p"})",
             R"({"driveName":"A","provenance":"p"})",
             R"({"driveName":"A","correctionFrames":1})",
             R"({"driveName":"A","correctionFrames":1.5,"provenance":"p"})",
             R"({"driveName":"A","correctionFrames":"1","provenance":"p"})",
             R"({"driveName":"A","correctionFrames":1,"provenance":"p","method":"guessed"})",
             R"({"driveName":"A","correctionFrames":1,"provenance":"p","calibrationDiscIDs":[1]})",
             R"({"driveName":"A","correctionFrames":1,"provenance":"p","sourceURL":3})",
             R"([1])",
             "not json",
         }) {
        EXPECT_FALSE(parse(bad)) << bad;
    }
}

} // namespace
} // namespace quorvel
