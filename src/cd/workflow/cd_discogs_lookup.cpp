/*
 * Drives one disc's Discogs lookup from the main thread: a search, a release load or a local cover
 * is handed to `worker_`, and its completion lambda publishes the outcome. `begin()` marks the
 * lookup busy and stores the cancellation token in `request_`; a job that was begun must leave
 * through `end()` or `fail()`, or later work stays refused. A release load is two jobs under one
 * token: `loadRelease()` fetches the release, `continueWithCover()` settles the artwork and
 * `finishRelease()` publishes the review. `base_` feeds each new review, and `setReview()` writes
 * the cover back into it. Keyring calls leave `busy_` alone, but searches and release loads wait
 * for them because they copy `token_`.
 */
#include "cd/workflow/cd_discogs_lookup.h"

#include "cd/core/digest.h"
#include "cd/workflow/cd_import_texts.h"
#include "discogs/discogs_error.h"
#include "platform/background_task.h"
#include "platform/desktop_services.h"
#include "platform/error_text.h"
#include "platform/file_chooser.h"
#include "platform/file_ops.h"
#include "platform/fs_io.h"
#include "platform/fs_kit.h"
#include "platform/published_value.h"
#include "platform/secret_store.h"

#include <string>
#include <utility>

namespace quorvel {

namespace {

const QString kSearching = QStringLiteral("Searching CD releases…");
const QString kSearchCancelled = QStringLiteral("Search cancelled.");
const QString kNoReleaseID = QStringLiteral("Enter a Release ID, a Discogs release URL, or [r123] reference.");
const QString kLoadingCover = QStringLiteral("Loading the release cover…");
const QString kLookupCancelled = QStringLiteral("Lookup cancelled.");
const QString kCheckEdition =
    QStringLiteral("Check the edition and map the physical CD tracks. Nothing is applied until you confirm.");
const QString kManualCoverKept =
    QStringLiteral("Your manually selected cover is kept. Check it against this CD edition.");
const QString kCoverUnavailable = QStringLiteral("Discogs cover unavailable. Verify the existing local cover, choose "
                                                 "another image, or confirm without artwork.");
const QString kNoDownloadableCover =
    QStringLiteral("This release has no downloadable cover. Choose local artwork or confirm without it.");
const QString kLoadingLocalCover = QStringLiteral("Loading local cover…");
const QString kLocalCoverSelected = QStringLiteral("Local cover selected. Check it against your copy.");
const QString kLocalCoverReady = QStringLiteral("Local artwork ready for confirmation.");
const QString kArtworkCancelled = QStringLiteral("Artwork loading cancelled.");
const char* const kCoverTooLarge = "Choose a cover image smaller than 16 MB.";

// Worker side of a local cover: the file, bounded, decoded and marked as the user's choice.
CDArtwork readLocalCover(const QString& path)
{
    std::string bytes;
    int error = 0;
    // Opened without blocking: a FIFO with no writer is refused, never waited on.
    if (!readRegularFile(nativePath(path).constData(), std::size_t(CDDiscogsLookup::kMaxLocalCoverBytes), bytes,
                         error)) {
        // The read is bounded by `kMaxLocalCoverBytes`, so an oversized file arrives here as an
        // error rather than as a huge buffer, and gets its own sentence.
        if (error == EFBIG)
            throw DiscogsError(kCoverTooLarge);
        // A folder, FIFO or device says what it is, as the album capture's cover does.
        if (error == EISDIR || error == kNotRegularFileError)
            throw DiscogsError(regularFileErrorText(QStringLiteral("Reading"), path, error));
        throw DiscogsError(OpticalProbeError::posixMessage("The cover image couldn't be read", error));
    }
    // The mark is set after decoding, on the finished artwork. `continueWithCover()` looks at it
    // to keep this cover instead of downloading the release's own.
    CDArtwork artwork = CDArtwork::normalize(QByteArray::fromStdString(bytes));
    artwork.isManuallySelected = true;
    return artwork;
}

} // namespace

// What a release load gathers on its way from the worker to the review. It is shared so that the
// completion lambdas of both jobs can hold it without copying the tracklists. It serves one
// review, since `finishRelease()` moves the layouts out.
struct CDDiscogsLookup::ReleaseLoad {
    CDDiscogsRelease release;
    // Both sub-track modes, made on the worker: a long tracklist never holds the window.
    std::optional<CDDiscogsLayout> layout;
    // Stays empty when the release has no usable layout with separate sub-tracks; the joined
    // `layout` is required, and the load fails without it.
    std::optional<CDDiscogsLayout> separateLayout;
    std::optional<CDArtwork> artwork;
    std::optional<QString> artworkMessage;
};

// `artist_` and `album_` are declared before `base_`, and members are initialised in declaration
// order, so both are copied before `base` is moved from. Moving `base_` above them in the class
// would fill the search fields from a moved-from value. The client is held as shared and const so
// that each worker job can keep its own reference to it.
CDDiscogsLookup::CDDiscogsLookup(OpticalDisc disc, std::uint64_t mediaID, CDAlbumMetadata base,
                                 CDDiscogsClient client, SecretStore& secrets, FileChooser& chooser,
                                 DesktopServices* desktop, const std::optional<CDDiscogsReview>& previous,
                                 QObject* parent)
    : QObject(parent)
    , artist_(base.artist)
    , album_(base.title)
    , disc_(std::move(disc))
    , mediaID_(mediaID)
    , base_(std::move(base))
    , client_(std::make_shared<const CDDiscogsClient>(std::move(client)))
    , secrets_(secrets)
    , chooser_(chooser)
    , desktop_(desktop)
    , worker_(new BackgroundTasks("cd-discogs-lookup", this))
{
    // Both the medium and the digest of its TOC must match, because the kept assignments are keyed
    // by physical track number and mean nothing on another disc.
    if (previous && previous->mediaID == mediaID_ && previous->tocSHA256 == sha256DigestText(disc_.rawTOC)) {
        CDDiscogsReview reused = *previous;
        reused.metadata = base_;
        reused.metadata.discogsVerification.reset();
        // `canConfirm()` compares this total with the layout, so it is taken from the layout and
        // not from `base_`.
        reused.metadata.discTotal = reused.layout.discCount;
        // The old mapping survives only if the details still name the same disc. With a review of
        // disc 2 and a base that now says disc 1, `selectDisc()` discards the assignments and
        // tries to map disc 1 afresh.
        if (!reused.selectedDisc || base_.discNumber != *reused.selectedDisc)
            reused.selectDisc(base_.discNumber);
        // `selectDisc()` clears this as well, but it is skipped when the disc is unchanged, so the
        // check is cleared here for both cases.
        reused.checkedCopy = false;
        // Written directly rather than through `publishReview()`: nobody can be connected to the
        // signal while the constructor runs.
        review_ = std::move(reused);
    }
}

std::unique_ptr<CDDiscogsLookup> CDDiscogsLookup::make(OpticalDisc disc, std::uint64_t mediaID, CDAlbumMetadata base,
                                                       const std::optional<CDDiscogsReview>& previous,
                                                       SecretStore& secrets, FileChooser& chooser,
                                                       DesktopServices* desktop, HttpsOrigin api)
{
    return std::make_unique<CDDiscogsLookup>(std::move(disc), mediaID, std::move(base),
                                             CDDiscogsClient(std::move(api)), secrets,
                                             chooser, desktop, previous);
}

CDDiscogsLookup::~CDDiscogsLookup() = default;

void CDDiscogsLookup::setArtist(const QString& value)
{
    publishValue(*this, artist_, value, &CDDiscogsLookup::artistChanged);
}

void CDDiscogsLookup::setAlbum(const QString& value)
{
    publishValue(*this, album_, value, &CDDiscogsLookup::albumChanged);
}

void CDDiscogsLookup::setReleaseInput(const QString& value)
{
    publishValue(*this, releaseInput_, value, &CDDiscogsLookup::releaseInputChanged);
}

void CDDiscogsLookup::setToken(const QString& value)
{
    publishValue(*this, token_, value, &CDDiscogsLookup::tokenChanged);
}

void CDDiscogsLookup::setMessage(const QString& value)
{
    // The newest of the two shows: a message moves on from an earlier failure.
    setError(std::nullopt);
    publishValue(*this, message_, value, &CDDiscogsLookup::messageChanged);
}

// Leaves `message_` as it was, so clearing an error brings the earlier message back into view.
void CDDiscogsLookup::setError(std::optional<QString> error)
{
    publishValue(*this, error_, error, &CDDiscogsLookup::errorChanged);
}

// The stored token and the returned one stand for the same request: `cancelRequest()` acts on the
// first, while the job and its completion check the second. Callers test `busy_` beforehand,
// because a second `begin()` would replace the token of a job still running and leave that job
// beyond the reach of `cancelRequest()`.
CancellationToken CDDiscogsLookup::begin(const QString& message)
{
    setBusy(true);
    setMessage(message);
    CancellationToken token;
    request_ = token;
    return token;
}

void CDDiscogsLookup::end()
{
    setBusy(false);
}

void CDDiscogsLookup::setBusy(bool busy)
{
    publishValue(*this, busy_, busy, &CDDiscogsLookup::busyChanged);
}

// A cancellation is shown as an ordinary message and anything else as an error. The job is closed
// here too, so callers return straight afterwards without calling `end()` themselves.
void CDDiscogsLookup::fail(const std::exception_ptr& error, const QString& cancelledText)
{
    if (isCancellationError(error))
        setMessage(cancelledText);
    else
        setError(errorText(error));
    end();
}

void CDDiscogsLookup::publishReview(std::optional<CDDiscogsReview> review)
{
    // Releases do not compare (their tracklists nest); every write here comes from a new load
    // or a user's edit, so only "none" to "none" is no change.
    if (!review_ && !review)
        return;
    review_ = std::move(review);
    emit reviewChanged();
}

void CDDiscogsLookup::search()
{
    if (busy_)
        return;
    // Starts over once the keyring has answered, so the fields and a token that has just arrived
    // are read at that moment, and `busy_` is tested again.
    if (keyring_.pending())
        return keyring_.whenAnswered([this] { search(); });
    const CancellationToken token = begin(kSearching);
    // The inputs are captured by value: the user may go on editing the fields while the worker
    // reads its copies.
    worker_->run(
        [client = client_, artist = artist_, album = album_, key = token_](const CancellationToken& cancel) {
            return client->search(artist, album, key, cancel);
        },
        [this](TaskResult<QList<CDDiscogsSearchResult>> result) {
            // An answer that arrived before the cancellation is still shown.
            if (result.error)
                return fail(result.error, kSearchCancelled);
            if (results_ != *result.value) {
                results_ = std::move(*result.value);
                emit resultsChanged();
            }
            setMessage(countedText(results_.size(), QStringLiteral("CD release"), QStringLiteral("CD releases"))
                       + QStringLiteral(" found. Choose an edition to review."));
            end();
        },
        token);
}

void CDDiscogsLookup::loadRelease(std::optional<std::int64_t> id)
{
    if (busy_)
        return;
    if (keyring_.pending())
        return keyring_.whenAnswered([this, id] { loadRelease(id); });
    // A search result passes its ID in; without one, the ID is read from the text field.
    if (!id)
        id = CDDiscogsClient::parseReleaseID(releaseInput_);
    // `begin()` has not run yet, so this leaves without `end()`.
    if (!id) {
        setError(kNoReleaseID);
        return;
    }
    const CancellationToken token = begin(QStringLiteral("Loading release ") + QString::number(*id) + QStringLiteral("…"));
    worker_->run(
        [client = client_, releaseID = *id, key = token_](const CancellationToken& cancel) {
            auto load = std::make_shared<ReleaseLoad>();
            load->release = client->release(releaseID, key, cancel);
            // Refuses a release that lists no CD before anything else is fetched.
            load->layout.emplace(load->release, false);
            load->separateLayout = CDDiscogsLayout::ifUsable(load->release, true);
            return load;
        },
        [this, token](TaskResult<std::shared_ptr<ReleaseLoad>> result) {
            if (result.error)
                return fail(result.error, kLookupCancelled);
            // `end()` is deliberately not called between the two jobs: `busy_` stays set, so no
            // other work can slip in, and the same token lets one cancel stop either half.
            continueWithCover(std::move(*result.value), token);
        },
        token);
}

void CDDiscogsLookup::continueWithCover(std::shared_ptr<ReleaseLoad> load, const CancellationToken& token)
{
    // The release itself arrived, so there is no error to pass on and one is made. Unlike a
    // search, a load cancelled at this point is dropped even though its answer is complete.
    if (token.isCancelled())
        return fail(std::make_exception_ptr(CancellationError()), kLookupCancelled);
    // Tested before the cover address, so a cover the user chose costs no download.
    if (base_.artwork && base_.artwork->isManuallySelected) {
        load->artwork = base_.artwork;
        load->artworkMessage = kManualCoverKept;
        return finishRelease(load, token);
    }
    // Without an address the review falls back on the cover in `base_`, which may be none at all.
    const std::optional<QUrl> coverURL = load->release.coverURL();
    if (!coverURL) {
        load->artwork = base_.artwork;
        load->artworkMessage = kNoDownloadableCover;
        return finishRelease(load, token);
    }
    setMessage(kLoadingCover);
    worker_->run([client = client_, url = *coverURL](const CancellationToken& cancel) { return client->cover(url, cancel); },
                 [this, load, token](TaskResult<CDArtwork> result) {
                     if (result.error) {
                         // Only a cancellation gives up the release here. Any other download
                         // failure still leads to a review, with the cover from `base_` and a
                         // message saying that the download failed.
                         if (isCancellationError(result.error) || token.isCancelled())
                             return fail(result.error, kLookupCancelled);
                         load->artwork = base_.artwork;
                         load->artworkMessage = kCoverUnavailable;
                     } else {
                         // A cover the user picked meanwhile wins over the download.
                         const bool manual = base_.artwork && base_.artwork->isManuallySelected;
                         load->artwork = manual ? base_.artwork : std::optional<CDArtwork>(*result.value);
                     }
                     finishRelease(load, token);
                 },
                 token);
}

void CDDiscogsLookup::finishRelease(const std::shared_ptr<ReleaseLoad>& load, const CancellationToken& token)
{
    // Checked again because the request can be cancelled while the cover job is finishing, and a
    // review published after that would appear against the user's wish.
    if (token.isCancelled())
        return fail(std::make_exception_ptr(CancellationError()), kLookupCancelled);
    // Building the review can throw. Without this catch `busy_` would stay set and block the next
    // search or load.
    try {
        // `layout` is dereferenced unchecked: it was filled on the worker, or the load would have
        // failed there. The layouts are moved because `load` is not used again.
        publishReview(CDDiscogsReview::make(load->release, std::move(*load->layout), std::move(load->separateLayout),
                                            disc_, mediaID_, base_, load->artwork, load->artworkMessage));
    } catch (...) {
        return fail(std::current_exception(), kLookupCancelled);
    }
    setMessage(kCheckEdition);
    end();
}

// Needs no token, so unlike a search or a release load it does not wait for the keyring.
void CDDiscogsLookup::chooseLocalCover()
{
    if (busy_)
        return;
    FileChooserRequest panel;
    panel.title = QStringLiteral("Choose Local Cover");
    panel.allowedSuffixes = {QStringLiteral("png"),  QStringLiteral("jpg"), QStringLiteral("jpeg"),
                             QStringLiteral("gif"),  QStringLiteral("bmp"), QStringLiteral("tif"),
                             QStringLiteral("tiff"), QStringLiteral("webp")};
    panel.allowedTypesLabel = QStringLiteral("Images");
    panel.purpose = QStringLiteral("cdCover");
    const std::optional<QString> path = chooser_.choose(panel);
    // The panel ran the event loop: another piece of work may have started meanwhile.
    if (!path || path->isEmpty() || busy_)
        return;
    const CancellationToken token = begin(kLoadingLocalCover);
    worker_->run([file = *path](const CancellationToken&) { return readLocalCover(file); },
                 [this, token](TaskResult<CDArtwork> result) {
                     // A file read that finished before the cancel was noticed is turned into a
                     // cancellation, so the cover on show is not replaced.
                     if (!result.error && token.isCancelled())
                         result.error = std::make_exception_ptr(CancellationError());
                     if (result.error)
                         return fail(result.error, kArtworkCancelled);
                     // The review is looked up now, not when the file was chosen: `dropReview()`
                     // works while busy, so it may have gone.
                     if (review_) {
                         CDDiscogsReview edited = *review_;
                         edited.metadata.artwork = std::move(*result.value);
                         edited.artworkMessage = kLocalCoverSelected;
                         // Going through `setReview()` also stores the cover in `base_`, which
                         // makes later release loads keep it.
                         setReview(edited);
                         setMessage(kLocalCoverReady);
                     }
                     end();
                 },
                 token);
}

void CDDiscogsLookup::loadStoredToken()
{
    keyring_.loadInto(CDDiscogsClient::keyringToken(secrets_), [this] { return token_; },
                      [this](const QString& stored) { setToken(stored); });
}

// Only reads the album capture's entry. The token then lives in `token_` until `saveToken()`
// writes it under the CD workflow's own entry.
void CDDiscogsLookup::useAlbumCaptureToken()
{
    keyring_.load(CDDiscogsClient::keyringToken(secrets_, true), [this](const QString& stored) {
        if (stored.isEmpty()) {
            setError(QStringLiteral("The existing Quorvel token is unavailable. Paste a token for the CD workflow."));
            return;
        }
        setToken(stored);
        const QString loaded = QStringLiteral("Quorvel token loaded for this lookup.");
        // Without a keyring the token came from this run's memory: there is no entry to speak of.
        setMessage(keyring_.forSession() ? loaded
                                         : loaded + QStringLiteral(" Its entry in the system keyring is unchanged."));
    });
}

void CDDiscogsLookup::saveToken()
{
    // A failure can come two ways, thrown by the call itself or handed to the callback later; both
    // end up in `error_`.
    try {
        keyring_.save(CDDiscogsClient::keyringToken(secrets_), token_, [this](const std::exception_ptr& failure) {
            if (failure)
                setError(errorText(failure));
            else if (keyring_.forSession())
                setMessage(kDiscogsTokenForSession);
            else
                setMessage(QStringLiteral("CD workflow token saved in the system keyring."));
        });
    } catch (...) {
        setError(errorText(std::current_exception()));
    }
}

void CDDiscogsLookup::openPage(const QUrl& page)
{
    if (!desktop_ || !desktop_->openAddress(page))
        setError(openAddressFailedText(page));
}

void CDDiscogsLookup::setReview(const CDDiscogsReview& review)
{
    // Works on a copy: the check may have to be cleared, and the argument could be a reference to
    // `review_` itself.
    CDDiscogsReview stored = review;
    // Compared before publishing, while `review_` still holds the old state. Ticking the check
    // alone leaves the key as it was, so the tick stays; giving physical track 3 another entry
    // changes the key and clears it.
    if (review_ && review_->stateKey() != stored.stateKey())
        stored.checkedCopy = false;
    // An empty cover is remembered too, so artwork the user removed does not return as the
    // fallback of the next load.
    base_.artwork = stored.metadata.artwork;
    publishReview(std::move(stored));
}

void CDDiscogsLookup::dropReview()
{
    publishReview(std::nullopt);
}

void CDDiscogsLookup::chooseAnotherRelease()
{
    if (busy_)
        return;
    dropReview();
    setMessage(QStringLiteral("Choose another CD edition."));
}

// The disc number and total in the details are tested against the selection and the layout because
// they can be edited separately: disc 2 selected with details that say disc 1 is refused.
bool CDDiscogsLookup::canConfirm() const
{
    if (busy_ || !review_ || !review_->checkedCopy || !review_->isMappingComplete() || !review_->selectedDisc
        || review_->metadata.discNumber != *review_->selectedDisc
        || review_->metadata.discTotal != review_->layout.discCount)
        return false;
    // `validate()` reports by throwing; here that only means no, and the reason is not shown.
    try {
        review_->metadata.validate();
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool CDDiscogsLookup::confirmReview(const Apply& apply)
{
    if (!canConfirm())
        return false;
    // `apply` gets a copy, so it may change or drop the lookup's review while it runs.
    const CDDiscogsReview shown = *review_;
    try {
        apply(shown);
    } catch (...) {
        setError(errorText(std::current_exception()));
        return false;
    }
    return true;
}

// Only asks. `busy_` stays set until the job's completion runs and closes it.
void CDDiscogsLookup::cancelRequest()
{
    if (request_)
        request_->cancel();
}

} // namespace quorvel
