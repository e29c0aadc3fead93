/*
 * Rips tracks of a virtual disc through CDSecureRip::readTrack and checks when a pass is accepted,
 * when the track is read again and when the rip is refused. The fixture's insert readies the
 * source, the options and a lookup without records; a test adjusts these, tells the drive which
 * reads to corrupt, and calls rip. Results are compared with audio taken from the disc image and
 * with the scratch file, which stays after success and is gone after a failed pass. Since insert
 * resets options and lookup, a test's own settings have to come after it. The last test covers the
 * JSON forms without a drive.
 */
#include "cd/core/cd_secure_rip.h"
#include "cd/core/cd_pcm_format.h"
#include "cd/core/native_cd_source.h"
#include "cd/core/optical_discovery.h"
#include "support/virtual_cd_fixture.h"
#include "support/virtual_disc_builder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace quorvel {
namespace {

using test::kSectorFrames;
// In stereo frames. Frame n of a corrected track comes from image frame n + 30, so of the three
// tracks only the last runs past the end of the audio.
constexpr int kDriveOffset = 30;

// Turns the two error types expected from a rip into their text, so that a whole message can be
// compared in one expectation. An action that succeeds gives "(no error)", which then fails the
// comparison and shows in the output. An exception of another type passes through and fails the
// test.
std::string ripFailureOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const OpticalProbeError& error) {
        return error.message();
    } catch (const CDTrackVerificationError& error) {
        return error.description();
    }
    return "(no error)";
}

// A three-track disc in a drive whose read offset the profile corrects, and a work folder
// for the scratch file.
class SecureRipTest : public test::VirtualCDTest {
public:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // its work folder.
        ASSERT_TRUE(work.isValid());
        addDrive("QUORVEL", "Secure Drive");
        // The lengths put the tracks at sectors 0 to 20, 20 to 50 and 50 to 75.
        insert(test::audioDisc({20, 30, 25}, 11));
    }

    // insertDisc has to run first: the offset profile takes its drive name from the source, and
    // unlisted derives the disc ID from the source's layout. Options and lookup are both replaced,
    // with allowUnverified back to false, so a test that wants unverified rips sets the flag again
    // after each insert.
    void insert(VirtualDiscImage disc)
    {
        insertDisc(std::move(disc), kDriveOffset);
        options = CDSecureRipOptions{CDDriveOffset{source->media().name, kDriveOffset, "test", {}, {}, {}}, false};
        lookup = unlisted(CDAccurateRipLookup::Status::notFound, "AccurateRip has no record of this CD.");
    }

    // Length in stereo frames, at 588 per sector: track 2 covers 30 sectors, so 30 * 588 = 17640.
    std::int64_t frames(int number) const
    {
        return (track(number).endSector - track(number).startSector) * kSectorFrames;
    }

    // The track's true audio: the image's samples; no zero-fill is needed at this offset
    // except past the disc's last audio frame.
    std::vector<std::int32_t> truePCM(int number) const
    {
        // The first track's start and the last track's end bound what counts as audio. For track 3
        // the shifted range ends 30 frames beyond the upper bound.
        const auto& tracks = source->disc().tracks;
        return test::correctedImageSamples(image, track(number).startSector * kSectorFrames, frames(number),
                                           kDriveOffset, tracks.front().startSector * kSectorFrames,
                                           tracks.back().endSector * kSectorFrames);
    }

    // The v1 and v2 sums of the true audio of the disc SetUp inserts, computed once by a separate
    // implementation of the published algorithm, not by this program's accumulator.
    CDAccurateRipChecksums trueChecksums(int number) const
    {
        // The table holds for this one disc, so a test that inserted other audio is reported here.
        // Each row is v1, v2, for tracks 1, 2 and 3 in turn; number must therefore be 1 to 3.
        EXPECT_TRUE(image.samples == test::audioDisc({20, 30, 25}, 11).samples) << "no independent sums for this disc";
        const CDAccurateRipChecksums sums[] = {{0x813f102e, 0x83282ad3}, {0x77dc91ae, 0x7c78aa28},
                                               {0x0c4067b1, 0x0e4d95e6}};
        return sums[number - 1];
    }

    // A lookup without records, tied to the disc now inserted. The ID comes from the current
    // source because readTrack refuses a lookup that belongs to another layout.
    CDAccurateRipLookup unlisted(CDAccurateRipLookup::Status status, std::string detail) const
    {
        CDAccurateRipLookup result;
        result.discID = CDAccurateRipDiscID::fromLayout(source->disc());
        result.status = status;
        result.detail = std::move(detail);
        result.fetchedAt = QDateTime::currentDateTimeUtc();
        return result;
    }

    // AccurateRip knows the true v2 checksum of `number` (and a weaker v1 entry).
    CDAccurateRipLookup listed(int number) const
    {
        CDAccurateRipLookup result = unlisted(CDAccurateRipLookup::Status::found, "AccurateRip knows this CD.");
        const CDAccurateRipChecksums sums = trueChecksums(number);
        // The v1 entry has the higher confidence, 9 against 4, so a result of version 2 with
        // confidence 4 shows that the version decides first. The third checksum, 12345, equals
        // neither true sum of a track.
        result.records = {{number, 4, sums.v2, 0}, {number, 9, sums.v1, 0}, {number, 1, 12345, 0}};
        return result;
    }

    // A sector of the track that each pass reads exactly once.
    std::int64_t middleSector(int number) const { return track(number).startSector + 5; }

    // Uses the fixture's current options and lookup. On success the scratch file stays, and a test
    // has to remove it before the next rip, as readTrack refuses a path that already exists.
    CDSecurePCM rip(int number, const CDSecureRip::ProgressContext& progress = {})
    {
        return CDSecureRip::readTrack(*source, track(number), CDByteOrder::littleEndian, options, lookup, scratch(), progress, token);
    }

    QString scratch() const { return work.filePath(".track.pcm"); }
    bool scratchExists() const { return QFileInfo::exists(scratch()); }

    QByteArray trueBytes(int number) const
    {
        const auto bytes = CDPCMFormat::pcmData(truePCM(number));
        return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    }

    static std::string sha256(const QByteArray& bytes)
    {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
    }

    // A missing or unreadable file gives an empty array, so a comparison with real audio fails
    // without a separate existence check.
    QByteArray scratchContents() const
    {
        QFile file(scratch());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir work;
    CDSecureRipOptions options;
    CDAccurateRipLookup lookup;
};

