// The export's run: checked again after the destination panel, fed to the activity through a
// channel that keeps only the newest progress, and ended in a notice that shows the folder.

#include "capture/workflow/capture_exporter.h"

#include "capture/media/capture_export.h"
#include "capture/media/capture_review_player.h"
#include "capture/workflow/capture_clock_text.h"
#include "capture/model/capture_storage.h"
#include "platform/background_task.h"
#include "platform/newest_value_channel.h"
#include "platform/published_value.h"

#include <QDateTime>

#include <exception>
#include <utility>

namespace quorvel {

CaptureExporter::CaptureExporter(
    CaptureModelHost& host, std::function<void(const CancellationToken&)> reportHook, QObject* parent)
    : QObject(parent), host_(host), reportHook_(std::move(reportHook))
{
}

// Joins the worker while the members its callbacks reach through this object still exist.
CaptureExporter::~CaptureExporter()
{
    cancel();
}

void CaptureExporter::setExporting(bool exporting)
{
    publishBusyPart(host_, *this, isExporting_, exporting, &CaptureExporter::isExportingChanged);
}

void CaptureExporter::setExportActivity(std::optional<CaptureExportActivity> activity)
{
    publishValue(*this, exportActivity_, std::move(activity), &CaptureExporter::exportActivityChanged);
}

// Defined as having no blocker, so the readiness test and the sentence explaining it cannot
// disagree.
bool CaptureExporter::isSideReadyForExport(const CaptureSide& side)
{
    return !exportBlocker(side);
}

// Returns the first obstacle as a sentence fragment without the side's name or a full stop;
// albumExportBlocker adds both. The order matters: the master is known to exist before its fields
// are read, and the track list is known to be filled before boundaries are counted.
std::optional<QString> CaptureExporter::exportBlocker(const CaptureSide& side)
{
    if (!side.master)
        return QStringLiteral("is not recorded");
    if (!side.master->isComplete)
        return QStringLiteral("has an unfinished take");
    if (side.master->frameCount < 1)
        return QStringLiteral("has an empty recording");
    if (side.tracks.empty())
        return QStringLiteral("has no tracks");
    // Boundaries lie between tracks, so n tracks need n - 1. With 5 tracks, 2 markers give "needs
    // 2 more boundaries" and 6 give "has 2 boundaries too many". Signed counts keep the
    // differences plain.
    const auto needed = static_cast<std::int64_t>(side.tracks.size()) - 1;
    const auto placed = static_cast<std::int64_t>(side.markers.size());
    auto boundaries = [](std::int64_t n) { return n == 1 ? QStringLiteral(" boundary") : QStringLiteral(" boundaries"); };
    if (placed < needed)
        return QStringLiteral("needs ") + QString::number(needed - placed) + QStringLiteral(" more")
            + boundaries(needed - placed);
    if (placed > needed)
        return QStringLiteral("has ") + QString::number(placed - needed) + boundaries(placed - needed)
            + QStringLiteral(" too many");
    if (!side.hasValidTrim())
        return QStringLiteral("has an invalid side trim");
    if (!side.hasValidBoundaries())
        return QStringLiteral("has invalid boundaries");
    return std::nullopt;
}

// Spells out the first side that is not ready and only counts the others. If side A is not
// recorded, B is ready and C has no tracks, the text names A and ends in "1 more side is not
// ready." No document also gives none, so an empty result alone does not mean the album can be
// exported.
std::optional<QString> CaptureExporter::albumExportBlocker() const
{
    const std::optional<CaptureDocument>& document = host_.document();
    if (!document)
        return std::nullopt;
    std::optional<QString> first;
    int more = 0;
    for (const CaptureSide& side : document->project.sides) {
        const std::optional<QString> blocker = exportBlocker(side);
        if (!blocker)
            continue;
        if (first)
            ++more;
        else
            first = side.title() + QLatin1Char(' ') + *blocker + QLatin1Char('.');
    }
    if (!first)
        return std::nullopt;
    QString sentence = QStringLiteral("Export Album needs every side ready: ") + *first;
    if (more > 0)
        sentence += QLatin1Char(' ') + QString::number(more)
            + (more == 1 ? QStringLiteral(" more side is not ready.") : QStringLiteral(" more sides are not ready."));
    return sentence;
}

bool CaptureExporter::canExportSelectedSide() const
{
    const auto side = host_.selectedSide();
    return side && isSideReadyForExport(*side) && !host_.isBusy();
}

// Applies the same test per side as albumExportBlocker, but also refuses while the model is busy,
// when that function may have nothing to report.
bool CaptureExporter::canExportAlbum() const
{
    const std::optional<CaptureDocument>& document = host_.document();
    if (!document || host_.isBusy())
        return false;
    for (const CaptureSide& side : document->project.sides)
        if (!isSideReadyForExport(side))
            return false;
    return true;
}

void CaptureExporter::startExport(bool album)
{
    if (album ? !canExportAlbum() : !canExportSelectedSide())
        return;
    // A reference to the host's live document, not a snapshot: the comparison after the panel
    // relies on it to notice an edit or another project.
    const std::optional<CaptureDocument>& document = host_.document();
    if (!document)
        return;
    // Taken before the panel opens. It is both what the live document is compared with afterwards
    // and what the worker exports, so later edits cannot reach a running export.
    const CaptureDocument copy = *document;
    // None stands for the whole album.
    const std::optional<QUuid> sideID = album ? std::nullopt : host_.selectedSideID();
    const std::optional<QString> destination = host_.storage().chooseExportDestination();
    if (!destination)
        return;
    // The panel ran the event loop: export only what was ready and chosen before it.
    if ((album ? !canExportAlbum() : !canExportSelectedSide()) || document != copy
        || (!album && host_.selectedSideID() != sideID))
        return;

    CaptureExportActivity activity;
    activity.id = QUuid::createUuid();
    activity.title = album ? QStringLiteral("Exporting Album") : QStringLiteral("Exporting Side");
    activity.albumTitle = copy.project.title;
    activity.startedAt = QDateTime::currentDateTime();
    // Published before the exporting flag, so a listener to isExportingChanged already finds the
    // activity.
    setExportActivity(activity);
    host_.setError(std::nullopt);
    host_.setNotice(std::nullopt);
    setExporting(true);
    // Completions of regions already scheduled are ignored; the position stays where it was set.
    host_.player().halt();

    // Made on first use and kept for later exports; after cancel() the next start makes a new one.
    if (!tasks_)
        tasks_ = std::make_unique<BackgroundTasks>("com.marlowick.quorvel.export");
    // Ties progress to this run: a value that arrives once the activity is gone or replaced is
    // dropped.
    const QUuid id = activity.id;
    auto progress = NewestValueChannel<CaptureExportProgress>::create(*tasks_, [this, id](CaptureExportProgress value) {
        if (!exportActivity_ || exportActivity_->id != id)
            return;
        // Changed as a copy and sent through the setter, which compares it with the current
        // activity and announces it.
        CaptureExportActivity moved = *exportActivity_;
        moved.progress = std::move(value);
        setExportActivity(std::move(moved));
    });
    // The work captures values only and never this object, so the worker touches no state of the
    // main thread. The inner callback may hold the hook and token by reference because it is used
    // only during the export call.
    tasks_->run(
        [copy, destination = *destination, sideID, progress, hook = reportHook_](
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
            // Closed on success and failure alike, before the outcome is shown.
            progress->finish();
            try {
                // Throws here if the export failed, which skips the notice and the folder and
                // leads to the error below.
                const CaptureExportResult& exported = result.get();
                const QString exportedTracks = QStringLiteral("Exported ")
                    + countedText(exported.trackCount, QStringLiteral("tagged FLAC track"),
                        QStringLiteral("tagged FLAC tracks"))
                    + QStringLiteral(" with native resolution");
                // Kept as its own string because the fallback below recognises its notice by
                // comparing the text.
                const QString notice = exportedTracks + QLatin1Char('.');
                host_.setNotice(notice);
                // A folder no file manager can show is still a finished export: the notice keeps
                // the success and gives the location to copy, unless another notice came meanwhile.
                host_.showInFileManager(exported.directory, [this, notice, exportedTracks, folder = exported.directory] {
                    if (host_.notice() == notice)
                        host_.setNotice(exportedTracks + QStringLiteral(" to ") + folder
                                        + QStringLiteral(". No file manager could show it."));
                });
            } catch (const std::exception& failure) {
                host_.setError(QString::fromUtf8(failure.what()));
            }
            // Reached after either outcome. The exporting flag falls last, so the model counts as
            // busy until the notice or error is set and the activity is gone.
            setExportActivity(std::nullopt);
            setExporting(false);
        });
}

// Blocks until the worker has ended; without a worker it does nothing, so repeated calls are
// harmless.
void CaptureExporter::cancel()
{
    // Destroying the worker cancels the running export and joins it; the export removes its work
    // folder before it returns.
    tasks_.reset();
}

} // namespace quorvel
