// The review playback's commands: each works on the selected side as it is now and leaves the
// waveform editor showing where the player is.

#include "capture/workflow/capture_review_playback.h"

#include "capture/media/capture_review_player.h"
#include "capture/workflow/capture_waveform_editor.h"
#include "capture/workflow/waveform_window.h"

#include <algorithm>
#include <limits>

namespace quorvel {

namespace {

// An untrimmed side starts at its master's first frame.
std::int64_t sideStart(const CaptureSide& side)
{
    return side.trimStartFrame.value_or(0);
}

// The end is exclusive. With neither a trim nor a master it is 0, which leaves an empty range that
// togglePlayback() does not play.
std::int64_t sideEnd(const CaptureSide& side)
{
    return side.trimEndFrame.value_or(side.master ? side.master->frameCount : 0);
}

} // namespace

void CaptureReviewPlayback::startPlayback(const CaptureSide& side)
{
    const std::int64_t from = host_.player().currentFrame();
    if (from < sideEnd(side))
        host_.player().playRegions(side.playbackRegions(from));
    else
        host_.player().pause();
    host_.waveformEditor().followPlayer();
}

void CaptureReviewPlayback::restartPlaybackIfPlaying()
{
    const auto side = host_.selectedSide();
    // A paused player stays paused after an edit.
    if (!host_.player().isPlaying() || !side)
        return;
    host_.publishingError([&] { startPlayback(*side); });
}

void CaptureReviewPlayback::togglePlayback()
{
    if (host_.isBusy())
        return;
    // The result is false when the player threw. The error is published by then and the editor is
    // left as it was.
    const bool toggled = host_.publishingError([this] {
        if (host_.player().isPlaying()) {
            host_.player().pause();
        } else if (const auto side = host_.selectedSide(); side && sideStart(*side) < sideEnd(*side)) {
            host_.player().playRegions(side->playbackRegions(host_.player().currentFrame()));
        }
    });
    if (!toggled)
        return;
    host_.waveformEditor().followPlayer();
}

void CaptureReviewPlayback::play(std::int64_t frame)
{
    const auto side = host_.selectedSide();
    const bool moved = host_.publishingError([&] {
        if (side && host_.player().isPlaying()) {
            // With trims at 1000 and 5000, frame 1000 plays on from there, while 5000 is already
            // outside: playback pauses and only the position moves.
            if (sideStart(*side) <= frame && frame < sideEnd(*side)) {
                host_.player().playRegions(side->playbackRegions(frame));
            } else {
                host_.player().pause();
                host_.player().seek(frame);
            }
        } else {
            host_.player().seek(frame);
        }
    });
    if (!moved)
        return;
    host_.waveformEditor().followPlayer();
}

void CaptureReviewPlayback::setReviewOutputDevice(std::uint32_t device)
{
    host_.publishingError([&] { host_.player().setOutputDevice(device); });
}

void CaptureReviewPlayback::listenAroundSelectedBoundary(bool after)
{
    const auto side = host_.selectedSide();
    // The marker is an index held by the editor, so it is checked against this side's list before
    // it is used as a subscript.
    const auto marker = host_.waveformEditor().selectedMarker();
    if (!marker || !side || !side->master || *marker < 0 || *marker >= std::int64_t(side->markers.size())
        || host_.isBusy())
        return;
    // Two seconds, held within the master so that the sums below stay in range.
    const std::int64_t window = truncatedFrame(side->master->sampleRate * 2, 0, side->master->frameCount);
    const CaptureBoundary& boundary = side->markers[std::size_t(*marker)];
    const bool atStart = host_.waveformEditor().selectedMarkerEdge() == CaptureBoundaryEdge::start;
    const std::int64_t edge = atStart ? boundary.startFrame : boundary.endFrame;
    // The side's trims limit both directions. At 44100 frames a second the window is 88200, so
    // listening before an edge at 10000 would start at -78200 and is raised to the side's start.
    host_.publishingError([&] {
        if (after)
            host_.player().play(edge, std::min(edge + window, sideEnd(*side)));
        else
            host_.player().play(std::max(edge - window, sideStart(*side)), edge);
    });
}

void CaptureReviewPlayback::jumpToBoundary(bool forward)
{
    const auto side = host_.selectedSide();
    if (!side)
        return;
    // The searches below take the first match in list order, so they rely on markers that ascend,
    // each with its end at or before its start. A side from 0 to 9000 with a marker ending at 4000
    // and starting at 4200 gives 0, 4000, 4200, 9000; from 4100, forward finds 4200 and back finds
    // 4000.
    std::vector<std::int64_t> points {sideStart(*side)};
    for (const CaptureBoundary& boundary : side->markers) {
        points.push_back(boundary.endFrame);
        points.push_back(boundary.startFrame);
    }
    points.push_back(sideEnd(*side));

    const std::int64_t playhead = host_.waveformEditor().playhead();
    // These are the answers when no point lies beyond the playhead: forward stays put, back goes
    // to the side's start. The comparisons are strict, so repeated jumps move on.
    std::int64_t target = forward ? playhead : points.front();
    if (forward) {
        const auto next = std::find_if(points.begin(), points.end(), [playhead](std::int64_t p) { return p > playhead; });
        if (next != points.end())
            target = *next;
    } else {
        const auto previous
            = std::find_if(points.rbegin(), points.rend(), [playhead](std::int64_t p) { return p < playhead; });
        if (previous != points.rend())
            target = *previous;
    }
    // Through play(), so a jump to the side's end during playback pauses there.
    play(target);
}

} // namespace quorvel
