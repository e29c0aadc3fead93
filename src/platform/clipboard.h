#pragma once

// Putting text on the desktop session's clipboard.

#include <QString>

namespace quorvel {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual void setText(const QString& text) = 0;
};

// The session's clipboard through Qt (nothing where the application has none). Defined in
// platform/linux.
Clipboard& systemClipboard();

} // namespace quorvel
