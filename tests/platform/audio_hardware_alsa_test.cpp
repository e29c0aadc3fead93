/*
 * Exercises the ALSA device layer at three levels: parsing and choosing functions fed with literal
 * data, the hardware object on whatever machine runs the tests, and the same object over a
 * configuration whose default PCM is ALSA's null plugin. The hardware tests go through
 * AudioDeviceService, which reads devices by id and registers property listeners on its own queue.
 * The fixture redirects alsa-lib through an environment variable, so that has to happen before a
 * test body builds its hardware object. Card events are handed straight to the hardware object,
 * and an empty job on the listener queue then marks the point where their effects can be checked.
 */
#include "monitoring/audio_device_service.h"
#include "platform/linux/alsa_hardware.h"
#include "platform/linux/udev_sound_monitor.h"

#include <QTemporaryDir>
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <mutex>
#include <sstream>

using namespace quorvel;
namespace a = quorvel::alsa;

// Captured from /proc/asound/card1/pcm0c/sub0/hw_params of a USB interface in use.
static const char* const kRunningUSB = "access: MMAP_INTERLEAVED\n"
                                       "format: S32_LE\n"
                                       "subformat: STD\n"
                                       "channels: 18\n"
                                       "rate: 96000 (96000/1)\n"
                                       "period_size: 256\n"
                                       "buffer_size: 1024\n";

TEST(AlsaFacts, ParsesTheRunningConfigurationOfAPcm)
{
    // The expected values stand in the order format, channels, rate, period, buffer. From "96000
    // (96000/1)" just the leading 96000 is taken, and lines such as "access" and "subformat" are
    // skipped.
    EXPECT_EQ(a::parseHwParams(kRunningUSB), (a::RunningConfiguration {"S32_LE", 18, 96000, 256, 1024}));
    EXPECT_EQ(a::parseHwParams("access: RW_INTERLEAVED\nformat: S16_LE\nsubformat: STD\nchannels: 2\nrate: 44100 "
                               "(44100/1)\nperiod_size: 940\nbuffer_size: 3763\n"),
        (a::RunningConfiguration {"S16_LE", 2, 44100, 940, 3763}));
    // A PCM that no program has open shows the single word "closed". That must give an empty
    // result, not a configuration full of zeros.
    EXPECT_FALSE(a::parseHwParams("closed\n"));
    EXPECT_FALSE(a::parseHwParams(""));
    EXPECT_FALSE(a::parseHwParams("format: S16_LE\nchannels: 2\n"));             // no rate
    EXPECT_FALSE(a::parseHwParams("format: S16_LE\nchannels: x\nrate: 48000\n")); // garbled
    // Zero channels is a readable number but cannot describe a running stream, so it is refused
    // just like garbled text.
    EXPECT_FALSE(a::parseHwParams("format: S16_LE\nchannels: 0\nrate: 48000\n"));
}

TEST(AlsaFacts, UidUsesTheCardIdNotItsIndex)
{
    // A card's index can change when devices are replugged, while its id usually stays, so a uid
    // built from the id can be saved. The string is also a PCM name alsa-lib can open.
    EXPECT_EQ(a::deviceUID("USB", 0), "hw:CARD=USB,DEV=0");
    EXPECT_EQ(a::deviceUID("PCH", 2), "hw:CARD=PCH,DEV=2");
    // The last argument decides whether the PCM is named after the card. With true and an empty
    // PCM name, the device number fills in: 2 gives "Device 2".
    EXPECT_EQ(a::deviceName("Scarlett 2i2 USB", "USB Audio", 0, false), "Scarlett 2i2 USB");
    EXPECT_EQ(a::deviceName("HDA Intel PCH", "ALC892 Analog", 0, true), "HDA Intel PCH: ALC892 Analog");
    EXPECT_EQ(a::deviceName("HDA Intel PCH", "", 2, true), "HDA Intel PCH: Device 2");
}

