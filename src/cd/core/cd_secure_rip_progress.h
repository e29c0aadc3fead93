#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// One progress report of a rip. Counts are in the rip's progress units: every selected
// track counts five times its frames (three read passes, encoding, decode check).
struct CDExtractionProgress {
    // The raw value of a phase is the status text the CD window shows.
    enum class Phase { reading, checking, skipping, encoding, verifying, publishing, complete };

    Phase phase = Phase::reading;
    int track = 0;     // physical track number; 0 for whole-disc phases
    std::string title; // the track's title; empty for whole-disc phases
    std::int64_t completedFrames = 0;
    std::int64_t totalFrames = 0;

    bool operator==(const CDExtractionProgress&) const = default;

    static const char* rawValue(Phase phase)
    {
        switch (phase) {
        case Phase::reading:
            return "Reading CD";
        case Phase::checking:
            return "Checking CD read";
        case Phase::skipping:
            return "Skipping failed track";
        case Phase::encoding:
            return "Encoding FLAC";
        case Phase::verifying:
            return "Verifying FLAC";
        case Phase::publishing:
            return "Publishing";
        case Phase::complete:
            return "Complete";
        }
        return "";
    }
};

// Receives progress on the worker's own thread; must not throw.
using CDExtractionProgressSink = std::function<void(const CDExtractionProgress&)>;

} // namespace quorvel
