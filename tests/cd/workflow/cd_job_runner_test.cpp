/*
 * Runs CD jobs through CDJobRunner::runJob() on a virtual drive and checks their results, events
 * and errors, and how often they sleep, look up a disc or ask for a reference. insert() loads a
 * disc and records its media and toc, a job is built from those two, and run() passes it on with
 * the fakes from environment(). Jobs that calibrate or extract need the confirmation that
 * prepared() obtains from a Prepare job. run() clears only the events, while lookups and sleeps go
 * on counting until a test resets them.
 */
#include "cd/workflow/cd_job_runner.h"

#include "cd/workflow/cd_import_model.h"
#include "platform/background_task.h"

#include "cd/core/cd_byte_order_proof.h"
#include "cd/core/optical_discovery.h"
#include "platform/cd_reference_folder.h"
#include "platform/file_ops.h"
#include "platform/linux/cdio_reference_tracks.h"
#include "support/accurate_rip_chunk.h"
#include "support/aiff_writer.h"
#include "support/cue_image.h"
#include "platform/virtual/virtual_reference_tracks.h"
#include "support/virtual_cd_fixture.h"
#include "support/thread_state.h"
#include "support/virtual_disc_builder.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <system_error>
#include <thread>

namespace quorvel {
namespace {

using test::probeMessage;

using test::kDrive;

// Gives an empty string for an event that is not a message, so a comparison with a text fails
// normally instead of throwing.
std::string messageOf(const CDJobEvent& event)
{
    const auto* message = std::get_if<CDJobEvent::Message>(&event.value);
    return message ? message->text : std::string();
}

// The PCM of one track of an image as 16-bit little-endian bytes.
QByteArray trackPCM(const VirtualDiscImage& image, const OpticalTrack& track)
{
    // A sector holds 588 stereo frames, that is 1176 samples of 16 bits. endSector is exclusive: a
    // track of 300 sectors takes 300 * 1176 = 352800 samples, or 705600 bytes.
    const auto first = image.samples.begin() + std::ptrdiff_t(track.startSector * 1176);
    const auto last = image.samples.begin() + std::ptrdiff_t(track.endSector * 1176);
    return test::littleEndianPCM(std::vector<std::int16_t>(first, last));
}

// One drive with a disc, its reference reading, a counting AccurateRip and a clock the test
// steps: every sleep is recorded and may act (publish the reading, take the disc out, cancel).
class CDJobRunnerTest : public ::testing::Test {
protected:
    void SetUp() override { drive = &system.addDrive("sr0", "QUORVEL", "Virtual CD"); }

    // Each insertion gets its own media ID, so media is discovered again here, and a reading
    // published earlier no longer belongs to it. The offset goes to the drive only. The readOffset
    // member is not touched, so a test that uses prepared() with an offset has to set both.
    OpticalMedia insert(VirtualDiscImage disc, int readOffset = 0)
    {
        image = std::move(disc);
        drive->insert(image);
        drive->setReadOffset(readOffset);
        media = opticalDiscovery::discover(system).media.at(0);
        toc = OpticalDisc::parse(image.fullTOC);
        return media;
    }

    // The disc's own reading, as an independent read of its true audio.
    void publishReading(bool proves = true, int readOffset = 0)
    {
        VirtualReferenceDisc reading;
        reading.deviceName = "sr0";
        // Ties the reading to the present insertion, so this must be called after insert().
        reading.mediaID = media.id;
        reading.tracks = toc.tracks;
        reading.image = image;
        reading.readOffsetFrames = readOffset;
        reading.provesByteOrder = proves;
        references->publish(media, std::move(reading));
    }

    // Built anew for each run because it holds a bare pointer to references, which a test may
    // replace. The lambdas capture the fixture, so a later change to lookup or onSleep still takes
    // effect in an environment made earlier.
    CDJobEnvironment environment()
    {
        CDJobEnvironment e;
        e.drives = &system;
        e.references = references.get();
        e.lookUpDisc = [this](const OpticalDisc& disc, const CancellationToken&) {
            ++lookups;
            CDAccurateRipLookup answer = lookup;
            answer.discID = CDAccurateRipDiscID::fromLayout(disc);
            return answer;
        };
        e.sleep = [this](std::chrono::milliseconds duration, const CancellationToken& token) {
            // Recorded before onSleep is called, so the first sleep is number 1, and clearing
            // sleeps starts the numbering again. The fake does not wait, and a cancel inside
            // onSleep ends it with CancellationError like a real sleep.
            sleeps.push_back(duration);
            if (onSleep)
                onSleep(int(sleeps.size()), token);
            token.throwIfCancelled();
        };
        return e;
    }

