/*
 * Checks which inputs a recorder accepts, and that a start which fails leaves nothing behind.
 * Tables pair a device setup or an injected fault with the exact text the start must throw; after
 * each row the recorder must be idle and the masters folder empty. Rows share one recorder, so
 * each also shows that the failure before it did no lasting harm. Later tests cover faults that
 * come late in a start: a changed client format, a failed listener, an existing or uncreatable
 * file, and an input that changes between two reads.
 */
#include "native_recorder_fixture.h"

#include "capture/media/caf_file.h"
#include "platform/core_audio_failure.h"

#include <fstream>

using namespace quorvel;
using namespace quorvel::test;
namespace fs = std::filesystem;

namespace {

const std::string kNativeFormatRefusal = "Quorvel needs matching 16-, 24-, or 32-bit integer PCM input channels at a "
                                         "native rate up to 192 kHz. Check the sound mixer.";

class NativeRecorderStartTest : public RecorderFixture {
protected:
    // The text a refused start throws; empty when it succeeded (the take is then stopped).
    std::string startFailure(const AudioInputDevice& device, std::int64_t left = 0, std::int64_t right = 1)
    {
        // The two error types keep their user text in different places, so each has its own
        // handler. Anything else that is thrown escapes and fails the test.
        try {
            recorder.start(device, left, right, masterFile(), "Masters/take.caf");
        } catch (const CaptureError& e) {
            return e.message();
        } catch (const CoreAudioFailure& e) {
            return e.errorDescription();
        }
        // A take left open would make the next start fail as already in progress. The master stays
        // on disk, so a caller that starts again must remove it first.
        recorder.stopSynchronously();
        return {};
    }
};

// One row: `setup` shapes both sides of the interface, `edit` then changes the catalog alone, and
// `left` and `right` are zero-based device channels.
struct Refusal {
    const char* name;
    VirtualInterfaceSetup setup;
    std::function<void(VirtualAudioDevice&)> edit;
    std::int64_t left = 0, right = 1;
    std::string message;
};

// Like the two helpers after it, leaves everything else at defaults that are accepted, so a
// refusal can only come from the value that was set.
VirtualInterfaceSetup withRate(double rate)
{
    VirtualInterfaceSetup s;
    s.rate = rate;
    return s;
}

VirtualInterfaceSetup withBits(std::uint32_t bits, bool isFloat = false)
{
    VirtualInterfaceSetup s;
    s.bits = bits;
    s.isFloat = isFloat;
    return s;
}

// Sets the size the catalog reports; the simulated input goes on delivering blocks of 512.
VirtualInterfaceSetup withBuffer(std::uint32_t frames)
{
    VirtualInterfaceSetup s;
    s.bufferFrameSize = frames;
    return s;
}

// Channel 0 becomes the first stream and channel 1 the second, each with its own depth. The buffer
// layout is changed along with the streams so that both describe the same two channels, and the
// rate must equal the setup's default of 48,000.
void twoMonoStreams(VirtualAudioDevice& d, std::uint32_t leftBits, std::uint32_t rightBits)
{
    d.inputChannelsPerBuffer = std::vector<std::uint32_t> {1, 1};
    d.streams = {{0, AudioScope::input, AudioStreamFormat {48000, kAudioFormatLinearPCM, 0, 1, leftBits}},
        {0, AudioScope::input, AudioStreamFormat {48000, kAudioFormatLinearPCM, 0, 1, rightBits}}};
}

TEST_F(NativeRecorderStartTest, RefusesUnsuitableInputsBeforeAnythingIsOpened)
{
    // The rows sit just outside a limit where there is one: 7,999 and 192,001 Hz, 65,537 frames,
    // channel 2 of a device that has 0 and 1. Channel 1 << 40 has 32 zero low bits, so cutting it
    // to 32 bits would turn it into the valid channel 0. The number in an error text is its four
    // characters read as one big-endian integer: 'who?' is 0x77686F3F, or 2003332927.
    const std::vector<Refusal> refusals = {
        {"32-bit float", withBits(32, true), {}, 0, 1, kNativeFormatRefusal},
        {"20-bit", withBits(20), {}, 0, 1, kNativeFormatRefusal},
        {"24-bit left, 16-bit right", {}, [](auto& d) { twoMonoStreams(d, 24, 16); }, 0, 1, kNativeFormatRefusal},
        {"7,999 Hz", withRate(7999), {}, 0, 1, kNativeFormatRefusal},
        {"192,001 Hz", withRate(192001), {}, 0, 1, kNativeFormatRefusal},
        {"not linear PCM", {}, [](auto& d) { d.streams[0].physicalFormat->formatID = 0x61632D33; }, 0, 1,
            kNativeFormatRefusal},
        {"channel beyond the streams", {}, {}, 0, 2,
            "The selected channel is unavailable in the physical input streams."},
        {"negative channel", {}, {}, -1, 1, "The selected channel is unavailable in the physical input streams."},
        {"channel beyond 32 bits", {}, {}, 0, std::int64_t(1) << 40,
            "The selected channel is unavailable in the physical input streams."},
        {"no input streams", {}, [](auto& d) { d.streams.clear(); },
            0, 1, "The selected channel is unavailable in the physical input streams."},
        {"unreadable stream format", {}, [](auto& d) { d.streams[0].physicalFormat.reset(); }, 0, 1,
            "Read physical input format failed ('who?', 2003332927)."},
        {"unreadable channel layout", {}, [](auto& d) { d.inputChannelsPerBuffer.reset(); }, 0, 1,
            "Read native channel layout failed ('who?', 2003332927)."},
        {"65,537-frame buffer", withBuffer(65537), {}, 0, 1, "Unsupported input buffer size."},
        {"device rate differs from the stream", {}, [](auto& d) { d.nominalSampleRate = 44100; }, 0, 1,
            "The HAL input rate differs from the physical stream. Quorvel refused sample-rate conversion."},
        {"device rate unreadable", {}, [](auto& d) { d.nominalSampleRate.reset(); }, 0, 1,
            "Verify the capture stream format failed ('who?', 2003332927)."},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.name);
        // Each row needs its own catalog entry under the same ID; the first pass has none to
        // remove.
        hardware.removeDevice(kDeviceID);
        const AudioInputDevice device = addInterface(r.setup, r.edit);
        EXPECT_EQ(startFailure(device, r.left, r.right), r.message);
        expectIdle();
        EXPECT_EQ(filesInMasters(), 0u);
    }
}