TEST(AlsaFacts, ChannelMapsGiveNamesAndTheFrontPair)
{
    // Maps offered by an HDA codec's capture PCM (stereo and 4-channel).
    const std::vector<a::ChannelMap> offered = {
        {SND_CHMAP_FL, SND_CHMAP_FR},
        {SND_CHMAP_FL, SND_CHMAP_FR, SND_CHMAP_RL, SND_CHMAP_RR},
    };
    // The lookup goes by exact length: 4 finds the second map and 2 the first. For 8 there is no
    // map, and the nearest one is not offered instead.
    EXPECT_EQ(a::mapForChannels(offered, 4), offered[1]);
    EXPECT_EQ(a::mapForChannels(offered, 2), offered[0]);
    EXPECT_FALSE(a::mapForChannels(offered, 8));

    const auto names = a::channelNames(offered[1]);
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(names[0], "Front Left");
    EXPECT_EQ(names[1], "Front Right");
    EXPECT_EQ(names[2], "Rear Left");

    // Unknown and unused positions have no name; the phase-inverse bit does not hide one.
    const auto odd = a::channelNames({SND_CHMAP_UNKNOWN, SND_CHMAP_NA, SND_CHMAP_MONO,
        static_cast<std::uint32_t>(SND_CHMAP_FR) | SND_CHMAP_PHASE_INVERSE, 0xFFFFu});
    // The result keeps one entry per position, with gaps as nullopt, so an index into it is still
    // the channel's index. The phase-inverse flag sits above the position bits and has to be
    // masked off before the lookup.
    EXPECT_EQ(odd, (std::vector<std::optional<std::string>> {std::nullopt, std::nullopt, "Mono", "Front Right",
                       std::nullopt}));

    // Pairs hold channel numbers counted from 1, left first. In the map FC, FR, FL the left
    // channel is third and the right one second, which gives {3, 2}, so the order inside the map
    // does not matter.
    EXPECT_EQ(a::preferredStereoPair(offered[1]), (std::pair<std::uint32_t, std::uint32_t> {1, 2}));
    EXPECT_EQ(a::preferredStereoPair({SND_CHMAP_FC, SND_CHMAP_FR, SND_CHMAP_FL}),
        (std::pair<std::uint32_t, std::uint32_t> {3, 2}));
    // Both sides must be present. A front left without a front right gives no pair, not a
    // half-filled one.
    EXPECT_FALSE(a::preferredStereoPair({SND_CHMAP_MONO, SND_CHMAP_MONO}));
    EXPECT_FALSE(a::preferredStereoPair({SND_CHMAP_FL, SND_CHMAP_UNKNOWN}));
}

