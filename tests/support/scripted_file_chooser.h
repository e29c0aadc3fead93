#pragma once

#include "platform/file_chooser.h"

#include <deque>
#include <vector>

namespace quorvel {

// Answers panels from a queue of scripted results (nothing = cancel) and
// records every request it was shown. An unscripted panel counts as cancel.
class ScriptedFileChooser final : public FileChooser {
public:
    void answer(std::optional<QString> result) { answers_.push_back(std::move(result)); }
    std::optional<QString> choose(const FileChooserRequest& request) override;

    const std::vector<FileChooserRequest>& requests() const { return requests_; }

private:
    std::deque<std::optional<QString>> answers_;
    std::vector<FileChooserRequest> requests_;
};

} // namespace quorvel
