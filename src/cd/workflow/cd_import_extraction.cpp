// Album details and the start of an import: accepting a confirmed Discogs review, manual
// details, the cover, the destination and the extract job, and showing the published album.

#include "cd/workflow/cd_import_model.h"

#include "cd/core/cd_discogs_verification.h"
#include "cd/core/digest.h"
#include "cd/workflow/cd_discogs_review.h"
#include "cd/workflow/cd_import_texts.h"
#include "discogs/discogs_error.h"
#include "platform/desktop_services.h"

#include <QFileInfo>
#include <QPointer>

namespace quorvel {

using namespace CDImportText;

namespace {

QByteArray tocBytes(const OpticalDisc& disc)
{
    return QByteArray(reinterpret_cast<const char*>(disc.rawTOC.data()), qsizetype(disc.rawTOC.size()));
}

} // namespace

void CDImportModel::applyDiscogsReview(const CDDiscogsReview& review)
{
    const std::optional<OpticalMedia> media = selectedMedia();
    if (busy_ || !disc_ || !media || review.mediaID != media->id || review.tocSHA256 != sha256DigestText(tocBytes(*disc_)))
        throw DiscogsError(kReviewForAnotherDisc.toStdString());
    CDAlbumMetadata confirmed = review.verification(now());
    CDDiscogsVerification::validate(confirmed, tocBytes(*disc_), disc_->tracks, media->id);
    const int discNumber = confirmed.discNumber;
    setMetadata(std::move(confirmed));
    setDiscogsReview(review);
    setStatus(QStringLiteral("Discogs release %1, CD %2, and physical track mapping confirmed.")
                  .arg(review.release.id)
                  .arg(discNumber));
}

void CDImportModel::setMetadata(CDAlbumMetadata value)
{
    const bool wasConfirmed = hasVerifiedDiscogsEdition();
    publish(metadata_, std::move(value), &CDImportModel::metadataChanged);
    // The confirmation line would otherwise stay on show beside REVIEW CHANGES and a disabled import.
    if (wasConfirmed && metadata_.discogsReleaseID && !hasVerifiedDiscogsEdition())
        setStatus(kDiscogsDetailsChanged.arg(*metadata_.discogsReleaseID));
}

void CDImportModel::useManualMetadata()
{
    if (busy_)
        return;
    CDAlbumMetadata metadata = metadata_;
    metadata.discogsReleaseID.reset();
    metadata.discogsVerification.reset();
    setMetadata(std::move(metadata));
    setDiscogsReview(std::nullopt);
    setStatus(kManualMetadata);
}

void CDImportModel::chooseArtwork()
{
    if (busy_)
        return;
    FileChooserRequest request;
    request.title = kArtworkPanelTitle;
    request.allowedSuffixes = {"png", "jpg", "jpeg", "gif", "bmp", "tif", "tiff", "webp"};
    request.allowedTypesLabel = QStringLiteral("Images");
    request.purpose = QStringLiteral("cdCover");
    const std::optional<QString> file = chooseFile(request);
    if (!file || file->isEmpty())
        return;
    // The panel ran the event loop; a job may have started meanwhile.
    if (busy_) {
        publishError(kChangedDuringPanel);
        return;
    }
    start(CDJob{CDJob::Artwork{*file}});
}

bool CDImportModel::isDiscogsEditionConfirmed() const
{
    // An ejected disc stays the one shown, its details too, until another is read.
    std::optional<OpticalMedia> media = selectedMedia();
    if (!media)
        media = ejectedMedia_;
    if (!metadata_.discogsReleaseID || !disc_ || !media)
        return false;
    try {
        CDDiscogsVerification::validate(metadata_, tocBytes(*disc_), disc_->tracks, media->id);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool CDImportModel::hasVerifiedDiscogsEdition() const
{
    return selectedMedia() && isDiscogsEditionConfirmed();
}

bool CDImportModel::canExtract() const
{
    return !busy_ && !isLookingUpDrive_ && disc_ && confirmation_ && secureRipOptions() && !selectedTracks_.empty()
        && (!metadata_.discogsReleaseID || hasVerifiedDiscogsEdition()) && !metadata_.artist.isEmpty()
        && !metadata_.title.isEmpty();
}

void CDImportModel::chooseDestinationAndExtract()
{
    const std::optional<OpticalMedia> media = selectedMedia();
    if (busy_ || !media || !disc_ || !confirmation_ || !secureRipOptions() || selectedTracks_.empty())
        return;
    const OpticalDisc disc = *disc_;
    const CDPCMConfirmation confirmation = *confirmation_;
    const std::optional<CDDriveOffset> offset = driveOffset_;
    const QString typedOffset = offsetText_;
    // The rip must run with the offset the window shows: a typed value is checked now and
    // applied before the options are taken, and an unchanged one stays what it was.
    const std::optional<std::int64_t> typed = filterOffsetText();
    if (!typed) {
        publishError(kOffsetTextInvalid);
        return;
    }
    const auto detailsValid = [&] {
        try {
            metadata_.validate();
            CDDiscogsVerification::validate(metadata_, tocBytes(disc), disc.tracks, media->id);
            return true;
        } catch (const std::exception& error) {
            publishError(QString::fromUtf8(error.what()));
            return false;
        }
    };
    if (!detailsValid())
        return;

    FileChooserRequest request;
    request.title = kDestinationPanelTitle;
    request.prompt = kDestinationPanelPrompt;
    request.chooseFolders = true;
    request.canCreateFolders = true;
    SettingsStore& defaults = preferences_.defaults();
    if (const std::optional<QVariant> stored = defaults.value(preferences_.destinationKey())) {
        const QString folder = stored->toString();
        if (QFileInfo(folder).isAbsolute() && QFileInfo(folder).isDir())
            request.startFolder = folder;
        else
            defaults.remove(preferences_.destinationKey());
    }
    const std::optional<QString> chosen = chooseFile(request);
    if (!chosen || chosen->isEmpty())
        return;
    // The panel ran the event loop: the watcher, a job or the drive setup may have moved on.
    if (busy_ || !stillTheSameDisc(media, disc) || confirmation_ != confirmation || driveOffset_ != offset
        || offsetText_ != typedOffset) {
        publishError(kChangedDuringPanel);
        return;
    }
    if (!detailsValid())
        return;

    bool remembered = true;
    try {
        preferences_.saveExportDestination(*chosen);
    } catch (const std::exception&) {
        remembered = false;
    }
    if (!offset || *typed != offset->correctionFrames)
        applyManualOffset();
    const std::optional<CDSecureRipOptions> options = secureRipOptions();
    if (!options)
        return;
    start(CDJob{CDJob::Extract{*media, disc, confirmation, metadata_, selectedTracks_, *chosen, *options}});
    if (!remembered && busy_ && events_.isEmpty())
        setEvents({kDestinationNotRemembered});
}

void CDImportModel::revealResult()
{
    if (!result_)
        return;
    const QString folder = result_->directory;
    // The file manager may answer after the model is gone, or after another import. A folder no
    // file manager can show is no failed import: the summary stays and gives its location to copy.
    auto failed = [model = QPointer(this), folder] {
        if (!model || !model->result_ || model->result_->directory != folder)
            return;
        const QString location = revealFailedText(folder);
        if (!model->status_.endsWith(location))
            model->setStatus(CDImportText::afterSummary(model->status_, location));
    };
    if (operations_.desktop)
        operations_.desktop->reveal(folder, std::move(failed));
    else
        revealInFileManager(folder, std::move(failed));
}

} // namespace quorvel
