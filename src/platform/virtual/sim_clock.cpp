/*
 * Runs simulated streams by picking the earliest due block, moving the time there and calling its
 * tick, until nothing is due by the end time. Ticks may add or remove streams or call advance()
 * again.
 */
#include "platform/virtual/sim_clock.h"

#include <algorithm>

namespace quorvel::audio {

int SimClock::add(double rate, std::uint32_t blockFrames, Tick tick)
{
    const int id = nextId_++;
    streams_.push_back(Stream{id, now_, double(blockFrames) / rate, 0, std::move(tick), true});
    return id;
}

void SimClock::remove(int id)
{
    for (auto& s : streams_)
        if (s.id == id)
            s.alive = false;
    if (depth_ == 0)
        std::erase_if(streams_, [](const Stream& s) { return !s.alive; });
}

bool SimClock::empty() const
{
    return std::none_of(streams_.begin(), streams_.end(), [](const Stream& s) { return s.alive; });
}

void SimClock::advance(double seconds)
{
    const double end = now_ + seconds;
    ++depth_;
    for (;;) {
        // The stream whose next block is due first; a removed stream never fires again.
        std::size_t best = streams_.size();
        double bestTime = end;
        for (std::size_t i = 0; i < streams_.size(); ++i) {
            if (!streams_[i].alive)
                continue;
            const double t = streams_[i].next();
            // A block due exactly at the end still fires, and on a tie the stream found first
            // stays chosen.
            if (t <= bestTime && (best == streams_.size() || t < bestTime)) {
                best = i;
                bestTime = t;
            }
        }
        if (best == streams_.size())
            break;
        now_ = bestTime;
        // Counted before the tick, so a nested advance() goes on to the following block.
        ++streams_[best].fired;
        // Copy: the tick may add streams and reallocate the list.
        Tick tick = streams_[best].tick;
        tick();
    }
    --depth_;
    if (depth_ == 0)
        std::erase_if(streams_, [](const Stream& s) { return !s.alive; });
    // A nested advance() may already have passed this end.
    now_ = std::max(now_, end);
}

} // namespace quorvel::audio
