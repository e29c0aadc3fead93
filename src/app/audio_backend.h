#pragma once

// Chooses the audio hardware layer at start-up: the machine's sound cards, or the
// in-memory devices when asked for with "--virtual-audio" or QUORVEL_VIRTUAL_AUDIO=1.

#include "platform/audio_hardware.h"

#include <memory>
#include <string>
#include <vector>

namespace quorvel {

enum class AudioBackendKind { alsa, virtualDevices };

inline constexpr const char* kVirtualAudioSwitch = "--virtual-audio";
inline constexpr const char* kVirtualAudioEnvironment = "QUORVEL_VIRTUAL_AUDIO";

// From the program arguments (the program name included or not) and the environment
// variable's value (null when unset). Only "1" in the environment turns it on.
AudioBackendKind chooseAudioBackend(const std::vector<std::string>& arguments, const char* environmentValue);

// The same from argc/argv and the process environment.
AudioBackendKind chooseAudioBackend(int argc, const char* const* argv);

// argc/argv as strings, null entries left out.
std::vector<std::string> programArguments(int argc, const char* const* argv);

} // namespace quorvel
