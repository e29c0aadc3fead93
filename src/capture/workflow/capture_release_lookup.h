#pragma once

// The new-project sheet's Discogs lookup, owned by the capture view model: fetching a release
// into the model's draft (warning, cover), searching (the hits are kept here), and confirming
// the draft, which creates the project folder and opens it. The model's `isFetching` is the
// one gate for a fetch or a search; the sheet edits the reference, terms and token there.
//
// Network calls and cover normalisation run one at a time on a worker thread of this object;
// results come back to the main thread in order. The keyring is never waited for: the stored
// token is read when the lookup is made and written before each request, both answered later
// on the main thread, and the request (with `isFetching` already set) goes out on that answer. A fetch whose answer arrives after the draft was replaced
// or another project opened is dropped, so it never overwrites the user's newer work.

#include "capture/workflow/discogs_client.h"
#include "capture/workflow/discogs_token_store.h"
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

    // Asks the keyring for the saved token, which fills the model's `token` when it arrives
    // (unless the user typed one meanwhile). Without a keyring nothing is loaded or saved.
    CaptureReleaseLookup(CaptureViewModel& model, std::shared_ptr<SecretStore> secrets, DiscogsEndpoints endpoints);
    // Cancels a running request and waits for the worker.
    ~CaptureReleaseLookup() override = default;

    const std::vector<DiscogsSearchResult>& searchResults() const { return searchResults_; }
    // A new project starts without the previous sheet's hits.
    void clearSearchResults();

    // Fetches the release (from `releaseInput` without an ID) into the draft. Returns at once.
    void fetchRelease(std::optional<std::int64_t> id = std::nullopt);
    // Lists the first page of hits for the two terms. Returns at once.
    void searchReleases();
    // Creates and opens the project of the draft. A refusal or the storage's failure goes to the
    // model's `error` and changes nothing else.
    void confirmRelease();

signals:
    void searchResultsChanged();

private:
    // What the fetch was started for; a changed draft or project makes its answer stale.
    struct Context {
        QUuid draftID;
        std::optional<QString> documentDirectory;
        bool operator==(const Context&) const = default;
    };

    Context context() const;
    // Starts a fetch or search: the gate, no error, then the token stored; `start` runs with the
    // token once it is, and never when storing it failed (the error says why).
    void begin(std::function<void(const QString&)> start);
    void storeTokenThen(std::function<void(const QString&)> start);
    void releaseArrived(const Context& started, TaskResult<DiscogsRelease> release);
    void coverArrived(const Context& started, TaskResult<QByteArray> png);

    CaptureViewModel& model_;
    std::shared_ptr<SecretStore> secrets_;
    std::optional<DiscogsTokenStore> tokenStore_;
    bool tokenLoading_ = false;
    std::function<void(const QString&)> startAfterLoad_;
    // Used on the worker thread only.
    DiscogsClient client_;
    std::vector<DiscogsSearchResult> searchResults_;
    // Last member: destroyed first, so its worker is stopped before the client goes.
    BackgroundTasks tasks_{"com.marlowick.quorvel.capture-discogs"};
};

} // namespace quorvel
