/*
 * Opens a virtual drive through NativeCDSource and checks that it serves only the disc that was
 * discovered. To open, the medium must still be listed, and the TOC read from the drive must give
 * the same tracks as the registry's, if there is one. After that readSectors takes up to 16
 * sectors inside one audio track and retries transient errors, while ensureSameDisc proves the
 * disc again by reading its TOC. The tests inject failures into the drive and compare messages,
 * retry counts, request counts and the number of open descriptors.
 */
#include "cd/core/native_cd_source.h"
#include "cd/core/optical_discovery.h"
#include "support/virtual_cd_fixture.h"
#include "support/virtual_disc_builder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace quorvel {
namespace {

using test::probeMessage;

// Raised before the drive is asked for anything, when the discovered medium is no longer the one
// listed.
const char* const kScanAgain = "The disc changed or disconnected. Scan again.";
// Raised after the drive's TOC has been read, when its tracks differ from those in the registry's
// TOC.
const char* const kLayout = "The physical disc layout differs from discovery. Scan again.";
const char* const kOutside = "The read would leave a supported audio track.";
// Raised on a source that is already open, when the disc under it has changed or gone.
const char* const kSourceChanged = "The disc changed or disconnected; incomplete output was discarded.";


// One drive holding an audio CD of three tracks: [0, 100), [100, 150), [150, 350).
class NativeCDSourceTest : public test::VirtualCDTest {
protected:
    void SetUp() override
    {
        // The image stays in the fixture because it is both what the drive serves and what the
        // bytes read are compared with.
        image = test::audioDisc({100, 50, 200}, 7);
        addDrive("PLEXTOR", "DVDR PX-760A");
        drive->insert(image);
    }

