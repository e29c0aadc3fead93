/*
 * Checks how AudioDeviceService turns raw device properties into device records and how it reports
 * changes, using virtual hardware in place of real devices. The tests shape a device, add it to
 * the hardware and read it back through the service, which leaves out unusable devices and puts
 * fallbacks in place of failed reads. The listener tests count registrations on both the service
 * and the hardware side. Changes reach the handler on the service's own listener thread, so those
 * tests flush its queue before they look at the log.
 */
#include "monitoring/audio_device_service.h"
#include "platform/virtual/virtual_audio_hardware.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

using namespace quorvel;

namespace {

// Builds a linear PCM format in which only bit depth and sample type vary. The rate of 48000 and
// the two channels are fixed, as the format tests don't depend on them.
AudioStreamFormat lpcm(std::uint32_t bits, bool isFloat = false)
{
    return AudioStreamFormat {48000, kAudioFormatLinearPCM,
        isFloat ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger, 2, bits};
}

// Each test gets fresh hardware and a service on top of it. The hardware must be declared first,
// because members are initialised in that order and the service is built from it. The service sits
// in a unique_ptr so that a test can destroy it early and look at what remains on the hardware.
class AudioDeviceServiceTest : public ::testing::Test {
protected:
    std::shared_ptr<VirtualAudioHardware> hardware = std::make_shared<VirtualAudioHardware>();
    std::unique_ptr<AudioDeviceService> service = std::make_unique<AudioDeviceService>(hardware);

    // Returns the new object's id. The uid is "uid-" plus the name, which later checks rely on.
    AudioObjectID add(const std::string& name, std::uint32_t inputs, std::uint32_t outputs = 0)
    {
        return hardware->addDevice(VirtualAudioDevice::make("uid-" + name, name, inputs, outputs));
    }

    // Gives the pair ids in list order. A device the service rejects yields an empty list, the
    // same as one without pairs.
    std::vector<std::string> pairIDs(AudioObjectID id) const
    {
        std::vector<std::string> ids;
        const auto device = service->makeInputDevice(id);
        if (device)
            for (const auto& p : device->channelPairs)
                ids.push_back(p.id());
        return ids;
    }
};

} // namespace

TEST_F(AudioDeviceServiceTest, PairListsFollowChannelCountAndPreferredPair)
{
    // The preferred pair counts channels from 1, as the device reports them, while the expected
    // pair ids count from 0.
    struct Case {
        std::vector<std::uint32_t> buffers;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> preferred;
        std::vector<std::string> pairs;
    };
    // Channels are paired from the start and an odd last one is left over, so 3 channels give only
    // "0-1". A valid preferred pair goes first and isn't listed twice: with 4 channels, (3, 4)
    // moves "2-3" to the front, while (2, 1) adds "1-0" because the order of the channels counts.
    // Pairs that name one channel twice, channel 0 or a channel above 4 are ignored.
    const std::vector<Case> cases = {
        {{3}, std::nullopt, {"0-1"}},
        {{8}, std::nullopt, {"0-1", "2-3", "4-5", "6-7"}},
        {{2, 2}, std::nullopt, {"0-1", "2-3"}}, // channels summed over buffers
        {{1, 2}, std::nullopt, {"0-1"}},
        {{4}, std::pair {2u, 1u}, {"1-0", "0-1", "2-3"}},
        {{4}, std::pair {1u, 2u}, {"0-1", "2-3"}},
        {{4}, std::pair {3u, 4u}, {"2-3", "0-1"}},
        {{4}, std::pair {2u, 3u}, {"1-2", "0-1", "2-3"}},
        {{4}, std::pair {3u, 3u}, {"0-1", "2-3"}},
        {{4}, std::pair {0u, 2u}, {"0-1", "2-3"}},
        {{4}, std::pair {5u, 6u}, {"0-1", "2-3"}},
        {{4}, std::pair {4u, 5u}, {"0-1", "2-3"}},
    };
    for (const auto& c : cases) {
        auto device = VirtualAudioDevice::make("u", "Device", 0);
        device.inputChannelsPerBuffer = c.buffers;
        device.preferredStereoPair = c.preferred;
        const auto id = hardware->addDevice(device);
        EXPECT_EQ(pairIDs(id), c.pairs) << "buffers " << c.buffers.size() << " preferred "
                                        << (c.preferred ? c.preferred->first : 0) << ","
                                        << (c.preferred ? c.preferred->second : 0);
        // The cases share one uid, so each device is taken away before the next is added.
        hardware->removeDevice(id);
    }
}

