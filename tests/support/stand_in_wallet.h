#pragma once

#include <QProcessEnvironment>
#include <QString>

#include <memory>

namespace quorvel::test {

// A stand-in for KDE's wallet daemon (org.kde.kwalletd5 at /modules/kwalletd5) on a private
// session bus, opening no wallet: every `open` is answered with -1, as the daemon does while the
// wallet is switched off or when its user refuses; `isEnabled` tells the two apart. It answers on
// a thread of its own, so a test may wait for a child process that talks to it. Gone with this
// object.
class StandInWallet {
public:
    StandInWallet(const QString& busAddress, bool enabled);
    ~StandInWallet();

    // Why the stand-in is not on the bus; empty while it is.
    const QString& failure() const { return failure_; }
    // How many `open` calls it has answered.
    int opens() const;

private:
    struct State;
    std::unique_ptr<State> state_;
    QString failure_;
};

// `environment` as on a KDE Plasma 5 desktop, where QtKeychain keeps its secrets in the wallet.
QProcessEnvironment onPlasma5(QProcessEnvironment environment);

} // namespace quorvel::test
