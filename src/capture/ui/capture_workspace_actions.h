#pragma once

// How the album capture window calls the capture model: a failure's sentence goes to the model's
// error, which the window shows in its red banner; nothing is thrown back into Qt's event loop.

#include <cstdint>
#include <functional>

namespace quorvel {

class CaptureViewModel;

// Runs `action`; a thrown error's description becomes the model's error.
void runReportingError(CaptureViewModel& capture, const std::function<void()>& action);
// The same, and nothing at all while the model is busy.
void performUnlessBusy(CaptureViewModel& capture, const std::function<void()>& action);
// "Project storage…": asks for the folder, reporting a failure; no busy check of its own.
void chooseStorageFolder(CaptureViewModel& capture);
// Moves review playback to the output device `device`; a refusal becomes the model's error.
void routeReviewOutput(CaptureViewModel& capture, std::uint32_t device);

} // namespace quorvel