TEST(AlsaFacts, FormatChoiceTakesTheDeepestSignedInteger)
{
    struct Case {
        std::vector<std::string> supported;
        std::optional<std::string> chosen;
    };
    // The order of the offered list has no influence: S32_LE wins from the middle of the first
    // case. Depth means significant bits, so S24_3LE beats S16_LE although it is packed into three
    // bytes.
    const std::vector<Case> cases = {
        {{"S16_LE", "S32_LE", "S24_3LE"}, "S32_LE"},       // USB interface
        {{"S16_LE", "FLOAT_LE", "U32_LE"}, "S16_LE"},      // float and unsigned do not count
        {{"S24_BE", "S24_LE"}, "S24_LE"},                  // little-endian at equal depth
        {{"S16_LE", "S24_3LE"}, "S24_3LE"},
        {{"FLOAT_LE", "MU_LAW"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(a::deepestSignedIntegerFormat(c.supported), c.chosen);

    // An idle device reports the integer choice, or its deepest float when it offers no integer.
    struct IdleCase {
        std::vector<std::string> supported;
        std::optional<std::string> reported;
    };
    // A signed integer wins even against a float of the same width, as S32_LE does over FLOAT_LE.
    // Among floats, depth decides first and little-endian second. Unsigned and companded formats
    // count in neither round, so MU_LAW with U8 reports nothing.
    const std::vector<IdleCase> idle = {
        {{"S16_LE", "FLOAT_LE", "S32_LE"}, "S32_LE"},
        {{"FLOAT_LE"}, "FLOAT_LE"},                             // a float-only USB interface
        {{"FLOAT_LE", "FLOAT64_LE", "MU_LAW"}, "FLOAT64_LE"},
        {{"FLOAT_BE", "FLOAT_LE"}, "FLOAT_LE"},
        {{"MU_LAW", "U8"}, std::nullopt},
    };
    for (const auto& c : idle)
        EXPECT_EQ(a::idlePhysicalFormat(c.supported), c.reported);
    // The name chosen for an idle device has to be one that streamFormat understands, so the two
    // functions are chained here. The table above already requires a value for this input, which
    // the dereference relies on.
    const auto floatOnly = a::streamFormat(*a::idlePhysicalFormat({"FLOAT_LE"}), 48000, 2);
    ASSERT_TRUE(floatOnly);
    EXPECT_EQ(floatOnly->formatID, kAudioFormatLinearPCM);
    EXPECT_NE(floatOnly->formatFlags & kAudioFormatFlagIsFloat, 0u);

    const auto packed = a::streamFormat("S24_3LE", 48000, 2);
    ASSERT_TRUE(packed);
    EXPECT_EQ(packed->formatID, kAudioFormatLinearPCM);
    // The reported depth is 24, the same as the bits stored, because this format has no padding
    // byte.
    EXPECT_EQ(packed->bitsPerChannel, 24u);
    EXPECT_EQ(packed->formatFlags & kAudioFormatFlagIsFloat, 0u);
    EXPECT_EQ(packed->channelsPerFrame, 2u);

    const auto floating = a::streamFormat("FLOAT_LE", 96000, 18);
    ASSERT_TRUE(floating);
    EXPECT_EQ(floating->bitsPerChannel, 32u);
    EXPECT_NE(floating->formatFlags & kAudioFormatFlagIsFloat, 0u);

    const auto companded = a::streamFormat("MU_LAW", 8000, 1);
    ASSERT_TRUE(companded);
    // A companded format still gets a description, just not a linear PCM one. An empty result is
    // kept for names that are not formats, as in the next check.
    EXPECT_NE(companded->formatID, kAudioFormatLinearPCM);
    EXPECT_FALSE(a::streamFormat("NOT_A_FORMAT", 48000, 2));
}

TEST(AlsaFacts, WorkingRateAndPeriodForAnIdleDevice)
{
    const std::vector<std::uint32_t> usb = {44100, 48000, 88200, 96000, 176400, 192000};
    // With no saved rate, 48000 is taken whenever the device offers it, wherever it stands in the
    // list.
    EXPECT_EQ(a::workingSampleRate(std::nullopt, usb), 48000.0);
    EXPECT_EQ(a::workingSampleRate(96000.0, usb), 96000.0);
    EXPECT_EQ(a::workingSampleRate(32000.0, usb), 48000.0); // saved rate the device lacks
    // NaN compares unequal to every rate, so it has to end at the default and not be passed on.
    EXPECT_EQ(a::workingSampleRate(std::nan(""), usb), 48000.0);
    EXPECT_EQ(a::workingSampleRate(std::nullopt, {44100}), 44100.0);
    // Without 48000 the next choice is 44100, even when a higher rate such as 96000 is offered.
    // With neither, {32000, 64000} gives 64000, and an empty list gives 0.
    EXPECT_EQ(a::workingSampleRate(std::nullopt, {44100, 96000}), 44100.0);
    EXPECT_EQ(a::workingSampleRate(std::nullopt, {32000, 64000}), 64000.0);
    EXPECT_EQ(a::workingSampleRate(std::nullopt, {}), 0.0);

    // The arguments are the smallest and largest period, and 512 is moved into that range: 64 to
    // 8192 keeps 512, 1024 to 4096 raises it to 1024, and 16 to 256 lowers it to 256.
    EXPECT_EQ(a::workingPeriodSize(64, 8192), 512u);
    EXPECT_EQ(a::workingPeriodSize(1024, 4096), 1024u);
    EXPECT_EQ(a::workingPeriodSize(16, 256), 256u);
    // A range of 0 to 0 carries no limits, so the result stays 512 and is not pulled down to 0.
    EXPECT_EQ(a::workingPeriodSize(0, 0), 512u);
}

TEST(UdevSoundEvents, CardIndexAndWholeCardEvents)
{
    struct Case {
        const char* sysname;
        int index;
        bool wholeCard;
    };
    // The index is the number right after the card prefix: pcmC1D0c gives 1, and the device number
    // after D is ignored. A name with a known prefix but no digits, such as cardX, gives -1 like
    // one with no prefix at all.
    const Case cases[] = {
        {"card0", 0, true},
        {"card12", 12, true},
        {"controlC3", 3, true},
        {"pcmC1D0c", 1, false},
        {"hwC2D0", 2, false},
        {"timer", -1, false},
        {"seq", -1, false},
        {"cardX", -1, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(soundCardIndexFromSysname(c.sysname), c.index) << c.sysname;
        EXPECT_EQ(isSoundCardEvent(UdevSoundEvent {"add", c.sysname, soundCardIndexFromSysname(c.sysname)}),
            c.wholeCard)
            << c.sysname;
    }
}

namespace {

// False when the kernel's card list is absent, empty or says there are no sound cards. The result
// is used in one direction: no cards means no inputs, but a machine with cards may still have none
// that capture.
bool machineHasSoundCards()
{
    std::ifstream cards("/proc/asound/cards");
    if (!cards)
        return false;
    std::stringstream text;
    text << cards.rdbuf();
    return text.str().find("no soundcards") == std::string::npos && !text.str().empty();
}

} // namespace

TEST(AlsaAudioHardware, CatalogOfThisMachineAndCleanListeners)
{
    // This lookup knows no saved rate for any uid, so rates must come from the devices themselves.
    auto hardware = std::make_shared<AlsaAudioHardware>([](const std::string&) { return std::optional<double> {}; });
    {
        // The inner scope destroys the service while the shared pointer keeps the hardware alive,
        // so the hardware can still be asked about listeners afterwards.
        AudioDeviceService service(hardware);
        service.setChangeHandler([](AudioDeviceService::Change) {});
        const auto inputs = service.inputDevices();
        const auto output = service.defaultOutputDevice();
        if (!machineHasSoundCards()) {
            EXPECT_TRUE(inputs.empty());
        }
        for (const auto& d : inputs) {
            // Searching backwards from position 0 can match at the start alone, which makes this a
            // prefix test.
            EXPECT_EQ(d.uid.rfind("hw:CARD=", 0), 0u) << d.uid;
            EXPECT_GE(d.channelNames.size(), 2u);
            EXPECT_EQ(hardware->pcmName(d.id), d.uid);
        }

        service.startListening();
        EXPECT_EQ(service.globalListeners().size(), 2u);
        // Either side may be empty on a machine without devices. The second call, with nothing
        // selected, has to drop whatever this one registered.
        service.watchSelectedDevices(inputs.empty() ? std::nullopt : std::optional(inputs.front().id),
            output ? std::optional(output->id) : std::nullopt);
        service.watchSelectedDevices(std::nullopt, std::nullopt);
        EXPECT_TRUE(service.selectedDeviceListeners().empty());

        // An id the layer never gave out registers nothing.
        service.watchSelectedDevices(4000000000u, std::nullopt);
        EXPECT_TRUE(service.selectedDeviceListeners().empty());
    }
    // The service removed everything it registered.
    const auto block = makeListenerBlock([] {});
    auto queue = std::make_shared<AudioListenerQueue>("test");
    EXPECT_EQ(hardware->removePropertyListener(kAudioSystemObject,
                  AudioPropertyAddress {AudioSelector::devices, AudioScope::global, 0}, queue, block),
        kAudioHardwareBadObjectError);
    // The system object exists but has no sample rate, so the status is unknown property, distinct
    // from the bad-object status above.
    EXPECT_EQ(hardware->addPropertyListener(kAudioSystemObject,
                  AudioPropertyAddress {AudioSelector::nominalSampleRate, AudioScope::global, 0}, queue, block),
        kAudioHardwareUnknownPropertyError);
}

namespace {

// Points ALSA at a configuration of our own for the life of the fixture.
class AlsaConfigFixture : public ::testing::Test {
protected:
    // The old value is copied before setenv, which may invalidate the pointer getenv returned. The
    // file is complete by then, because the temporary stream closes at the end of its statement.
    void SetUp() override
    {
        // One file per test process: CTest runs these tests side by side.
        ASSERT_TRUE(folder_.isValid());
        path_ = folder_.filePath(QStringLiteral("alsa-null-default.conf")).toStdString();
        std::ofstream(path_) << "pcm.!default {\n  type null\n}\n";
        const char* previous = std::getenv("ALSA_CONFIG_PATH");
        saved_ = previous ? std::optional<std::string>(previous) : std::nullopt;
        setenv("ALSA_CONFIG_PATH", path_.c_str(), 1);
        // alsa-lib keeps its parsed configuration for the whole process. Dropping it makes the
        // next open read the new path; without this, a configuration loaded by an earlier test
        // would stay in use.
        snd_config_update_free_global();
    }
    // Undoes SetUp in the same order: first the variable, then the cached configuration, so later
    // tests in this process load the usual one again.
    void TearDown() override
    {
        if (saved_)
            setenv("ALSA_CONFIG_PATH", saved_->c_str(), 1);
        else
            unsetenv("ALSA_CONFIG_PATH");
        snd_config_update_free_global();
        std::remove(path_.c_str());
    }

private:
    QTemporaryDir folder_;
    std::string path_;
    // Empty means the variable was not set at all, which is restored with unsetenv and not with an
    // empty string.
    std::optional<std::string> saved_;
};

} // namespace

TEST_F(AlsaConfigFixture, DefaultPcmIsTheOneOutputDevice)
{
    // Captured by reference below, so a later assignment changes what the hardware's lookup
    // returns without building a new object.
    std::optional<double> saved;
    auto hardware = std::make_shared<AlsaAudioHardware>([&](const std::string& uid) {
        return uid == "default" ? saved : std::nullopt;
    });
    AudioDeviceService service(hardware);

    const auto output = service.defaultOutputDevice();
    ASSERT_TRUE(output);
    EXPECT_EQ(output->uid, "default");
    EXPECT_EQ(output->name, "Default Output");
    EXPECT_EQ(output->nominalSampleRate, 48000.0);
    // The null plugin accepts every sample format, so the choice lands on the deepest signed
    // integer, which has 32 bits.
    EXPECT_EQ(output->physicalFormat, (AudioDeviceFormat {32, false}));
    EXPECT_EQ(output->bufferFrameSize, 512u);
    EXPECT_TRUE(output->isAlive);
    EXPECT_EQ(hardware->pcmName(output->id), "default");
    EXPECT_EQ(service.channelCounts(output->id, AudioScope::output), (std::vector<std::uint32_t> {2}));

    // An output is never an input device, and its id stays put across reads.
    EXPECT_TRUE(service.channelCounts(output->id, AudioScope::input).empty());
    EXPECT_TRUE(service.inputDevices().empty());
    EXPECT_EQ(service.defaultOutputDevice()->id, output->id);

    saved = 96000.0; // the working rate kept in the settings
    // The saved rate is looked up again on each read, so the change shows without a new service or
    // a card event.
    EXPECT_EQ(service.defaultOutputDevice()->nominalSampleRate, 96000.0);
    saved = 12345.0; // one the device cannot run at
    EXPECT_EQ(service.defaultOutputDevice()->nominalSampleRate, 48000.0);

    service.startListening();
    service.watchSelectedDevices(std::nullopt, output->id);
    // With no input selected, all nine registrations belong to the output. The number has to
    // follow the set of watched properties.
    EXPECT_EQ(service.selectedDeviceListeners().size(), 9u);
}

TEST_F(AlsaConfigFixture, CardEventsRaiseTheDeviceListOnTheListenerThread)
{
    auto hardware = std::make_shared<AlsaAudioHardware>();
    AudioDeviceService service(hardware);
    std::mutex mutex;
    std::vector<AudioDeviceService::Change> changes;
    // Starts true and is combined with each call, so a single call from another thread leaves it
    // false for good.
    bool onListenerThread = true;
    service.setChangeHandler([&](AudioDeviceService::Change change) {
        std::lock_guard lock(mutex);
        changes.push_back(change);
        onListenerThread = onListenerThread && service.listenerQueue().isCurrentThread();
    });
    service.startListening();
    const auto output = service.defaultOutputDevice();
    ASSERT_TRUE(output);
    service.watchSelectedDevices(std::nullopt, output->id);

    // Captured from a USB interface being unplugged: only whole-card events count.
    hardware->handleCardEvent({"remove", "pcmC1D0c", 1});
    hardware->handleCardEvent({"remove", "controlC1", 1});
    // The queue runs jobs in order, so once this empty job returns, any change posted by the two
    // events has reached the handler. The cast is needed because the service hands out its queue
    // as const.
    const_cast<AudioListenerQueue&>(service.listenerQueue()).sync([] {});
    {
        std::lock_guard lock(mutex);
        // One entry proves both halves: the PCM event raised nothing, and the control event raised
        // the catalog change once.
        EXPECT_EQ(changes, (std::vector<AudioDeviceService::Change> {AudioDeviceService::Change::catalog}));
        EXPECT_TRUE(onListenerThread);
    }
    // The output keeps its id after the probes were redone.
    EXPECT_EQ(service.defaultOutputDevice()->id, output->id);
}