TEST_F(NativeRecorderStartTest, AcceptsTheEdgesOfTheNativeRange)
{
    // The accepted side of the limits refused above: both ends of the rate range, the largest
    // buffer, and the smallest and largest depth. The default setup already covers 24 bits.
    const VirtualInterfaceSetup accepted[] = {withRate(8000), withRate(192000), withBuffer(65536), withBits(16),
        withBits(32)};
    for (const auto& s : accepted) {
        hardware.removeDevice(kDeviceID);
        const AudioInputDevice device = addInterface(s);
        // Empty means that the take started and was stopped again.
        EXPECT_EQ(startFailure(device), "");
        expectIdle();
        // An existing master is never replaced, so the next row could not start with this one in
        // place.
        ASSERT_TRUE(fs::remove(masterFile()));
    }
}

TEST_F(NativeRecorderStartTest, AGoneDeviceFailsReadingItsStreams)
{
    const AudioInputDevice device = addInterface({});
    // `device` still names the old ID, as a selection made before the unplugging would. The first
    // catalog read of the start then finds nothing.
    hardware.removeDevice(kDeviceID);
    EXPECT_EQ(startFailure(device), "Read native input streams failed ('who?', 2003332927).");
    expectIdle();
}

TEST_F(NativeRecorderStartTest, AudioUnitFailuresNameTheirStepAndLeaveNoMasterBehind)
{
    using audio::VirtualStep;
    struct Case {
        VirtualStep step;
        audio::Status status;
        std::string message;
    };
    // The rows name the step and, where there is one, the reason. The missing input is reported
    // without its status, and a creation that fails with status 0 has no error to show, so its
    // text has none either.
    const Case cases[] = {
        {VirtualStep::FindInput, -1, "The audio input is unavailable."},
        {VirtualStep::CreateInput, -108, "Create native input failed (Cannot allocate memory)."},
        {VirtualStep::CreateInput, 0, "Couldn't create native input."},
        {VirtualStep::InputSetDevice, -50, "Configure native capture failed (Invalid argument)."},
        {VirtualStep::InputSetFormat, kUnsupportedFormatStatus, "Configure native capture failed ('!dat', 560226676)."},
        {VirtualStep::InputSetChannelMap, -50, "Select native capture channels failed (Invalid argument)."},
        {VirtualStep::InputSetMaximumFrames, -50, "Configure native capture failed (Invalid argument)."},
        {VirtualStep::InputGetMaximumFrames, -10879, "Read native capture buffer size failed (the audio unit has no such property)."},
        // From here on the master file exists; a failed start removes it.
        {VirtualStep::InputSetCallback, -50, "Configure native capture failed (Invalid argument)."},
        {VirtualStep::InputInitialize, -10867, "Initialize native capture failed (the audio unit was not initialized)."},
        {VirtualStep::InputGetFormat, -10879, "Verify the capture stream format failed (the audio unit has no such property)."},
        {VirtualStep::InputStart, -19, "Start native recording failed (No such device)."},
    };
    const AudioInputDevice device = addInterface({});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // A fault left from the row before could fire first and hide the step under test.
        system.clearFaults();
        // The 0 lets no call through: the first time this step is reached, it fails.
        system.setFault(c.step, {c.status, 0});
        EXPECT_EQ(startFailure(device), c.message);
        expectIdle();
        EXPECT_EQ(filesInMasters(), 0u);
    }
    // The same recorder must still be able to start after all these failures.
    system.clearFaults();
    EXPECT_EQ(startFailure(device), "");
}

