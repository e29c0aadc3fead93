// The Discogs sheet's model: the model owns the lookup of the selected disc while the sheet
// shows, and lets it go when the sheet closes or the disc does.

#include "cd/workflow/cd_import_model.h"

namespace quorvel {

void CDImportModel::setShowingDiscogs(bool value)
{
    publish(showingDiscogs_, value, &CDImportModel::showingDiscogsChanged);
    followDiscogsRequest();
}

void CDImportModel::followDiscogsRequest()
{
    if (!showingDiscogs_) {
        if (!discogsLookup_)
            return;
        // A sheet closing with it may still hold it until the event loop runs.
        discogsLookup_->cancelRequest();
        discogsLookup_->deleteLater();
        discogsLookup_.clear();
        emit discogsLookupChanged();
        return;
    }
    if (discogsLookup_ || !operations_.secrets || !operations_.fileChooser)
        return;
    const std::optional<OpticalMedia> media = selectedMedia();
    if (!disc_ || !media) {
        // Nothing to identify: the request lapses.
        setShowingDiscogs(false);
        return;
    }
    discogsLookup_ = new CDDiscogsLookup(*disc_, media->id, metadata_, CDDiscogsClient(operations_.discogsAPI),
                                         *operations_.secrets, *operations_.fileChooser, operations_.desktop,
                                         discogsReview_, this);
    emit discogsLookupChanged();
    discogsLookup_->loadStoredToken();
}

} // namespace quorvel
