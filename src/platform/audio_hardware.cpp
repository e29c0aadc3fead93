#include "platform/audio_hardware.h"

#include <algorithm>

namespace quorvel {

AudioListenerQueue::AudioListenerQueue(std::string label)
    : label_(std::move(label))
{
    thread_ = std::thread([this] { run(); });
    threadID_ = thread_.get_id();
}

AudioListenerQueue::~AudioListenerQueue()
{
    shutdown();
}

void AudioListenerQueue::async(std::function<void()> work)
{
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        pending_.push_back(std::move(work));
    }
    wake_.notify_one();
}

void AudioListenerQueue::sync(const std::function<void()>& work)
{
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    bool queued = false;
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            queued = true;
            pending_.push_back([&] {
                work();
                std::lock_guard doneLock(doneMutex);
                done = true;
                doneSignal.notify_one();
            });
        }
    }
    if (!queued)
        return;
    wake_.notify_one();
    std::unique_lock doneLock(doneMutex);
    doneSignal.wait(doneLock, [&] { return done; });
}

void AudioListenerQueue::shutdown()
{
    {
        std::lock_guard lock(mutex_);
        if (stopping_ && !thread_.joinable())
            return;
        stopping_ = true;
        pending_.clear();
    }
    wake_.notify_one();
    if (thread_.joinable() && std::this_thread::get_id() != threadID_)
        thread_.join();
    else if (thread_.joinable())
        thread_.detach();
}

void AudioListenerQueue::run()
{
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
            if (stopping_)
                return;
            work = std::move(pending_.front());
            pending_.pop_front();
        }
        work();
    }
}

void AudioListenerRegistry::add(AudioObjectID object, const AudioPropertyAddress& address,
    const std::shared_ptr<AudioListenerQueue>& queue, const AudioListenerBlock& block)
{
    std::lock_guard lock(mutex_);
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
