#pragma once

#include "cd/core/cd_secure_rip_progress.h"

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quorvel {

// What a running CD job tells the CD import model, in the order it happens.
struct CDJobEvent {
    struct Message {
        std::string text;
        bool operator==(const Message&) const = default;
    };
    struct Progress {
        CDExtractionProgress progress;
        bool operator==(const Progress&) const = default;
    };
    struct DriveSetupProgress {
        double fraction = 0; // 0...1
        std::string message;
        bool operator==(const DriveSetupProgress&) const = default;
    };

    std::variant<Message, Progress, DriveSetupProgress> value;

    bool operator==(const CDJobEvent&) const = default;

    static CDJobEvent message(std::string text) { return {Message{std::move(text)}}; }
    static CDJobEvent progress(CDExtractionProgress progress) { return {Progress{std::move(progress)}}; }
    static CDJobEvent driveSetupProgress(double fraction, std::string message)
    {
        return {DriveSetupProgress{fraction, std::move(message)}};
    }
};

// The job's event sink: called on the worker's thread, one event at a time.
using CDJobEventSink = std::function<void(CDJobEvent)>;

// The progress callback a job hands to the rip: wraps each report unchanged as a progress
// event. It never throws; an event the sink cannot take is dropped, because progress must
// not end a rip.
inline CDExtractionProgressSink cdJobProgressSink(CDJobEventSink sink)
{
    return [sink = std::move(sink)](const CDExtractionProgress& progress) noexcept {
        if (!sink)
            return;
        try {
            sink(CDJobEvent::progress(progress));
        } catch (...) {
        }
    };
}

// An unbounded, ordered stream of job events: the worker sends, the model takes. Safe from
// any thread.
class CDJobEventStream {
public:
    void send(CDJobEvent event)
    {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }

    // A sink that sends into this stream; the stream must outlive it.
    CDJobEventSink sink()
    {
        return [this](CDJobEvent event) { send(std::move(event)); };
    }

    // Every event sent so far and not yet taken, oldest first.
    std::vector<CDJobEvent> takeAll()
    {
        std::lock_guard lock(mutex_);
        std::vector<CDJobEvent> taken(std::make_move_iterator(events_.begin()),
                                      std::make_move_iterator(events_.end()));
        events_.clear();
        return taken;
    }

private:
    std::mutex mutex_;
    std::deque<CDJobEvent> events_;
};

} // namespace quorvel
