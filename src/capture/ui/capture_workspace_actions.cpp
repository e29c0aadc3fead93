/*
 * Runs calls into the capture model so that a std::exception ends as the model's error text. The
 * busy check, the folder choice and the output routing all share one try block.
 */
#include "capture/ui/capture_workspace_actions.h"

#include "capture/media/capture_review_player.h"
#include "capture/workflow/capture_view_model.h"

#include <QString>

#include <exception>

namespace quorvel {

void runReportingError(CaptureViewModel& capture, const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& error) {
        capture.setError(QString::fromUtf8(error.what()));
    }
}

void performUnlessBusy(CaptureViewModel& capture, const std::function<void()>& action)
{
    // Busy is tested once, before the action starts; a refused action is dropped, not queued.
    if (!capture.isBusy())
        runReportingError(capture, action);
}

void chooseStorageFolder(CaptureViewModel& capture)
{
    runReportingError(capture, [&capture] { capture.chooseLibrary(); });
}

void routeReviewOutput(CaptureViewModel& capture, std::uint32_t device)
{
    runReportingError(capture, [&capture, device] { capture.player().setOutputDevice(device); });
}

} // namespace quorvel
