#pragma once

// A clipboard for tests: keeps every text put on it, in order, instead of touching the session's.

#include "platform/clipboard.h"

#include <QStringList>

namespace quorvel {

class RecordingClipboard final : public Clipboard {
public:
    void setText(const QString& text) override { texts_.append(text); }
    const QStringList& texts() const { return texts_; }

private:
    QStringList texts_;
};

} // namespace quorvel