TEST_F(AudioDeviceServiceTest, DevicesWithoutTwoInputsUidOrNameAreLeftOut)
{
    add("Mono", 1);
    add("Output only", 0, 2);
    auto noUID = VirtualAudioDevice::make("x", "No UID", 2);
    // An emptied optional makes the virtual device fail that read, which differs from returning an
    // empty string. The same trick is used for the name and the channel layout below.
    noUID.uid.reset();
    hardware->addDevice(noUID);
    auto noName = VirtualAudioDevice::make("y", "", 2);
    noName.name.reset();
    hardware->addDevice(noName);
    auto noConfig = VirtualAudioDevice::make("z", "Unreadable", 2);
    noConfig.inputChannelsPerBuffer.reset();
    hardware->addDevice(noConfig);
    add("Stereo", 2);

    const auto devices = service->inputDevices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].name, "Stereo");
    EXPECT_EQ(devices[0].uid, "uid-Stereo");

    // "Stereo" is still present, so the empty result comes from the failed read of the list
    // itself.
    hardware->setDeviceListReadable(false);
    EXPECT_TRUE(service->inputDevices().empty());
}

TEST_F(AudioDeviceServiceTest, MissingChannelNamesFallBackAndPairsCarryThem)
{
    auto device = VirtualAudioDevice::make("u", "Interface", 4);
    // Names are keyed by channel number from 1. Channels 2 and 4 have none and get "Input 2" and
    // "Input 4".
    device.inputChannelNames = {{1, "Mic L"}, {3, "Line 3"}};
    // Channels 3 and 2 become indices 2 and 1. The reversed neighbours match none of the regular
    // pairs, so the device ends up with three pairs, and each takes its names in its own
    // left-right order.
    device.preferredStereoPair = std::pair {3u, 2u};
    const auto id = hardware->addDevice(device);

    const auto record = service->makeInputDevice(id);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->channelNames, (std::vector<std::string> {"Mic L", "Input 2", "Line 3", "Input 4"}));
    ASSERT_EQ(record->channelPairs.size(), 3u);
    EXPECT_EQ(record->channelPairs[0], (AudioChannelPair {2, 1, "Line 3", "Input 2"}));
    EXPECT_EQ(record->channelPairs[1], (AudioChannelPair {0, 1, "Mic L", "Input 2"}));
    EXPECT_EQ(record->channelPairs[2], (AudioChannelPair {2, 3, "Line 3", "Input 4"}));
}

