/*
 * Builds extraction reports by hand and checks the JSON they are written as, the fixed limitation
 * sentences and the summary shown to the user. sampleReport supplies a complete report that tests
 * extend or empty, with savedTrack and failedTrack filling its track lists. Where QJsonDocument
 * would hide a difference, such as key order, escaped slashes or integers above the signed range,
 * the raw text is checked instead of the parsed object. The last test exercises the JSON writer's
 * unsigned keys directly.
 */
#include "cd/core/cd_extraction_report.h"

#include "platform/json_writer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <limits>

namespace quorvel {
namespace {

using VerificationStatus = CDSecureTrackVerification::Status;

// Number 3 becomes "03 - Song.flac" on sectors 300 to 400; from 10 on no zero is put in front. The
// 100 sectors at 588 frames each give the 58800 sample frames.
CDExtractedTrack savedTrack(int number, VerificationStatus status)
{
    CDExtractedTrack track;
    track.physicalTrack = number;
    track.filename = (number < 10 ? "0" : "") + std::to_string(number) + " - Song.flac";
    track.startSector = 100 * number;
    track.endSector = 100 * number + 100;
    track.sampleFrames = 58800;
    track.pcmSHA256 = std::string(64, 'a');
    // The decoded hash repeats the PCM hash, as it must for a track whose saved file was verified.
    track.decodedFLACSHA256 = track.pcmSHA256;
    track.secureRip.status = status;
    // Version and confidence are set only for a match, since a locally consistent track has no
    // AccurateRip record to take them from.
    if (status == VerificationStatus::accurateRipVerified) {
        track.secureRip.accurateRipVersion = 2;
        track.secureRip.confidence = 12;
    }
    track.secureRip.attempts = {CDReadAttempt{1, track.pcmSHA256, {0x01020304, 0xFFFFFFFF}}};
    return track;
}

// The three attempts carry different hashes and checksums, which agrees with the reason and with
// the "after 3 reads" in the detail text.
CDFailedTrack failedTrack(int number, std::string title)
{
    return CDFailedTrack{number, std::move(title), CDTrackVerificationError::Reason::inconsistentReads,
                         "Remained inconsistent after 3 reads.",
                         {CDReadAttempt{1, std::string(64, 'b'), {1, 2}}, CDReadAttempt{2, std::string(64, 'c'), {3, 4}},
                          CDReadAttempt{3, std::string(64, 'd'), {5, 6}}}};
}

// A report as the extraction builds it, with a medium id only an unsigned 64-bit value holds.
CDExtractionReport sampleReport()
{
    CDExtractionReport report;
    // The 987 milliseconds are there to be dropped: the JSON test expects 18:04:09, so rounding to
    // the nearest second would show up as 18:04:10.
    report.date = QDateTime(QDate(2024, 5, 1), QTime(18, 4, 9, 987), Qt::UTC);
    report.signature.identifier = "com.marlowick.quorvel";
    report.drive = "QUORVEL Rip Drive";
    report.tocSHA256 = std::string(64, 'e');
    report.pcmConfirmation.byteOrder = CDByteOrder::bigEndian;
    // The largest 64-bit value is a hard case for JSON: as a signed integer it reads -1, and a
    // double can't hold it exactly.
    report.pcmConfirmation.mediaID = std::numeric_limits<std::uint64_t>::max();
    report.pcmConfirmation.tocSHA256 = report.tocSHA256;
    report.readRetries = 2;
    report.secureRipOptions.offset = CDDriveOffset{"QUORVEL Rip Drive", 6, "From the drive database",
                                                   "https://www.accuraterip.com/driveoffsets.htm",
                                                   CDDriveOffset::Method::database, std::nullopt};
    report.accurateRip.discID = {2, 0x1234, 0x5678, 0x9ABC};
    report.accurateRip.status = CDAccurateRipLookup::Status::found;
    report.accurateRip.detail = "Found.";
    report.accurateRip.fetchedAt = QDateTime(QDate(2024, 5, 1), QTime(18, 0, 0, 500), Qt::UTC);
    report.tracks = {savedTrack(1, VerificationStatus::accurateRipVerified), savedTrack(2, VerificationStatus::accurateRipVerified)};
    const auto& sentences = CDExtractionReport::limitationSentences();
    // The sentences come in a fixed-size array while the report keeps a list that can grow, so
    // they are copied over element by element.
    report.limitations.assign(sentences.begin(), sentences.end());
    return report;
}

// Checks the written text as well as its parsed form, because parsing loses the order and layout a
// reader of the saved file sees.
TEST(CDExtractionReport, JsonIsPrettySortedAndLeavesOutTheMissingDiscogsAssociation)
{
    const QByteArray text = sampleReport().jsonData();
    const QJsonObject json = QJsonDocument::fromJson(text).object();
    ASSERT_FALSE(json.isEmpty()) << text.toStdString();

    // Top-level keys in the order the file lists them.
    QStringList order;
    // A top-level key sits on a line with exactly two spaces before its quote; deeper keys have
    // more. For a line starting with two spaces and "date" in quotes, the closing quote is at
    // index 7, so mid(3, 4) yields date.
    for (const QByteArray& line : text.split('\n')) {
        if (line.startsWith("  \"") && !line.startsWith("   "))
            order << QString::fromUtf8(line.mid(3, line.indexOf('"', 3) - 3));
    }
    // The order has to come from the text because QJsonObject sorts its keys itself.
    // discogsVerification is absent from the list, since a report without that association leaves
    // the key out and does not write null.
    EXPECT_EQ(order, (QStringList{"accurateRip", "bitsPerSample", "channels", "compressionLevel", "date",
                                  "decodedPCMVerification", "drive", "encoderVerification", "failedTracks",
                                  "limitations", "pcmConfirmation", "readRetries", "sampleRate", "schemaVersion",
                                  "secureRipOptions", "signature", "tocSHA256", "tracks"}));
    // Pins the layout: two spaces of indentation per level and a space on both sides of the colon.
    EXPECT_TRUE(text.startsWith("{\n  \"accurateRip\" : {\n    \"detail\" : \"Found.\",\n"));

    EXPECT_EQ(json["schemaVersion"].toInt(), 3);
    EXPECT_EQ(json["sampleRate"].toInt(), 44100);
    EXPECT_EQ(json["bitsPerSample"].toInt(), 16);
    EXPECT_EQ(json["channels"].toInt(), 2);
    EXPECT_EQ(json["compressionLevel"].toInt(), 5);
    EXPECT_EQ(json["encoderVerification"], QJsonValue(true));
    EXPECT_EQ(json["decodedPCMVerification"], QJsonValue(true));
    EXPECT_EQ(json["readRetries"].toInt(), 2);
    // An empty list is still written as an array. A missing key would give an undefined value,
    // which does not equal an empty array.
    EXPECT_EQ(json["failedTracks"], QJsonArray());
    EXPECT_EQ(json["date"].toString(), "2024-05-01T18:04:09Z");
    EXPECT_EQ(json["accurateRip"]["fetchedAt"].toString(), "2024-05-01T18:00:00Z");
    EXPECT_EQ(json["accurateRip"]["status"].toString(), "found");
    EXPECT_EQ(json["pcmConfirmation"]["byteOrder"].toString(), "bigEndian");
    EXPECT_EQ(json["secureRipOptions"]["offset"]["method"].toString(), "database");
    EXPECT_EQ(json["tracks"][0]["secureRip"]["status"].toString(), "accurateRipVerified");
    // Two kinds of missing data are told apart here: entitlements appear as an empty object, while
    // an unset team identifier has no key at all.
    EXPECT_EQ(json["signature"]["entitlements"], QJsonObject());
    EXPECT_FALSE(json["signature"].toObject().contains("teamIdentifier"));

    // Exact unsigned medium id and plain slashes.
    EXPECT_TRUE(text.contains("\"mediaID\" : 18446744073709551615,"));
    // JSON allows a slash to be written with or without a backslash and a parser returns the same
    // string for both, so only the raw text can show that links stay readable.
    EXPECT_TRUE(text.contains("\"https://www.accuraterip.com/driveoffsets.htm\""));
    EXPECT_FALSE(text.contains("\\/"));
}

// Covers the parts sampleReport leaves empty. A renamed C++ field must not rename a key in saved
// reports, so the key lists are spelled out in full.
TEST(CDExtractionReport, DiscogsAssociationAndFailedTracksAreWrittenWithTheirFieldNames)
{
    CDExtractionReport report = sampleReport();
    CDDiscogsVerification verification;
    verification.releaseID = 99;
    verification.discNumber = 1;
    verification.discTotal = 2;
    verification.edition = "CD, Album";
    // 2^63 + 5 is 9223372036854775813, just above the signed maximum of 9223372036854775807, so
    // this id also needs the unsigned form, here inside the Discogs object.
    verification.mediaID = (std::uint64_t(1) << 63) + 5;
    verification.confirmedAt = QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5, 600), Qt::UTC);
    verification.assignments = {{1, "A1", "Song", 180}};
    report.discogsVerification = verification;
    report.failedTracks = {failedTrack(3, "Third")};

