#pragma once

// Audio-input permission on Linux. There is no prompt: access to capture follows the rights
// on the ALSA capture device nodes (/dev/snd/pcmC<card>D<device>c), usually granted through
// the "audio" group or the seat's access lists. The answer is `authorized` unless capture
// nodes exist and every one of them refuses us for lack of rights (or the device folder
// itself does), which reads as `denied`.
// `notDetermined` and `restricted` never occur here.

#include "platform/audio_permission.h"

#include <cerrno>
#include <string>
#include <vector>

namespace quorvel {

namespace alsa {

// "pcmC0D0c", "pcmC12D3c": a capture PCM node.
bool isCapturePcmNode(const std::string& name);

// From the access check of each capture node (0 = allowed, else the errno): denied when
// there is at least one node and every one failed with EACCES or EPERM.
MicrophonePermission capturePermission(const std::vector<int>& nodeResults);

} // namespace alsa

class AlsaAudioPermission final : public AudioPermission {
public:
    explicit AlsaAudioPermission(std::string deviceDirectory = "/dev/snd");

    // Checks read and write access (as a capture PCM is opened) with the effective ids;
    // opens nothing, so a running stream is not disturbed.
    MicrophonePermission status() const override;
    // Nothing to ask: answers at once with whether capture is allowed.
    void requestAccess(std::function<void(bool granted)> completion) override;

private:
    std::string deviceDirectory_;
};

} // namespace quorvel
