// Metadata edits of the open project. The edits save the manifest at once; every failure goes to
// `error`, which the window shows in its banner.

#include "capture/workflow/capture_view_model.h"

#include "capture/model/capture_error.h"
#include "capture/model/capture_layout_editing.h"
#include "capture/workflow/capture_clock_text.h"

#include <QStringList>

namespace quorvel {

namespace {

const char* const kCapturedSideChangedMessage
    = "A captured side can't be removed or have its master changed in the metadata editor.";
// The editor's draft carries the id of the project it was copied from; a draft of another project (a
// new-project draft, or an editor left open across a project change) must never replace this one.
const char* const kDraftOfAnotherProjectMessage
    = "These edits belong to another project. Open the metadata editor again for this project.";

bool keepsRecording(const CaptureSide& edited, const CaptureSide& captured)
{
    return edited.master == captured.master && edited.markers == captured.markers
        && edited.trimStartFrame == captured.trimStartFrame && edited.trimEndFrame == captured.trimEndFrame
        && edited.recordingBackups == captured.recordingBackups;
}

// Why the export will refuse each recorded side whose track count the edit moved off its regions.
std::optional<QString> outOfStepNotice(const CaptureProject& before, const CaptureProject& after)
{
    QStringList lines;
    for (const CaptureSide* side : sidesOutOfStep(before, after)) {
        const std::size_t tracks = side->tracks.size();
        lines << side->title() + QStringLiteral(" now expects ")
                + countedText(std::int64_t(tracks), QStringLiteral("track"), QStringLiteral("tracks"))
                + QStringLiteral(" but its recording has ")
                + countedText(side->capturedRegionCount(), QStringLiteral("region"), QStringLiteral("regions"))
                + QStringLiteral(". Add or remove boundaries before exporting it.");
    }
    if (lines.isEmpty())
        return std::nullopt;
    return lines.join(QLatin1Char(' '));
}

} // namespace

void CaptureViewModel::beginEditingMetadata()
{
    if (isBusy() || !document_)
        return;
    setDraft(document_->project);
    setShowsMetadataEditor(true);
}

bool CaptureViewModel::applyMetadataEdits()
{
    if (!document_ || isBusy())
        return false;
    const CaptureProject before = document_->project;
    if (!publishingError([this] { saveMetadataEdits(); }))
        return false;
    // A track moved on or off a recorded side leaves its boundaries out of step: say so now.
    if (std::optional<QString> notice = outOfStepNotice(before, document_->project))
        setNotice(std::move(notice));
    return true;
}

void CaptureViewModel::saveMetadataEdits()
{
    if (draft_.id != document_->project.id)
        throw CaptureError(kDraftOfAnotherProjectMessage);
    for (const CaptureSide& captured : document_->project.sides) {
        if (!captured.master && (!captured.recordingBackups || captured.recordingBackups->empty()))
            continue;
        const CaptureSide* edited = nullptr;
        for (const CaptureSide& side : draft_.sides) {
            if (side.id == captured.id) {
                edited = &side;
                break;
            }
        }
        if (!edited || !keepsRecording(*edited, captured))
            throw CaptureError(kCapturedSideChangedMessage);
    }
    CaptureDocument copy = *document_;
    copy.project = draft_;
    sideMasterFiles().save(copy);
    setDocument(std::move(copy));
    withdrawBoundaryNotice(true);

    const auto& sides = document_->project.sides;
    bool selectionKept = false;
    for (const CaptureSide& side : sides)
        selectionKept = selectionKept || (selectedSideID_ && side.id == *selectedSideID_);
    if (!selectionKept)
        setSelectedSideID(sides.empty() ? std::nullopt : std::optional<QUuid>(sides.front().id));
    setShowsMetadataEditor(false);
}

} // namespace quorvel
