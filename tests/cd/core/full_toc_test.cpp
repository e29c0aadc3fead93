/*
 * Feeds OpticalDisc::parse with full-TOC replies put together by TocBuilder and checks the tracks
 * it derives or the message it fails with. Malformed replies sit in one table that pairs bytes
 * with the expected text, and one test walks through it. The table also fixes the order of the
 * checks: descriptors are scanned in input order, and after that the sessions are examined from
 * the lowest up, structure before ranges. The remaining tests cover sector addresses, track ends,
 * discs with two sessions, control bits and the JSON form of a track.
 */
#include "cd/core/full_toc.h"
#include "support/virtual_disc_builder.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using test::TocBuilder;

// The tests compare these texts whole. The text tells which check refused a reply, so a case that
// fails for another reason than intended is noticed.
const char* const kTruncated = "The disc TOC header is truncated.";
const char* const kLength = "The disc TOC has an invalid length or session range.";
const char* const kSessionRange = "A TOC descriptor is outside the declared session range.";
const char* const kRepeatedTrack = "The disc TOC repeats a track number.";
const char* const kMSF = "The disc TOC contains an invalid MSF address.";
const char* const kPregap = "A track address precedes the supported program area.";
const char* const kBounds = "The disc TOC contains invalid or duplicate session bounds.";
const char* const kLeadOut = "The disc TOC repeats a session lead-out.";
const char* const kNoTracks = "The disc TOC contains no supported tracks.";
const char* const kStructure = "The disc TOC has missing tracks, missing lead-outs, or overlapping sessions.";
const char* const kRanges = "The disc TOC contains empty or reversed track ranges.";

// A valid one-session disc of tracks 1-3 (starts 0, 1000, 2000; lead-out 3000).
TocBuilder threeTracks()
{
    // A track takes session, number, control bits and start sector. The six descriptors of 11
    // bytes and the 4-byte header make 70 bytes, with a declared length of 68, because the length
    // does not count its own two bytes.
    return TocBuilder().firstTrack(1, 1).lastTrack(1, 3).track(1, 1, 0, 0).track(1, 2, 0, 1000).track(1, 3, 0, 2000)
        .leadOut(1, 3000);
}

struct BadCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* message;
};

