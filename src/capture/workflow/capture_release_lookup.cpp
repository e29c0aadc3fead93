#include "capture/workflow/capture_release_lookup.h"

#include "capture/model/capture_storage.h"
#include "capture/workflow/capture_view_model.h"
#include "capture/workflow/discogs_records.h"

#include <algorithm>
#include <utility>

namespace quorvel {

namespace {

// A failed task's sentence; every failure the program reports carries it in what().
template <typename T>
QString lookupFailure(TaskResult<T>& failed)
{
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
    return std::any_of(project.sides.begin(), project.sides.end(),
                       [](const CaptureSide& side) { return side.label == kDiscogsUnplacedSide; });
}

} // namespace

CaptureReleaseLookup::CaptureReleaseLookup(CaptureViewModel& model, std::shared_ptr<SecretStore> secrets,
                                           DiscogsEndpoints endpoints)
    : model_(model), secrets_(std::move(secrets)), client_(std::move(endpoints))
{
    if (!secrets_)
        return;
    tokenStore_.emplace(*secrets_);
    tokenLoading_ = true;
    tokenStore_->startLoad(this, [this, asked = model_.token()](const QString& stored) {
        tokenLoading_ = false;
        // What the user typed meanwhile wins.
        if (model_.token() == asked)
            model_.setToken(stored);
        if (auto start = std::exchange(startAfterLoad_, {}))
            storeTokenThen(std::move(start));
    });
}

CaptureReleaseLookup::Context CaptureReleaseLookup::context() const
{
    const std::optional<CaptureDocument>& document = model_.document();
    return {model_.draft().id, document ? std::optional<QString>(document->directory) : std::nullopt};
}

void CaptureReleaseLookup::clearSearchResults()
{
    if (searchResults_.empty())
        return;
    searchResults_.clear();
    emit searchResultsChanged();
}

void CaptureReleaseLookup::begin(std::function<void(const QString&)> start)
{
    model_.setFetching(true);
    model_.setError(std::nullopt);
    // An empty field may only mean the stored token has not arrived yet: storing it now would
    // remove the user's token, so the request waits for the keyring's answer.
    if (tokenLoading_)
        startAfterLoad_ = std::move(start);
    else
        storeTokenThen(std::move(start));
}

void CaptureReleaseLookup::storeTokenThen(std::function<void(const QString&)> start)
{
    const QString token = model_.token();
    if (!tokenStore_)
        return start(token);
    tokenStore_->startSave(token, this, [this, token, start = std::move(start)](std::exception_ptr failure) {
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& error) {
                model_.setError(QString::fromUtf8(error.what()));
            }
            model_.setFetching(false);
            return;
        }
        start(token);
    });
}

void CaptureReleaseLookup::fetchRelease(std::optional<std::int64_t> id)
{
    if (model_.isFetching())
        return;
    if (!id)
        id = DiscogsClient::parseReleaseID(model_.releaseInput());
    if (!id) {
        model_.setError(kNoReleaseID);
        return;
    }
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
        model_.setFetching(false);
        return;
    }
    if (result.error) {
        model_.setError(lookupFailure(result));
        model_.setFetching(false);
        return;
    }
    const DiscogsRelease& release = *result.value;
    CaptureProject project = makeDiscogsProject(release);
    project.source = model_.draft().source; // the source chosen in the sheet survives a fetch
    const bool unplaced = hasUnplacedSide(project);
    model_.setDraft(std::move(project));
    model_.setDraftArtwork(std::nullopt);
    model_.setHasFetchedRelease(true);
    model_.setDraftWarning(unplaced ? kUnplacedTracks : kCheckDraft);

    const std::optional<QUrl> cover = release.coverURL();
    if (!cover) {
        model_.setFetching(false);
        return;
    }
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
        if (!png.error)
            model_.setDraftArtwork(std::move(png.value));
        else
            model_.setDraftWarning(model_.draftWarning().value_or(QString()) + kCoverFailed);
    }
    model_.setFetching(false);
}

void CaptureReleaseLookup::searchReleases()
{
    if (model_.isFetching())
        return;
    // Not trimmed: a term of spaces is a term.
    if (model_.searchArtist().isEmpty() && model_.searchAlbum().isEmpty()) {
        model_.setError(kNoSearchTerms);
        return;
    }
    begin([this, artist = model_.searchArtist(), album = model_.searchAlbum()](const QString& token) {
        tasks_.run(
            [this, artist, album, token](const CancellationToken& cancellation) {
                return client_.search(artist, album, token, cancellation);
            },
            [this](TaskResult<std::vector<DiscogsSearchResult>> hits) {
                if (hits.error) {
                    model_.setError(lookupFailure(hits));
                } else if (*hits.value != searchResults_) {
                    searchResults_ = std::move(*hits.value);
                    emit searchResultsChanged();
                }
                model_.setFetching(false);
            });
    });
}

void CaptureReleaseLookup::confirmRelease()
{
    // A running file operation or export would put its own project back when it ends.
    if (model_.isBusy())
        return;
    try {
        if (hasUnplacedSide(model_.draft()))
            throw CaptureError(kAssignSides);
        CaptureStorage& storage = model_.storage();
        if (!storage.library()) {
            const bool sheetShown = model_.showsNewProject();
            if (!storage.chooseLibrary())
                throw CaptureError(CaptureStorage::kNoLibrary);
            // The folder panel ran queued events: the sheet may be gone and the draft may have
            // moved on (a release fetch landing), so decide on what is there now.
            if ((sheetShown && !model_.showsNewProject()) || model_.isBusy())
                return;
        }
        CaptureProject draft = model_.draft();
        if (hasUnplacedSide(draft))
            throw CaptureError(kAssignSides);
        CaptureDocument document = storage.createProject(std::move(draft), model_.draftArtwork());
        const std::optional<QUuid> first =
            document.project.sides.empty() ? std::nullopt : std::optional<QUuid>(document.project.sides.front().id);
        model_.clearProjectStepError();
        model_.setDocument(std::move(document));
        model_.setSelectedSideID(first);
        model_.setLibraryPath(storage.library().value_or(QString()));
        model_.setShowsNewProject(false);
        model_.setNotice(kConfirmed);
    } catch (const std::exception& failure) {
        model_.setProjectStepError(QString::fromUtf8(failure.what()));
    }
}

} // namespace quorvel
