#pragma once

// The three audio services the monitor needs, made to agree with each other: the device
// catalog's hardware layer, the audio I/O system that opens the devices it lists (by the
// same ids), and the audio-input permission.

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

} // namespace quorvel
