#pragma once

// The new-project sheet's Discogs lookup, owned by the capture view model: the sheet's reference,
// search terms and token, fetching a release into the model's draft (warning, cover), searching
// (the hits are kept here), and confirming the draft, which creates the project folder and opens
// it. `isFetching` is the one gate for a fetch or a search. Failures go to the model's `error`.
//
// Network calls and cover normalisation run one at a time on a worker thread of this object;
// results come back to the main thread in order. The keyring is never waited for: the stored
// token is read when the lookup is made and written before each request, both answered later on
// the main thread, and the request (with `isFetching` already set) goes out on that answer. Where
// no keyring runs, the token goes out all the same and is kept only until the program quits. A
// fetch whose answer arrives after the draft was replaced or another project opened is dropped,
// so it never overwrites the user's newer work.

#include "capture/model/capture_document.h"
#include "capture/workflow/capture_discogs_client.h"
#include "capture/workflow/capture_discogs_token_store.h"
#include "discogs/discogs_token_gate.h"
#include "platform/background_task.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quorvel {

class CaptureViewModel;
class DesktopServices;

// What the lookup asks of its model beyond the model's public face.
class CaptureReleaseLookupHost {
public:
    // Opens the project a confirmed release created: selects its first side, closes the sheet.
    virtual void openCreatedProject(CaptureDocument document) = 0;
    // Shows why the project could not be created, until a project opens.
    virtual void refuseProjectStep(const QString& error) = 0;

protected:
    ~CaptureReleaseLookupHost() = default;
};

class CaptureReleaseLookup final : public QObject {
    Q_OBJECT
public:
    static inline const QString kNoReleaseID =
        QStringLiteral("Enter a Release ID, Discogs release URL, or [r123] reference.");
    static inline const QString kNoSearchTerms = QStringLiteral("Enter an artist or album title.");
    static inline const QString kCheckDraft = QStringLiteral(
        "Confirm the edition, physical sides, and track list against your copy. Discogs positions may need "
        "correction.");
    static inline const QString kUnplacedTracks = QStringLiteral(
        "Some positions don't identify a physical side. Assign those tracks to records and sides before creating "
        "the project.");
    static inline const QString kCoverFailed = QStringLiteral(" Cover download failed; choose a local image.");
    static inline const QString kConfirmed = QStringLiteral("Release confirmed. Select a side and record.");
    static inline const char* kAssignSides = "Assign every track to a physical side before creating the project.";
    // The Discogs site's page where personal tokens are made.
    static inline const QString kTokenSettingsPath = QStringLiteral("/settings/developers");

    // Asks the keyring for the saved token, which fills `token` when it arrives (unless the user
    // typed one meanwhile). Without a keyring nothing is loaded or saved.
    CaptureReleaseLookup(CaptureViewModel& model, CaptureReleaseLookupHost& host, std::shared_ptr<SecretStore> secrets,
                         DiscogsEndpoints endpoints, std::shared_ptr<DesktopServices> desktop);
    // Cancels a running request and waits for the worker.
    ~CaptureReleaseLookup() override = default;

    // ---- published state ----
    const QString& releaseInput() const { return releaseInput_; }
    const QString& searchArtist() const { return searchArtist_; }
    const QString& searchAlbum() const { return searchAlbum_; }
    const QString& token() const { return token_; }
    bool isFetching() const { return isFetching_; }
    const std::optional<QString>& draftWarning() const { return draftWarning_; }
    bool hasFetchedRelease() const { return hasFetchedRelease_; }
    const std::vector<DiscogsSearchResult>& searchResults() const { return searchResults_; }
    // The keyring answered that none runs: the typed token is used, and kept, only until the
    // program quits.
    bool tokenForSession() const { return keyring_.forSession(); }

    // What the sheet edits.
    void setReleaseInput(QString text);
    void setSearchArtist(QString text);
    void setSearchAlbum(QString text);
    void setToken(QString token);

    // A new draft starts without the previous sheet's release, warning and hits; the inputs stay.
    void startOver();

    // Fetches the release (from `releaseInput` without an ID) into the draft. Returns at once.
    void fetchRelease(std::optional<std::int64_t> id = std::nullopt);
    // Lists the first page of hits for the two terms. Returns at once.
    void searchReleases();
    // Creates and opens the project of the draft. A refusal or the storage's failure goes to the
    // model's `error` and changes nothing else.
    void confirmRelease();
    // Opens the Discogs site's token settings page in the browser; where none opens, the model's
    // `error` says so and gives the address.
    void openTokenSettings();

signals:
    void releaseInputChanged();
    void searchArtistChanged();
    void searchAlbumChanged();
    void tokenChanged();
    void isFetchingChanged();
    void draftWarningChanged();
    void hasFetchedReleaseChanged();
    void searchResultsChanged();
    void tokenForSessionChanged();

private:
    friend struct CaptureReleaseLookupTestAccess;

    // What the fetch was started for; a changed draft or project makes its answer stale.
    struct Context {
        QUuid draftID;
        std::optional<QString> documentDirectory;
        bool operator==(const Context&) const = default;
    };

    void setFetching(bool fetching);
    void setDraftWarning(std::optional<QString> warning);
    void setHasFetchedRelease(bool fetched);
    void setSearchResults(std::vector<DiscogsSearchResult> results);
    template <typename T>
    void publish(T& member, T value, void (CaptureReleaseLookup::*changed)());

    Context context() const;
    // Starts a fetch or search: the gate, no error, then the token stored; `start` runs with the
    // token once it is, and never when storing it failed (the error says why).
    void begin(std::function<void(const QString&)> start);
    void storeTokenThen(std::function<void(const QString&)> start);
    void releaseArrived(const Context& started, TaskResult<DiscogsRelease> release);
    void coverArrived(const Context& started, TaskResult<QByteArray> png);

    CaptureViewModel& model_;
    CaptureReleaseLookupHost& host_;
    std::shared_ptr<SecretStore> secrets_;
    std::shared_ptr<DesktopServices> desktop_;
    DiscogsEndpoints endpoints_;
    std::optional<DiscogsTokenStore> tokenStore_;
    DiscogsTokenGate keyring_{*this, {}, [this](bool) { emit tokenForSessionChanged(); }};

    QString releaseInput_;
    QString searchArtist_;
    QString searchAlbum_;
    QString token_;
    bool isFetching_ = false;
    std::optional<QString> draftWarning_;
    bool hasFetchedRelease_ = false;
    std::vector<DiscogsSearchResult> searchResults_;

    // Used on the worker thread only.
    DiscogsClient client_;
    // Last member: destroyed first, so its worker is stopped before the client goes.
    BackgroundTasks tasks_{"com.marlowick.quorvel.capture-discogs"};
};

} // namespace quorvel