    CDJobResult run(CDJob job)
    {
        events.clear();
        return CDJobRunner::runJob(job, [this](CDJobEvent event) { events.push_back(std::move(event)); }, token,
                                   environment());
    }

    CDJob prepareJob() const { return CDJob{CDJob::Prepare{media, toc, std::nullopt, false}}; }
    CDJob confirmJob(const OpticalDisc& disc, const QString& folder) const
    {
        return CDJob{CDJob::Confirm{media, disc, CDTrackVolume{folder}, std::nullopt, false}};
    }

    std::vector<std::string> messages() const
    {
        std::vector<std::string> texts;
        for (const CDJobEvent& event : events)
            if (std::holds_alternative<CDJobEvent::Message>(event.value))
                texts.push_back(messageOf(event));
        return texts;
    }

    // Publishes a reading shifted by readOffset and returns the confirmation of a Prepare job. The
    // disc must have been inserted with the same offset, and std::get throws if the job gives
    // another kind of result.
    CDPCMConfirmation prepared()
    {
        publishReading(true, drive ? readOffset : 0);
        return std::get<CDJobResult::Confirmed>(run(prepareJob()).value).confirmation;
    }

    VirtualOpticalSystem system;
    VirtualCDDrive* drive = nullptr;
    std::unique_ptr<VirtualReferenceTrackSource> references = std::make_unique<VirtualReferenceTrackSource>();
    VirtualDiscImage image;
    OpticalMedia media;
    OpticalDisc toc;
    int readOffset = 0;
    CancellationToken token;
    CDAccurateRipLookup lookup;
    int lookups = 0;
    std::vector<std::chrono::milliseconds> sleeps;
    std::function<void(int, const CancellationToken&)> onSleep;
    std::vector<CDJobEvent> events;
};

// --- scan and inspect ------------------------------------------------------------------

TEST_F(CDJobRunnerTest, ScanPrefersTheNamedDriveElseTheFirstMedium)
{
    VirtualCDDrive& second = system.addDrive("sr1", "ACME", "Writer");
    second.insert(test::audioDisc({400, 500}, 2));
    insert(test::audioDisc({300, 300, 300}));

    struct Case {
        std::optional<std::string> preferred;
        std::string picked;
    };
    // Only the exact name picks sr1. An unknown name and one in lower case both fall back to the
    // first medium, so the comparison is case-sensitive.
    for (const Case& c : {Case{std::nullopt, "sr0"}, Case{"ACME Writer", "sr1"}, Case{"Nobody", "sr0"},
                          Case{"acme writer", "sr0"}}) {
        SCOPED_TRACE(c.preferred.value_or("(none)"));
        const auto scanned = std::get<CDJobResult::Scanned>(run(CDJob{CDJob::Scan{c.preferred}}).value);
        EXPECT_EQ(scanned.discovery.media.size(), 2u);
        ASSERT_TRUE(scanned.media && scanned.disc);
        EXPECT_EQ(scanned.media->bsdName, c.picked);
        EXPECT_EQ(scanned.disc->tracks.size(), c.picked == "sr0" ? 3u : 2u);
        EXPECT_EQ(messages(), std::vector<std::string>{"Discovering optical drives and reading the selected CD layout"});
    }
    EXPECT_EQ(system.openDescriptorCount(), 0);
}

TEST_F(CDJobRunnerTest, ScanWithoutMediaOpensNoDeviceAndInspectReadsTheTOC)
{
    // The count is compared before and after, since an empty drive must be reported by name
    // without its TOC being requested.
    const int tocReadsBefore = drive->tocRequests();
    const auto empty = std::get<CDJobResult::Scanned>(run(CDJob{CDJob::Scan{kDrive}}).value);
    EXPECT_EQ(empty.discovery.driveNames, std::vector<std::string>{kDrive});
    EXPECT_FALSE(empty.media || empty.disc);
    EXPECT_EQ(drive->tocRequests(), tocReadsBefore);

    insert(test::audioDisc({300, 300}));
    const auto inspected = std::get<CDJobResult::Inspected>(run(CDJob{CDJob::Inspect{media}}).value);
    EXPECT_EQ(inspected.media, media);
    EXPECT_EQ(inspected.disc, toc);
    EXPECT_TRUE(events.empty());

    token.cancel();
    EXPECT_THROW(run(CDJob{CDJob::Inspect{media}}), CancellationError);
}

// --- prepare: waiting for the disc's reading -------------------------------------------

TEST_F(CDJobRunnerTest, PrepareLooksTwentyTimesHalfASecondApart)
{
    struct Case {
        const char* name;
        int readableAfterSleeps; // -1: never
        int sleeps;
        bool confirmed;
    };
    // Sleeps lie between looks, so 20 looks take 19 sleeps, 9.5 seconds in all, with none after
    // the last look. Readable after 6 sleeps means found on the seventh look; the comparison's own
    // request makes that 8, the 6 + 2 checked below.
    for (const Case& c : {Case{"readable at once", 0, 0, true}, Case{"readable on the seventh look", 6, 6, true},
                          Case{"never readable", -1, 19, false}}) {
        SCOPED_TRACE(c.name);
        // A new source drops the previous case's reading and restarts its request count.
        references = std::make_unique<VirtualReferenceTrackSource>();
        sleeps.clear();
        insert(test::audioDisc({300, 300}));
        if (c.readableAfterSleeps == 0)
            publishReading();
        onSleep = [&](int sleep, const CancellationToken&) {
            if (sleep == c.readableAfterSleeps)
                publishReading();
        };
        if (c.confirmed) {
            const auto confirmed = std::get<CDJobResult::Confirmed>(run(prepareJob()).value);
            EXPECT_EQ(confirmed.confirmation.mediaID, media.id);
            EXPECT_EQ(confirmed.confirmation.trackNumber, 1);
            EXPECT_TRUE(confirmed.titles.isEmpty());
            EXPECT_TRUE(confirmed.volumeName.isEmpty());
            EXPECT_EQ(messages(), (std::vector<std::string>{
                                      "Preparing audio · Waiting until this CD’s audio tracks can be read…",
                                      "Comparing native CDDA with an independent reading of track 1"}));
            EXPECT_EQ(references->requests(), c.sleeps + 2); // the looks, and the comparison's own
        } else {
            EXPECT_EQ(probeMessage([&] { run(prepareJob()); }), CDJobRunner::kVolumeUnavailable);
            EXPECT_EQ(references->requests(), 20);
        }
        EXPECT_EQ(int(sleeps.size()), c.sleeps);
        for (const auto sleep : sleeps)
            EXPECT_EQ(sleep, std::chrono::milliseconds(500));
    }
}

TEST_F(CDJobRunnerTest, PrepareEndsAtOnceWhenCancelledOrWhenTheDiscLeaves)
{
    insert(test::audioDisc({300, 300}));
    onSleep = [&](int sleep, const CancellationToken& asked) {
        // Cancels the fixture's token but checks the one the job handed over, so the two must
        // share their state. Three requests for three sleeps show that no fourth look follows the
        // cancellation.
        if (sleep == 3)
            token.cancel();
        asked.throwIfCancelled();
    };
    EXPECT_THROW(run(prepareJob()), CancellationError);
    EXPECT_EQ(sleeps.size(), 3u);
    EXPECT_EQ(references->requests(), 3);

    token = CancellationToken();
    sleeps.clear();
    // The disc goes out during the second sleep, and the job reports the missing medium without a
    // third.
    onSleep = [&](int sleep, const CancellationToken&) {
        if (sleep == 2)
            drive->remove();
    };
    EXPECT_EQ(probeMessage([&] { run(prepareJob()); }), CDJobRunner::kMediumGone);
    EXPECT_EQ(sleeps.size(), 2u);

    // A reading of an earlier insertion in the same drive is not this disc's.
    insert(test::audioDisc({300, 300}));
    VirtualReferenceDisc old;
    old.deviceName = "sr0";
    // The reading is published under the current medium but carries another ID, so only a
    // comparison of the IDs can reject it.
    old.mediaID = media.id - 1;
    old.tracks = toc.tracks;
    old.image = image;
    references->publish(media, old);
    EXPECT_EQ(CDJobRunner::mountedVolume(media, environment()), nullptr);
}

TEST_F(CDJobRunnerTest, AReadingInTheDrivesOwnOrderNeedsAccurateRipOrIsRefused)
{
    insert(test::audioDisc({300, 300}));
    // The reading holds the right audio but does not prove the byte order, so the job turns to
    // AccurateRip. With the disc not listed and unverified files not allowed, nothing is left and
    // it refuses after one lookup.
    publishReading(false);
    lookup.status = CDAccurateRipLookup::Status::notFound;
    lookup.detail = "Disc layout not in AccurateRip (HTTP 404).";
    EXPECT_EQ(probeMessage([&] { run(prepareJob()); }), CDByteOrderProof::kNoExactReference);
    EXPECT_EQ(lookups, 1);
    EXPECT_EQ(messages().back(), "Proving the byte order of this CD’s reads with AccurateRip…");
}

// libcdio-paranoia's reading proves nothing: the job hands the drive's offset and the
// unverified-files choice to the proof, which settles the order by AccurateRip or statistically.
TEST_F(CDJobRunnerTest, TheLibcdioReadingIsSettledByAccurateRipOrStatisticallyWhenAllowed)
{
    VirtualDiscImage disc = test::audioDisc({14, 10, 12});
    test::fillAudio(disc, test::TestAudio::tones, 1, 0);
    insert(std::move(disc));
    // The drive and the CUE image use the same big-endian order, so their agreement cannot reveal
    // which order it is.
    drive->setByteOrder(VirtualByteOrder::bigEndian);
    // libcdio-paranoia's reading of the same disc, as a CUE/BIN image of the drive's bytes.
    QTemporaryDir cueFolder;
    const std::string cue = test::writeCue(cueFolder, image, VirtualByteOrder::bigEndian);
    // A local struct cannot use the test's local variables, so it carries its own copy of the
    // path. It answers with the ID of the medium it is asked about, which makes the reading count
    // as this insertion's.
    struct CdioReading final : CDReferenceTrackSource {
        std::string cue;
        std::unique_ptr<CDReferenceTracks> referenceTracks(const OpticalMedia& media) override
        {
            return CdioReferenceTrackSource::openCueImage(cue, media.bsdName, media.id);
        }
    } reading;
    reading.cue = cue;
    CDJobEnvironment cdio = environment();
    cdio.references = &reading;

    CDAccurateRipLookup listed;
    listed.discID = CDAccurateRipDiscID::fromLayout(toc);
    std::vector<test::AccurateRipEntry> v2;
    for (const OpticalTrack& t : toc.tracks) {
        // The first track of 14 sectors gives 14 * 588 = 8232 frames. The first and last tracks
        // are flagged because AccurateRip leaves out samples at the two ends of the disc.
        const std::int64_t frames = (t.endSector - t.startSector) * 588;
        auto sums = CDAccurateRipAccumulator::forTrack(frames, t == toc.tracks.front(), t == toc.tracks.back());
        sums.accumulate(test::correctedImageSamples(image, t.startSector * 588, frames, 0, 0,
                                                    toc.tracks.back().endSector * 588));
        v2.push_back({3, sums.checksums.v2, 0});
    }
    // The sums are packed into a response chunk and parsed back, so the records take the same
    // route as a server's answer.
    listed.records = CDAccurateRipLookup::parseRecords(test::accurateRipChunk(listed.discID, v2), listed.discID);
    listed.status = CDAccurateRipLookup::Status::found;
    CDAccurateRipLookup unknown;
    unknown.status = CDAccurateRipLookup::Status::notFound;
    const CDDriveOffset offset{kDrive, 0, "test", {}, {}, {}};

    struct Case {
        const char* name;
        CDAccurateRipLookup answer;
        std::optional<CDDriveOffset> offset;
        bool allowUnverified;
        std::string outcome; // the method's start, or the refusal
    };
    // The exact proof needs both a listed disc and a known drive offset. An unlisted disc gets
    // through only when unverified files are allowed, and then by the statistical method.
    const Case cases[] = {
        {"listed, with the drive's offset", listed, offset, false, "Exact AccurateRip proof"},
        {"listed, offset unknown", listed, std::nullopt, false, CDByteOrderProof::kNoExactReference},
        {"unknown, unverified allowed", unknown, offset, true, "statistical"},
        {"unknown, unverified not allowed", unknown, offset, false, CDByteOrderProof::kNoExactReference},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lookup = c.answer;
        // Both ways out are checked against the same outcome, so a wrong one cannot slip through:
        // a success whose method lacks the text fails, and so does a refusal whose message is not
        // exactly the expected one.
        try {
            const auto confirmed = std::get<CDJobResult::Confirmed>(
                CDJobRunner::runJob(CDJob{CDJob::Prepare{media, toc, c.offset, c.allowUnverified}}, {}, token, cdio)
                    .value);
            EXPECT_EQ(confirmed.confirmation.byteOrder, CDByteOrder::bigEndian);
            EXPECT_NE(confirmed.confirmation.method.find(c.outcome), std::string::npos)
                << confirmed.confirmation.method;
        } catch (const OpticalProbeError& error) {
            EXPECT_EQ(error.message(), c.outcome);
        }
    }
}

// --- confirm against a folder of AIFF tracks -------------------------------------------

class CDJobRunnerFolderTest : public CDJobRunnerTest {
protected:
    QString path(const QString& name) const { return QDir(folder.path()).filePath(name); }
    // The number selects the audio and the name is free, so a test can file one track's audio
    // under another number. The return type is void because ASSERT_TRUE needs it.
    void writeTrack(const QString& name, int number)
    {
        ASSERT_TRUE(test::soxWrite(trackPCM(image, test::trackNumbered(toc, number)), path(name)));
    }

