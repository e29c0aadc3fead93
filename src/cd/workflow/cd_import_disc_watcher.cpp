// The disc watcher: while the CD window shows, the drives are listed every few seconds away
// from the main thread, and a change of drives or media picks and inspects a disc, waits for
// the running job, or stops a job whose disc has gone. Also the user's choice of a disc: another
// medium, the disc waiting after an import, and a folder of the disc's tracks.

#include "cd/workflow/cd_import_model.h"

#include "cd/core/optical_discovery.h"
#include "cd/workflow/cd_import_texts.h"

#include <QTimer>

namespace quorvel {

using namespace CDImportText;

void CDImportModel::windowShown()
{
    windowVisible_ = true;
    if (isWatching_ || isPreparingToQuit_)
        return;
    if (!discovery_)
        scanDrives();
    startWatcher();
}

void CDImportModel::windowHidden()
{
    windowVisible_ = false;
    if (!busy_)
        stopWatcher();
}

void CDImportModel::startWatcher()
{
    setWatching(true);
    scheduleWatchPass(++watcherGeneration_);
}

void CDImportModel::stopWatcher()
{
    ++watcherGeneration_;
    setWatching(false);
}

// The pause follows each pass, so a slow discovery never makes passes pile up.
void CDImportModel::scheduleWatchPass(std::uint64_t generation)
{
    QTimer::singleShot(operations_.watchInterval, Qt::PreciseTimer, this, [this, generation] {
        if (generation != watcherGeneration_)
            return;
        if (isPreparingToQuit_) {
            stopWatcher();
            return;
        }
        auto discover = operations_.discoverDrives;
        watchTasks_->run(
            [discover](const CancellationToken&) { return discover ? discover() : opticalDiscovery::discover(); },
            [this, generation](TaskResult<OpticalDiscovery> found) {
                if (generation != watcherGeneration_)
                    return;
                // A failed discovery is tried again at the next pass.
                if (!found.error)
                    handleDiscovery(*found.value);
                if (generation == watcherGeneration_)
                    scheduleWatchPass(generation);
            });
    });
}

void CDImportModel::scanDrives()
{
    if (busy_)
        return;
    std::optional<std::string> preferred;
    if (const std::optional<QVariant> name = preferences_.defaults().value(preferences_.driveKey()))
        preferred = name->toString().toStdString();
    start(CDJob{CDJob::Scan{preferred}});
}

void CDImportModel::handleDiscovery(const OpticalDiscovery& found)
{
    if (isPreparingToQuit_)
        return;
    OpticalDiscovery visible{found.driveNames, {}};
    for (const OpticalMedia& media : found.media) {
        if (media != ejectedMedia_)
            visible.media.push_back(media);
    }
    const std::optional<OpticalMedia> previous = selectedMedia();
    if (discovery_ == visible)
        return;
    const auto stillListed = [&] {
        return previous
            && std::find(visible.media.begin(), visible.media.end(), *previous) != visible.media.end();
    };

    if (busy_ || isEjecting_) {
        pendingDiscovery_ = visible;
        if (isEjecting_ || !previous || stillListed())
            return;
        cancelOperation();
        setStatus(kDiscGone);
        return;
    }

    setDiscovery(visible);
    if (stillListed())
        return;
    if (result_) {
        // The finished import (its summary, Show Export and Copy Report) stays on show after its
        // disc has been taken out, and a next disc waits in the drive list until the user picks
        // it, refreshes or starts something else: reading it would wipe the summary unasked.
        if (previous)
            setEjectedMedia(previous);
        setSelectedID(std::nullopt);
        return;
    }
    resetDisc();
    setSelectedID(std::nullopt);
    if (visible.media.empty()) {
        // Why the last job stopped stays on show until the user's next step says something else.
        if (!stopReason_ || *stopReason_ != status_)
            setStatus(kInsertDisc);
        return;
    }
    const OpticalMedia chosen = preferredMedium(visible.media);
    setSelectedID(chosen.id);
    start(CDJob{CDJob::Inspect{chosen}});
}

const OpticalMedia& CDImportModel::preferredMedium(const std::vector<OpticalMedia>& media) const
{
    const std::optional<QVariant> remembered = preferences_.defaults().value(preferences_.driveKey());
    for (const OpticalMedia& medium : media) {
        if (remembered && remembered->toString().toStdString() == medium.name)
            return medium;
    }
    return media.front();
}

bool CDImportModel::hasWaitingDisc() const
{
    return result_ && !selectedID_ && discovery_ && !discovery_->media.empty();
}

void CDImportModel::readWaitingDisc()
{
    if (busy_ || !hasWaitingDisc())
        return;
    selectDrive(preferredMedium(discovery_->media).id);
}

void CDImportModel::selectDrive(std::optional<std::uint64_t> id)
{
    if (busy_ || id == selectedID_ || !discovery_ || !id)
        return;
    const auto media = std::find_if(discovery_->media.begin(), discovery_->media.end(),
                                    [&](const OpticalMedia& m) { return m.id == *id; });
    if (media == discovery_->media.end())
        return;
    const OpticalMedia chosen = *media;
    setSelectedID(id);
    resetDisc();
    start(CDJob{CDJob::Inspect{chosen}});
}

void CDImportModel::chooseMountedVolume()
{
    const std::optional<OpticalMedia> media = selectedMedia();
    if (busy_ || !media || !disc_)
        return;
    const OpticalDisc disc = *disc_;
    FileChooserRequest request;
    request.title = kVolumePanelTitle;
    request.message = kVolumePanelMessage;
    request.prompt = kVolumePanelPrompt;
    request.chooseFolders = true;
    request.purpose = QStringLiteral("cdTracks");
    const std::optional<QString> folder = chooseFile(request);
    if (!folder || folder->isEmpty())
        return;
    // The panel ran the event loop: the watcher or a job may have moved on meanwhile.
    if (busy_ || !stillTheSameDisc(media, disc)) {
        publishError(kChangedDuringPanel);
        return;
    }
    setConfirmation(std::nullopt);
    start(CDJob{CDJob::Confirm{*media, disc, CDTrackVolume{*folder}, driveOffset_, allowUnverified_}});
}

} // namespace quorvel