TEST_F(NativeRecorderStartTest, RefusesAClientFormatTheUnitChanged)
{
    const AudioInputDevice device = addInterface({});
    // One hertz off is refused like a wholly different rate: the reported rate has to be the one
    // asked for.
    for (const double reported : {44100.0, 47999.0, 96000.0}) {
        SCOPED_TRACE(reported);
        system.setReportedInputRate(reported);
        EXPECT_EQ(startFailure(device),
            "The audio driver changed the requested native capture format. Recording was refused.");
        expectIdle();
        EXPECT_EQ(filesInMasters(), 0u);
    }
    // Without an override the unit reports its own rate again, and the same device is accepted.
    system.setReportedInputRate(std::nullopt);
    const CaptureMaster master = recorder.start(device, 0, 1, masterFile(), "Masters/take.caf");
    EXPECT_EQ(master.sampleRate, 48000.0);
    recorder.stopSynchronously();
}

TEST_F(NativeRecorderStartTest, AFailedListenerRegistrationUndoesTheEarlierOnes)
{
    const AudioInputDevice device = addInterface({});
    // Liveness is the last property to be watched, so the format and rate listeners are already
    // registered when this one fails. expectIdle() then finds out whether they were taken off
    // again.
    hardware.setRegistrationStatus(AudioSelector::deviceIsAlive, kAudioHardwareIllegalOperationError);
    EXPECT_EQ(startFailure(device), "Watch native input integrity failed ('nope', 1852797029).");
    expectIdle();
    EXPECT_EQ(filesInMasters(), 0u);
}

TEST_F(NativeRecorderStartTest, NeverReplacesAnExistingMaster)
{
    const AudioInputDevice device = addInterface({});
    {
        std::ofstream existing(masterFile());
        existing << "an earlier take";
    }
    const std::string failure = startFailure(device);
    // rfind() from position 0 is a prefix test. The reason in the brackets is left open.
    EXPECT_EQ(failure.rfind("Create the side master failed (", 0), 0u) << failure;
    expectIdle();
    std::ifstream kept(masterFile());
    std::string text;
    std::getline(kept, text);
    // The refused start must neither truncate the file nor delete it in its cleanup, which removes
    // only a master that the start itself made.
    EXPECT_EQ(text, "an earlier take");
}

TEST_F(NativeRecorderStartTest, AMissingMastersFolderIsACreateFailure)
{
    const AudioInputDevice device = addInterface({});
    // Calls the recorder directly because startFailure() has a fixed path and returns only text,
    // while here the operation and the status are checked too.
    try {
        recorder.start(device, 0, 1, masters() / "missing" / "take.caf", "Masters/take.caf");
        ADD_FAILURE() << "started";
    } catch (const CoreAudioFailure& e) {
        EXPECT_EQ(e.operation, "Create the side master");
        EXPECT_EQ(e.status, caf_status::kFileNotFound);
        EXPECT_EQ(e.message(), "Create the side master failed (" + (masters() / "missing" / "take.caf").string()
                                   + ": No such file or directory).");
    }
    expectIdle();
}

