/*
 * Lets one keyring call run at a time and holds back the latest request until its answer has been
 * applied. A load or save closes the gate; the keyring's callback goes through answered, which
 * opens it, reports a changed forSession, applies the result and then runs the waiting request.
 */
#include "discogs/discogs_token_gate.h"

#include <utility>

namespace quorvel {

void DiscogsTokenGate::load(const DiscogsKeyringToken& item, std::function<void(const QString&)> apply)
{
    if (pending_)
        return;
    setPending(true);
    item.startLoad(&context_, [this, apply = std::move(apply)](const DiscogsLoadedToken& stored) {
        answered(stored.forSession, [&] { apply(stored.token); });
    });
}

void DiscogsTokenGate::loadInto(const DiscogsKeyringToken& item, std::function<QString()> current,
                                std::function<void(const QString&)> store)
{
    // The field is read here, when the load is asked for, and again when the answer comes: empty
    // at first and "abc" by then means the stored token is dropped.
    load(item, [current, store = std::move(store), asked = current()](const QString& stored) {
        if (current() == asked)
            store(stored);
    });
}

void DiscogsTokenGate::save(const DiscogsKeyringToken& item, const QString& token,
                            std::function<void(std::exception_ptr)> done)
{
    if (pending_)
        return;
    // Throws before anything starts for a refused empty token.
    item.startSave(token, &context_, [this, done = std::move(done)](std::exception_ptr failure, bool forSession) {
        answered(forSession, [&] { done(failure); });
    });
    // Closed after startSave has returned, so its throw for an empty token leaves pending_ false.
    setPending(true);
}

void DiscogsTokenGate::whenAnswered(std::function<void()> request)
{
    if (pending_)
        waiting_ = std::move(request);
    else
        request();
}

void DiscogsTokenGate::setPending(bool pending)
{
    if (pending_ == pending)
        return;
    pending_ = pending;
    if (pendingChanged_)
        pendingChanged_(pending);
}

void DiscogsTokenGate::answered(bool forSession, const std::function<void()>& apply)
{
    // Opened before apply runs, so apply may itself start another load or save.
    setPending(false);
    if (forSession_ != forSession) {
        forSession_ = forSession;
        if (forSessionChanged_)
            forSessionChanged_(forSession);
    }
    apply();
    // A request asked for meanwhile goes out with the token as it is now.
    if (auto next = std::exchange(waiting_, {}))
        next();
}

} // namespace quorvel
