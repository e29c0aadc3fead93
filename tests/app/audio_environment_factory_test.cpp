/*
 * Tests the audio environments as a whole: the device catalog, the audio system that opens devices
 * and the permission to record. The catalog and the audio system must agree, so most engine tests
 * take a route from the catalog, start the engine with it, then change the catalog and try again.
 * The ALSA permission is checked in layers, from node names through open results to a real
 * directory. The virtual one is driven by hand.
 */
#include "app/audio_environment_factory.h"
#include "monitoring/audio_device_service.h"
#include "monitoring/monitoring_engine.h"
#include "platform/linux/alsa_hardware.h"
#include "platform/linux/alsa_permission.h"
#include "platform/virtual/virtual_audio_hardware.h"
#include "platform/virtual/virtual_audio_io.h"
#include "platform/virtual/virtual_audio_permission.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

using namespace quorvel;

namespace {

// The route the catalog offers for its first input and the default output.
MonitoringConfiguration routeFromCatalog(const AudioDeviceService& catalog)
{
    const auto inputs = catalog.inputDevices();
    const auto output = catalog.defaultOutputDevice();
    EXPECT_FALSE(inputs.empty());
    EXPECT_TRUE(output.has_value());
    MonitoringConfiguration c;
    // EXPECT does not stop the function, so this return keeps front() from being called on an
    // empty list; the caller then gets a default configuration and a failed test.
    if (inputs.empty() || !output)
        return c;
    c.inputDeviceID = inputs.front().id;
    c.channelPair = inputs.front().channelPairs.front();
    c.inputSampleRate = inputs.front().nominalSampleRate;
    c.inputBufferFrameSize = inputs.front().bufferFrameSize;
    c.outputDeviceID = output->id;
    c.outputSampleRate = output->nominalSampleRate;
    c.outputBufferFrameSize = output->bufferFrameSize;
    return c;
}

} // namespace

TEST(VirtualAudioEnvironment, DemoDevicesAreListedAndOpenByTheCatalogsIds)
{
    auto env = makeVirtualAudioEnvironment(VirtualAudioClocking::simulated);
    ASSERT_TRUE(env.virtualHardware && env.virtualAudioSystem && env.virtualPermission);
    EXPECT_EQ(env.permission->status(), MicrophonePermission::authorized);
    AudioDeviceService catalog(env.hardware);
    const auto inputs = catalog.inputDevices();
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0].uid, kVirtualInputUID);
    EXPECT_EQ(inputs[0].name, kVirtualInputName);
    ASSERT_EQ(catalog.defaultOutputDevice()->uid, kVirtualOutputUID);

    MonitoringEngine engine(*env.audioSystem);
    engine.start(routeFromCatalog(catalog), false);
    // The simulated clock is moved by this call and nothing waits afterwards, so the recording
    // must be complete when it returns.
    env.virtualAudioSystem->advance(1.0);
    const auto recording = env.virtualAudioSystem->recording();
    float peak = 0;
    // The absolute value is taken because a tone swings both ways; a single loud sample is enough
    // to show that sound got through.
    for (float s : recording.left)
        peak = std::max(peak, std::fabs(s));
    EXPECT_GT(peak, 0.3f); // the test tone came through
    engine.stop();
}

