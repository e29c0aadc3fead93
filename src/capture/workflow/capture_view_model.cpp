#include "capture/workflow/capture_view_model.h"

#include "capture/workflow/capture_release_lookup.h"
#include "monitoring/monitor_view_model.h"
#include "platform/virtual/memory_secret_store.h"

namespace quorvel {

CaptureViewModel::CaptureViewModel(MonitorViewModel* monitor, SettingsStore& defaults, FileChooser& chooser,
                                   CaptureViewModelServices services, QObject* parent)
    : QObject(parent), monitor_(monitor), storage_(defaults, chooser), draft_(CaptureProject::newDraft())
{
    std::shared_ptr<SecretStore> secrets =
        services.secrets ? std::move(services.secrets) : std::make_shared<MemorySecretStore>();
    releaseLookup_ = std::make_unique<CaptureReleaseLookup>(*this, std::move(secrets), std::move(services.discogs));
    refreshLibraryPath();
    poll_.setInterval(pollIntervalMilliseconds);
    connect(&poll_, &QTimer::timeout, this, &CaptureViewModel::poll);
    poll_.start();
}

CaptureViewModel::~CaptureViewModel() = default;

MonitorViewModel* CaptureViewModel::monitor() const
{
    return static_cast<MonitorViewModel*>(monitor_.data());
}

template <typename T>
bool CaptureViewModel::publish(T& member, T value, void (CaptureViewModel::*changed)())
{
    if (member == value)
        return false;
    member = std::move(value);
    emit(this->*changed)();
    return true;
}

void CaptureViewModel::setDocument(std::optional<CaptureDocument> document)
{
    publish(document_, std::move(document), &CaptureViewModel::documentChanged);
}

void CaptureViewModel::setSelectedSideID(std::optional<QUuid> id)
{
    publish(selectedSideID_, std::move(id), &CaptureViewModel::selectedSideIDChanged);
}

void CaptureViewModel::setNotice(std::optional<QString> notice)
{
    publish(notice_, std::move(notice), &CaptureViewModel::noticeChanged);
}

void CaptureViewModel::setDraft(CaptureProject draft)
{
    publish(draft_, std::move(draft), &CaptureViewModel::draftChanged);
}

void CaptureViewModel::setDraftArtwork(std::optional<QByteArray> artwork)
{
    publish(draftArtwork_, std::move(artwork), &CaptureViewModel::draftArtworkChanged);
}

void CaptureViewModel::setReleaseInput(QString text)
{
    publish(releaseInput_, std::move(text), &CaptureViewModel::releaseInputChanged);
}

void CaptureViewModel::setSearchArtist(QString text)
{
    publish(searchArtist_, std::move(text), &CaptureViewModel::searchArtistChanged);
}

void CaptureViewModel::setSearchAlbum(QString text)
{
    publish(searchAlbum_, std::move(text), &CaptureViewModel::searchAlbumChanged);
}

void CaptureViewModel::setToken(QString token)
{
    publish(token_, std::move(token), &CaptureViewModel::tokenChanged);
}

void CaptureViewModel::setFetching(bool fetching)
{
    publish(isFetching_, fetching, &CaptureViewModel::isFetchingChanged);
}

void CaptureViewModel::setDraftWarning(std::optional<QString> warning)
{
    publish(draftWarning_, std::move(warning), &CaptureViewModel::draftWarningChanged);
}

void CaptureViewModel::setHasFetchedRelease(bool fetched)
{
    publish(hasFetchedRelease_, fetched, &CaptureViewModel::hasFetchedReleaseChanged);
}

void CaptureViewModel::setLibraryPath(QString path)
{
    publish(libraryPath_, std::move(path), &CaptureViewModel::libraryPathChanged);
}

void CaptureViewModel::refreshLibraryPath()
{
    setLibraryPath(storage_.library().value_or(QStringLiteral("Choose project storage…")));
}

const std::vector<DiscogsSearchResult>& CaptureViewModel::searchResults() const
{
    return releaseLookup_->searchResults();
}

void CaptureViewModel::fetchRelease(std::optional<std::int64_t> id)
{
    releaseLookup_->fetchRelease(id);
}

void CaptureViewModel::searchReleases()
{
    releaseLookup_->searchReleases();
}

void CaptureViewModel::confirmRelease()
{
    releaseLookup_->confirmRelease();
}

bool CaptureViewModel::isBusy() const
{
    return isRecording_ || backgroundWork_;
}

void CaptureViewModel::beginNewProject()
{
    if (isBusy())
        return;
    setDraft(CaptureProject::newDraft());
    setDraftArtwork(std::nullopt);
    setHasFetchedRelease(false);
    releaseLookup_->clearSearchResults();
    setDraftWarning(std::nullopt);
    setError(std::nullopt);
    setShowsNewProject(true);
}

void CaptureViewModel::openProject()
{
    std::optional<CaptureDocument> opened = storage_.openProject();
    if (!opened)
        return;
    setDocument(std::move(opened));
}

void CaptureViewModel::setError(std::optional<QString> error)
{
    publish(error_, std::move(error), &CaptureViewModel::errorChanged);
}

void CaptureViewModel::setShowsNewProject(bool shows)
{
    if (showsNewProject_ == shows)
        return;
    showsNewProject_ = shows;
    emit showsNewProjectChanged(shows);
}

void CaptureViewModel::setRecording(bool recording)
{
    if (isRecording_ == recording)
        return;
    const bool before = isBusy();
    isRecording_ = recording;
    emit isRecordingChanged(recording);
    publishBusy(before);
}

void CaptureViewModel::setBackgroundWorkRunning(bool running)
{
    const bool before = isBusy();
    backgroundWork_ = running;
    publishBusy(before);
}

void CaptureViewModel::publishBusy(bool before)
{
    if (isBusy() != before)
        emit isBusyChanged(isBusy());
}

void CaptureViewModel::poll()
{
    // Elapsed time, meters, recorder status and review position are read here once the
    // recording workflow is in place.
}

void CaptureViewModel::shutdown()
{
    poll_.stop();
    // An open take is stopped and finalised before anything else goes away.
    setRecording(false);
    storage_.stopAccessing();
    isShutDown_ = true;
    emit didShutDown();
}

} // namespace quorvel
