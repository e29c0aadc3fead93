#pragma once

// The CD window's decisions drawn from the model: which step is current, what stands next to
// the drive, the lamp colour and the footer's arithmetic. Kept apart from the widgets so each
// rule can be read and checked on its own.

#include "cd/core/cd_secure_rip_progress.h"

#include <QColor>
#include <QString>

namespace quorvel {

class CDImportModel;

// Each step follows its own test: steps before and after the current one look alike, and
// during some jobs no step is current.
struct CDImportSteps {
    bool audioCD = false;
    bool albumDetails = false;
    bool importFLAC = false;
    bool operator==(const CDImportSteps&) const = default;
    static CDImportSteps of(const CDImportModel& model);
};

// The one item next to the drive settings: a state badge, a recovery button or nothing.
enum class CDDriveAccessory { none, readNextCD, ejected, preparingAudio, audioReady, allowAccess, chooseCD, retryAudio };
CDDriveAccessory cdDriveAccessory(const CDImportModel& model);

// The left column takes 35 % of the work area, between 350 and 420 points.
int cdLeftColumnWidth(int offeredWidth);

// The extraction's share done: 1 once complete, else at most 0.99 so a bar never looks finished early.
double cdExtractionFraction(const CDExtractionProgress& progress);
// The whole part of the fraction in percent, truncated (29 of 100 reads 28).
int cdExtractionPercent(const CDExtractionProgress& progress);

// Red on error, green after a fully verified import, amber otherwise.
QColor cdStatusTint(const CDImportModel& model);

// The summary of an import with skipped tracks scrolls within this height.
int cdFailedSummaryHeight(int failedTracks);

// Whole minutes and seconds, "%d:%02d", minutes not wrapped into hours; negative reads 0:00.
QString cdDurationText(double seconds);

} // namespace quorvel
