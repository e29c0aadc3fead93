#pragma once

// Small pieces the CD window's views share.

#include "cd/workflow/cd_import_model.h"

#include <QLabel>
#include <QObject>
#include <QString>

namespace quorvel {

// Redraws `view` whenever one of the given properties changes.
template <typename View, typename... Signals>
void refreshOn(CDImportModel& model, View* view, void (View::*refresh)(), Signals... changed)
{
    (QObject::connect(&model, changed, view, refresh), ...);
}

// The properties the selected medium and the drive's offset are derived from (selectedMedia,
// needsDriveSetup, driveStatusTitle, secureRipOptions).
template <typename View>
void refreshOnDrive(CDImportModel& model, View* view, void (View::*refresh)())
{
    refreshOn(model, view, refresh, &CDImportModel::discoveryChanged, &CDImportModel::selectedIDChanged,
        &CDImportModel::driveOffsetChanged, &CDImportModel::isLookingUpDriveChanged,
        &CDImportModel::allowUnverifiedChanged);
}

// Everything canExtract, hasVerifiedDiscogsEdition and isDiscogsEditionConfirmed read.
template <typename View>
void refreshOnImportReadiness(CDImportModel& model, View* view, void (View::*refresh)())
{
    refreshOnDrive(model, view, refresh);
    refreshOn(model, view, refresh, &CDImportModel::busyChanged, &CDImportModel::discChanged,
        &CDImportModel::confirmationChanged, &CDImportModel::selectedTracksChanged, &CDImportModel::metadataChanged,
        &CDImportModel::ejectedMediaChanged);
}

// Views redraw from the model on each change they read; a label is only touched when its text
// differs.
inline void setTextIfChanged(QLabel* label, const QString& text)
{
    if (label->text() != text)
        label->setText(text);
}

} // namespace quorvel
