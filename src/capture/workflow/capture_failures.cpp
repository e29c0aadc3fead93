// Where the capture model's commands end: a failure's sentence becomes `error`, which the window
// shows in its red banner, so nothing is thrown back into Qt's event loop.

#include "capture/workflow/capture_view_model.h"

#include "platform/desktop_services.h"

#include <QPointer>

#include <exception>

namespace quorvel {

bool CaptureViewModel::publishingError(const std::function<void()>& step)
{
    try {
        step();
        return true;
    } catch (const std::exception& failure) {
        setError(QString::fromUtf8(failure.what()));
    }
    return false;
}

void CaptureViewModel::showInFileManager(const QString& path, std::function<void()> unshown)
{
    if (!services_.desktop)
        return;
    // The file manager may answer after the model is gone.
    services_.desktop->reveal(path, [model = QPointer(this), path, unshown = std::move(unshown)] {
        if (!model)
            return;
        if (unshown)
            unshown();
        else
            model->setError(revealFailedText(path));
    });
}

} // namespace quorvel
