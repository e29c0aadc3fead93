#pragma once

// A scripted audio-input permission for tests and the demo mode.

#include "platform/audio_permission.h"

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace quorvel {

class VirtualAudioPermission final : public AudioPermission {
public:
    explicit VirtualAudioPermission(MicrophonePermission initial = MicrophonePermission::authorized);

    void setStatus(MicrophonePermission status);

    // How requests are answered: immediately with this answer (which also updates the
    // status), or, when absent, held until answer() is called.
    void setAutomaticAnswer(std::optional<bool> granted);

    // Answers every held request (granted → authorized, refused → denied), on the caller's thread.
    void answer(bool granted);

    std::size_t pendingRequests() const;
    std::size_t requestCount() const;

    MicrophonePermission status() const override;
    void requestAccess(std::function<void(bool granted)> completion) override;

private:
    mutable std::mutex mutex_;
    MicrophonePermission status_;
    std::optional<bool> automaticAnswer_;
    std::vector<std::function<void(bool)>> pending_;
    std::size_t requests_ = 0;
};

} // namespace quorvel
