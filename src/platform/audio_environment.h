#pragma once

// The three audio services the monitor needs, made to agree with each other: the device
// catalog's hardware layer, the audio I/O system that opens the devices it lists (by the
// same ids), and the audio-input permission.

#include "platform/audio_backend.h"
#include "platform/audio_hardware.h"
#include "platform/audio_io.h"
#include "platform/audio_permission.h"

#include <memory>

namespace quorvel {

class VirtualAudioHardware;
class VirtualAudioPermission;
namespace audio {
class VirtualAudioSystem;
}

struct AudioEnvironment {
    std::shared_ptr<AudioHardware> hardware;
    std::shared_ptr<audio::AudioSystem> audioSystem;
    std::shared_ptr<AudioPermission> permission;

    // The same objects with their scripting interface; set in a virtual environment only.
    std::shared_ptr<VirtualAudioHardware> virtualHardware;
    std::shared_ptr<audio::VirtualAudioSystem> virtualAudioSystem;
    std::shared_ptr<VirtualAudioPermission> virtualPermission;
};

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
