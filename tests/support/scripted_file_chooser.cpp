#include "support/scripted_file_chooser.h"

namespace quorvel {

std::optional<QString> ScriptedFileChooser::choose(const FileChooserRequest& request)
{
    requests_.push_back(request);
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