TEST_F(SecureRipTest, FirstPassMatchingAccurateRipIsKept)
{
    for (int number : {2, 3}) {
        SCOPED_TRACE(number);
        QFile::remove(scratch());
        lookup = listed(number);
        const CDSecurePCM pcm = rip(number);

        EXPECT_EQ(pcm.file, scratch());
        EXPECT_EQ(pcm.frames, frames(number));
        EXPECT_EQ(scratchContents(), trueBytes(number));
        EXPECT_EQ(pcm.sha256, sha256(trueBytes(number)));
        const CDSecureTrackVerification& v = pcm.verification;
        EXPECT_EQ(v.status, CDSecureTrackVerification::Status::accurateRipVerified);
        EXPECT_EQ(v.accurateRipVersion, 2); // version 2 wins over the stronger v1 entry
        EXPECT_EQ(v.confidence, 4);
        // One attempt is enough: a match with an independent record needs no second pass to
        // confirm it.
        ASSERT_EQ(v.attempts.size(), 1u);
        EXPECT_EQ(v.attempts[0], (CDReadAttempt{1, pcm.sha256, trueChecksums(number)}));
        EXPECT_EQ(v.leadingZeroFrames, 0);
        EXPECT_EQ(v.trailingZeroFrames, number == 3 ? kDriveOffset : 0); // past the disc's last audio
        EXPECT_FALSE(v.cacheIndependenceEstablished);
    }
}