// Forwards to the virtual catalog, but reports every physical format after the first `stable`
// reads at another depth: the input changes while a start is arming.
class ShiftingHardware final : public AudioHardware {
public:
    ShiftingHardware(VirtualAudioHardware& inner, int stable) : inner_(inner), stable_(stable) {}

    bool hasProperty(AudioObjectID o, const AudioPropertyAddress& a) const override { return inner_.hasProperty(o, a); }
    std::optional<std::vector<AudioObjectID>> readObjectList(AudioObjectID o, const AudioPropertyAddress& a) const override
    {
        return inner_.readObjectList(o, a);
    }
    std::optional<AudioObjectID> readObject(AudioObjectID o, const AudioPropertyAddress& a) const override
    {
        return inner_.readObject(o, a);
    }
    std::optional<std::vector<std::uint32_t>> readChannelsPerBuffer(AudioObjectID o,
        const AudioPropertyAddress& a) const override
    {
        return inner_.readChannelsPerBuffer(o, a);
    }
    std::optional<std::string> readText(AudioObjectID o, const AudioPropertyAddress& a) const override
    {
        return inner_.readText(o, a);
    }
    std::optional<std::pair<std::uint32_t, std::uint32_t>> readChannelNumberPair(AudioObjectID o,
        const AudioPropertyAddress& a) const override
    {
        return inner_.readChannelNumberPair(o, a);
    }
    std::optional<double> readFloat64(AudioObjectID o, const AudioPropertyAddress& a) const override
    {
        return inner_.readFloat64(o, a);
    }
    std::optional<std::uint32_t> readUInt32(AudioObjectID o, const AudioPropertyAddress& a) const override
    {
        return inner_.readUInt32(o, a);
    }
    std::optional<AudioStreamFormat> readStreamFormat(AudioObjectID o, const AudioPropertyAddress& a) const override
    {
        auto format = inner_.readStreamFormat(o, a);
        // A failed read isn't counted, because && stops before the increment. With `stable` at 2,
        // reads one and two give the true depth, and from the third on the format claims 16 bits.
        if (format && ++reads_ > stable_)
            format->bitsPerChannel = 16;
        return format;
    }
    std::int32_t addPropertyListener(AudioObjectID o, const AudioPropertyAddress& a,
        const std::shared_ptr<AudioListenerQueue>& q, const AudioListenerBlock& b) override
    {
        // Listeners end up in the inner catalog, so its listenerCount() also covers a recorder
        // that was built on this wrapper.
        return inner_.addPropertyListener(o, a, q, b);
    }
    std::int32_t removePropertyListener(AudioObjectID o, const AudioPropertyAddress& a,
        const std::shared_ptr<AudioListenerQueue>& q, const AudioListenerBlock& b) override
    {
        return inner_.removePropertyListener(o, a, q, b);
    }

private:
    VirtualAudioHardware& inner_;
    int stable_;
    // Mutable because the catalog's read methods are const, yet have to count.
    mutable int reads_ = 0;
};

TEST_F(NativeRecorderStartTest, AFormatChangeWhileArmingIsRefused)
{
    const AudioInputDevice device = addInterface({});
    ShiftingHardware shifting(hardware, 2); // the left and right reads before the unit is made
    // Uses the fixture's simulated system, but sees the catalog through the wrapper.
    NativeRecorder arming(shifting, system);
    try {
        arming.start(device, 0, 1, masterFile(), "Masters/take.caf");
        ADD_FAILURE() << "started";
    } catch (const CaptureError& e) {
        EXPECT_EQ(e.message(), "The input format changed while arming. Try recording again.");
    }
    // expectIdle() looks at the fixture's own recorder, so the same checks are written out for
    // this one.
    EXPECT_FALSE(arming.hasOpenTake());
    EXPECT_TRUE(arming.listeners().empty());
    EXPECT_EQ(hardware.listenerCount(), 0u);
    EXPECT_EQ(system.liveUnits(), 0);
    EXPECT_EQ(filesInMasters(), 0u);
}

} // namespace
