#pragma once

// Desktop services for tests and the virtual audio world: says which targets exist and records
// what was opened instead of starting anything.

#include "platform/desktop_services.h"

#include <set>
#include <vector>

namespace quorvel {

class RecordingDesktopServices final : public DesktopServices {
public:
    explicit RecordingDesktopServices(std::set<DesktopTarget> available = {DesktopTarget::microphoneSettings,
                                                                          DesktopTarget::audioSetup})
        : available_(std::move(available))
    {
    }

    void setAvailable(std::set<DesktopTarget> available) { available_ = std::move(available); }
    const std::vector<DesktopTarget>& opened() const { return opened_; }
    const std::vector<QString>& revealed() const { return revealed_; }
    const std::vector<QUrl>& openedAddresses() const { return addresses_; }
    // Whether reveal and openAddress find something to show with; while false they report failure.
    void setShowsFiles(bool shows) { showsFiles_ = shows; }
    void setOpensAddresses(bool opens) { opensAddresses_ = opens; }

    bool canOpen(DesktopTarget target) const override { return available_.count(target) > 0; }
    bool open(DesktopTarget target) override
    {
        if (!canOpen(target))
            return false;
        opened_.push_back(target);
        return true;
    }
    void reveal(const QString& path, std::function<void()> failed) override
    {
        if (showsFiles_)
            revealed_.push_back(path);
        else if (failed)
            failed();
    }
    bool openAddress(const QUrl& address) override
    {
        if (!opensAddresses_)
            return false;
        addresses_.push_back(address);
        return true;
    }

private:
    std::set<DesktopTarget> available_;
    std::vector<DesktopTarget> opened_;
    std::vector<QString> revealed_;
    std::vector<QUrl> addresses_;
    bool showsFiles_ = true;
    bool opensAddresses_ = true;
};

} // namespace quorvel