std::vector<BadCase> badCases()
{
    // A length of 13 promises the two session bytes and one descriptor of 11, which makes 15 bytes
    // with the length field. The header and 8 more bytes give only 12.
    const auto thirteenDeclaredTwelvePresent = TocBuilder().declaredLength(13).trailing(std::vector<std::uint8_t>(8, 0)).build();
    // A sound reply that lost its last bytes in transfer: the declared length runs past what arrived.
    const auto cut = [](std::size_t missing) {
        auto bytes = threeTracks().build();
        bytes.resize(bytes.size() - missing);
        return bytes;
    };
    // A usable length is 2 + 11 * n. With length 12 all bytes are present, but the 10 after the
    // header make no whole descriptor. Address 0:1:74 is sector 75 + 74 - 150 = -1, one before the
    // program area. Mode-5 descriptors are passed over, so a reply with nothing else has no
    // tracks. In the last case session 1 has two tracks starting at 100 and session 2 lacks its
    // lead-out; the range error is reported, because session 1 is checked in full before session
    // 2.
    return {
        {"three bytes", {0, 2, 1}, kTruncated},
        {"empty", {}, kTruncated},
        {"declared 13, 12 present", thirteenDeclaredTwelvePresent, kLength},
        {"one byte short of the declared length", cut(1), kLength},
        {"two bytes short of the declared length", cut(2), kLength},
        {"length 12", TocBuilder().declaredLength(12).trailing(std::vector<std::uint8_t>(10, 0)).build(), kLength},
        {"length 0", TocBuilder().declaredLength(0).build(), kLength},
        {"first session 0", TocBuilder(0, 1).build(), kLength},
        {"last below first", TocBuilder(2, 1).build(), kLength},
        {"no descriptors", TocBuilder().build(), kNoTracks},
        {"only mode-5 descriptors", TocBuilder().descriptor(9, 5, 0, 0xB0, 1, 2, 3).build(), kNoTracks},
        {"session outside range", TocBuilder().firstTrack(1, 1).track(2, 1, 0, 0).build(), kSessionRange},
        {"session below the first declared",
         TocBuilder(2, 2).track(1, 1, 0, 0).firstTrack(2, 2).lastTrack(2, 2).track(2, 2, 0, 1000).leadOut(2, 2000)
             .build(),
         kSessionRange},
        {"repeated track in another session",
         TocBuilder(1, 2).track(1, 5, 0, 0).track(2, 5, 0, 20000).build(), kRepeatedTrack},
        {"track before program area", TocBuilder().descriptor(1, 1, 0, 1, 0, 1, 74).build(), kPregap},
        {"PSEC 60", TocBuilder().descriptor(1, 1, 0, 1, 0, 60, 0).build(), kMSF},
        {"PFRAME 75", TocBuilder().descriptor(1, 1, 0, 1, 0, 2, 75).build(), kMSF},
        {"A0 PMIN 0", threeTracks().descriptor(1, 1, 0, 0xA0, 0, 0, 0).build(), kBounds},
        {"A1 PMIN 100", TocBuilder().descriptor(1, 1, 0, 0xA1, 100, 0, 0).track(1, 1, 0, 0).build(), kBounds},
        {"second A0", threeTracks().firstTrack(1, 1).build(), kBounds},
        {"second A2", threeTracks().leadOut(1, 3000).build(), kLeadOut},
        {"lead-out PSEC 60", TocBuilder().descriptor(1, 1, 0, 0xA2, 10, 60, 0).build(), kMSF},
        {"lead-out before program area", TocBuilder().descriptor(1, 1, 0, 0xA2, 0, 1, 0).build(), kPregap},
        {"gap in tracks",
         TocBuilder().firstTrack(1, 1).lastTrack(1, 4).track(1, 1, 0, 0).track(1, 2, 0, 100).track(1, 4, 0, 200)
             .leadOut(1, 300).build(),
         kStructure},
        {"no lead-out", TocBuilder().firstTrack(1, 1).lastTrack(1, 1).track(1, 1, 0, 0).build(), kStructure},
        {"no first-track marker", TocBuilder().lastTrack(1, 1).track(1, 1, 0, 0).leadOut(1, 100).build(), kStructure},
        {"last marker below first",
         TocBuilder().firstTrack(1, 2).lastTrack(1, 1).track(1, 1, 0, 0).leadOut(1, 100).build(), kStructure},
        {"empty session",
         TocBuilder(1, 2).firstTrack(1, 1).lastTrack(1, 1).track(1, 1, 0, 0).leadOut(1, 100).firstTrack(2, 2)
             .lastTrack(2, 2).leadOut(2, 20000).build(),
         kStructure},
        {"second session starts before first lead-out",
         TocBuilder(1, 2).firstTrack(1, 1).lastTrack(1, 1).track(1, 1, 0, 0).leadOut(1, 1000).firstTrack(2, 2)
             .lastTrack(2, 2).track(2, 2, 4, 999).leadOut(2, 5000).build(),
         kStructure},
        {"second session numbers not above first",
         TocBuilder(1, 2).firstTrack(1, 2).lastTrack(1, 2).track(1, 2, 0, 0).leadOut(1, 1000).firstTrack(2, 1)
             .lastTrack(2, 1).track(2, 1, 4, 12400).leadOut(2, 15000).build(),
         kStructure},
        {"equal starts",
         TocBuilder().firstTrack(1, 1).lastTrack(1, 2).track(1, 1, 0, 100).track(1, 2, 0, 100).leadOut(1, 300).build(),
         kRanges},
        {"last track at lead-out",
         TocBuilder().firstTrack(1, 1).lastTrack(1, 2).track(1, 1, 0, 0).track(1, 2, 0, 300).leadOut(1, 300).build(),
         kRanges},
        {"reversed starts",
         TocBuilder().firstTrack(1, 1).lastTrack(1, 2).track(1, 1, 0, 200).track(1, 2, 0, 100).leadOut(1, 300).build(),
         kRanges},
        // Precedence: the descriptor scan runs in input order; the session pass by lowest session.
        {"first offending descriptor wins",
         TocBuilder().descriptor(1, 1, 0, 1, 0, 60, 0).track(1, 1, 0, 0).build(), kMSF},
        {"repeat before bad MSF", TocBuilder().track(1, 1, 0, 0).descriptor(1, 1, 0, 1, 0, 60, 0).build(),
         kRepeatedTrack},
        {"scan errors before missing tracks", TocBuilder().firstTrack(1, 1).leadOut(1, 10).leadOut(1, 20).build(),
         kLeadOut},
        {"structure before ranges in one session",
         TocBuilder().firstTrack(1, 1).lastTrack(1, 3).track(1, 1, 0, 100).track(1, 2, 0, 100).leadOut(1, 300).build(),
         kStructure},
        {"lower session's ranges before higher session's structure",
         TocBuilder(1, 2).firstTrack(1, 1).lastTrack(1, 2).track(1, 1, 0, 100).track(1, 2, 0, 100).leadOut(1, 1000)
             .track(2, 3, 4, 12400).build(),
         kRanges},
    };
}

