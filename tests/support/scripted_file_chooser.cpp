/*
 * Plays the user of a file panel: records the request, runs the pending action, then takes the
 * next answer.
 */
#include "support/scripted_file_chooser.h"

#include <utility>

namespace quorvel {

std::optional<QString> ScriptedFileChooser::choose(const FileChooserRequest& request)
{
    requests_.push_back(request);
    // Cleared before it runs, so the action may set another for the next panel.
    if (auto events = std::exchange(whileOpen_, {}))
        events();
    if (answers_.empty())
        return std::nullopt;
    const bool chosen = answers_.front().has_value();
    const QString path = answers_.front().value_or(QString());
    answers_.pop_front();
    if (!chosen)
        return std::nullopt;
    return path;
}

} // namespace quorvel
