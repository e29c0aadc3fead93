#pragma once

#include "platform/modal_prompt.h"

#include <deque>
#include <functional>
#include <vector>

namespace quorvel {

// Answers prompts from a queue of scripted answers and records every request. An unscripted
// prompt is cancelled. `meanwhile` runs while the prompt is up, as the events a modal loop
// dispatches would.
class ScriptedModalPrompt final : public ModalPrompt {
public:
    void answer(bool confirmed, std::function<void()> meanwhile = {})
    {
        answers_.push_back({confirmed, std::move(meanwhile)});
    }

    bool confirm(const ModalPromptRequest& request) override
    {
        requests_.push_back(request);
        if (answers_.empty())
            return false;
        Answer next = std::move(answers_.front());
        answers_.pop_front();
        if (next.meanwhile)
            next.meanwhile();
        return next.confirmed;
    }

    const std::vector<ModalPromptRequest>& requests() const { return requests_; }

private:
    struct Answer {
        bool confirmed = false;
        std::function<void()> meanwhile;
    };
    std::deque<Answer> answers_;
    std::vector<ModalPromptRequest> requests_;
};

} // namespace quorvel
