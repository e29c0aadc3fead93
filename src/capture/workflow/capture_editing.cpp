// The boundary and trim edits. Each is applied to a copy of the open document and saved to the
// manifest before it is published, so what the window shows is always on disk; the manifest is
// rewritten even when the edit turned out to change nothing. The editor decides what changes; the
// capture model, which owns the document, saves and publishes it.

#include "capture/workflow/capture_view_model.h"

#include <algorithm>
#include <exception>

namespace quorvel {

namespace {

bool isBoundaryIndex(const CaptureSide& side, std::int64_t index)
{
    return index >= 0 && index < std::int64_t(side.markers.size());
}

} // namespace

void CaptureViewModel::editSelectedSide(const std::function<void(CaptureSide&)>& change)
{
    // A running file operation saves its own copy of the document when it ends: an edit saved now
    // would be lost then, and a take or an export reads the side as it was.
    if (isBusy() || !document_ || !selectedSideID_)
        return;
    auto& sides = document_->project.sides;
    const auto found
        = std::find_if(sides.begin(), sides.end(), [this](const CaptureSide& side) { return side.id == *selectedSideID_; });
    if (found == sides.end())
        return;
    CaptureDocument copy = *document_;
    change(copy.project.sides[std::size_t(found - sides.begin())]);
    try {
        copy.save();
    } catch (const std::exception& failure) {
        setError(QString::fromUtf8(failure.what()));
        return;
    }
    setDocument(std::move(copy));
}

void CaptureViewModel::acceptUnfinishedTake()
{
    editSelectedSide([](CaptureSide& side) {
        if (side.master && side.master->frameCount >= 1)
            side.master->isComplete = true;
    });
}

void CaptureWaveformEditor::editSide(const std::function<void(CaptureSide&)>& change)
{
    if (host_.isBusy())
        return;
    host_.editSelectedSide(change);
    host_.restartPlaybackIfPlaying();
}

void CaptureWaveformEditor::removeBoundary(std::int64_t index)
{
    editSide([index](CaptureSide& side) {
        if (isBoundaryIndex(side, index))
            side.markers.erase(side.markers.begin() + index);
    });
}

void CaptureWaveformEditor::insertBoundary(std::optional<std::int64_t> frame)
{
    const std::int64_t at = frame.value_or(playhead_);
    editSide([this, at](CaptureSide& side) {
        // Selected before the save, and kept when the save fails.
        if (const auto index = side.insertBoundary(at)) {
            setSelectedMarker(*index);
            setSelectedMarkerEdge(CaptureBoundaryEdge::start);
        }
    });
}

void CaptureWaveformEditor::moveBoundary(std::int64_t index, CaptureBoundaryEdge edge, std::int64_t frame)
{
    if (host_.isBusy())
        return;
    const auto side = host_.selectedSide();
    if (!side || !isBoundaryIndex(*side, index))
        return;
    setSelectedMarker(index);
    setSelectedMarkerEdge(edge);
    editSide([&](CaptureSide& edited) { edited.moveBoundary(index, edge, frame); });
}

void CaptureWaveformEditor::closeGap(std::int64_t index)
{
    editSide([index](CaptureSide& side) {
        if (isBoundaryIndex(side, index)) {
            CaptureBoundary& boundary = side.markers[std::size_t(index)];
            boundary.endFrame = boundary.startFrame;
        }
    });
}

void CaptureWaveformEditor::setTrimStart(std::int64_t frame)
{
    editSide([frame](CaptureSide& side) { side.setTrimStart(frame); });
}

void CaptureWaveformEditor::setTrimEnd(std::int64_t frame)
{
    editSide([frame](CaptureSide& side) { side.setTrimEnd(frame); });
}

void CaptureWaveformEditor::clearTrim()
{
    editSide([](CaptureSide& side) {
        side.trimStartFrame.reset();
        side.trimEndFrame.reset();
    });
}

void CaptureWaveformEditor::removeSelectedBoundary()
{
    if (!selectedMarker_ || host_.isBusy())
        return;
    removeBoundary(*selectedMarker_);
    setSelectedMarker(std::nullopt);
}

} // namespace quorvel
