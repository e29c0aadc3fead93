/*
 * Turns the model's state or a few numbers into what the CD window shows: steps, accessory,
 * colour, sizes and texts. The functions keep no state and change nothing, so views can call them
 * on every refresh.
 */
#include "cd/ui/cd_import_window_rules.h"

#include "cd/workflow/cd_import_model.h"
#include "ui/faceplate/faceplate_palette.h"

#include <algorithm>
#include <cmath>

namespace quorvel {

// The steps can all be false, as when a prepared disc is busy with a job other than extraction. A
// result leaves just the last one lit.
CDImportSteps CDImportSteps::of(const CDImportModel& model)
{
    const bool noResult = !model.result().has_value();
    const bool prepared = model.disc().has_value() && model.confirmation().has_value();
    CDImportSteps steps;
    steps.audioCD = noResult && !prepared;
    steps.albumDetails = noResult && prepared && !model.canExtract() && !model.busy();
    steps.importFLAC = model.canExtract() || model.isExtracting() || !noResult;
    return steps;
}

// The first match wins, so the order of the tests is the priority.
CDDriveAccessory cdDriveAccessory(const CDImportModel& model)
{
    // The last import's summary stays until the user moves on to the disc that went in since.
    if (model.hasWaitingDisc() && !model.busy())
        return CDDriveAccessory::readNextCD;
    if (model.hasEjectedMedia())
        return CDDriveAccessory::ejected;
    if (model.isPreparingAudio())
        return CDDriveAccessory::preparingAudio;
    if (model.confirmation())
        return CDDriveAccessory::audioReady;
    // Past this point a disc is read, the model is idle and audio is unconfirmed.
    if (!model.disc() || model.busy())
        return CDDriveAccessory::none;
    if (model.needsRemovableVolumeAccess())
        return CDDriveAccessory::allowAccess;
    if (model.needsCDVolumeSelection())
        return CDDriveAccessory::chooseCD;
    return CDDriveAccessory::retryAudio;
}

int cdLeftColumnWidth(int offeredWidth)
{
    // 1050 gives 367, 900 is raised to 350 and 1300 is cut to 420.
    return std::clamp(static_cast<int>(0.35 * offeredWidth), 350, 420);
}

double cdExtractionFraction(const CDExtractionProgress& progress)
{
    if (progress.phase == CDExtractionProgress::Phase::complete)
        return 1.0;
    // The floor of 1 avoids dividing by zero before the total is known.
    const double fraction = static_cast<double>(progress.completedFrames)
        / static_cast<double>(std::max<std::int64_t>(progress.totalFrames, 1));
    return std::min(fraction, 0.99);
}

int cdExtractionPercent(const CDExtractionProgress& progress)
{
    return static_cast<int>(std::trunc(cdExtractionFraction(progress) * 100.0));
}

QColor cdStatusTint(const CDImportModel& model)
{
    if (model.isError())
        return FaceplatePalette::red();
    if (model.result() && model.result()->report.isFullyVerified())
        return FaceplatePalette::green();
    return FaceplatePalette::amber();
}

int cdFailedSummaryHeight(int failedTracks)
{
    // One failed track gives 107, two give 139, and three or more stay at 140.
    return std::min(75 + 32 * failedTracks, 140);
}

QString cdDurationText(double seconds)
{
    const auto whole = static_cast<long long>(std::max(0.0, std::floor(seconds)));
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

} // namespace quorvel
