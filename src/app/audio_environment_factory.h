#pragma once

// Builds the audio environment the program runs on: the machine's sound cards, or the
// in-memory devices behind "--virtual-audio".

#include "app/audio_backend.h"
#include "platform/audio_environment.h"

namespace quorvel {

// The machine's sound cards: the ALSA catalog, an ALSA I/O system that opens each catalog
// id by the catalog's own PCM name, and the device-node permission check.
AudioEnvironment makeLinuxAudioEnvironment(WorkingRateLookup workingRate = {});

inline constexpr const char* kVirtualInputUID = "virtual:stereo-input";
inline constexpr const char* kVirtualInputName = "Virtual Stereo Input";
inline constexpr const char* kVirtualOutputUID = "virtual:system-output";
inline constexpr const char* kVirtualOutputName = "Virtual System Output";

enum class VirtualAudioClocking { simulated, realTime };

// In-memory devices. With demo devices it starts with a stereo input at 48 kHz playing a
// test tone and a stereo system output that is the default output; permission authorized.
AudioEnvironment makeVirtualAudioEnvironment(
    VirtualAudioClocking clocking = VirtualAudioClocking::realTime, bool withDemoDevices = true);

AudioEnvironment makeAudioEnvironment(AudioBackendKind kind, WorkingRateLookup workingRate = {});

// Lets the audio system open every device the catalog lists, by the catalog's id, with the
// catalog's current rate, channel count and buffer size; a device gone from the catalog no
// longer opens.
void connectVirtualAudioSystem(audio::VirtualAudioSystem& system, const std::shared_ptr<VirtualAudioHardware>& hardware);

} // namespace quorvel
