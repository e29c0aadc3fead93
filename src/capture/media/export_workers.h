#pragma once

// Runs the album export's track jobs on at most two worker threads and
// encodes one track per job from its side master into a verified FLAC file.

#include "capture/media/capture_export_progress.h"
#include "capture/model/capture_project.h"
#include "platform/cancellation.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace quorvel {

class CaptureExportReporter;

inline constexpr const char* kExportTargetMessage = "The export destination already exists or the track is empty.";
inline constexpr const char* kExportFormatMismatchMessage
    = "The stored master differs from its saved native format or duration. Export stopped.";
inline constexpr const char* kExportRateMessage
    = "FLAC can't store the sample rate of this master. Export stopped.";
inline constexpr const char* kExportEncoderMessage
    = "Couldn't create the FLAC encoder. Check storage space and permissions.";
inline constexpr const char* kExportMasterEndedMessage = "The master ended before the track boundary.";
inline constexpr const char* kExportWriteMessage
    = "FLAC encoding or audio verification failed. Check available storage space.";
inline constexpr const char* kExportFinishMessage = "Couldn't finish and verify the FLAC track.";

// Throws the recorded failure (the first job error or the cancellation) once
// there is one; the workers call it between steps.
using CaptureExportStopCheck = std::function<void()>;

// The PNG front cover written into every track; no bytes means no picture.
struct CaptureExportCover {
    std::optional<QByteArray> png;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct CaptureExportJob {
    CaptureExportTrackProgress track;
    QString masterURL; // the side's CAF master, resolved inside the project
    CaptureMaster master;
    FrameRegion region;
    QString output; // inside the export's work folder
    std::vector<QString> comments; // "FIELD=value"

    // Reports the start, the frames fed and the end of the track around encodeTrack.
    void run(const CaptureExportStopCheck& stop, CaptureExportReporter& reporter,
             const CaptureExportCover& cover) const;

    // Reads the region from the master at its own rate and depth and feeds it
    // in blocks of kBlockFrames to a verifying FLAC encoder. Throws
    // CaptureError, CoreAudioFailure or the stop check's error; a failed
    // track may leave a partial file behind.
    static void encodeTrack(const QString& masterURL, const CaptureMaster& master, FrameRegion region,
                            const QString& output, const std::vector<QString>& comments,
                            const CaptureExportCover& cover,
                            const std::function<void(std::int64_t)>& trackProgress,
                            const CaptureExportStopCheck& stop);

    static constexpr std::int64_t kBlockFrames = 8192;
    static constexpr double kProgressInterval = 0.15; // seconds between reports of one track
};

namespace CaptureExportWorkers {

inline constexpr int kMaxWorkers = 2;

using JobBody = std::function<void(const CaptureExportJob&, const CaptureExportStopCheck&)>;

// Runs every job, at most kMaxWorkers at once, in job order. Blocks until
// every started worker has returned; polls the token every 100 ms while
// waiting. Throws CancellationError when the token is cancelled (even when
// every job succeeded), otherwise the first job error.
void run(const std::vector<CaptureExportJob>& jobs, const JobBody& body, const CancellationToken& token);

} // namespace CaptureExportWorkers

} // namespace quorvel
