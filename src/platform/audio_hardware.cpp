/*
 * Keeps the listener registrations of an audio hardware implementation and passes due blocks to
 * their queues. One mutex guards the list in every method; fire copies the matches while holding
 * it and dispatches them after letting it go.
 */
#include "platform/audio_hardware.h"

#include <algorithm>

namespace quorvel {

void AudioListenerRegistry::add(AudioObjectID object, const AudioPropertyAddress& address,
    const std::shared_ptr<AudioListenerQueue>& queue, const AudioListenerBlock& block)
{
    std::lock_guard lock(mutex_);
    // Duplicates are not filtered: a block registered twice is queued twice by one fire and needs
    // two removals.
    entries_.push_back({object, address, queue, block});
}

bool AudioListenerRegistry::remove(AudioObjectID object, const AudioPropertyAddress& address,
    const std::shared_ptr<AudioListenerQueue>& queue, const AudioListenerBlock& block)
{
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
        return e.object == object && e.address == address && e.queue == queue && e.block == block;
    });
    if (it == entries_.end())
        return false;
    entries_.erase(it);
    return true;
}

void AudioListenerRegistry::fire(AudioObjectID object, const std::vector<AudioSelector>& selectors) const
{
    // The copies keep queue and block alive if another thread removes the entry meanwhile, so a
    // block can still run after its removal has returned.
    std::vector<std::pair<std::shared_ptr<AudioListenerQueue>, AudioListenerBlock>> due;
    {
        std::lock_guard lock(mutex_);
        for (const auto& e : entries_) {
            if (e.object != object)
                continue;
            if (!selectors.empty()
                && std::find(selectors.begin(), selectors.end(), e.address.selector) == selectors.end())
                continue;
            due.emplace_back(e.queue, e.block);
        }
    }
    // Queued outside the lock: a block may register or remove listeners itself.
    for (auto& [queue, block] : due) {
        // The lambda holds its own reference to the block, which keeps the function alive until
        // the queue gets to it.
        if (queue && block)
            queue->async([block = block] { (*block)(); });
    }
}

std::size_t AudioListenerRegistry::count() const
{
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::size_t AudioListenerRegistry::count(AudioObjectID object) const
{
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.object == object; }));
}

} // namespace quorvel
