/*
 * Runs the sheet's fetch and search as one chain: both pass through begin(), which raises the
 * fetching flag, waits for the keyring and saves the token before the request goes to the worker.
 * Each way out of that chain lowers the flag, since a raised flag turns later requests away. A
 * fetched release replaces the draft first, and its cover, if it has one, follows as a second task
 * under the same flag. Confirming needs no worker: the storage turns the draft into a project on
 * the calling thread and the host opens it.
 */
#include "capture/workflow/capture_release_lookup.h"

#include "capture/model/capture_storage.h"
#include "capture/workflow/capture_discogs_records.h"
#include "capture/workflow/capture_view_model.h"
#include "platform/desktop_services.h"
#include "platform/error_text.h"
#include "platform/published_value.h"

#include <algorithm>
#include <utility>

namespace quorvel {

namespace {

// A failed task's sentence; every failure the program reports carries it in what().
template <typename T>
QString lookupFailure(TaskResult<T>& failed)
{
    // Asking a failed result for its value is what brings its exception back. One not derived from
    // std::exception has no text to read and falls through to the general sentence.
    try {
        failed.get();
    } catch (const std::exception& failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
    }
    return QStringLiteral("The Discogs request failed.");
}

bool hasUnplacedSide(const CaptureProject& project)
{
    // A draft without sides counts as placed, because any_of over an empty range is false.
    return std::any_of(project.sides.begin(), project.sides.end(),
                       [](const CaptureSide& side) { return side.label == kDiscogsUnplacedSide; });
}

} // namespace

// Members are initialised in the order the class declares them, endpoints_ before client_, so the
// copy kept for the settings page is taken before the client moves the argument away.
CaptureReleaseLookup::CaptureReleaseLookup(CaptureViewModel& model, CaptureReleaseLookupHost& host,
                                           std::shared_ptr<SecretStore> secrets, DiscogsEndpoints endpoints,
                                           std::shared_ptr<DesktopServices> desktop)
    : model_(model)
    , host_(host)
    , secrets_(std::move(secrets))
    , desktop_(std::move(desktop))
    , endpoints_(endpoints)
    , client_(std::move(endpoints))
{
    // tokenStore_ stays empty in this case, which storeTokenThen() takes as the sign to use the
    // token without saving it.
    if (!secrets_)
        return;
    tokenStore_.emplace(*secrets_);
    keyring_.loadInto(*tokenStore_, [this] { return token_; }, [this](const QString& stored) { setToken(stored); });
}

template <typename T>
void CaptureReleaseLookup::publish(T& member, T value, void (CaptureReleaseLookup::*changed)())
{
    publishValue(*this, member, std::move(value), changed);
}

void CaptureReleaseLookup::setReleaseInput(QString text)
{
    publish(releaseInput_, std::move(text), &CaptureReleaseLookup::releaseInputChanged);
}

void CaptureReleaseLookup::setSearchArtist(QString text)
{
    publish(searchArtist_, std::move(text), &CaptureReleaseLookup::searchArtistChanged);
}

void CaptureReleaseLookup::setSearchAlbum(QString text)
{
    publish(searchAlbum_, std::move(text), &CaptureReleaseLookup::searchAlbumChanged);
}

void CaptureReleaseLookup::setToken(QString token)
{
    publish(token_, std::move(token), &CaptureReleaseLookup::tokenChanged);
}

void CaptureReleaseLookup::setFetching(bool fetching)
{
    publish(isFetching_, fetching, &CaptureReleaseLookup::isFetchingChanged);
}

void CaptureReleaseLookup::setDraftWarning(std::optional<QString> warning)
{
    publish(draftWarning_, std::move(warning), &CaptureReleaseLookup::draftWarningChanged);
}

void CaptureReleaseLookup::setHasFetchedRelease(bool fetched)
{
    publish(hasFetchedRelease_, fetched, &CaptureReleaseLookup::hasFetchedReleaseChanged);
}

void CaptureReleaseLookup::setSearchResults(std::vector<DiscogsSearchResult> results)
{
    publish(searchResults_, std::move(results), &CaptureReleaseLookup::searchResultsChanged);
}

// Without an open document the directory is nullopt, so opening a first project also changes the
// context: a fetch begun with draft A and no directory no longer matches draft A with a directory.
CaptureReleaseLookup::Context CaptureReleaseLookup::context() const
{
    const std::optional<CaptureDocument>& document = model_.document();
    return {model_.draft().id, document ? std::optional<QString>(document->directory) : std::nullopt};
}

// The fetching flag is left alone: a request still under way lowers it when it answers.
void CaptureReleaseLookup::startOver()
{
    setHasFetchedRelease(false);
    setSearchResults({});
    setDraftWarning(std::nullopt);
}

void CaptureReleaseLookup::begin(std::function<void(const QString&)> start)
{
    // Raised before the keyring has answered, so that a second click during that wait is already
    // refused.
    setFetching(true);
    model_.setError(std::nullopt);
    // An empty field may only mean the stored token has not arrived yet: storing it now would
    // remove the user's token, so the request waits for the keyring's answer.
    keyring_.whenAnswered([this, start = std::move(start)]() mutable { storeTokenThen(std::move(start)); });
}

void CaptureReleaseLookup::storeTokenThen(std::function<void(const QString&)> start)
{
    // The token is fixed here because saving ends later and the field may be edited meanwhile: the
    // request then uses the same token that was saved.
    const QString token = token_;
    if (!tokenStore_)
        return start(token);
    keyring_.save(*tokenStore_, token, [this, token, start = std::move(start)](std::exception_ptr failure) {
        // No request will follow to lower the flag, so the failure has to do it.
        if (failure) {
            model_.setError(errorText(failure));
            setFetching(false);
            return;
        }
        start(token);
    });
}

void CaptureReleaseLookup::fetchRelease(std::optional<std::int64_t> id)
{
    if (isFetching_)
        return;
    if (!id)
        id = DiscogsClient::parseReleaseID(releaseInput_);
    // Refused before begin(), so neither the flag nor the keyring is touched.
    if (!id) {
        model_.setError(kNoReleaseID);
        return;
    }
    // Taken before the keyring wait, not when the request goes out, so a draft replaced during
    // that wait also makes the answer stale.
    const Context started = context();
    begin([this, id = *id, started](const QString& token) {
        tasks_.run([this, id, token](
                       const CancellationToken& cancellation) { return client_.release(id, token, cancellation); },
                   [this, started](TaskResult<DiscogsRelease> release) { releaseArrived(started, std::move(release)); });
    });
}

void CaptureReleaseLookup::releaseArrived(const Context& started, TaskResult<DiscogsRelease> result)
{
    // The user moved on to another draft or project meanwhile: this answer is not theirs any more.
    if (context() != started) {
        setFetching(false);
        return;
    }
    // Tested after the context, so a failure for an abandoned draft is not shown; a current one
    // leaves the draft as it was.
    if (result.error) {
        model_.setError(lookupFailure(result));
        setFetching(false);
        return;
    }
    const DiscogsRelease& release = *result.value;
    CaptureProject project = makeDiscogsProject(release);
    project.source = model_.draft().source; // the source chosen in the sheet survives a fetch
    // Read before the project is moved into the model.
    const bool unplaced = hasUnplacedSide(project);
    model_.setDraft(std::move(project));
    // The old artwork belongs to the previous draft and would otherwise stay if the release has no
    // cover or the download fails.
    model_.setDraftArtwork(std::nullopt);
    setHasFetchedRelease(true);
    setDraftWarning(unplaced ? kUnplacedTracks : kCheckDraft);

    const std::optional<QUrl> cover = release.coverURL();
    if (!cover) {
        setFetching(false);
        return;
    }
    // setDraft() has just replaced the draft, so the snapshot is taken anew: against the first
    // one, this fetch's own result could look like the user moving on.
    const Context converted = context();
    tasks_.run(
        [this, url = *cover](const CancellationToken& cancellation) {
            return CaptureStorage::normalizedCoverData(client_.downloadImage(url, cancellation));
        },
        [this, converted](TaskResult<QByteArray> png) { coverArrived(converted, std::move(png)); });
}

void CaptureReleaseLookup::coverArrived(const Context& started, TaskResult<QByteArray> png)
{
    // The failure's own message is not shown: the warning says what to do.
    if (context() == started) {
        // kCoverFailed begins with a space because it is appended to the warning the fetch has
        // set.
        if (!png.error)
            model_.setDraftArtwork(std::move(png.value));
        else
            setDraftWarning(draftWarning_.value_or(QString()) + kCoverFailed);
    }
    // Outside the context test, so that a stale cover ends the fetch too.
    setFetching(false);
}

void CaptureReleaseLookup::searchReleases()
{
    if (isFetching_)
        return;
    // Not trimmed: a term of spaces is a term.
    if (searchArtist_.isEmpty() && searchAlbum_.isEmpty()) {
        model_.setError(kNoSearchTerms);
        return;
    }
    // The terms are copied now; edits made during the keyring wait do not change this search.
    begin([this, artist = searchArtist_, album = searchAlbum_](const QString& token) {
        tasks_.run(
            [this, artist, album, token](const CancellationToken& cancellation) {
                return client_.search(artist, album, token, cancellation);
            },
            [this](TaskResult<std::vector<DiscogsSearchResult>> hits) {
                // A failed search keeps the earlier hits.
                if (hits.error)
                    model_.setError(lookupFailure(hits));
                else
                    setSearchResults(std::move(*hits.value));
                setFetching(false);
            });
    });
}

void CaptureReleaseLookup::confirmRelease()
{
    // A running file operation or export would put its own project back when it ends.
    if (model_.isBusy())
        return;
    try {
        // Checked before the folder panel, so that nobody picks a library for a draft that is then
        // refused.
        if (hasUnplacedSide(model_.draft()))
            throw CaptureError(kAssignSides);
        CaptureStorage& storage = model_.storage();
        if (!storage.library()) {
            // Remembered to tell a sheet closed during the panel from one that was not showing at
            // all.
            const bool sheetShown = model_.showsNewProject();
            if (!storage.chooseLibrary())
                throw CaptureError(CaptureStorage::kNoLibrary);
            // Chosen whatever comes of the creation: the storage line names it from now on.
            model_.refreshLibraryPath();
            // The folder panel ran queued events: the sheet may be gone and the draft may have
            // moved on (a release fetch landing), so decide on what is there now.
            if ((sheetShown && !model_.showsNewProject()) || model_.isBusy())
                return;
        }
        // Copied only now and checked again, because the draft tested above may have been replaced
        // while the panel was open.
        CaptureProject draft = model_.draft();
        if (hasUnplacedSide(draft))
            throw CaptureError(kAssignSides);
        host_.openCreatedProject(storage.createProject(std::move(draft), model_.draftArtwork()));
        model_.setNotice(kConfirmed);
    } catch (const std::exception& failure) {
        host_.refuseProjectStep(QString::fromUtf8(failure.what()));
    }
}

void CaptureReleaseLookup::openTokenSettings()
{
    // The path starts with a slash, so it replaces any path in the site address instead of being
    // added to it.
    const QUrl page = endpoints_.site.resolved(QUrl(kTokenSettingsPath));
    if (!desktop_ || !desktop_->openAddress(page))
        model_.setError(openAddressFailedText(page));
}

} // namespace quorvel
