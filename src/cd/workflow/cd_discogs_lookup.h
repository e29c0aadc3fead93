#pragma once

// The model of the Discogs identification sheet: the search fields, the token, the results, the
// review under way, a busy flag, a progress message and the failure to show, `error` (a new
// message replaces it). One search, release load or local-cover
// load runs at a time; each is cancellable through the pending request. It never changes the CD
// import model: the sheet hands the confirmed review on.
//
// Main thread only. The client's blocking transfers run one at a time on the lookup's own worker
// and resume here; the keyring is never waited for; every published field notifies only on a
// real change.

#include "cd/core/cd_album_metadata.h"
#include "cd/identification/cd_discogs_client.h"
#include "cd/identification/cd_discogs_records.h"
#include "cd/workflow/cd_discogs_review.h"
#include "discogs/discogs_token_gate.h"
#include "platform/cancellation.h"
#include "platform/optical_types.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace quorvel {

class BackgroundTasks;
class DesktopServices;
class FileChooser;
class SecretStore;

class CDDiscogsLookup final : public QObject {
    Q_OBJECT
public:
    static inline const QString kInitialMessage = QStringLiteral("Choose the exact CD edition you own.");
    static constexpr qint64 kMaxLocalCoverBytes = 16'000'000;

    // `secrets`, `chooser` and `desktop` (null: no browser) must outlive the lookup. A previous
    // review is reused only for the same medium and TOC, refreshed from `base` and unchecked.
    CDDiscogsLookup(OpticalDisc disc, std::uint64_t mediaID, CDAlbumMetadata base, CDDiscogsClient client,
                    SecretStore& secrets, FileChooser& chooser, DesktopServices* desktop,
                    const std::optional<CDDiscogsReview>& previous = std::nullopt, QObject* parent = nullptr);
    // With a Discogs client of `api` (the program's: the Discogs API).
    static std::unique_ptr<CDDiscogsLookup> make(OpticalDisc disc, std::uint64_t mediaID, CDAlbumMetadata base,
                                                 const std::optional<CDDiscogsReview>& previous,
                                                 SecretStore& secrets, FileChooser& chooser, DesktopServices* desktop,
                                                 HttpsOrigin api = CDDiscogsClient::discogsAPI());
    ~CDDiscogsLookup() override;

    const QString& artist() const { return artist_; }
    const QString& album() const { return album_; }
    const QString& releaseInput() const { return releaseInput_; }
    const QString& token() const { return token_; }
    const QList<CDDiscogsSearchResult>& results() const { return results_; }
    const std::optional<CDDiscogsReview>& review() const { return review_; }
    bool busy() const { return busy_; }
    const QString& message() const { return message_; }
    // The last failure, until the next message; the sheet shows it in place of the message.
    const std::optional<QString>& error() const { return error_; }

    const OpticalDisc& disc() const { return disc_; }
    std::uint64_t mediaID() const { return mediaID_; }
    const CDAlbumMetadata& base() const { return base_; }
    SecretStore& secrets() const { return secrets_; }

    void setArtist(const QString& value);
    void setAlbum(const QString& value);
    void setReleaseInput(const QString& value);
    void setToken(const QString& value);
    void setMessage(const QString& value);

    // Start work unless busy.
    void search();
    void loadRelease(std::optional<std::int64_t> id = std::nullopt);
    void chooseLocalCover();

    // The keyring calls: the stored CD token (when the sheet shows; a token typed meanwhile is
    // kept) and the token buttons. Each returns at once and reports when the keyring answers,
    // whatever `busy` says; one at a time, `keyringPending` meanwhile. A search or release load
    // asked for meanwhile starts once the keyring has answered.
    void loadStoredToken();
    void useAlbumCaptureToken();
    void saveToken();
    bool keyringPending() const { return keyring_.pending(); }
    // The keyring answered that none runs: a saved token is kept only until the program quits.
    bool tokenForSession() const { return keyring_.forSession(); }

    // Opens a page (a link of the sheet) in the desktop's browser; where none opens, the error
    // gives its address to copy.
    void openPage(const QUrl& page);

    // The review editor's writes: an edit that changes the state key clears the check, and the
    // cover is remembered for later release loads.
    void setReview(const CDDiscogsReview& review);
    // Back to the search pane; inputs and results stay.
    void dropReview();
    // The sheet's Choose Another Release: back to the search pane, saying so; nothing while busy.
    void chooseAnotherRelease();

    // Whether the review may be confirmed: not busy, checked against the copy, every track mapped,
    // the chosen disc matching its details, and the details valid.
    bool canConfirm() const;
    // What takes a confirmed review; it throws its refusal (a sentence for the user).
    using Apply = std::function<void(const CDDiscogsReview&)>;
    // Hands the review to `apply` when it may be confirmed; a refusal becomes the error. True
    // when it was taken.
    bool confirmReview(const Apply& apply);

    // The pending request, if any, is asked to stop; the lookup reports how it ended.
    bool hasRequest() const { return request_.has_value(); }
    void cancelRequest();

signals:
    void artistChanged();
    void albumChanged();
    void releaseInputChanged();
    void tokenChanged();
    void resultsChanged();
    void reviewChanged();
    void busyChanged();
    void messageChanged();
    void errorChanged();
    void keyringPendingChanged(bool pending);
    void tokenForSessionChanged(bool forSession);

private:
    struct ReleaseLoad;

    CancellationToken begin(const QString& message);
    void end();
    void setBusy(bool busy);
    void setError(std::optional<QString> error);
    void fail(const std::exception_ptr& error, const QString& cancelledText);
    void publishReview(std::optional<CDDiscogsReview> review);
    void continueWithCover(std::shared_ptr<ReleaseLoad> load, const CancellationToken& token);
    void finishRelease(const std::shared_ptr<ReleaseLoad>& load, const CancellationToken& token);

    QString artist_;
    QString album_;
    QString releaseInput_;
    QString token_;
    QList<CDDiscogsSearchResult> results_;
    std::optional<CDDiscogsReview> review_;
    bool busy_ = false;
    QString message_ = kInitialMessage;
    std::optional<QString> error_;
    OpticalDisc disc_;
    std::uint64_t mediaID_ = 0;
    CDAlbumMetadata base_;
    std::shared_ptr<const CDDiscogsClient> client_;
    SecretStore& secrets_;
    FileChooser& chooser_;
    DesktopServices* desktop_ = nullptr;
    std::optional<CancellationToken> request_;
    DiscogsTokenGate keyring_{*this, [this](bool pending) { emit keyringPendingChanged(pending); },
                              [this](bool forSession) { emit tokenForSessionChanged(forSession); }};
    BackgroundTasks* worker_ = nullptr;
};

} // namespace quorvel