    // Discovers anew on each call, so the result describes the present insertion and registry
    // state. A test of stale media has to keep a result from before the change.
    OpticalMedia currentMedia() { return opticalDiscovery::discover(system).media.at(0); }
    std::unique_ptr<NativeCDSource> open() { return std::make_unique<NativeCDSource>(currentMedia(), system); }
};

TEST_F(NativeCDSourceTest, OpensProvesItsTOCAndReadsSectors)
{
    auto source = open();
    EXPECT_EQ(system.openDescriptorCount(), 1);
    EXPECT_EQ(source->media(), currentMedia());
    EXPECT_EQ(source->disc(), OpticalDisc::parse(image.fullTOC));
    EXPECT_EQ(source->retryCount(), 0);
    EXPECT_EQ(source->readSectors(100, 16), test::expectedBytes(image, 100, 16));
    // 349 is the last sector of the disc, as track ranges do not include their end, 350.
    EXPECT_EQ(source->readSectors(349, 1), test::expectedBytes(image, 349, 1));
    source->ensureSameDisc();
    source.reset();
    EXPECT_EQ(system.openDescriptorCount(), 0);
}

TEST_F(NativeCDSourceTest, MediumNoLongerListedOpensNothing)
{
    const OpticalMedia media = currentMedia();
    drive->remove();
    EXPECT_EQ(probeMessage([&] { NativeCDSource(media, system); }), kScanAgain);

    drive->insert(image); // same disc, new insertion
    EXPECT_EQ(probeMessage([&] { NativeCDSource(media, system); }), kScanAgain);

    // Taken before the registry TOC changes, so the medium is stale although the disc stayed in.
    // The listing alone is enough to refuse it: the drive gets no TOC request.
    OpticalMedia changed = currentMedia();
    drive->setRegistryTOC(test::audioCDToc({100, 50, 201}));
    EXPECT_EQ(probeMessage([&] { NativeCDSource(changed, system); }), kScanAgain);
    EXPECT_EQ(drive->tocRequests(), 0);
    EXPECT_EQ(system.openDescriptorCount(), 0);
}

TEST_F(NativeCDSourceTest, RegistryTOCMustMatchTheDrive)
{
    // Without a registry TOC there is nothing to compare, and the drive's own TOC is enough.
    drive->setRegistryTOC(std::nullopt);
    EXPECT_NO_THROW(open());

    // open discovers after this change, so the medium agrees with the listing. The difference, 351
    // sectors against 350, shows only when the drive's TOC is read.
    drive->setRegistryTOC(test::audioCDToc({100, 50, 201}));
    EXPECT_EQ(probeMessage([&] { open(); }), kLayout);
    EXPECT_EQ(system.openDescriptorCount(), 0);

    drive->setRegistryTOC(std::vector<std::uint8_t>{0, 2, 1});
    EXPECT_EQ(probeMessage([&] { open(); }), "The disc TOC header is truncated.");
    EXPECT_EQ(system.openDescriptorCount(), 0);

    // Same tracks, different bytes (descriptor order): accepted, and the drive's bytes are kept.
    const auto reordered = test::TocBuilder().leadOut(1, 350).track(1, 3, 0, 150).track(1, 2, 0, 100)
                               .track(1, 1, 0, 0).lastTrack(1, 3).firstTrack(1, 1).build();
    drive->setRegistryTOC(reordered);
    EXPECT_EQ(open()->disc().rawTOC, image.fullTOC);
}

TEST_F(NativeCDSourceTest, DeviceFailuresAtConstructionLeaveNothingOpen)
{
    drive->failTOCReads(1, VirtualFailure::mediumError);
    EXPECT_EQ(probeMessage([&] { open(); }), OpticalProbeError::posixMessage("Read CD table of contents", EIO));
    EXPECT_EQ(system.openDescriptorCount(), 0);

    drive->setOpenErrno(EACCES);
    const std::string denied = probeMessage([&] { open(); });
    EXPECT_EQ(denied, OpticalProbeError::posixMessage("Open CD read-only", EACCES));
    // The text for EACCES names the group as a hint for the user, beyond the plain system error.
    EXPECT_NE(denied.find("cdrom group"), std::string::npos);

    // The open error has to be cleared first; otherwise it would hide the result for a device that
    // is not a block device.
    drive->setOpenErrno(0);
    drive->setBlockDevice(false);
    EXPECT_EQ(probeMessage([&] { open(); }), OpticalProbeError::posixMessage("Open CD read-only", ENODEV));
    EXPECT_EQ(system.openDescriptorCount(), 0);

    drive->setBlockDevice(true);
    // The length of 2 covers just the two session numbers, so the reply is well formed but has no
    // descriptors.
    drive->insert(test::discImage({0, 2, 1, 1}, 100)); // a disc whose TOC has no tracks
    EXPECT_EQ(probeMessage([&] { open(); }), "The disc TOC contains no supported tracks.");
    EXPECT_EQ(system.openDescriptorCount(), 0);
}

TEST_F(NativeCDSourceTest, ReadsStayInsideOneSupportedAudioTrack)
{
    auto source = open();
    EXPECT_NO_THROW(source->readSectors(84, 16)); // ends exactly at track 1's end
    EXPECT_NO_THROW(source->readSectors(150, 16));
    // Counted after the two good reads, to show that the refused ones below send nothing to the
    // drive.
    const int requests = drive->readRequests();
    struct Case {
        std::int64_t start;
        int count;
    };
    // 85 + 16 = 101 runs one sector into track 2, and 340 + 11 = 351 runs one past the disc.
    // Sectors 100 to 117 lie inside track 2, so that case fails on its count alone, 16 being the
    // most allowed. INT64_MAX + 1 does not fit 64 bits, so the bounds cannot be checked by forming
    // that sum.
    for (const Case c : {Case{99, 2}, Case{85, 16}, Case{149, 16}, Case{340, 11}, Case{-1, 1}, Case{100, 0},
                         Case{100, 17}, Case{350, 1}, Case{INT64_MAX, 1}}) {
        SCOPED_TRACE(std::to_string(c.start) + " x " + std::to_string(c.count));
        EXPECT_EQ(probeMessage([&] { source->readSectors(c.start, c.count); }), kOutside);
    }
    EXPECT_EQ(drive->readRequests(), requests);
}

TEST_F(NativeCDSourceTest, DataAndFourChannelTracksAreRefused)
{
    drive->insert(test::mixedModeDisc(200, {100}));
    auto mixed = open();
    EXPECT_EQ(probeMessage([&] { mixed->readSectors(0, 1); }), kOutside);
    EXPECT_NO_THROW(mixed->readSectors(200, 1));
    mixed.reset();

    const auto toc = test::TocBuilder().firstTrack(1, 1).lastTrack(1, 2).track(1, 1, 0x8, 0).track(1, 2, 0x1, 100)
                         .leadOut(1, 200).build();
    drive->insert(test::discImage(toc, 200));
    auto fourChannel = open();
    EXPECT_EQ(probeMessage([&] { fourChannel->readSectors(0, 1); }), kOutside);
    EXPECT_NO_THROW(fourChannel->readSectors(100, 1)); // pre-emphasis is still stereo audio

    drive->insert(test::enhancedDisc({100}, 300));
    auto enhanced = open();
    // The data track starts a session gap after the audio, so its start is taken from the parsed
    // disc.
    const OpticalTrack data = enhanced->disc().tracks.at(1);
    EXPECT_EQ(probeMessage([&] { enhanced->readSectors(data.startSector, 1); }), kOutside);
}

TEST_F(NativeCDSourceTest, EIORetries)
{
    auto source = open();
    // Two failures leave the third and last attempt to succeed. The first attempt is not a retry,
    // so the count is 2.
    drive->failReads(20, 2);
    EXPECT_EQ(source->readSectors(16, 16), test::expectedBytes(image, 16, 16));
    EXPECT_EQ(source->retryCount(), 2);

    // Three failures use up the attempts, two of them retries, which takes the count from 2 to 4.
    // The message names sector 32, where the request starts, and not 40, where it failed.
    drive->failReads(40, 3, VirtualFailure::hardwareError);
    EXPECT_EQ(probeMessage([&] { source->readSectors(32, 16); }),
              OpticalProbeError::posixMessage("Read CDDA sector 32", EIO));
    EXPECT_EQ(source->retryCount(), 4);

    // Time-outs and short transfers are transient too.
    drive->failReads(60, 1, VirtualFailure::timeOut);
    // Both failures fall into one request, which still succeeds on its third attempt and takes the
    // count from 4 to 6.
    drive->failReads(61, 1, VirtualFailure::shortTransfer);
    EXPECT_EQ(source->readSectors(60, 2), test::expectedBytes(image, 60, 2));
    EXPECT_EQ(source->retryCount(), 6);
}

TEST_F(NativeCDSourceTest, OtherErrorsAreNotRetried)
{
    auto source = open();
    struct Case {
        VirtualFailure failure;
        int code;
    };
    for (const Case c : {Case{VirtualFailure::illegalRequest, EINVAL}}) {
        // A single failure is set up and it ends the call at once. The next read therefore
        // succeeds, with the retry count still 0.
        drive->failReads(5, 1, c.failure);
        EXPECT_EQ(probeMessage([&] { source->readSectors(5, 1); }),
                  OpticalProbeError::posixMessage("Read CDDA sector 5", c.code));
        EXPECT_EQ(source->retryCount(), 0);
        EXPECT_EQ(source->readSectors(5, 1), test::expectedBytes(image, 5, 1));
    }
}

TEST_F(NativeCDSourceTest, SenseRepliesDuringAPass)
{
    // What the drive answers for sector 5, and what the read then gives.
    struct Case {
        const char* name;
        VirtualFailure failure;
        int times;
        const char* message; // null: the read succeeds
        std::int64_t retries;
    };
    const Case cases[] = {
        {"unit attention", VirtualFailure::unitAttention, 1, kSourceChanged, 0},
        {"not ready, no medium", VirtualFailure::notReady, 1, kSourceChanged, 0},
        {"becoming ready once", VirtualFailure::becomingReady, 1, nullptr, 1},
        {"becoming ready twice", VirtualFailure::becomingReady, 2, nullptr, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new source starts its retry count at 0, so each case can state its own number.
        auto source = open();
        drive->failReads(5, c.times, c.failure);
        if (c.message) {
            EXPECT_EQ(probeMessage([&] { source->readSectors(0, 16); }), c.message);
        } else {
            EXPECT_EQ(source->readSectors(0, 16), test::expectedBytes(image, 0, 16));
        }
        EXPECT_EQ(source->retryCount(), c.retries);
        // Sets the failures for sector 5 to 0, so that nothing is left over for the next case.
        drive->failReads(5, 0);
    }

    // A drive that stays not ready uses up the retries like a media error.
    auto source = open();
    drive->failReads(5, 3, VirtualFailure::becomingReady);
    EXPECT_EQ(probeMessage([&] { source->readSectors(5, 1); }),
              OpticalProbeError::posixMessage("Read CDDA sector 5", EBUSY));
    EXPECT_EQ(source->retryCount(), 2);

    // A disc swapped or taken out between two reads of a pass.
    drive->insert(test::audioDisc({100, 50, 200}, 8));
    EXPECT_EQ(probeMessage([&] { source->readSectors(16, 16); }), kSourceChanged);
    source = open();
    drive->remove();
    EXPECT_EQ(probeMessage([&] { source->readSectors(16, 16); }), kSourceChanged);
}

// Forwards to another system's calls; once armed, every ioctl cancels the token after it
// returns, so the cancellation lands between two system calls.
class CancellingDriveSystem : public OpticalDriveSystem {
public:
    // calls_ keeps this as the context for its functions, so the object must stay where it is and
    // outlive the sources made with it. The token is a copy that shares its state with the test's
    // token; otherwise cancelling it here would not reach the source.
    CancellingDriveSystem(OpticalDriveSystem& inner, CancellationToken token)
        : inner_(inner), token_(std::move(token)), calls_{this, &open, &fstat, &ioctl, &close}
    {
    }
    OpticalSystemSnapshot snapshot() override { return inner_.snapshot(); }
    const cd_raw_system* rawSystem() const override { return &calls_; }
    // Off at first, so that the calls made while a source is being constructed do not cancel it.
    bool armed = false;

private:
    // The context handed in is this wrapper. The wrapped system expects its own, so each forwarder
    // passes on the one from the table returned here.
    static const cd_raw_system& inner(void* context)
    {
        return *static_cast<CancellingDriveSystem*>(context)->inner_.rawSystem();
    }
    static int open(void* context, const char* path, int flags)
    {
        return inner(context).open(inner(context).context, path, flags);
    }
    static int fstat(void* context, int fd, struct stat* status)
    {
        return inner(context).fstat(inner(context).context, fd, status);
    }
    static int close(void* context, int fd) { return inner(context).close(inner(context).context, fd); }
    static int ioctl(void* context, int fd, unsigned long request, void* argument)
    {
        // The real call comes first and its result is returned unchanged, so the source sees the
        // ordinary outcome and meets the cancellation at its next check.
        const int result = inner(context).ioctl(inner(context).context, fd, request, argument);
        auto* self = static_cast<CancellingDriveSystem*>(context);
        if (self->armed)
            self->token_.cancel();
        return result;
    }

    OpticalDriveSystem& inner_;
    CancellationToken token_;
    cd_raw_system calls_;
};

TEST_F(NativeCDSourceTest, CancellationBetweenSystemCalls)
{
    CancellationToken cancelled;
    cancelled.cancel();
    // Opened before the cancelled token is set, so it is the two calls below that throw and not
    // the constructor.
    auto source = open();
    source->setCancellation(cancelled);
    const int requests = drive->readRequests();
    EXPECT_THROW(source->readSectors(0, 1), CancellationError);
    EXPECT_THROW(source->ensureSameDisc(), CancellationError);
    EXPECT_EQ(drive->readRequests(), requests);
}

TEST_F(NativeCDSourceTest, CancellationDuringAReadStopsBeforeTheRetry)
{
    // Cancelled after the first attempt: the retry is counted, the second attempt never made.
    CancellationToken token;
    CancellingDriveSystem cancelling(system, token);
    auto source = std::make_unique<NativeCDSource>(currentMedia(), cancelling, token);
    const int requests = drive->readRequests();
    cancelling.armed = true;
    // Enough failures for all three attempts: without the cancellation the count would reach 2 and
    // the read would end in a device error.
    drive->failReads(0, 3);
    EXPECT_THROW(source->readSectors(0, 1), CancellationError);
    EXPECT_EQ(source->retryCount(), 1);
    EXPECT_EQ(drive->readRequests(), requests + 1);
}

TEST_F(NativeCDSourceTest, SameDiscProof)
{
    auto source = open();
    source->ensureSameDisc();

    drive->insert(test::audioDisc({100, 50, 200}, 8)); // swapped for an identical-looking disc
    EXPECT_EQ(probeMessage([&] { source->ensureSameDisc(); }), kSourceChanged);
    source.reset();

    source = open();
    drive->remove();
    EXPECT_EQ(probeMessage([&] { source->ensureSameDisc(); }), kSourceChanged);
    // Reading from an empty drive is an error, never the zero-filled buffer.
    EXPECT_EQ(probeMessage([&] { source->readSectors(0, 1); }), kSourceChanged);
    source.reset();

    drive->insert(image);
    source = open();
    system.unplug("sr0");
    // With the drive unplugged the two calls answer differently: the proof reports a changed disc,
    // while the read passes on the system's ENODEV.
    EXPECT_EQ(probeMessage([&] { source->ensureSameDisc(); }), kSourceChanged);
    EXPECT_EQ(probeMessage([&] { source->readSectors(0, 1); }),
              OpticalProbeError::posixMessage("Read CDDA sector 0", ENODEV));
    source.reset();
    // The descriptor is closed even though its device is gone.
    EXPECT_EQ(system.openDescriptorCount(), 0);
}

TEST_F(NativeCDSourceTest, SameDiscProofReadsTheTOCAgain)
{
    auto source = open();
    drive->failTOCReads(1, VirtualFailure::mediumError);
    EXPECT_EQ(probeMessage([&] { source->ensureSameDisc(); }),
              OpticalProbeError::posixMessage("Read CD table of contents", EIO));
    // One failed proof does not spoil the source, and the next one succeeds. The three TOC
    // requests are the one at opening, the failed one and this one, so a failed TOC read is not
    // retried.
    source->ensureSameDisc();
    EXPECT_EQ(drive->tocRequests(), 3);
}

} // namespace
} // namespace quorvel
