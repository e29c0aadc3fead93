#pragma once

// Modal confirmations before a destructive step: a warning with "Cancel" and one destructive
// button. "Cancel" is the default, so Return and Escape both cancel, and the destructive button
// has no shortcut of its own.
//
//   struct ModalPromptRequest   message, informative text, destructive button's text
//   class ModalPrompt           bool confirm(request): true only for the destructive button
//   class MessageBoxPrompt      QMessageBox (needs a running QApplication)
//
// Tests use a scripted prompt (tests/support/scripted_modal_prompt.h). A modal prompt runs the
// event loop: callers check their preconditions again after it returns.

#include <QString>

namespace quorvel {

struct ModalPromptRequest {
    QString message;
    QString informativeText;
    QString destructiveButton;

    bool operator==(const ModalPromptRequest&) const = default;
};

class ModalPrompt {
public:
    virtual ~ModalPrompt() = default;
    virtual bool confirm(const ModalPromptRequest& request) = 0;
};

class MessageBoxPrompt final : public ModalPrompt {
public:
    bool confirm(const ModalPromptRequest& request) override;
};

inline constexpr const char* kModalPromptCancel = "Cancel";

} // namespace quorvel