TEST_F(AudioDeviceServiceTest, PhysicalFormatCollapsesToTheOneLinearFormat)
{
    AudioStreamFormat compressed = lpcm(16);
    compressed.formatID = static_cast<std::uint32_t>(fourCharCode("aac "));
    AudioStreamFormat zeroBits = lpcm(0);
    struct Case {
        std::vector<std::optional<AudioStreamFormat>> streams;
        std::optional<AudioDeviceFormat> expected;
    };
    // Streams that can't be read, aren't linear PCM or have zero bits are skipped. If the rest
    // agree, that is the device's format: two 24-bit streams give 24-bit. If they differ, as with
    // 24-bit integer and 32-bit float, or if none are left, there is no single format to report.
    const std::vector<Case> cases = {
        {{lpcm(24), lpcm(32, true)}, std::nullopt},
        {{compressed, lpcm(24)}, AudioDeviceFormat {24, false}},
        {{lpcm(24), lpcm(24)}, AudioDeviceFormat {24, false}},
        {{std::nullopt, lpcm(16)}, AudioDeviceFormat {16, false}},
        {{zeroBits, lpcm(32, true)}, AudioDeviceFormat {32, true}},
        {{compressed}, std::nullopt},
        {{}, std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto device = VirtualAudioDevice::make("u", "Device", 2);
        // make() gives the device streams of its own, which would mix with the case's streams and
        // change the result.
        device.streams.clear();
        for (const auto& f : cases[i].streams)
            device.streams.push_back({kAudioObjectUnknown, AudioScope::input, f});
        device.streams.push_back({kAudioObjectUnknown, AudioScope::output, lpcm(8)}); // other scope ignored
        const auto id = hardware->addDevice(device);
        // The format is asked for directly and through the full record, so the two ways can't
        // drift apart.
        EXPECT_EQ(service->physicalFormat(id, AudioScope::input), cases[i].expected) << "case " << i;
        EXPECT_EQ(service->makeInputDevice(id)->physicalFormat, cases[i].expected) << "case " << i;
        hardware->removeDevice(id);
    }
}

TEST_F(AudioDeviceServiceTest, BufferSizeTakesTheLargerOfTheTwoReads)
{
    struct Case {
        std::optional<std::uint32_t> fixed, variable;
        std::uint32_t expected;
    };
    // With both values present the larger wins, whichever read it came from: 512 and 1024 give
    // 1024, 512 and 256 give 512. A failed read leaves the other value standing, and two failed
    // reads give 0.
    const std::vector<Case> cases = {
        {512, 1024, 1024},
        {512, std::nullopt, 512},
        {512, 256, 512},
        {std::nullopt, 128, 128},
        {std::nullopt, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        auto device = VirtualAudioDevice::make("u", "Device", 2);
        device.bufferFrameSize = c.fixed;
        device.variableBufferFrameSize = c.variable;
        const auto id = hardware->addDevice(device);
        EXPECT_EQ(service->bufferFrameSize(id), c.expected);
        hardware->removeDevice(id);
    }
}

TEST_F(AudioDeviceServiceTest, FailedReadsGiveFallbacks)
{
    auto device = VirtualAudioDevice::make("u", "Device", 2);
    // A device whose rate or alive flag can't be read still gets a record, unlike one without a
    // uid or name. The rate becomes 0 and the device counts as not alive.
    device.nominalSampleRate.reset();
    device.isAlive.reset();
    const auto id = hardware->addDevice(device);
    const auto record = service->makeInputDevice(id);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->nominalSampleRate, 0.0);
    EXPECT_FALSE(record->isAlive);

    hardware->updateDevice(id, [](VirtualAudioDevice& d) { d.isAlive = 0u; });
    EXPECT_FALSE(service->makeInputDevice(id)->isAlive);
    // The flag is a number, and a non-zero value such as 7 counts as alive, not just 1.
    hardware->updateDevice(id, [](VirtualAudioDevice& d) { d.isAlive = 7u; });
    EXPECT_TRUE(service->makeInputDevice(id)->isAlive);
}

TEST_F(AudioDeviceServiceTest, SortIsStableAndCaseInsensitive)
{
    // Devices are added out of order on purpose. A plain byte comparison would give A, Zeta, a,
    // alpha, b. Ignoring case, "a" and "A" are equal and keep the order in which they were added,
    // so lowerA must come before upperA.
    const auto b = add("b", 2);
    const auto lowerA = add("a", 2);
    const auto zeta = add("Zeta", 2);
    const auto upperA = add("A", 2);
    const auto alpha = add("alpha", 2);

    std::vector<AudioObjectID> order;
    for (const auto& d : service->inputDevices())
        order.push_back(d.id);
    EXPECT_EQ(order, (std::vector<AudioObjectID> {lowerA, upperA, alpha, b, zeta}));
}

TEST_F(AudioDeviceServiceTest, DefaultOutputNeedsOutputChannelsUidAndName)
{
    EXPECT_FALSE(service->defaultOutputDevice()); // none set

    const auto speakers = add("Speakers", 0, 2);
    hardware->setDefaultOutputDevice(speakers);
    const auto output = service->defaultOutputDevice();
    ASSERT_TRUE(output);
    EXPECT_EQ(output->id, speakers);
    EXPECT_EQ(output->uid, "uid-Speakers");
    EXPECT_EQ(output->name, "Speakers");
    EXPECT_EQ(output->nominalSampleRate, 48000.0);
    EXPECT_EQ(output->physicalFormat, (AudioDeviceFormat {24, false}));
    EXPECT_EQ(output->bufferFrameSize, 512u);
    EXPECT_TRUE(output->isAlive);

    // Being the default isn't enough: a device with inputs only has no output channels and is
    // turned down. The default is replaced rather than cleared, so a leftover result for the
    // speakers would show.
    hardware->setDefaultOutputDevice(add("Input only", 2));
    EXPECT_FALSE(service->defaultOutputDevice());

    auto nameless = VirtualAudioDevice::make("n", "", 0, 2);
    nameless.name.reset();
    hardware->setDefaultOutputDevice(hardware->addDevice(nameless));
    EXPECT_FALSE(service->defaultOutputDevice());

    hardware->setDefaultOutputDevice(12345); // a stale id
    EXPECT_FALSE(service->defaultOutputDevice());
}

TEST(AudioDeviceText, FormatFixed)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        int decimals;
        double value;
        std::string text;
    };
    // Negative decimals count as none, so 3.7 with -1 gives "4". The value 1234567.25 is exact in
    // binary and lies halfway, and the expected "1234567.2" rounds it to the even digit; it also
    // shows that no thousands separators are added. NaN and both infinities become a dash.
    const std::vector<Case> cases = {
        {2, 3, "3.00"},
        {-1, 3.7, "4"},
        {0, -12, "-12"},
        {1, 48, "48.0"},
        {1, 44.1, "44.1"},
        {1, 1234567.25, "1234567.2"},
        {3, -0.5, "-0.500"},
        {1, nan, "\u2014"},
        {1, inf, "\u2014"},
        {1, -inf, "\u2014"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatFixed(c.decimals, c.value), c.text) << c.value;
}

