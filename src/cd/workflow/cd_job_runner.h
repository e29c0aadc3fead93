#pragma once

// The CD job runner: performs one CDJob step by step on the calling (worker) thread, sending
// its events through the sink. It keeps no state; a source it opens lives for one step.

#include "cd/core/accurate_rip.h"
#include "cd/core/cd_job_event.h"
#include "cd/workflow/cd_job.h"
#include "platform/cancellation.h"
#include "platform/cd_reference_tracks.h"
#include "platform/optical_drive_system.h"

#include <chrono>
#include <exception>
#include <functional>
#include <memory>

namespace quorvel {

// What the runner reaches: the drives, the disc's own reading, AccurateRip and a clock to
// sleep on. Tests give virtual ones.
struct CDJobEnvironment {
    OpticalDriveSystem* drives = nullptr;
    CDReferenceTrackSource* references = nullptr;
    std::function<CDAccurateRipLookup(const OpticalDisc&, const CancellationToken&)> lookUpDisc;
    // Sleeps for the duration; throws CancellationError as soon as the token is cancelled.
    std::function<void(std::chrono::milliseconds, const CancellationToken&)> sleep;

    // The machine's drives and reading, the AccurateRip server and the steady clock.
    static CDJobEnvironment system();
};

namespace CDJobRunner {

inline constexpr int kVolumeLooks = 20;
inline constexpr std::chrono::milliseconds kVolumeLookInterval{500};
inline constexpr qint64 kMaxCoverFileBytes = 16000000;

inline constexpr const char* kVolumeUnavailable =
    "This CD’s audio tracks could not be read yet. Use Refresh to retry, or Choose CD… to select a folder of its "
    "numbered AIFF tracks.";
inline constexpr const char* kMediumGone = "The CD changed or disconnected during audio preparation.";
inline constexpr const char* kDiscChanged = "The selected disc changed. Scan again.";
inline constexpr const char* kNoNumberedTrack = "Choose a folder containing this CD’s numbered AIFF tracks.";
inline constexpr const char* kCoverTooLarge = "Choose a cover image smaller than 16 MB.";
inline constexpr const char* kCalibrationDiscChanged = "The CD changed. Refresh it before checking this CD.";

// Throws the runner's own OpticalProbeErrors, the services' errors and CancellationError.
CDJobResult runJob(const CDJob& job, const CDJobEventSink& sink, const CancellationToken& token,
                   const CDJobEnvironment& environment);

// The disc's own reading once it can be read: null while it cannot. Throws kMediumGone once
// discovery no longer lists exactly this medium, and discovery's errors.
std::unique_ptr<CDReferenceTracks> mountedVolume(const OpticalMedia& media, const CDJobEnvironment& environment);

// The steady-clock sleep, in short slices so cancellation ends it at once.
void sleepFor(std::chrono::milliseconds duration, const CancellationToken& token);

} // namespace CDJobRunner

// True when the error, or any error nested in it, is a refusal of access (EPERM, EACCES).
bool isAccessDenied(const std::exception_ptr& error);

} // namespace quorvel