    CDJobResult confirm() { return run(confirmJob(toc, folder.path())); }

    QTemporaryDir folder;
};

TEST_F(CDJobRunnerFolderTest, OnlyNumberedAIFFFilesCountAndEveryOneGivesATitle)
{
    insert(test::audioDisc({300, 300, 300}));
    // A title needs a name that begins with the number: Track 02.aiff gives none, and the WAV is
    // passed over for its type. The extension may be .aif or .aiff, also in upper case. Number 9
    // is not on the disc, yet its title is kept, while the comparison uses track 1.
    writeTrack("01 Intro.AIFF", 1);
    writeTrack("Track 02.aiff", 2);
    QFile wav(path("03 Song.wav"));
    ASSERT_TRUE(wav.open(QIODevice::WriteOnly));
    wav.write("RIFF");
    wav.close();
    writeTrack("09 - Bonus.aif", 1); // a number the disc does not have

    const auto confirmed = std::get<CDJobResult::Confirmed>(confirm().value);
    EXPECT_EQ(confirmed.confirmation.trackNumber, 1);
    EXPECT_EQ(confirmed.confirmation.method, CDReferenceFolder::kMethod);
    EXPECT_EQ(confirmed.confirmation.referenceFile, "01 Intro.AIFF");
    EXPECT_EQ(confirmed.titles, (QList<CDTrackMetadata>{{1, "Intro", ""}, {9, "Bonus", ""}}));
    EXPECT_EQ(confirmed.volumeName, QDir(folder.path()).dirName());
    EXPECT_EQ(messages(), std::vector<std::string>{"Comparing native CDDA with the AIFF file of track 1"});
    // The AIFF file settles the byte order by itself, so AccurateRip is not asked.
    EXPECT_EQ(lookups, 0);
}

TEST_F(CDJobRunnerFolderTest, ADataTrackIsPassedOverAndWithoutAnAudioFileTheJobAsksForAFolder)
{
    // Track 1 of this disc is data. Its file cannot serve for the comparison, so the job fails
    // until there is a file for audio track 2, although both files then give a title.
    insert(test::mixedModeDisc(300, {300, 300}));
    writeTrack("01.aiff", 1);
    EXPECT_EQ(probeMessage([&] { confirm(); }), CDJobRunner::kNoNumberedTrack);

    writeTrack("02.aiff", 2);
    const auto confirmed = std::get<CDJobResult::Confirmed>(confirm().value);
    EXPECT_EQ(confirmed.confirmation.trackNumber, 2);
    EXPECT_EQ(confirmed.titles.size(), 2);
}

TEST_F(CDJobRunnerFolderTest, AChangedTOCOrAMissingFolderFails)
{
    insert(test::audioDisc({300, 300}));
    writeTrack("01.aiff", 1);
    OpticalDisc changed = toc;
    // One sector less on track 2 is enough, because the TOC read from the drive must match the
    // job's TOC.
    changed.tracks[1].endSector -= 1;
    EXPECT_EQ(probeMessage([&] { run(confirmJob(changed, folder.path())); }),
              CDJobRunner::kDiscChanged);
    EXPECT_THROW(run(confirmJob(toc, path("gone"))), OpticalProbeError);
    EXPECT_EQ(system.openDescriptorCount(), 0);
}

// --- artwork ---------------------------------------------------------------------------

TEST(CDJobRunnerArtwork, CoverFilesUpTo16MBAreNormalisedAndMarkedAsChosen)
{
    QTemporaryDir folder;
    QImage picture(40, 20, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "PNG"));

