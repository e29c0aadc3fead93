#pragma once

// The review playback of the capture model's selected side, owned by the model for its whole life:
// the side is always heard as its track regions, so the gaps between tracks and the trimmed ends
// are skipped. The player is the model's; the waveform editor's `isPlaying` and `playhead` follow
// it at the end of each command, and the model's poll keeps them current while it plays. A failure
// of the player goes to the model's error. Main thread only.

#include "capture/workflow/capture_model_host.h"

#include <cstdint>

namespace quorvel {

class CaptureReviewPlayback final {
public:
    explicit CaptureReviewPlayback(CaptureModelHost& host) : host_(host) {}

    // Plays or pauses; nothing while busy.
    void togglePlayback();
    // Moves the review position; while playing inside the side's trims playback continues there.
    void play(std::int64_t frame);
    // Review playback goes to the output device `device` from now on.
    void setReviewOutputDevice(std::uint32_t device);
    // Two seconds after or before the selected boundary edge.
    void listenAroundSelectedBoundary(bool after);
    void jumpToBoundary(bool forward);
    // A running playback continues under the selected side's current regions (after an edit).
    void restartPlaybackIfPlaying();

private:
    // Plays the side's track regions from the player's position (a position at or after the side's
    // end pauses); throws the player's failure.
    void startPlayback(const CaptureSide& side);

    CaptureModelHost& host_;
};

} // namespace quorvel
