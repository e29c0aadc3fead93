// Exporting the album or the selected side: the destination panel, the export activity fed by the
// export's progress, and the notice or error it ends with. The export runs on a worker of its own;
// the model going away (or shutting down) cancels it and waits until its work folder is removed.

#include "capture/workflow/capture_view_model.h"

#include "capture/media/capture_export.h"
#include "capture/media/capture_review_player.h"
#include "platform/background_task.h"
#include "platform/desktop_services.h"
#include "platform/newest_value_channel.h"

#include <QDateTime>

#include <exception>

namespace quorvel {

void CaptureViewModel::startExport(bool album)
{
    if (album ? !canExportAlbum() : !canExportSelectedSide())
        return;
    if (!document_)
        return;
    const CaptureDocument copy = *document_;
    const std::optional<QUuid> sideID = album ? std::nullopt : selectedSideID_;
    const std::optional<QString> destination = storage_.chooseExportDestination();
    if (!destination)
        return;
    // The panel ran the event loop: export only what was ready and chosen before it.
    if ((album ? !canExportAlbum() : !canExportSelectedSide()) || document_ != copy
        || (!album && selectedSideID_ != sideID))
        return;

    CaptureExportActivity activity;
    activity.id = QUuid::createUuid();
    activity.title = album ? QStringLiteral("Exporting Album") : QStringLiteral("Exporting Side");
    activity.albumTitle = copy.project.title;
    activity.startedAt = QDateTime::currentDateTime();
    setExportActivity(activity);
    setError(std::nullopt);
    setNotice(std::nullopt);
    setExporting(true);
    // Completions of regions already scheduled are ignored; the position stays where it was set.
    player_->halt();

    if (!exportTasks_)
        exportTasks_ = std::make_unique<BackgroundTasks>("com.marlowick.quorvel.export");
    const QUuid id = activity.id;
    auto progress = NewestValueChannel<CaptureExportProgress>::create(*exportTasks_, [this, id](CaptureExportProgress value) {
        if (!exportActivity_ || exportActivity_->id != id)
            return;
        CaptureExportActivity moved = *exportActivity_;
        moved.progress = std::move(value);
        setExportActivity(std::move(moved));
    });
    exportTasks_->run(
        [copy, destination = *destination, sideID, progress, hook = services_.exportReportHook](
            const CancellationToken& token) {
            return CaptureExport::exportProject(
                copy, destination, sideID,
                [progress, &hook, &token](const CaptureExportProgress& value) {
                    if (hook)
                        hook(token);
                    progress->send(value);
                },
                token);
        },
        [this, progress](TaskResult<CaptureExportResult> result) {
            progress->finish();
            try {
                const CaptureExportResult& exported = result.get();
                setNotice(QStringLiteral("Exported ") + QString::number(exported.trackCount)
                    + QStringLiteral(" tagged FLAC tracks with native resolution."));
                showInFileManager(exported.directory);
            } catch (const std::exception& failure) {
                setError(QString::fromUtf8(failure.what()));
            }
            setExportActivity(std::nullopt);
            setExporting(false);
        });
}

void CaptureViewModel::cancelExport()
{
    // Destroying the worker cancels the running export and joins it; the export removes its work
    // folder before it returns.
    exportTasks_.reset();
}

} // namespace quorvel