TEST_F(SecureRipTest, CorruptFirstPassesAreReadAgainUntilAccurateRipMatches)
{
    lookup = listed(2);
    // Each pass reads this sector once, so reads 1 and 2 are passes 1 and 2, and pass 3 is the
    // first good one. It is accepted on its own: for a listed track a match ends the rip, with no
    // second equal pass asked for.
    drive->corruptReads(middleSector(2), {1, 2});
    const CDSecurePCM pcm = rip(2);
    const auto& attempts = pcm.verification.attempts;
    ASSERT_EQ(attempts.size(), 3u);
    EXPECT_NE(attempts[0].checksums, trueChecksums(2));
    // The two corrupt passes also differ from each other, so the damage is not the same on each
    // read.
    EXPECT_NE(attempts[0].pcmSHA256, attempts[1].pcmSHA256);
    EXPECT_EQ(attempts[2].pcmSHA256, pcm.sha256);
    EXPECT_EQ(pcm.verification.status, CDSecureTrackVerification::Status::accurateRipVerified);
    EXPECT_EQ(scratchContents(), trueBytes(2)); // the accepted pass, not an earlier one
}

TEST_F(SecureRipTest, ThreeMissesAreAMismatchAndLeaveNoScratchFile)
{
    lookup = listed(2);
    drive->corruptAlways(middleSector(2));
    try {
        rip(2);
        // FAIL returns from the test and does not throw, so the catch below sees nothing but
        // errors from rip.
        FAIL() << "no error";
    } catch (const CDTrackVerificationError& error) {
        EXPECT_EQ(error.reason(), CDTrackVerificationError::Reason::accurateRipMismatch);
        // None of the records from listed has confidence 2; theirs are 4, 9 and 1.
        EXPECT_EQ(error.description(), "Did not match AccurateRip at confidence 2 after 3 reads.");
        ASSERT_EQ(error.attempts().size(), 3u);
        EXPECT_EQ(error.attempts()[2].pass, 3);
    }
    EXPECT_FALSE(scratchExists());
}

TEST_F(SecureRipTest, WithoutAccurateRipTwoConsecutiveEqualPassesAreNeeded)
{
    // corruptPasses names the passes in which the middle sector is damaged. attempts is the number
    // of passes expected by the end, whether the track is kept or not.
    struct Case {
        const char* name;
        std::set<int> corruptPasses;
        std::size_t attempts;
        bool kept;
    };
    // Equality counts only between neighbouring passes. With pass 2 corrupt, passes 1 and 3 are
    // both true and equal, yet the rip fails, since 1 differs from 2 and 2 from 3. With pass 1
    // corrupt, 2 and 3 agree and the third pass settles it.
    const Case cases[] = {
        {"1 = 2", {}, 2, true},
        {"1 != 2 = 3", {1}, 3, true},
        {"1 = 3 != 2", {2}, 3, false},
        {"all differ", {1, 2, 3}, 3, false},
    };
    options.allowUnverified = true;
    // A disc without a record and a service that cannot be reached follow the same rule once
    // unverified files are allowed.
    for (auto status : {CDAccurateRipLookup::Status::notFound, CDAccurateRipLookup::Status::unavailable}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            insert(test::audioDisc({20, 30, 25}, 11));
            options.allowUnverified = true;
            lookup = unlisted(status, "No record.");
            drive->corruptReads(middleSector(2), c.corruptPasses);
            if (c.kept) {
                const CDSecurePCM pcm = rip(2);
                EXPECT_EQ(pcm.verification.status, CDSecureTrackVerification::Status::unverifiedLocallyConsistent);
                EXPECT_EQ(pcm.verification.attempts.size(), c.attempts);
                // Two equal passes show that the drive repeats itself, not that AccurateRip
                // agrees, so version and confidence stay unset.
                EXPECT_FALSE(pcm.verification.accurateRipVersion);
                EXPECT_FALSE(pcm.verification.confidence);
                EXPECT_EQ(scratchContents(), trueBytes(2));
                ASSERT_TRUE(QFile::remove(scratch()));
            } else {
                try {
                    rip(2);
                    // Unlike FAIL, ADD_FAILURE does not return, so the remaining cases still run.
                    ADD_FAILURE() << "no error";
                } catch (const CDTrackVerificationError& error) {
                    EXPECT_EQ(error.reason(), CDTrackVerificationError::Reason::inconsistentReads);
                    EXPECT_EQ(error.description(), "Remained inconsistent after 3 reads.");
                    EXPECT_EQ(error.attempts().size(), c.attempts);
                }
                EXPECT_FALSE(scratchExists());
            }
        }
    }
}

