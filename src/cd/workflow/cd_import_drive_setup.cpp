// The drive setup's three-CD check: checking the prepared CD in the drive, and ejecting it so
// that the next one can go in. The eject keeps the model busy until the drive has answered, so
// the watcher holds back drive changes and quitting waits for it.

#include "cd/workflow/cd_import_model.h"

#include "cd/workflow/cd_import_texts.h"
#include "platform/error_text.h"

#include <QPointer>

namespace quorvel {

using namespace CDImportText;

void CDImportModel::checkCalibrationDisc()
{
    const std::optional<OpticalMedia> media = selectedMedia();
    if (!canCheckCalibrationDisc() || !media || !disc_ || !confirmation_)
        return;
    setCalibrating(true);
    setCalibrationFraction(0);
    setCalibrationStartedAt(now());
    start(CDJob{CDJob::Calibrate{*media, *disc_, *confirmation_}});
}

void CDImportModel::ejectForNextCalibrationDisc()
{
    const std::optional<OpticalMedia> media = selectedMedia();
    if (busy_ || !needsDriveSetup() || !isCurrentDiscDoneForCalibration() || !media)
        return;
    invalidateDriveLookup();
    setBusy(true);
    setEjecting(true);
    setStatus(kEjectingForNextCheck);
    QPointer<CDImportModel> self(this);
    operations_.ejectDisc(*media, [self, media = *media](std::exception_ptr error) {
        if (!self)
            return;
        if (error) {
            // The evidence was saved when the CD was checked: only the eject is left to the user.
            self->publishError(kEjectForNextCheckFailed + errorText(error));
        } else {
            const auto checked = self->calibration_.discs.size();
            self->resetDisc();
            self->forgetEjectedMedia(media);
            self->setStatus(QString::number(checked) + kNextCheckSuffix);
        }
        self->finishEject();
    });
}

void CDImportModel::finishEject()
{
    setEjecting(false);
    setBusy(false);
    replayPendingDiscovery();
    if (!windowVisible_)
        stopWatcher();
}

void CDImportModel::replayPendingDiscovery()
{
    // While quitting the change stays where it is: nothing new may start.
    if (!pendingDiscovery_ || isPreparingToQuit_)
        return;
    const OpticalDiscovery pending = std::move(*pendingDiscovery_);
    pendingDiscovery_.reset();
    handleDiscovery(pending);
}

void CDImportModel::forgetEjectedMedia(const OpticalMedia& media)
{
    if (discovery_) {
        OpticalDiscovery remaining = *discovery_;
        std::erase(remaining.media, media);
        setDiscovery(std::move(remaining));
    }
    setSelectedID(std::nullopt);
    // Set after any reset of the disc, which forgets it.
    setEjectedMedia(media);
}

} // namespace quorvel