TEST(AudioDeviceText, SampleRateAndPairLabels)
{
    const double inf = std::numeric_limits<double>::infinity();
    // A rate that is zero, negative or not finite gives no text at all. The fourth check shows
    // that a known bit depth doesn't rescue it.
    EXPECT_FALSE(formatSampleRate(std::nullopt, 0));
    EXPECT_FALSE(formatSampleRate(std::nullopt, -44100));
    EXPECT_FALSE(formatSampleRate(std::nullopt, inf));
    EXPECT_FALSE(formatSampleRate(AudioDeviceFormat {24, false}, std::numeric_limits<double>::quiet_NaN()));
    EXPECT_EQ(formatSampleRate(std::nullopt, 44100), "44.1 kHz");
    EXPECT_EQ(formatSampleRate(AudioDeviceFormat {24, false}, 48000), "48.0 kHz / 24-bit");
    EXPECT_EQ(formatSampleRate(AudioDeviceFormat {32, true}, 96000), "96.0 kHz / 32-bit float");
    // Labels count inputs from 1 and keep the given order, while id() counts from 0.
    EXPECT_EQ(channelPairLabel(0, 1), "Inputs 1 / 2");
    EXPECT_EQ(channelPairLabel(1, 0), "Inputs 2 / 1");
    EXPECT_EQ((AudioChannelPair {2, 3, "", ""}).id(), "2-3");
}

TEST(AudioDeviceRecords, EqualityAndHashCoverEveryField)
{
    AudioInputDevice a;
    a.id = 7;
    a.uid = "u";
    a.name = "n";
    a.channelNames = {"L", "R"};
    a.channelPairs = {AudioChannelPair {0, 1, "L", "R"}};
    a.nominalSampleRate = 48000;
    a.physicalFormat = AudioDeviceFormat {24, false};
    a.bufferFrameSize = 256;
    a.isAlive = true;
    auto b = a;
    EXPECT_EQ(a, b);
    // Equal records must hash alike. Unequal ones aren't checked for different hashes, because
    // collisions are allowed.
    EXPECT_EQ(std::hash<AudioInputDevice> {}(a), std::hash<AudioInputDevice> {}(b));
    b.physicalFormat.reset();
    EXPECT_NE(a, b);
    // b is made equal to a again before each change, so each inequality rests on a single field.
    b = a;
    b.channelPairs[0].rightName = "Right";
    EXPECT_NE(a, b);
    b = a;
    b.nominalSampleRate = 44100;
    EXPECT_NE(a, b);
}