    // The size must be at least that of the PNG itself. The padding lets one small picture test
    // the limit to the byte, and the file is flushed and closed when the lambda returns, before
    // the job reads it.
    const auto write = [&](const QString& name, qint64 size) {
        QByteArray bytes = png;
        bytes.append(QByteArray(size - png.size(), '\0')); // after IEND, ignored by decoders
        QFile file(QDir(folder.path()).filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    const CDJobEnvironment none;
    const auto cover = [&](const QString& file) {
        return std::get<CDJobResult::Artwork>(CDJobRunner::runJob(CDJob{CDJob::Artwork{file}}, {}, {}, none).value);
    };

    const auto accepted = cover(write("exact.png", CDJobRunner::kMaxCoverFileBytes));
    EXPECT_TRUE(accepted.artwork.isManuallySelected);
    EXPECT_EQ(accepted.artwork.width, 40u);
    EXPECT_EQ(accepted.artwork.height, 20u);

    // The limit is inclusive, so one byte more is the smallest file refused. A folder is refused
    // with the same message, while a missing file gives a FileError.
    const QString tooLarge = write("over.png", CDJobRunner::kMaxCoverFileBytes + 1);
    EXPECT_EQ(probeMessage([&] { cover(tooLarge); }), CDJobRunner::kCoverTooLarge);
    EXPECT_EQ(probeMessage([&] { cover(folder.path()); }), CDJobRunner::kCoverTooLarge);
    EXPECT_THROW(cover(QDir(folder.path()).filePath("missing.png")), FileError);
}

// --- calibrate and extract -------------------------------------------------------------

TEST_F(CDJobRunnerTest, CalibrateChecksTheDiscWithItsLookupAndRefusesAChangedTOC)
{
    // Set in the member for prepared() and passed to insert() for the drive, so reading and drive
    // are both 48 frames off and the calibration has to find 48 as the correction.
    readOffset = 48;
    insert(test::audioDisc({600, 600, 600}, 5), readOffset);
    const CDPCMConfirmation confirmation = prepared();

    lookup.status = CDAccurateRipLookup::Status::found;
    for (const OpticalTrack& track : toc.tracks)
        lookup.records.push_back(
            {track.number, 4, 0x5000u + std::uint32_t(track.number), test::offsetDetectionChecksum(image, track)});
    lookups = 0;
    const auto evidence =
        std::get<CDJobResult::Calibration>(run(CDJob{CDJob::Calibrate{media, toc, confirmation}}).value).evidence;
    EXPECT_EQ(evidence.correctionFrames, readOffset);
    EXPECT_EQ(evidence.driveName, kDrive);
    EXPECT_EQ(evidence.discID, CDAccurateRipDiscID::fromLayout(toc).fileName());
    EXPECT_EQ(messageOf(events.front()), "Looking up this CD for drive setup…");
    const auto* last = std::get_if<CDJobEvent::DriveSetupProgress>(&events.back().value);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->fraction, 1.0);
    EXPECT_EQ(last->message, "CD checked.");

    OpticalDisc changed = toc;
    changed.tracks[2].endSector -= 1;
    // Reset to show that the lookup runs before the TOC check here, unlike in an Extract job,
    // which refuses a changed TOC first.
    lookups = 0;
    EXPECT_EQ(probeMessage([&] { run(CDJob{CDJob::Calibrate{media, changed, confirmation}}); }),
              CDJobRunner::kCalibrationDiscChanged);
    EXPECT_EQ(lookups, 1); // the lookup comes first
}

TEST_F(CDJobRunnerTest, ExtractRefusesAChangedTOCBeforeAnyLookupAndOtherwiseRipsWithItsEvents)
{
    insert(test::audioDisc({20, 25}, 3));
    const CDPCMConfirmation confirmation = prepared();
    QTemporaryDir destination;
    CDJob::Extract job;
    job.media = media;
    job.disc = toc;
    job.confirmation = confirmation;
    job.metadata.artist = "Artist";
    job.metadata.title = "Album";
    job.metadata.tracks = {{1, "One", ""}, {2, "Two", ""}};
    job.tracks = {1, 2};
    job.destination = destination.path();
    // A built-in preset supplies the rest of the offset record. The name and the correction are
    // then replaced to suit the virtual drive, which reads without an offset here.
    job.options.offset = *CDDriveOffset::builtInPreset("PIONEER BD-RW BDR-UD04");
    job.options.offset.driveName = kDrive;
    job.options.offset.correctionFrames = 0;
    job.options.allowUnverified = true;

    CDJob::Extract changed = job;
    // The comparison with the drive's TOC comes before the other work, so not even the lookup
    // message is sent.
    changed.disc.tracks[0].endSector += 1;
    lookups = 0;
    EXPECT_EQ(probeMessage([&] { run(CDJob{changed}); }), CDJobRunner::kDiscChanged);
    EXPECT_EQ(lookups, 0);
    EXPECT_TRUE(events.empty());

    lookup.status = CDAccurateRipLookup::Status::notFound;
    lookup.detail = "Disc layout not in AccurateRip (HTTP 404).";
    const auto extracted = std::get<CDJobResult::Extracted>(run(CDJob{job}).value).result;
    EXPECT_EQ(extracted.report.tracks.size(), 2u);
    EXPECT_TRUE(QDir(extracted.directory).exists());
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(messageOf(events[0]), "Looking up independent AccurateRip checksums…");
    EXPECT_EQ(messageOf(events[1]), "AccurateRip: notFound. Disc layout not in AccurateRip (HTTP 404).");
    EXPECT_TRUE(std::holds_alternative<CDJobEvent::Progress>(events[2].value));
    EXPECT_EQ(system.openDescriptorCount(), 0);
}

// The model's own operations on the virtual drive: a job through its runner, then the eject.
TEST_F(CDJobRunnerTest, TheModelsOperationsRunJobsAndEjectOnTheGivenDrives)
{
    insert(test::audioDisc({300, 300}));
    VirtualDiscEject ejects(system);
    MemorySettingsStore settings;
    CDImportModel model(CDImportPreferences::standard(settings),
                        CDImportOperations::onDrives(environment(), ejects));

    BackgroundTasks worker("cd-job-test");
    std::optional<CDJobResult::Scanned> scanned;
    std::vector<CDJobEvent> sent;
    // Taken out before the worker starts, so the worker thread calls its own copy and does not
    // touch the model.
    const auto perform = model.operations().performJob;
    worker.run(
        [&, perform](const CancellationToken& cancel) {
            // Events are appended on the worker thread. The test reads them only after the result
            // has come back through the event loop, so the two do not overlap.
            return perform(CDJob{CDJob::Scan{kDrive}}, [&sent](CDJobEvent event) { sent.push_back(event); }, cancel);
        },
        [&](TaskResult<CDJobResult> result) { scanned = std::get<CDJobResult::Scanned>(result.get().value); });
    QTRY_VERIFY_WITH_TIMEOUT(scanned.has_value(), 5000);
    ASSERT_TRUE(scanned->media);
    EXPECT_EQ(*scanned->media, media);
    EXPECT_EQ(sent.size(), 1u);

    // The optional tells "not yet called" from "called without an error", since success is
    // reported as a null exception_ptr.
    std::optional<std::exception_ptr> ejected;
    model.operations().ejectDisc(media, [&](std::exception_ptr error) { ejected = error; });
    QTRY_VERIFY_WITH_TIMEOUT(ejected.has_value(), 5000);
    EXPECT_EQ(*ejected, nullptr);
    EXPECT_FALSE(drive->hasMedium());
}

// --- cancellation and access ------------------------------------------------------------

TEST(CDJobRunnerSleep, CancellingEndsTheSleepAtOnce)
{
    // A day's sleep, cancelled once the thread is inside it: it can only end through the token.
    CancellationToken token;
    // Zero means that the thread has not started. The thread writes it once before sleeping and
    // the test waits for that, so a thread detached later no longer touches this local.
    std::atomic<pid_t> sleeper {0};
    auto ended = std::make_shared<std::promise<bool>>();
    std::thread sleeping([token, ended, &sleeper] {
        sleeper = test::currentThreadId();
        try {
            CDJobRunner::sleepFor(std::chrono::hours(24), token);
            ended->set_value(false);
        } catch (const CancellationError&) {
            ended->set_value(true);
        }
    });
    while (sleeper == 0)
        std::this_thread::yield();
    // Cancelling before the thread sleeps would test only a check at the start, not the waking of
    // a sleeper.
    test::waitUntilBlocked(sleeper, test::sleeping());
    token.cancel();
    auto outcome = ended->get_future();
    // The limit turns a sleep that ignores the token into a failure instead of a test that hangs
    // for a day.
    if (outcome.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        sleeping.detach(); // owns nothing of this frame but its copies
        FAIL() << "the cancelled sleep went on";
    }
    sleeping.join();
    EXPECT_TRUE(outcome.get()) << "the sleep ended without CancellationError";
}

std::exception_ptr nestedIn(std::exception_ptr inner, const std::function<void()>& outer)
{
    // The rethrow makes inner the exception being handled, which std::throw_with_nested in outer
    // then stores inside its own. inner must not be null, as rethrowing a null pointer is
    // undefined. Null comes back only if outer throws nothing.
    try {
        try {
            std::rethrow_exception(inner);
        } catch (...) {
            outer();
        }
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

TEST(CDJobRunnerAccess, DeniedAccessIsFoundInTheErrorOrUnderIt)
{
    const auto posix = [](int code) { return std::make_exception_ptr(std::system_error(code, std::generic_category())); };
    const auto withUnderlying = [](std::exception_ptr inner, auto outer) {
        return nestedIn(inner, [&] { std::throw_with_nested(outer); });
    };
    struct Case {
        const char* name;
        std::exception_ptr error;
        bool denied;
    };
    // The category counts as well as the number: the stream error has value 1, the same as EPERM
    // on Linux, yet is not a denial. The search goes on below an outer error that is no denial
    // itself, so EACCES under ENOENT is found, and a null error counts as not denied.
    const Case cases[] = {
        {"EACCES", posix(EACCES), true},
        {"EPERM as a system error", std::make_exception_ptr(std::system_error(EPERM, std::system_category())), true},
        {"ENOENT", posix(ENOENT), false},
        {"a stream error whose value is 1", std::make_exception_ptr(std::system_error(std::io_errc::stream)), false},
        {"file error EACCES", std::make_exception_ptr(FileError("Read: denied", EACCES)), true},
        {"file error ENOENT", std::make_exception_ptr(FileError("Read: missing", ENOENT)), false},
        {"EACCES under a CD error", withUnderlying(posix(EACCES), OpticalProbeError("Read failed.")), true},
        {"EPERM two levels down",
         withUnderlying(withUnderlying(posix(EPERM), std::runtime_error("middle")), std::runtime_error("top")), true},
        {"EACCES under ENOENT", withUnderlying(posix(EACCES), std::system_error(ENOENT, std::generic_category())),
         true},
        {"ENOENT under a CD error", withUnderlying(posix(ENOENT), OpticalProbeError("Read failed.")), false},
        {"a plain error", std::make_exception_ptr(std::runtime_error("x")), false},
        {"no error", nullptr, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isAccessDenied(c.error), c.denied) << c.name;
}

} // namespace
} // namespace quorvel
