#include "capture/media/capture_export_progress.h"

#include <QMetaObject>
#include <QObject>

#include <memory>
#include <utility>

namespace quorvel {

CaptureExportProgressCallback queuedExportProgress(QObject* receiver,
                                                   std::function<void(const CaptureExportProgress&)> deliver)
{
    auto shared = std::make_shared<std::function<void(const CaptureExportProgress&)>>(std::move(deliver));
    return [receiver, shared](const CaptureExportProgress& progress) {
        // Runs under the reporter's lock: only a post, never a wait for the receiver.
        QMetaObject::invokeMethod(
            receiver, [shared, progress] { (*shared)(progress); }, Qt::QueuedConnection);
    };
}

} // namespace quorvel
