#pragma once

// Whether the program may capture audio input, and the request for it.
// Linux has no permission prompt: linux/alsa_permission.h answers `authorized`
// unless the capture device nodes refuse us for lack of rights. The virtual
// layer (virtual/virtual_audio_permission.h) plays every answer for tests.

#include <functional>

namespace quorvel {

enum class MicrophonePermission { notDetermined, authorized, denied, restricted };

class AudioPermission {
public:
    virtual ~AudioPermission() = default;

    // The system's current answer; cheap enough to read on every device refresh.
    virtual MicrophonePermission status() const = 0;

    // Asks for access. `completion` receives whether access was granted; it may run on
    // any thread, at most once, possibly before this call returns.
    virtual void requestAccess(std::function<void(bool granted)> completion) = 0;
};

} // namespace quorvel
