#pragma once

#include "platform/file_chooser.h"

#include <deque>
#include <functional>
#include <vector>

namespace quorvel {

// Answers panels from a queue of scripted results (nothing = cancel) and
// records every request it was shown. An unscripted panel counts as cancel.
class ScriptedFileChooser final : public FileChooser {
public:
    void answer(std::optional<QString> result) { answers_.push_back(std::move(result)); }
    // Runs while the next panel is up, as the events a modal panel lets through would.
    void whileOpen(std::function<void()> events) { whileOpen_ = std::move(events); }
    std::optional<QString> choose(const FileChooserRequest& request) override;

    const std::vector<FileChooserRequest>& requests() const { return requests_; }

private:
    std::deque<std::optional<QString>> answers_;
    std::vector<FileChooserRequest> requests_;
    std::function<void()> whileOpen_;
};

} // namespace quorvel
