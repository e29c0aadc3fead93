#pragma once

// The "token from the keyring first" step both Discogs lookups share. The keyring is never
// waited for: a read or a save is started and answered later on the main thread, one at a time,
// and a request the user asks for meanwhile goes out once the keyring has answered, so an empty
// field that only means "not read yet" never reaches Discogs or overwrites the stored token.

#include "discogs/discogs_token_store.h"

#include <QObject>
#include <QString>

#include <exception>
#include <functional>

namespace quorvel {

class DiscogsTokenGate {
public:
    // `context` owns the gate: answers arriving after it is gone are dropped. `pendingChanged` and
    // `forSessionChanged`, when set, hear each change of pending() and of forSession().
    explicit DiscogsTokenGate(QObject& context, std::function<void(bool)> pendingChanged = {},
                              std::function<void(bool)> forSessionChanged = {})
        : context_(context)
        , pendingChanged_(std::move(pendingChanged))
        , forSessionChanged_(std::move(forSessionChanged))
    {
    }

    // A keyring call is under way.
    bool pending() const { return pending_; }
    // The keyring's last answer said none runs: the token lives only until the program quits.
    bool forSession() const { return forSession_; }

    // Reads `item`'s token; `apply` gets it once the keyring answers. Nothing while pending.
    void load(const DiscogsKeyringToken& item, std::function<void(const QString&)> apply);
    // Reads the stored token into `field` unless it was changed meanwhile (what the user typed wins).
    // `current` reads the field and `store` writes it.
    void loadInto(const DiscogsKeyringToken& item, std::function<QString()> current,
                  std::function<void(const QString&)> store);
    // Stores `token` in `item`; `done` gets null or the save's failure once the keyring answers. A
    // refused empty token throws at once and leaves the gate as it was. Nothing while pending.
    void save(const DiscogsKeyringToken& item, const QString& token, std::function<void(std::exception_ptr)> done);

    // Runs `request` now, or once the keyring has answered when a call is pending; a later request
    // asked for meanwhile replaces the waiting one.
    void whenAnswered(std::function<void()> request);

private:
    void setPending(bool pending);
    // The keyring answered: the gate opens, `apply` runs, then the waiting request.
    void answered(bool forSession, const std::function<void()>& apply);

    QObject& context_;
    std::function<void(bool)> pendingChanged_;
    std::function<void(bool)> forSessionChanged_;
    bool pending_ = false;
    bool forSession_ = false;
    std::function<void()> waiting_;
};

} // namespace quorvel
