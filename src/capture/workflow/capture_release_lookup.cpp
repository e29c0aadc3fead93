#include "capture/workflow/capture_release_lookup.h"

#include "capture/model/capture_storage.h"
#include "capture/workflow/capture_view_model.h"

#include <QMetaObject>

#include <algorithm>

namespace quorvel {

namespace {

const QString kUnplacedSide = QStringLiteral("?");

QString describe(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CaptureError& failure) {
        return QString::fromStdString(failure.message());
    } catch (const std::exception& failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
        return QStringLiteral("The Discogs request failed.");
    }
}

bool hasUnplacedSide(const CaptureProject& project)
{
    return std::any_of(project.sides.begin(), project.sides.end(),
                       [](const CaptureSide& side) { return side.label == kUnplacedSide; });
}

} // namespace

CaptureReleaseLookup::CaptureReleaseLookup(CaptureViewModel& model, std::shared_ptr<SecretStore> secrets,
                                           DiscogsEndpoints endpoints)
    : model_(model), secrets_(std::move(secrets)), client_(std::move(endpoints))
{
    worker_.setMaxThreadCount(1);
    if (secrets_) {
        tokenStore_.emplace(*secrets_);
        model_.setToken(tokenStore_->load());
    }
}

CaptureReleaseLookup::~CaptureReleaseLookup()
{
    cancellation_.cancel();
    worker_.waitForDone();
}

template <typename T>
void CaptureReleaseLookup::inBackground(std::function<T(DiscogsClient&, const CancellationToken&)> work, Done<T> done)
{
    worker_.start([this, work = std::move(work), done = std::move(done)] {
        auto result = std::make_shared<std::pair<std::optional<T>, std::exception_ptr>>();
        try {
            result->first = work(client_, cancellation_);
        } catch (...) {
            result->second = std::current_exception();
        }
        // Dropped by Qt when this object is gone by then.
        QMetaObject::invokeMethod(
            this, [done, result] { done(std::move(result->first), result->second); }, Qt::QueuedConnection);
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

bool CaptureReleaseLookup::begin()
{
    model_.setFetching(true);
    model_.setError(std::nullopt);
    try {
        if (tokenStore_)
            tokenStore_->save(model_.token());
    } catch (const CaptureError& failure) {
        model_.setError(QString::fromStdString(failure.message()));
        model_.setFetching(false);
        return false;
    }
    return true;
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
    if (!begin())
        return;
    const Context started = context();
    inBackground<DiscogsRelease>(
        [id = *id, token = model_.token()](DiscogsClient& client, const CancellationToken& cancellation) {
            return client.release(id, token, cancellation);
        },
        [this, started](std::optional<DiscogsRelease> release, std::exception_ptr error) {
            releaseArrived(started, std::move(release), error);
        });
}

void CaptureReleaseLookup::releaseArrived(const Context& started, std::optional<DiscogsRelease> release,
                                          std::exception_ptr error)
{
    // The user moved on to another draft or project meanwhile: this answer is not theirs any more.
    if (context() != started) {
        model_.setFetching(false);
        return;
    }
    if (!release) {
        model_.setError(describe(error));
        model_.setFetching(false);
        return;
    }
    CaptureProject project = release->makeProject();
    project.source = model_.draft().source; // the source chosen in the sheet survives a fetch
    const bool unplaced = hasUnplacedSide(project);
    model_.setDraft(std::move(project));
    model_.setDraftArtwork(std::nullopt);
    model_.setHasFetchedRelease(true);
    model_.setDraftWarning(unplaced ? kUnplacedTracks : kCheckDraft);

    const std::optional<QUrl> cover = release->coverURL();
    if (!cover) {
        model_.setFetching(false);
        return;
    }
    const Context converted = context();
    inBackground<QByteArray>(
        [url = *cover](DiscogsClient& client, const CancellationToken& cancellation) {
            return CaptureStorage::normalizedCoverData(client.downloadImage(url, cancellation));
        },
        [this, converted](std::optional<QByteArray> png, std::exception_ptr error) {
            coverArrived(converted, std::move(png), error);
        });
}

void CaptureReleaseLookup::coverArrived(const Context& started, std::optional<QByteArray> png, std::exception_ptr)
{
    if (context() == started) {
        if (png)
            model_.setDraftArtwork(std::move(png));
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
    if (!begin())
        return;
    inBackground<std::vector<DiscogsSearchResult>>(
        [artist = model_.searchArtist(), album = model_.searchAlbum(),
         token = model_.token()](DiscogsClient& client, const CancellationToken& cancellation) {
            return client.search(artist, album, token, cancellation);
        },
        [this](std::optional<std::vector<DiscogsSearchResult>> hits, std::exception_ptr error) {
            if (!hits) {
                model_.setError(describe(error));
            } else if (*hits != searchResults_) {
                searchResults_ = std::move(*hits);
                emit searchResultsChanged();
            }
            model_.setFetching(false);
        });
}

void CaptureReleaseLookup::confirmRelease()
{
    const CaptureProject draft = model_.draft();
    if (hasUnplacedSide(draft))
        throw CaptureError(kAssignSides);
    CaptureStorage& storage = model_.storage();
    CaptureDocument document = storage.createProject(draft, model_.draftArtwork());
    const std::optional<QUuid> first =
        document.project.sides.empty() ? std::nullopt : std::optional<QUuid>(document.project.sides.front().id);
    model_.setDocument(std::move(document));
    model_.setSelectedSideID(first);
    model_.setLibraryPath(storage.library().value_or(QString()));
    model_.setShowsNewProject(false);
    model_.setNotice(kConfirmed);
}

} // namespace quorvel
