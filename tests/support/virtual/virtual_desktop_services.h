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

    bool canOpen(DesktopTarget target) const override { return available_.count(target) > 0; }
    bool open(DesktopTarget target) override
    {
        if (!canOpen(target))
            return false;
        opened_.push_back(target);
        return true;
    }
    void reveal(const QString& path) override { revealed_.push_back(path); }

private:
    std::set<DesktopTarget> available_;
    std::vector<DesktopTarget> opened_;
    std::vector<QString> revealed_;
};

} // namespace quorvel