TEST(FullTOCParser, RefusesEveryMalformedReplyWithItsMessage)
{
    for (const auto& c : badCases()) {
        SCOPED_TRACE(c.name);
        try {
            OpticalDisc::parse(c.bytes);
            // Records the failure and lets the loop go on, so one reply that parses does not hide
            // the results of the others.
            ADD_FAILURE() << "parsed";
        } catch (const OpticalProbeError& error) {
            EXPECT_EQ(error.message(), c.message);
        }
    }
}

TEST(FullTOCParser, SectorFromMSF)
{
    EXPECT_EQ(OpticalDisc::sectorFromMSF(0, 2, 0), 0);
    // A minute has 4500 frames and a second 75, and sector 0 lies 150 frames in: 1147500 + 4425 +
    // 74 - 150 = 1151849. Minutes may go up to 255, while 60 seconds are refused below.
    EXPECT_EQ(OpticalDisc::sectorFromMSF(255, 59, 74), 255 * 4500 + 59 * 75 + 74 - 150);
    EXPECT_THROW(OpticalDisc::sectorFromMSF(0, 1, 74), OpticalProbeError);
    EXPECT_THROW(OpticalDisc::sectorFromMSF(1, 60, 0), OpticalProbeError);
}

TEST(FullTOCParser, AudioCDTracksEndWhereTheNextBegins)
{
    // The arguments are track lengths, so the tracks start at 0, 1000 and 3000. The last has no
    // successor and ends at the lead-out, 3000 + 500 = 3500.
    const auto bytes = test::audioCDToc({1000, 2000, 500});
    const OpticalDisc disc = OpticalDisc::parse(bytes);
    const std::vector<OpticalTrack> expected{{1, 1, 0, 0, 1000}, {2, 1, 0, 1000, 3000}, {3, 1, 0, 3000, 3500}};
    EXPECT_EQ(disc.tracks, expected);
    EXPECT_EQ(disc.rawTOC, bytes);
    EXPECT_EQ(OpticalDisc::parse(bytes), disc);
}