TEST(VirtualAudioEnvironment, CatalogChangesReachTheAudioSystem)
{
    // The test relies on a catalog without the demo devices, because routeFromCatalog takes the
    // first input and that has to be the one added here.
    auto env = makeVirtualAudioEnvironment(VirtualAudioClocking::simulated, false);
    auto& hardware = *env.virtualHardware;
    const auto input = hardware.addDevice(VirtualAudioDevice::make("in", "Scarlett 4i4", 4, 0, 96000));
    hardware.setDefaultOutputDevice(hardware.addDevice(VirtualAudioDevice::make("out", "Speakers", 0, 2, 44100)));
    AudioDeviceService catalog(env.hardware);
    MonitoringEngine engine(*env.audioSystem);

    // A device added after the environment opens at its catalog rate, on any of its channels.
    auto c = routeFromCatalog(catalog);
    // With four inputs the last pair lies beyond the first two channels, so this start fails if
    // only the first pair can be opened.
    c.channelPair = catalog.inputDevices().front().channelPairs.back(); // 2-3
    EXPECT_NO_THROW(engine.start(c, false));
    engine.stop();

    // A rate change in the catalog is the rate the device now runs at.
    hardware.updateDevice(input, [](VirtualAudioDevice& d) { d.nominalSampleRate = 48000; });
    // The route in c still holds 96000 while the device is now at 48000. The next line reads the
    // route afresh and gets the new rate.
    EXPECT_THROW(engine.start(c, false), CoreAudioFailure); // the old rate no longer matches
    EXPECT_NO_THROW(engine.start(routeFromCatalog(catalog), false));
    engine.stop();

    // A device gone from the catalog no longer opens.
    const auto route = routeFromCatalog(catalog);
    // The route was taken while the device was still listed, so the removal is the only thing
    // wrong with it.
    hardware.removeDevice(input);
    try {
        engine.start(route, false);
        ADD_FAILURE() << "a removed device opened";
    } catch (const CoreAudioFailure& failure) {
        // The operation names the step that failed: the input must be refused when it is selected,
        // not at some later point of the start.
        EXPECT_EQ(failure.operation, "Select the audio input");
    }
    // Two of the starts above threw, and the units they had made by then must have been released
    // as well.
    EXPECT_EQ(env.virtualAudioSystem->liveUnits(), 0);
}

TEST(VirtualAudioEnvironment, ChosenByTheVirtualAudioSwitch)
{
    const auto env = makeAudioEnvironment(chooseAudioBackend({"quorvel", "--virtual-audio"}, nullptr));
    ASSERT_TRUE(env.virtualHardware);
    EXPECT_EQ(AudioDeviceService(env.hardware).inputDevices().size(), 1u);
}

TEST(LinuxAudioEnvironment, OpensOnlyDevicesTheCatalogListed)
{
    const auto env = makeLinuxAudioEnvironment();
    EXPECT_NE(dynamic_cast<AlsaAudioHardware*>(env.hardware.get()), nullptr);
    // Ids the catalog never gave out map to no PCM (not to "hw:<id>" or "default").
    std::unique_ptr<audio::AudioInputUnit> input;
    ASSERT_EQ(env.audioSystem->makeInputUnit(input), audio::kNoErr);
    EXPECT_EQ(input->setDevice(987654), audio::kParamErr);
    std::unique_ptr<audio::AudioOutputUnit> output;
    ASSERT_EQ(env.audioSystem->makeOutputUnit(output), audio::kNoErr);
    EXPECT_EQ(output->setDevice(987654), audio::kParamErr);
    // Whatever the machine has, each listed device selects by its own id.
    AudioDeviceService catalog(env.hardware);
    // On a machine without sound devices the list is empty and this checks nothing, so the test
    // passes there too.
    for (const auto& device : catalog.inputDevices()) {
        EXPECT_EQ(input->setDevice(device.id), audio::kNoErr) << device.uid;
    }
    if (const auto out = catalog.defaultOutputDevice()) {
        EXPECT_EQ(output->setDevice(out->id), audio::kNoErr);
    }
}

