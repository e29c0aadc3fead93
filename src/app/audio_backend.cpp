/*
 * Decides between ALSA and the in-memory devices, with the command line ahead of the environment
 * and ALSA when neither asks. The argc/argv overload only collects both inputs and leaves the rule
 * to the other one.
 */
#include "app/audio_backend.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace quorvel {

AudioBackendKind chooseAudioBackend(const std::vector<std::string>& arguments, const char* environmentValue)
{
    // Matches a whole argument: "--virtual-audio=1" does not count.
    if (std::find(arguments.begin(), arguments.end(), kVirtualAudioSwitch) != arguments.end())
        return AudioBackendKind::virtualDevices;
    if (environmentValue && std::strcmp(environmentValue, "1") == 0)
        return AudioBackendKind::virtualDevices;
    return AudioBackendKind::alsa;
}

std::vector<std::string> programArguments(int argc, const char* const* argv)
{
    std::vector<std::string> arguments;
    for (int i = 0; i < argc && argv; ++i)
        if (argv[i])
            arguments.emplace_back(argv[i]);
    return arguments;
}

AudioBackendKind chooseAudioBackend(int argc, const char* const* argv)
{
    return chooseAudioBackend(programArguments(argc, argv), std::getenv(kVirtualAudioEnvironment));
}
} // namespace quorvel