TEST_F(AudioDeviceServiceTest, WatchingTheSameIdsTwiceLeavesOneSetOfRegistrations)
{
    const auto input = add("Interface", 2, 2);
    const auto output = add("Speakers", 0, 2);
    // The second call must add nothing, which the count of two global listeners confirms.
    service->startListening();
    service->startListening();
    EXPECT_TRUE(service->isListening());
    EXPECT_EQ(service->globalListeners().size(), 2u);

    service->watchSelectedDevices(input, output);
    service->watchSelectedDevices(input, output);
    // Eight device listeners and one per stream of the scope, for each device.
    EXPECT_EQ(service->selectedDeviceListeners().size(), 9u + 9u);
    // Two global listeners plus 18 for the devices. The hardware's own count would show
    // registrations that the service replaced in its list but never removed.
    EXPECT_EQ(hardware->listenerCount(), 2u + 18u);
    // Only 8 of the input's 9 listeners sit on the device object; the ninth is on its stream,
    // which is an object of its own.
    EXPECT_EQ(hardware->listenerCount(input), 8u);

    const auto& regs = service->selectedDeviceListeners();
    const std::vector<AudioPropertyAddress> expected = {
        {AudioSelector::deviceIsAlive, AudioScope::global, 0},
        {AudioSelector::streamConfiguration, AudioScope::input, 0},
        {AudioSelector::streams, AudioScope::input, 0},
        {AudioSelector::nominalSampleRate, AudioScope::global, 0},
        {AudioSelector::bufferFrameSize, AudioScope::global, 0},
        {AudioSelector::usesVariableBufferFrameSizes, AudioScope::global, 0},
        {AudioSelector::deviceHasChanged, AudioScope::global, 0},
        {AudioSelector::ioStoppedAbnormally, AudioScope::global, 0},
        {AudioSelector::physicalFormat, AudioScope::global, 0},
    };
    // Indices 0 to 7 are the device listeners in the order above and index 8 is the stream
    // listener, whose objectID is the stream's and not the device's.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(regs[i].address, expected[i]) << i;
        EXPECT_EQ(regs[i].objectID, i < 8 ? input : hardware->device(input)->streams[0].id) << i;
    }
    // The output's listeners start at index 9, so index 10 is its second one, the stream
    // configuration. That address must use the output scope where the input device uses the input
    // scope.
    EXPECT_EQ(regs[10].address.scope, AudioScope::output);

    // Passing no ids drops the device listeners but leaves the two global ones, which belong to
    // startListening.
    service->watchSelectedDevices(std::nullopt, std::nullopt);
    EXPECT_TRUE(service->selectedDeviceListeners().empty());
    EXPECT_EQ(hardware->listenerCount(), 2u);

    service->watchSelectedDevices(input, std::nullopt);
    // Destroying the service must take both groups of listeners off the hardware, since they would
    // otherwise outlast their owner.
    service.reset();
    EXPECT_EQ(hardware->listenerCount(), 0u);
}

TEST_F(AudioDeviceServiceTest, FailedRegistrationsAreDroppedSilently)
{
    const auto input = add("Interface", 2);
    hardware->setRegistrationStatus(AudioSelector::defaultOutputDevice, kAudioHardwareIllegalOperationError);
    // One of the eight device registrations fails, which leaves 7 plus the one for the stream. The
    // unknown id 999 below adds none, and the hardware's total of 1 + 8 confirms that the service
    // lists only what was really registered.
    hardware->setRegistrationStatus(AudioSelector::ioStoppedAbnormally, kAudioHardwareUnknownPropertyError);
    service->startListening();
    ASSERT_EQ(service->globalListeners().size(), 1u);
    EXPECT_EQ(service->globalListeners()[0].address.selector, AudioSelector::devices);

    service->watchSelectedDevices(input, 999); // the output id names no object
    EXPECT_EQ(service->selectedDeviceListeners().size(), 7u + 1u);
    EXPECT_EQ(hardware->listenerCount(), 1u + 8u);
}

