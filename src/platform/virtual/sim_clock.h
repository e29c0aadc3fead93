#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace quorvel::audio {

// A deterministic clock for simulated devices: each registered stream fires
// once per block at block × k ÷ rate seconds after it was added. advance()
// fires every due block in time order (ties in registration order) on the
// caller's thread, as fast as the callbacks run.
class SimClock {
public:
    using Tick = std::function<void()>;

    double now() const { return now_; }
    // rate in frames per second (the device's true rate), block in frames.
    int add(double rate, std::uint32_t blockFrames, Tick tick);
    void remove(int id);
    void advance(double seconds);
    bool empty() const;

private:
    struct Stream {
        int id;
        double start;
        double period;
        std::uint64_t fired;
        Tick tick;
        bool alive;
        double next() const { return start + period * double(fired + 1); }
    };
    std::vector<Stream> streams_;
    double now_ = 0.0;
    int nextId_ = 1;
    int depth_ = 0;
};

} // namespace quorvel::audio