TEST_F(SecureRipTest, ChecksRefuseBeforeAnythingIsReadOrCreated)
{
    struct Case {
        const char* name;
        // The change reaches the fixture through a reference to SecureRipTest. A lambda in a test
        // body could not use protected members that way, so the fixture's members have to be
        // public.
        std::function<void(SecureRipTest&)> change;
        int track;
        std::string message;
    };
    // 2939 is one less than 5 * 588 = 2940, so a correction stays below five whole sectors in
    // either direction.
    const std::string range = "Read offset correction must be between -2939 and +2939 stereo sample frames.";
    const std::string unsupported = "Secure extraction requires a supported physical stereo audio track.";
    const std::vector<Case> cases = {
        {"other drive", [](SecureRipTest& t) { t.options.offset.driveName += " "; }, 2,
         "The offset profile belongs to another drive. Set this drive's correction again."},
        {"+2940", [](SecureRipTest& t) { t.options.offset.correctionFrames = 2940; }, 2, range},
        {"-2940", [](SecureRipTest& t) { t.options.offset.correctionFrames = -2940; }, 2, range},
        {"lookup of another layout",
         [](SecureRipTest& t) { t.lookup.discID.id2 += 1; }, 2, "AccurateRip results belong to another CD layout."},
        {"unavailable, unverified not allowed",
         [](SecureRipTest& t) {
             t.lookup = t.unlisted(CDAccurateRipLookup::Status::unavailable, "AccurateRip could not be reached.");
         },
         2,
         "Independent CD verification is unavailable: AccurateRip could not be reached. Retry later, or explicitly "
         "allow unverified files."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        insert(test::audioDisc({20, 30, 25}, 11));
        // Each case starts from settings that would pass: track 2 is listed, so allowUnverified
        // can stay false. The change then breaks one thing, and the message has to name that one.
        options.allowUnverified = false;
        lookup = listed(2);
        c.change(*this);
        EXPECT_EQ(ripFailureOf([&] { rip(c.track); }), c.message);
        EXPECT_EQ(drive->readRequests(), 0);
        EXPECT_FALSE(scratchExists());
    }

    // Tracks the reader does not take: data, four-channel, pre-emphasised, not on the disc.
    const auto toc = test::TocBuilder()
                         .firstTrack(1, 1)
                         .lastTrack(1, 4, 4)
                         .track(1, 1, 0, 0)
                         .track(1, 2, 8, 20)
                         .track(1, 3, 1, 40)
                         .track(1, 4, 4, 60)
                         .leadOut(1, 80, 4)
                         .build();
    insert(test::discImage(toc, 80, 3));
    // insert leaves a lookup without a record, which could be a reason to refuse by itself. With
    // unverified files allowed, the track is what gets refused.
    options.allowUnverified = true;
    // foreign has the number of track 1 but ends at sector 19 instead of 20, so comparing track
    // numbers alone would let it through.
    OpticalTrack foreign = track(1);
    foreign.endSector -= 1;
    // Track 3 has control 1, pre-emphasis. That is stereo audio which NativeCDSource does read,
    // but the secure rip is stricter and refuses it too.
    for (const OpticalTrack& t : {track(2), track(3), track(4), foreign}) {
        SCOPED_TRACE(t.number);
        EXPECT_EQ(ripFailureOf([&] {
                      CDSecureRip::readTrack(*source, t, CDByteOrder::littleEndian, options, lookup, scratch(), {}, token);
                  }),
                  unsupported);
    }
    EXPECT_EQ(drive->readRequests(), 0);

    // Something already at the scratch path is left as it was.
    {
        // Leaving this scope closes the file and writes out its buffered bytes before the rip and
        // the comparison look at it.
        QFile existing(scratch());
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        existing.write("keep me");
    }
    EXPECT_EQ(ripFailureOf([&] { rip(1); }), "Secure-rip scratch file already exists.");
    EXPECT_EQ(scratchContents(), "keep me");
    EXPECT_EQ(drive->readRequests(), 0);
}

TEST_F(SecureRipTest, CorrectionLimitsAreAccepted)
{
    options.allowUnverified = true;
    for (int correction : {2939, -2939}) {
        SCOPED_TRACE(correction);
        options.offset.correctionFrames = correction;
        const CDSecurePCM pcm = rip(1);
        // Track 1 begins with the disc's first frame, so at -2939 its first 2939 frames would lie
        // before the audio and are filled with zeros. At +2939 the range moves towards track 2 and
        // nothing is missing at the front.
        EXPECT_EQ(pcm.verification.leadingZeroFrames, correction < 0 ? 2939 : 0);
        ASSERT_TRUE(QFile::remove(scratch()));
    }
}

TEST_F(SecureRipTest, TooShortForTheEdgeExclusionsFailsAfterTheFirstPass)
{
    options.allowUnverified = true;
    // A disc with one track loses both edges, 2939 frames at the front and 2940 at the back, 5879
    // together. 9 * 588 = 5292 is below that, while 10 * 588 = 5880 is one above it.
    insert(test::audioDisc({9}, 4)); // 5292 frames, all excluded on a one-track disc
    options.allowUnverified = true;
    EXPECT_EQ(ripFailureOf([&] { rip(1); }), "The track is incomplete or too short for AccurateRip's edge exclusions.");
    EXPECT_FALSE(scratchExists());
    // Sector 4 was delivered once, so no second pass was started for a track that cannot be
    // summed.
    EXPECT_EQ(drive->deliveredReads(4), 1);

    insert(test::audioDisc({10}, 4)); // 5880 frames leave one counted frame
    options.allowUnverified = true;
    EXPECT_EQ(rip(1).verification.attempts.size(), 2u);
    ASSERT_TRUE(QFile::remove(scratch()));

    // A last track of 5 sectors is exactly its 2940 excluded frames; 6 sectors leave 588 counted.
    for (const std::int64_t sectors : {5, 6}) {
        SCOPED_TRACE(sectors);
        // Track 2 is the last track here but not the first, so only the exclusion at the end
        // applies to it.
        insert(test::audioDisc({20, sectors}, 4));
        options.allowUnverified = true;
        if (sectors == 5) {
            EXPECT_EQ(ripFailureOf([&] { rip(2); }),
                      "The track is incomplete or too short for AccurateRip's edge exclusions.");
            EXPECT_FALSE(scratchExists());
        } else {
            EXPECT_EQ(rip(2).frames, 6 * kSectorFrames);
            ASSERT_TRUE(QFile::remove(scratch()));
        }
    }
}

TEST_F(SecureRipTest, SecondPassProgressAndCancellation)
{
    options.allowUnverified = true;
    std::vector<CDExtractionProgress> events;
    CDSecureRip::ProgressContext progress;
    progress.title = "Intro";
    // Counts in the events start from these 1000 frames. totalFrames is handed through as given,
    // although it does not fit the other numbers.
    progress.completedBefore = 1000;
    progress.passFrames = frames(2);
    progress.totalFrames = 999999;
    progress.sink = [&](const CDExtractionProgress& event) { events.push_back(event); };

    rip(2, progress);
    ASSERT_TRUE(QFile::remove(scratch()));
    std::vector<CDExtractionProgress> second;
    for (const auto& event : events) {
        EXPECT_EQ(event.track, 2);
        EXPECT_EQ(event.totalFrames, 999999);
        // The first pass reports as reading and later ones as checking, which is how the events
        // are split here. Nothing is corrupted, so there are two passes and checking means pass 2.
        if (event.phase == CDExtractionProgress::Phase::checking)
            second.push_back(event);
        else
            EXPECT_EQ(event.title, "Intro \u00B7 read 1/3");
    }
    ASSERT_GE(second.size(), 2u);
    for (const auto& event : second)
        EXPECT_EQ(event.title, "Intro \u00B7 read 2/3");
    EXPECT_EQ(events.front().phase, CDExtractionProgress::Phase::reading);
    EXPECT_EQ(events.front().completedFrames, 1000);
    // Pass 2 goes on where pass 1 ended: 1000 + 17640 = 18640 at its start and 1000 + 2 * 17640 =
    // 36280 at its end. The count does not fall back for the second read.
    EXPECT_EQ(second.front().completedFrames, 1000 + frames(2));
    EXPECT_EQ(second.back().completedFrames, 1000 + 2 * frames(2));
    EXPECT_EQ(CDExtractionProgress::rawValue(second.front().phase), std::string("Checking CD read"));

    // Cancelled as soon as pass 2 starts.
    progress.sink = [&](const CDExtractionProgress& event) {
        if (event.phase == CDExtractionProgress::Phase::checking)
            token.cancel();
    };
    EXPECT_THROW(rip(2, progress), CancellationError);
    EXPECT_FALSE(scratchExists());
}

TEST_F(SecureRipTest, FailuresDuringAPassRemoveTheScratchFile)
{
    options.allowUnverified = true;
    CDSecureRip::ProgressContext progress;
    progress.sink = [&](const CDExtractionProgress& event) {
        // Removing the disc at the first checking event lets pass 1 finish, so there is scratch
        // data which the failure in pass 2 has to clear away.
        if (event.phase == CDExtractionProgress::Phase::checking)
            drive->remove();
    };
    EXPECT_THROW(rip(2, progress), OpticalProbeError);
    EXPECT_FALSE(scratchExists());

    insert(test::audioDisc({20, 30, 25}, 11));
    options.allowUnverified = true;
    // The folder "missing" does not exist and is not made for the caller, so the scratch file
    // cannot be opened.
    EXPECT_EQ(ripFailureOf([&] {
                  CDSecureRip::readTrack(*source, track(2), CDByteOrder::littleEndian, options, lookup,
                                         work.filePath("missing/track.pcm"), {}, token);
              }),
              "Could not create secure-rip scratch PCM.");
}

TEST(SecureRipRecords, JsonForms)
{
    CDSecureTrackVerification unverified;
    unverified.status = CDSecureTrackVerification::Status::unverifiedLocallyConsistent;
    unverified.attempts = {{1, std::string(64, 'a'), {1, 2}}, {2, std::string(64, 'a'), {1, 2}}};
    unverified.trailingZeroFrames = 30;
    QJsonObject json = unverified.toJson();
    // Unset values are left out of the object instead of being written as null or 0.
    EXPECT_FALSE(json.contains("accurateRipVersion"));
    EXPECT_FALSE(json.contains("confidence"));
    EXPECT_EQ(json.value("status").toString(), "unverifiedLocallyConsistent");
    EXPECT_EQ(json.value("cacheIndependenceEstablished"), QJsonValue(false));
    EXPECT_EQ(CDSecureTrackVerification::fromJson(json), unverified);

    CDSecureTrackVerification verified = unverified;
    verified.status = CDSecureTrackVerification::Status::accurateRipVerified;
    verified.accurateRipVersion = 1;
    verified.confidence = 200;
    json = verified.toJson();
    EXPECT_EQ(json.value("accurateRipVersion").toInt(), 1);
    // A stored true is not taken over: decoding gives false, and the record still equals the one
    // that was written. The same holds when the key is absent, as the removal below shows.
    json.insert("cacheIndependenceEstablished", true);
    const auto decoded = CDSecureTrackVerification::fromJson(json);
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->cacheIndependenceEstablished);
    EXPECT_EQ(*decoded, verified);
    json.remove("cacheIndependenceEstablished");
    EXPECT_EQ(CDSecureTrackVerification::fromJson(json), verified);
    // A status that is not a known name makes the whole record fail to decode.
    json.insert("status", "verified");
    EXPECT_FALSE(CDSecureTrackVerification::fromJson(json));

    const CDSecureRipOptions options{CDDriveOffset{"A", 6, "p", {}, CDDriveOffset::Method::manual, {}}, true};
    EXPECT_EQ(options.toJson().value("allowUnverified"), QJsonValue(true));
    EXPECT_EQ(CDSecureRipOptions::fromJson(options.toJson()), options);
    // allowUnverified has no default when decoding, so an object that holds only the offset is
    // refused.
    EXPECT_FALSE(CDSecureRipOptions::fromJson(QJsonObject{{"offset", options.offset.toJson()}}));

    for (auto reason :
         {CDTrackVerificationError::Reason::accurateRipMismatch, CDTrackVerificationError::Reason::inconsistentReads})
        EXPECT_EQ(trackVerificationReasonFromString(toString(reason)), reason);
    // The number in the text comes from the length of the attempt list, here two default entries,
    // and not from the limit of three passes.
    EXPECT_EQ(CDTrackVerificationError(CDTrackVerificationError::Reason::inconsistentReads, {{}, {}}).description(),
              "Remained inconsistent after 2 reads.");
}

} // namespace
} // namespace quorvel
