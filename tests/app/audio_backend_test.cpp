/*
 * Checks that the command line and an environment value pick between ALSA and the virtual audio
 * devices, and that the environment built from that choice has the matching hardware and devices.
 */
#include "app/audio_backend.h"
#include "app/audio_environment_factory.h"
#include "monitoring/audio_device_service.h"
#include "platform/linux/alsa_hardware.h"
#include "platform/virtual/virtual_audio_hardware.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quorvel;

TEST(AudioBackend, VirtualLayerIsChosenBySwitchOrEnvironment)
{
    struct Case {
        std::vector<std::string> arguments;
        const char* environment;
        AudioBackendKind kind;
    };
    // The exact switch wins whatever the environment says, even \"0\", and counts in any position,
    // the first included. Without it, \"1\" selects the virtual devices, while unset, empty and
    // \"0\" leave ALSA. A switch with a value attached, such as --virtual-audio=no, is not
    // recognised.
    const std::vector<Case> cases = {
        {{"quorvel"}, nullptr, AudioBackendKind::alsa},
        {{"quorvel", "--virtual-audio"}, nullptr, AudioBackendKind::virtualDevices},
        {{"--virtual-audio"}, "0", AudioBackendKind::virtualDevices},
        {{"quorvel"}, "1", AudioBackendKind::virtualDevices},
        {{"quorvel"}, "0", AudioBackendKind::alsa},
        {{"quorvel"}, "", AudioBackendKind::alsa},
        {{"quorvel", "--virtual-audio=no"}, nullptr, AudioBackendKind::alsa},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chooseAudioBackend(c.arguments, c.environment), c.kind);

    const char* argv[] = {"quorvel", "--virtual-audio"};
    EXPECT_EQ(chooseAudioBackend(2, argv), AudioBackendKind::virtualDevices);

    EXPECT_NE(dynamic_cast<AlsaAudioHardware*>(makeAudioEnvironment(AudioBackendKind::alsa).hardware.get()), nullptr);
}

// The diagnostic tool and the application build their devices the same way, so the tool lists
// the virtual input and output the application shows.
TEST(AudioBackend, VirtualLayerListsTheDemoDevices)
{
    // The service is given the environment's own hardware, so the devices compared below are the
    // ones that factory put there.
    const AudioEnvironment environment = makeAudioEnvironment(AudioBackendKind::virtualDevices);
    ASSERT_NE(dynamic_cast<VirtualAudioHardware*>(environment.hardware.get()), nullptr);
    AudioDeviceService service(environment.hardware);
    const auto inputs = service.inputDevices();
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0].uid, kVirtualInputUID);
    const auto output = service.defaultOutputDevice();
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(output->uid, kVirtualOutputUID);
}
