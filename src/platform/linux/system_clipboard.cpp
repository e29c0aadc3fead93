/*
 * Puts text on the desktop clipboard through Qt, using one shared object; when Qt offers no
 * clipboard, the text is silently dropped.
 */
#include "platform/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace quorvel {

namespace {

class SystemClipboard final : public Clipboard {
public:
    void setText(const QString& text) override
    {
        if (QClipboard* clipboard = QGuiApplication::clipboard())
            clipboard->setText(text);
    }
};

} // namespace

Clipboard& systemClipboard()
{
    static SystemClipboard clipboard;
    return clipboard;
}

} // namespace quorvel