TEST(FullTOCParser, DescriptorOrderDoesNotMatterAndBytesPastTheLengthAreDropped)
{
    // The mode-5 descriptor names session 7, outside the declared range, and the reply is still
    // accepted: such descriptors are skipped before the session check can apply to them.
    const auto bytes = TocBuilder().track(1, 2, 0, 1000).leadOut(1, 3000).track(1, 1, 0, 0).lastTrack(1, 2)
                           .firstTrack(1, 1).descriptor(7, 5, 0, 0xC0, 1, 1, 1).trailing({0xDE, 0xAD}).build();
    const OpticalDisc disc = OpticalDisc::parse(bytes);
    ASSERT_EQ(disc.tracks.size(), 2u);
    EXPECT_EQ(disc.tracks[0], (OpticalTrack{1, 1, 0, 0, 1000}));
    EXPECT_EQ(disc.tracks[1], (OpticalTrack{2, 1, 0, 1000, 3000}));
    // rawTOC keeps the descriptors in the order they arrived, less the two bytes beyond the
    // declared length. Only the track list is put in order.
    EXPECT_EQ(disc.rawTOC, std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 2));
}

TEST(FullTOCParser, EnhancedCDKeepsBothSessions)
{
    const OpticalDisc disc = OpticalDisc::parse(test::enhancedCDToc({1000, 2000}, 5000));
    ASSERT_EQ(disc.tracks.size(), 3u);
    // Track 2 ends at the lead-out of its own session, 3000, and not where the data track begins.
    // Otherwise the gap between the sessions would count as audio.
    EXPECT_EQ(disc.tracks[1], (OpticalTrack{2, 1, 0, 1000, 3000}));
    const OpticalTrack data = disc.tracks[2];
    EXPECT_EQ(data.number, 3);
    EXPECT_EQ(data.session, 2);
    EXPECT_TRUE(data.isData());
    EXPECT_FALSE(data.isSupportedAudio());
    EXPECT_EQ(data.startSector, 3000 + test::kSessionGapSectors);
    EXPECT_EQ(data.endSector, 3000 + test::kSessionGapSectors + 5000);
}

TEST(FullTOCParser, MixedModeDataTrackComesFirst)
{
    const OpticalDisc disc = OpticalDisc::parse(test::mixedModeToc(4000, {1000, 1000}));
    ASSERT_EQ(disc.tracks.size(), 3u);
    EXPECT_TRUE(disc.tracks[0].isData());
    EXPECT_EQ(disc.tracks[0].endSector, 4000);
    EXPECT_TRUE(disc.tracks[1].isSupportedAudio());
    // 4000 data sectors and one audio track of 1000 come before it, so the third track covers 5000
    // to 6000.
    EXPECT_EQ(disc.tracks[2], (OpticalTrack{3, 1, 0, 5000, 6000}));
}

TEST(FullTOCParser, KeepsControlBitsOfEachTrack)
{
    // Control 1 is pre-emphasis on stereo audio and stays supported; 8 marks four channels and
    // does not.
    const auto bytes = TocBuilder().firstTrack(1, 1).lastTrack(1, 2).track(1, 1, 0x1, 0).track(1, 2, 0x8, 100)
                           .leadOut(1, 200).build();
    const OpticalDisc disc = OpticalDisc::parse(bytes);
    EXPECT_EQ(disc.tracks[0].control, 0x1);
    EXPECT_TRUE(disc.tracks[0].isSupportedAudio());
    EXPECT_EQ(disc.tracks[1].control, 0x8);
    EXPECT_FALSE(disc.tracks[1].isSupportedAudio());
}

TEST(FullTOCParser, TrackJsonRoundTrips)
{
    const OpticalTrack track{7, 2, 4, 12345, 67890};
    const QJsonObject json = opticalTrackToJson(track);
    // QJsonObject keeps its keys sorted, so this list is alphabetical whatever order they were
    // inserted in.
    EXPECT_EQ(json.keys(), (QStringList{"control", "endSector", "number", "session", "startSector"}));
    EXPECT_EQ(opticalTrackFromJson(json), track);
}

} // namespace
} // namespace quorvel