TEST(AlsaAudioPermission, CaptureNodeNames)
{
    // A capture node is pcmC, a number, D, a number and a final c. Both numbers need at least one
    // digit, may have several, and nothing may follow the c.
    const struct {
        const char* name;
        bool capture;
    } cases[] = {
        {"pcmC0D0c", true}, {"pcmC12D3c", true}, {"pcmC0D0p", false}, {"controlC0", false},
        {"pcmCD0c", false}, {"pcmC0Dc", false}, {"pcmC0D0", false}, {"pcmCxD0c", false}, {"pcmC0D0cc", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(alsa::isCapturePcmNode(c.name), c.capture) << c.name;
}

TEST(AlsaAudioPermission, DeniedOnlyWhenEveryCaptureNodeRefusesForLackOfRights)
{
    using P = MicrophonePermission;
    // Each result is 0 for a node that opened or the errno of the attempt. Denied needs at least
    // one result and nothing but EACCES or EPERM among them. A busy node is no refusal, so {EBUSY,
    // EACCES} stays authorized, and so does a machine with no nodes at all.
    const struct {
        std::vector<int> results;
        P permission;
    } cases[] = {
        {{}, P::authorized},
        {{0}, P::authorized},
        {{EACCES}, P::denied},
        {{EPERM, EACCES}, P::denied},
        {{EACCES, 0}, P::authorized},
        {{ENOENT}, P::authorized}, // gone meanwhile: no refusal
        {{EBUSY, EACCES}, P::authorized},
    };
    for (const auto& c : cases)
        EXPECT_EQ(alsa::capturePermission(c.results), c.permission) << c.results.size();
}

namespace {

// The permission as an unprivileged user sees it: root passes every access check, so as root
// the check runs in a child that has dropped to "nobody".
MicrophonePermission statusAsUser(const std::string& directory)
{
    if (::geteuid() != 0)
        return AlsaAudioPermission(directory).status();
    // The child hands its answer back as its exit code, with 100 kept for a failed change of user,
    // so the permission values must stay below 100.
    const pid_t child = ::fork();
    if (child == 0) {
        // The group has to go first: once the user ID is dropped, the process no longer has the
        // right to change its group. _exit ends the copy without running the test program's own
        // exit handlers.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(100);
        ::_exit(int(AlsaAudioPermission(directory).status()));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_LT(WEXITSTATUS(status), 100);
    return MicrophonePermission(WEXITSTATUS(status));
}

} // namespace

TEST(AlsaAudioPermission, ChecksTheNodesOfADeviceDirectory)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = dir.path().toStdString();
    // QTemporaryDir creates its folder for the owner alone, which would shut out the unprivileged
    // child before it reached any node.
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    // Plain files serve as nodes, since only their names and access rights matter here. The mode
    // is set after writing, so the umask has no say in it and even mode 0 works.
    const auto node = [&](const char* name, mode_t mode) {
        const std::string path = root + "/" + name;
        std::ofstream(path).put('x');
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    };
    EXPECT_EQ(statusAsUser(root + "/missing"), MicrophonePermission::authorized);
    EXPECT_EQ(statusAsUser(root), MicrophonePermission::authorized);

    node("pcmC0D0p", 0);    // playback: not our concern
    node("pcmC0D0c", 0400); // at most readable, and a capture PCM is opened read-write
    EXPECT_EQ(statusAsUser(root), MicrophonePermission::denied);

    // One node that can be opened is enough, although the other capture node still refuses.
    node("pcmC1D0c", 0666);
    EXPECT_EQ(statusAsUser(root), MicrophonePermission::authorized);

    // A device directory we may not read refuses as well.
    ASSERT_EQ(::chmod(root.c_str(), 0700), 0);
    // Only checked as root, where the child is a different user. Otherwise the test's own user
    // owns the folder and 0700 still lets it in.
    if (::geteuid() == 0) {
        EXPECT_EQ(statusAsUser(root), MicrophonePermission::denied);
    }
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
}

TEST(AlsaAudioPermission, RequestAnswersAtOnce)
{
    bool answer = false;
    // The answer is read straight after the call, so the callback must have run before
    // requestAccess returned. A missing directory holds no node that refuses, hence granted.
    AlsaAudioPermission("/nonexistent-device-directory").requestAccess([&](bool granted) { answer = granted; });
    EXPECT_TRUE(answer);
}

TEST(VirtualAudioPermissionTest, HeldAndAutomaticAnswers)
{
    // While the status is undetermined and no automatic answer is set, requests are held. One call
    // to answer() then settles both and also moves the status.
    VirtualAudioPermission permission(MicrophonePermission::notDetermined);
    std::vector<bool> answers;
    permission.requestAccess([&](bool granted) { answers.push_back(granted); });
    permission.requestAccess([&](bool granted) { answers.push_back(granted); });
    EXPECT_EQ(permission.pendingRequests(), 2u);
    EXPECT_TRUE(answers.empty());
    permission.answer(false);
    EXPECT_EQ(answers, (std::vector<bool> {false, false}));
    EXPECT_EQ(permission.status(), MicrophonePermission::denied);

    permission.setStatus(MicrophonePermission::restricted);
    EXPECT_EQ(permission.status(), MicrophonePermission::restricted);
    // With automatic answers on, a request is granted at once, even from the restricted state set
    // just above.
    permission.setAutomaticAnswer(true);
    permission.requestAccess([&](bool granted) { answers.push_back(granted); });
    EXPECT_EQ(answers.back(), true);
    EXPECT_EQ(permission.status(), MicrophonePermission::authorized);
    // The count covers the two held requests and the automatic one; setting the status does not
    // add to it.
    EXPECT_EQ(permission.requestCount(), 3u);
}
