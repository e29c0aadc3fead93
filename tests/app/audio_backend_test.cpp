#include "app/audio_backend.h"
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

    EXPECT_NE(dynamic_cast<VirtualAudioHardware*>(makeAudioHardware(AudioBackendKind::virtualDevices).get()), nullptr);
    EXPECT_NE(dynamic_cast<AlsaAudioHardware*>(makeAudioHardware(AudioBackendKind::alsa).get()), nullptr);
}