    const QByteArray text = report.jsonData();
    const QJsonObject json = QJsonDocument::fromJson(text).object();
    EXPECT_TRUE(text.contains("\"mediaID\" : 9223372036854775813,"));
    EXPECT_EQ(json["discogsVerification"]["confirmedAt"].toString(), "2025-01-02T03:04:05Z");
    EXPECT_EQ(json["discogsVerification"]["releaseID"].toInt(), 99);
    const QJsonObject failed = json["failedTracks"][0].toObject();
    // keys() comes back sorted, so this compares the exact set of names: an extra key fails just
    // as a missing one does.
    EXPECT_EQ(failed.keys(), (QStringList{"attempts", "detail", "physicalTrack", "reason", "title"}));
    EXPECT_EQ(failed["reason"].toString(), "inconsistentReads");
    EXPECT_EQ(failed["detail"].toString(), "Remained inconsistent after 3 reads.");
    EXPECT_EQ(failed["attempts"].toArray().size(), 3);
    EXPECT_EQ(json["tracks"][0].toObject().keys(),
              (QStringList{"decodedFLACSHA256", "endSector", "filename", "pcmSHA256", "physicalTrack",
                           "sampleFrames", "secureRip", "startSector"}));
}

TEST(CDExtractionReport, LimitationSentencesAreWordForWord)
{
    // The sentences are repeated here in full and not taken from the production constant, so that
    // an accidental edit there is caught.
    const std::array<std::string, 6> expected{
        "AccurateRip excludes the first 2939 frames of the first audio track and the last 2940 frames of the final "
        "audio track; it cannot verify these audio edges, including any reported zero padding.",
        "Repeated local reads may use the drive cache and are never treated as independent verification. No "
        "C2-based recovery or cache-defeat calibration is claimed.",
        "Drive correction source and any calibration disc IDs are recorded in secureRipOptions.offset. "
        "Alternate-pressing offset search during extraction is not implemented.",
        "Lead-in/out overreading and hidden-track extraction are not implemented. Unavailable outer frames are "
        "zero-filled and counted per track.",
        "Data tracks and session gaps are excluded from audio reads. Correction across a gap between audio runs is "
        "rejected. Selected pre-emphasis and four-channel tracks are rejected.",
        "Cancellation takes effect between system calls; an in-flight optical read uses the system device timeout.",
    };
    EXPECT_EQ(CDExtractionReport::limitationSentences(), expected);
    const QJsonArray written = QJsonDocument::fromJson(sampleReport().jsonData()).object()["limitations"].toArray();
    // The size is asserted before the loop, which indexes both lists up to 5.
    ASSERT_EQ(written.size(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(written[i].toString().toStdString(), expected[std::size_t(i)]);
}

// Each case is a mix of verified, locally consistent and failed tracks with the summary it must
// produce. Any failed track selects the "errors encountered" form, whatever the others achieved.
TEST(CDExtractionResult, SummaryAndFullVerification)
{
    // The two counts say how many saved tracks to make of each kind; the failed tracks are listed
    // separately and are not part of them.
    struct Case {
        const char* name;
        int verified;
        int locallyConsistent;
        std::vector<CDFailedTrack> failed;
        bool fullyVerified;
        std::string summary;
        // Zero-filled frames at the first saved track's start and the last one's end.
        std::int64_t leading = 0;
        std::int64_t trailing = 0;
    };
    // One unverified track is enough to lose the AccurateRip wording, and the count then covers
    // all saved tracks: 9 verified and 1 consistent read "Exported 10". Counts of one switch to
    // the singular. Notes on zero-filled edges stand after the first lines but before the failed
    // tracks, and a result without tracks does not count as verified.
    const Case cases[] = {
        {"all verified", 3, 0, {}, true, "AccurateRip verified all 3 tracks. FLAC decode checks passed."},
        {"one of ten only locally consistent", 9, 1, {}, false,
         "Exported 10 locally consistent tracks. UNVERIFIED: no independent CD verification."},
        {"all locally consistent", 0, 2, {}, false,
         "Exported 2 locally consistent tracks. UNVERIFIED: no independent CD verification."},
        {"nine verified, one failed", 9, 0, {failedTrack(10, "Last")}, false,
         "CD saved but errors encountered\nSaved 9 tracks; skipped 1.\nFailed tracks:\n"
         "Track 10 \u2014 Last: Remained inconsistent after 3 reads."},
        {"two failed", 1, 1, {failedTrack(2, "B"), failedTrack(4, "D")}, false,
         "CD saved but errors encountered\nSaved 2 tracks; skipped 2.\nFailed tracks:\n"
         "Track 2 \u2014 B: Remained inconsistent after 3 reads.\nTrack 4 \u2014 D: Remained inconsistent after 3 "
         "reads."},
        {"the one track verified", 1, 0, {}, true, "AccurateRip verified the 1 track. FLAC decode checks passed."},
        {"the one track locally consistent", 0, 1, {}, false,
         "Exported 1 locally consistent track. UNVERIFIED: no independent CD verification."},
        {"one saved, one failed", 1, 0, {failedTrack(2, "B")}, false,
         "CD saved but errors encountered\nSaved 1 track; skipped 1.\nFailed tracks:\n"
         "Track 2 \u2014 B: Remained inconsistent after 3 reads."},
        {"nothing saved", 0, 0, {}, false,
         "Exported 0 locally consistent tracks. UNVERIFIED: no independent CD verification."},
        {"verified, the end zero-filled", 3, 0, {}, true,
         "AccurateRip verified all 3 tracks. FLAC decode checks passed.\nThe last 6 frames of track 3 lie past "
         "the audio the drive can read and were zero-filled.",
         0, 6},
        {"one failed, both edges zero-filled", 2, 0, {failedTrack(3, "C")}, false,
         "CD saved but errors encountered\nSaved 2 tracks; skipped 1.\nThe first 1 frame of track 1 lies before the "
         "audio the drive can read and was zero-filled.\nThe last 667 frames of track 2 lie past the audio the "
         "drive can read and were zero-filled.\nFailed tracks:\nTrack 3 \u2014 C: Remained inconsistent after 3 "
         "reads.",
         1, 667},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from the sample report and drops its two tracks, so the lists hold just what the
        // case asks for.
        CDExtractionResult result{"/music/album", sampleReport()};
        result.report.tracks.clear();
        // Verified tracks come first, so with 9 verified and 1 consistent it is track 10 that
        // lacks verification. Numbers run from 1 because the edge sentences name the track.
        for (int i = 0; i < c.verified + c.locallyConsistent; ++i)
            result.report.tracks.push_back(
                savedTrack(i + 1, i < c.verified ? VerificationStatus::accurateRipVerified : VerificationStatus::unverifiedLocallyConsistent));
        result.report.failedTracks = c.failed;
        // front() and back() are undefined on an empty list, which the "nothing saved" case has.
        // With a single track both counts land on the same element.
        if (!result.report.tracks.empty()) {
            result.report.tracks.front().secureRip.leadingZeroFrames = c.leading;
            result.report.tracks.back().secureRip.trailingZeroFrames = c.trailing;
        }
        EXPECT_EQ(result.report.isFullyVerified(), c.fullyVerified);
        EXPECT_EQ(result.summary(), c.summary);
    }
}

// The unsigned reading depends on the key an integer stands under, not on the value, since JSON
// integers here are stored as signed 64-bit numbers.
TEST(JsonWriterUnsignedKeys, ListedKeysWriteTheirIntegersAsUnsignedSixtyFourBitValues)
{
    // The same stored bits appear under listed and unlisted keys. The largest unsigned value is
    // kept as -1, so "id" and "signed" differ only in how they are to be written.
    const QJsonObject object{
        {"id", jsonUnsignedInteger(std::numeric_limits<std::uint64_t>::max())},
        {"small", jsonUnsignedInteger(42)},
        {"signed", QJsonValue(qint64(-1))},
        {"nested", QJsonObject{{"id", jsonUnsignedInteger(std::uint64_t(1) << 63)}, {"other", qint64(-2)}}},
        {"list", QJsonArray{jsonUnsignedInteger(std::numeric_limits<std::uint64_t>::max())}},
    };
    JsonWriteOptions options{false, false};
    options.unsignedIntegerKeys = {"id", "small"};
    // A listed key counts at any depth: the nested id, 2^63, comes out as 9223372036854775808. The
    // number inside "list" stays -1, because that key is not in the set.
    EXPECT_EQ(writeJson(object, options).toStdString(),
              "{\"id\":18446744073709551615,\"list\":[-1],\"nested\":{\"id\":9223372036854775808,\"other\":-2},"
              "\"signed\":-1,\"small\":42}");
    // Without the list nothing changes: the writer's output stays as it was.
    EXPECT_EQ(writeJson(QJsonObject{{"id", jsonUnsignedInteger(std::numeric_limits<std::uint64_t>::max())}},
                        JsonWriteOptions{false, false}),
              "{\"id\":-1}");
}

} // namespace
} // namespace quorvel
