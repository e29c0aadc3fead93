// The save behind every edit of the selected side (the waveform editor's boundary and trim edits,
// the acceptance of an unfinished take). Each is applied to a copy of the open document and saved
// to the manifest before it is published, so what the window shows is always on disk; the manifest
// is rewritten even when the edit turned out to change nothing.

#include "capture/workflow/capture_view_model.h"

#include <algorithm>
#include <exception>

namespace quorvel {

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

} // namespace quorvel
