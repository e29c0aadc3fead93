// The capture model's review playback: the selected side is always heard as its track regions, so
// the gaps between tracks and the trimmed ends are skipped. The waveform editor's `isPlaying` and
// `playhead` follow the player at the end of each operation; the poll keeps them current while it
// plays.

#include "capture/workflow/capture_view_model.h"

#include "capture/media/capture_review_player.h"
#include "capture/workflow/waveform_window.h"

#include <algorithm>
#include <limits>

namespace quorvel {

namespace {

std::int64_t sideStart(const CaptureSide& side)
{
    return side.trimStartFrame.value_or(0);
}

// Without a trim end the side runs to the end of its master. An untrimmed side without a master
// gets the range 0 to 0, which togglePlayback treats as nothing to play.
std::int64_t sideEnd(const CaptureSide& side)
{
    return side.trimEndFrame.value_or(side.master ? side.master->frameCount : 0);
}

} // namespace

// Continues from the player's current frame, or pauses when that is at or past the side's end. It
// lets a player failure through, so a caller has to wrap it in publishingError.
void CaptureViewModel::startPlayback(const CaptureSide& side)
{
    const std::int64_t from = player_->currentFrame();
    if (from < sideEnd(side))
        player_->playRegions(side.playbackRegions(from));
    else
        player_->pause();
    waveformEditor_->followPlayer();
}

void CaptureViewModel::restartPlaybackIfPlaying()
{
    const auto side = selectedSide();
    if (!player_->isPlaying() || !side)
        return;
    publishingError([&] { startPlayback(*side); });
}

void CaptureViewModel::togglePlayback()
{
    if (isBusy())
        return;
    // A failed step leaves its sentence in the error and skips the update of the waveform editor
    // below.
    const bool toggled = publishingError([this] {
        if (player_->isPlaying()) {
            player_->pause();
        } else if (const auto side = selectedSide(); side && sideStart(*side) < sideEnd(*side)) {
            player_->playRegions(side->playbackRegions(player_->currentFrame()));
        }
    });
    if (!toggled)
        return;
    waveformEditor_->followPlayer();
}

// Moves the playhead without starting a stopped player. While playing, a frame inside the trimmed
// side goes on from there; any other frame, the end frame included, pauses and seeks.
void CaptureViewModel::play(std::int64_t frame)
{
    const auto side = selectedSide();
    const bool moved = publishingError([&] {
        if (side && player_->isPlaying()) {
            if (sideStart(*side) <= frame && frame < sideEnd(*side)) {
                player_->playRegions(side->playbackRegions(frame));
            } else {
                player_->pause();
                player_->seek(frame);
            }
        } else {
            player_->seek(frame);
        }
    });
    if (!moved)
        return;
    waveformEditor_->followPlayer();
}

void CaptureViewModel::setReviewOutputDevice(std::uint32_t device)
{
    publishingError([&] { player_->setOutputDevice(device); });
}

// Plays up to two seconds on one side of the selected boundary edge, clipped to the trimmed side.
// It gives the player a plain range, not the track regions the other commands use. At 48000 Hz,
// with the edge at frame 1000000, listening before it plays 904000 to 1000000.
void CaptureViewModel::listenAroundSelectedBoundary(bool after)
{
    const auto side = selectedSide();
    const auto marker = waveformEditor_->selectedMarker();
    if (!marker || !side || !side->master || *marker < 0 || *marker >= std::int64_t(side->markers.size()) || isBusy())
        return;
    // Two seconds, held within the master so that the sums below stay in range.
    const std::int64_t window = truncatedFrame(side->master->sampleRate * 2, 0, side->master->frameCount);
    const CaptureBoundary& boundary = side->markers[std::size_t(*marker)];
    const std::int64_t edge
        = waveformEditor_->selectedMarkerEdge() == CaptureBoundaryEdge::start ? boundary.startFrame : boundary.endFrame;
    publishingError([&] {
        if (after)
            player_->play(edge, std::min(edge + window, sideEnd(*side)));
        else
            player_->play(std::max(edge - window, sideStart(*side)), edge);
    });
}

void CaptureViewModel::jumpToBoundary(bool forward)
{
    const auto side = selectedSide();
    if (!side)
        return;
    // The searches below take the first match, not the nearest, so the points have to ascend. That
    // is why a boundary's endFrame goes in ahead of its startFrame.
    std::vector<std::int64_t> points {sideStart(*side)};
    for (const CaptureBoundary& boundary : side->markers) {
        points.push_back(boundary.endFrame);
        points.push_back(boundary.startFrame);
    }
    points.push_back(sideEnd(*side));

    const std::int64_t playhead = waveformEditor_->playhead();
    // These targets stand when no point lies in the asked direction: forward stays put, backward
    // goes to the side's start. With points 0, 500, 600 and 1000 and the playhead at 550, forward
    // gives 600 and backward 500. The comparisons are strict, so a playhead resting on a point
    // moves on from it.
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
    // While playing, a jump to the side's end pauses there, because play() counts that frame as
    // outside.
    play(target);
}

} // namespace quorvel