namespace {

// Records the changes the handler sees and the thread each came on.
struct ChangeLog {
    // Guards both vectors, because the handler fills them on the listener thread while the test
    // reads them on its own.
    std::mutex mutex;
    std::vector<AudioDeviceService::Change> changes;
    std::vector<std::thread::id> threads;

    // The returned handler holds a pointer to this log, so the log must stay in place for as long
    // as changes can arrive.
    AudioDeviceService::ChangeHandler handler()
    {
        return [this](AudioDeviceService::Change change) {
            std::lock_guard lock(mutex);
            changes.push_back(change);
            threads.push_back(std::this_thread::get_id());
        };
    }
    // Empties the list so that each step sees only its own changes. The explicit clear is needed
    // because a moved-from vector has no promised content. The thread ids stay, so that the last
    // check covers the whole test.
    std::vector<AudioDeviceService::Change> take()
    {
        std::lock_guard lock(mutex);
        auto out = std::move(changes);
        changes.clear();
        return out;
    }
};

} // namespace

TEST_F(AudioDeviceServiceTest, ListenersDeliverChangesOnTheListenerThread)
{
    using Change = AudioDeviceService::Change;
    ChangeLog log;
    // The handler is set before listening starts, so that no change arrives without one.
    service->setChangeHandler(log.handler());
    EXPECT_EQ(service->listenerQueue().label(), "com.marlowick.quorvel.device-events");
    service->startListening();
    // An empty block run with sync waits behind what is already queued, so the log is complete
    // once it returns. The cast is needed because the service hands out its queue as const.
    const auto flush = [&] { const_cast<AudioListenerQueue&>(service->listenerQueue()).sync([] {}); };

    const auto input = add("Interface", 2);
    const auto output = add("Speakers", 0, 2);
    flush();
    // One catalog change for each added device. They aren't merged even though both were waiting
    // in the queue.
    EXPECT_EQ(log.take(), (std::vector<Change> {Change::catalog, Change::catalog}));

    hardware->setDefaultOutputDevice(output);
    flush();
    EXPECT_EQ(log.take(), (std::vector<Change> {Change::defaultOutput}));

    // Unwatched devices report nothing of their own.
    hardware->updateDevice(input, [](VirtualAudioDevice& d) { d.nominalSampleRate = 96000; });
    flush();
    EXPECT_TRUE(log.take().empty());

    service->watchSelectedDevices(input, output);
    hardware->updateDevice(input, [](VirtualAudioDevice& d) { d.nominalSampleRate = 44100; });
    // This change is made on a stream and not on the device itself, so it arrives through the
    // stream's listener, yet it is reported as the same kind of change.
    hardware->updateDevice(output, [](VirtualAudioDevice& d) { d.streams[0].physicalFormat = lpcm(16); });
    flush();
    EXPECT_EQ(log.take(), (std::vector<Change> {Change::selectedDevice, Change::selectedDevice}));

    hardware->removeDevice(input); // 'livn' and 'diff' of the device, then the list
    flush();
    EXPECT_EQ(log.take(), (std::vector<Change> {Change::selectedDevice, Change::selectedDevice, Change::catalog}));

    // The lock is held while the thread ids are read. There must be at least one, or the loop
    // would pass without checking anything.
    std::lock_guard lock(log.mutex);
    ASSERT_FALSE(log.threads.empty());
    for (const auto& t : log.threads) {
        EXPECT_EQ(t, service->listenerQueue().threadID());
        EXPECT_NE(t, std::this_thread::get_id());
    }
}

TEST_F(AudioDeviceServiceTest, BlocksOutlivingTheServiceDoNothing)
{
    ChangeLog log;
    service->setChangeHandler(log.handler());
    service->startListening();
    // The shared block is copied before the service goes, because the listener list dies with it.
    // Calling the block afterwards imitates a notification already on its way at destruction,
    // which must neither touch the dead service nor reach the handler.
    const auto block = service->globalListeners().front().block;
    service.reset();
    (*block)();
    EXPECT_TRUE(log.take().empty());
    add("Late", 2); // fires nothing registered any more
    EXPECT_EQ(hardware->listenerCount(), 0u);
}
