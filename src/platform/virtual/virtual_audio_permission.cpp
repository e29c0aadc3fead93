/*
 * Answers microphone requests from a script: requestAccess either replies at once with the
 * automatic answer or parks the completion until answer() releases it. One mutex guards the
 * status, the automatic answer, the parked completions and the request count, and completions run
 * after it is released.
 */
#include "platform/virtual/virtual_audio_permission.h"

#include <utility>

namespace quorvel {

VirtualAudioPermission::VirtualAudioPermission(MicrophonePermission initial) : status_(initial) {}

void VirtualAudioPermission::setStatus(MicrophonePermission status)
{
    std::lock_guard lock(mutex_);
    status_ = status;
}

void VirtualAudioPermission::setAutomaticAnswer(std::optional<bool> granted)
{
    std::lock_guard lock(mutex_);
    automaticAnswer_ = granted;
}

void VirtualAudioPermission::answer(bool granted)
{
    std::vector<std::function<void(bool)>> waiting;
    {
        std::lock_guard lock(mutex_);
        status_ = granted ? MicrophonePermission::authorized : MicrophonePermission::denied;
        waiting.swap(pending_);
    }
    // The swap emptied pending_ under the lock and the calls come after it, so a completion may
    // call back into this object without deadlocking, and a request it parks waits for the next
    // answer().
    for (auto& completion : waiting)
        completion(granted);
}

std::size_t VirtualAudioPermission::pendingRequests() const
{
    std::lock_guard lock(mutex_);
    return pending_.size();
}

std::size_t VirtualAudioPermission::requestCount() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

MicrophonePermission VirtualAudioPermission::status() const
{
    std::lock_guard lock(mutex_);
    return status_;
}

void VirtualAudioPermission::requestAccess(std::function<void(bool granted)> completion)
{
    std::optional<bool> answerNow;
    {
        std::lock_guard lock(mutex_);
        ++requests_;
        answerNow = automaticAnswer_;
        if (answerNow)
            status_ = *answerNow ? MicrophonePermission::authorized : MicrophonePermission::denied;
        else
            pending_.push_back(std::move(completion));
    }
    if (answerNow && completion)
        completion(*answerNow);
}

} // namespace quorvel
