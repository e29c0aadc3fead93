#pragma once

// The album capture window's main-thread model, as far as the application shell and the monitor
// window use it: the busy and recording flags, the new-project and open-project actions, the
// error text and shutdown. The recording, editing and export workflow fills in the rest.

#include "capture/model/capture_document.h"
#include "capture/model/capture_project.h"
#include "capture/model/capture_storage.h"
#include "capture/workflow/discogs_client.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

namespace quorvel {

class CaptureReleaseLookup;
class FileChooser;
class MonitorViewModel;
class SecretStore;
class SettingsStore;

// The services the model reaches beyond its storage.
struct CaptureViewModelServices {
    // The keyring holding the Discogs token; empty: a store in memory only.
    std::shared_ptr<SecretStore> secrets;
    DiscogsEndpoints discogs;
};

class CaptureViewModel final : public QObject {
    Q_OBJECT
public:
    static constexpr int pollIntervalMilliseconds = 33;
    static constexpr int defaultWaveformWidth = 1100;

    // Keeps the monitor weakly, restores the storage folder and starts the poll; cannot fail.
    CaptureViewModel(MonitorViewModel* monitor, SettingsStore& defaults, FileChooser& chooser,
                     CaptureViewModelServices services = {}, QObject* parent = nullptr);
    ~CaptureViewModel() override;

    MonitorViewModel* monitor() const;
    CaptureStorage& storage() { return storage_; }

    const std::optional<CaptureDocument>& document() const { return document_; }
    const std::optional<QUuid>& selectedSideID() const { return selectedSideID_; }
    const std::optional<QString>& error() const { return error_; }
    const std::optional<QString>& notice() const { return notice_; }
    bool showsNewProject() const { return showsNewProject_; }
    const CaptureProject& draft() const { return draft_; }
    const std::optional<QByteArray>& draftArtwork() const { return draftArtwork_; }
    const QString& releaseInput() const { return releaseInput_; }
    const QString& searchArtist() const { return searchArtist_; }
    const QString& searchAlbum() const { return searchAlbum_; }
    const QString& token() const { return token_; }
    bool isFetching() const { return isFetching_; }
    const std::optional<QString>& draftWarning() const { return draftWarning_; }
    bool hasFetchedRelease() const { return hasFetchedRelease_; }
    const QString& libraryPath() const { return libraryPath_; }

    void setDocument(std::optional<CaptureDocument> document);
    void setSelectedSideID(std::optional<QUuid> id);
    void setNotice(std::optional<QString> notice);
    void setDraft(CaptureProject draft);
    void setDraftArtwork(std::optional<QByteArray> artwork);
    void setReleaseInput(QString text);
    void setSearchArtist(QString text);
    void setSearchAlbum(QString text);
    void setToken(QString token);
    void setFetching(bool fetching);
    void setDraftWarning(std::optional<QString> warning);
    void setHasFetchedRelease(bool fetched);
    void setLibraryPath(QString path);

    // ---- release lookup (the new-project sheet) ----
    CaptureReleaseLookup& releaseLookup() { return *releaseLookup_; }
    const std::vector<DiscogsSearchResult>& searchResults() const;
    // Fills the draft from the release with this ID, or the one `releaseInput` names.
    void fetchRelease(std::optional<std::int64_t> id = std::nullopt);
    void searchReleases();
    // Creates and opens the draft's project. Throws CaptureError or the storage's error.
    void confirmRelease();
    int waveformWidth() const { return waveformWidth_; }

    // A take has started and is not yet finalised.
    bool isRecording() const { return isRecording_; }
    // A take records or finalises, an export, a deletion, a version clean-up or a master
    // replacement or restore runs.
    bool isBusy() const;
    bool isPolling() const { return poll_.isActive(); }
    bool isShutDown() const { return isShutDown_; }

    // Opens the new-project sheet on a fresh draft; nothing while busy.
    void beginNewProject();
    // Asks for a project folder; on cancel nothing changes. Throws CaptureError or FileError when
    // the folder cannot be opened.
    void openProject();
    void setError(std::optional<QString> error);
    void setShowsNewProject(bool shows);

    // Recorder and background-work state, set by the workflow as takes and tasks start and end.
    void setRecording(bool recording);
    void setBackgroundWorkRunning(bool running);

    // Cancels the poll, stops playback, stops and finalises an open take and ends storage access.
    void shutdown();

signals:
    void isRecordingChanged(bool recording);
    void isBusyChanged(bool busy);
    void errorChanged();
    void documentChanged();
    void selectedSideIDChanged();
    void noticeChanged();
    void draftChanged();
    void draftArtworkChanged();
    void releaseInputChanged();
    void searchArtistChanged();
    void searchAlbumChanged();
    void tokenChanged();
    void isFetchingChanged();
    void draftWarningChanged();
    void hasFetchedReleaseChanged();
    void libraryPathChanged();
    void showsNewProjectChanged(bool shows);
    // After shutdown has finished its work.
    void didShutDown();

private:
    template <typename T>
    bool publish(T& member, T value, void (CaptureViewModel::*changed)());
    void poll();
    void publishBusy(bool before);
    void refreshLibraryPath();

    QPointer<QObject> monitor_;
    CaptureStorage storage_;
    std::optional<CaptureDocument> document_;
    std::optional<QUuid> selectedSideID_;
    std::optional<QString> error_;
    std::optional<QString> notice_;
    bool showsNewProject_ = false;
    CaptureProject draft_;
    std::optional<QByteArray> draftArtwork_;
    QString releaseInput_;
    QString searchArtist_;
    QString searchAlbum_;
    QString token_;
    bool isFetching_ = false;
    std::optional<QString> draftWarning_;
    bool hasFetchedRelease_ = false;
    QString libraryPath_;
    int waveformWidth_ = defaultWaveformWidth;
    bool isRecording_ = false;
    bool backgroundWork_ = false;
    bool isShutDown_ = false;
    QTimer poll_;
    std::unique_ptr<CaptureReleaseLookup> releaseLookup_;
};

} // namespace quorvel
