/*
 * Exports tracks from CAF masters to FLAC by handing a list of jobs to a few worker queues. The
 * workers and the calling thread share one mutex-guarded state: the index of the next job, the
 * count of running workers and the first error. Once an error is recorded no further job is handed
 * out, and running jobs meet it through the stop check, which rethrows it. The caller meanwhile
 * polls for cancellation, waits for the workers to end and then throws the outcome.
 */
#include "capture/media/export_workers.h"

#include "capture/media/caf_file.h"
#include "capture/media/replacement_caf.h"
#include "capture/media/export_reporter.h"
#include "capture/model/capture_error.h"
#include "platform/core_audio_failure.h"
#include "platform/fs_kit.h"
#include "platform/serial_queue.h"
#include "platform/flac_track_file.h"

#include <QFile>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>

namespace quorvel {

namespace {

// lstat doesn't follow links, so a dangling symlink counts as taken. When lstat fails for another
// reason, such as a folder that can't be searched, the name counts as free.
bool nameIsTaken(const QString& path)
{
    struct stat info {};
    return ::lstat(nativePath(path).constData(), &info) == 0;
}

// Drops one stop at most: "Bad header.." becomes "Bad header.". An empty sentence never reaches
// pop_back, because ends_with is false for it.
std::string withoutFinalStop(std::string sentence)
{
    if (sentence.ends_with('.'))
        sentence.pop_back();
    return sentence;
}

// A master the export can't use, in words: the system's reason, or else the reader's own sentence
// (a FIFO or a damaged file), never a bare status code.
CoreAudioFailure masterFailure(std::string step, const CafFileError& error)
{
    if (!error.systemReason().empty())
        return cafStepFailure(std::move(step), error);
    return CoreAudioFailure(std::move(step), error.status(), withoutFinalStop(error.message()));
}

} // namespace

void CaptureExportJob::run(const CaptureExportStopCheck& stop, CaptureExportReporter& reporter,
                           const CaptureExportCover& cover) const
{
    reporter.trackStarted(track);
    const int id = track.id;
    encodeTrack(masterURL, master, region, output, comments, cover,
                [&reporter, id](std::int64_t fed) { reporter.trackProgress(id, fed); }, stop);
    // Another worker may have failed while this track was being finished; this check then throws
    // before the track is reported as finished.
    stop();
    reporter.trackFinished(track);
}

void CaptureExportJob::encodeTrack(const QString& masterURL, const CaptureMaster& master, FrameRegion region,
                                   const QString& output, const std::vector<QString>& comments,
                                   const CaptureExportCover& cover,
                                   const std::function<void(std::int64_t)>& trackProgress,
                                   const CaptureExportStopCheck& stop)
{
    stop();
    // A reversed region is as empty as one whose end equals its start.
    if (nameIsTaken(output) || region.upper <= region.lower)
        throw CaptureError(kExportTargetMessage);

    // The optional lets the reader outlive the try block, which is there only to translate errors
    // from opening.
    std::optional<CafReader> opened;
    try {
        opened.emplace(CafReader::open(filesystemPath(masterURL)));
    } catch (const CafFileError& e) {
        throw masterFailure("Open the immutable master", e);
    }
    CafReader& reader = *opened;

    const CafAudioFormat& format = reader.format();
    // The upper bound is exclusive: a master of 1000 frames accepts the region 0 to 1000 and
    // refuses 0 to 1001.
    const bool matches = format.isLinearPcm() && format.sampleRate == master.sampleRate
        && static_cast<std::int64_t>(format.bitsPerChannel) == master.bitDepth && format.channelsPerFrame == 2
        && !format.isFloat() && region.lower >= 0 && reader.frameCount() >= region.upper;
    if (!matches)
        throw CaptureError(kExportFormatMismatchMessage);

    // The same rule as for replacement masters: what libFLAC's encoder accepts, checked before any
    // integer conversion of the rate.
    const std::optional<std::uint32_t> wholeRate = flacExportSampleRate(master.sampleRate);
    if (!wholeRate)
        throw CaptureError(kExportRateMessage);

    if (!reader.canReadFrames())
        throw CoreAudioFailure("Read native PCM for FLAC export", caf_status::kUnsupportedFormat,
                               withoutFinalStop(reader.unsupportedReason()));
    reader.seek(region.lower);

    // Positive, since an empty or reversed region has already thrown, so the unsigned cast below
    // keeps its value. A region from 44100 to 88200 gives 44100 frames.
    const std::int64_t length = region.upper - region.lower;
    flac_track_format track;
    track.sampleRate = *wholeRate;
    track.bitsPerSample = static_cast<std::uint32_t>(master.bitDepth);
    track.frames = static_cast<std::uint64_t>(length);
    const FlacTrackEncoder encoder = openFlacTrack(
        output, track, comments, FlacTrackCover{cover.png.value_or(QByteArray()), cover.width, cover.height});
    if (!encoder)
        throw CaptureError(kExportEncoderMessage);

    // Two channels per frame make 16384 samples, allocated once and reused for each block.
    std::vector<std::int32_t> buffer(static_cast<std::size_t>(kBlockFrames) * 2, 0);
    std::int64_t remaining = length;
    using Clock = std::chrono::steady_clock;
    const auto interval = std::chrono::duration<double>(kProgressInterval);
    Clock::time_point lastReport = Clock::now();

    while (remaining > 0) {
        stop();
        // With full reads, 20000 frames go through as 8192, 8192 and 3616. A short read is fine
        // too, because only the delivered frames are subtracted.
        const auto wanted = static_cast<std::size_t>(std::min(remaining, kBlockFrames));
        std::size_t delivered = 0;
        try {
            delivered = reader.readNative(buffer.data(), wanted);
        } catch (const CafFileError& e) {
            throw masterFailure("Read the source track", e);
        }
        // With frames still wanted, an empty read would repeat forever if it weren't treated as an
        // error.
        if (delivered == 0)
            throw CaptureError(kExportMasterEndedMessage);
        if (!flac_track_encoder_write(encoder.get(), buffer.data(), static_cast<std::uint32_t>(delivered)))
            throw CaptureError(kExportWriteMessage);
        remaining -= static_cast<std::int64_t>(delivered);

        if (trackProgress) {
            const Clock::time_point now = Clock::now();
            // The last block is reported whatever the interval, so a completed loop always ends
            // with progress equal to the full length.
            if (remaining == 0 || now - lastReport >= interval) {
                trackProgress(length - remaining);
                lastReport = now;
            }
        }
    }

    stop();
    if (!flac_track_encoder_finish(encoder.get()))
        throw CaptureError(kExportFinishMessage);
    // Publishing flushes every track; the disk can take this one while the next is encoded.
    startWriteback(output);
}

namespace CaptureExportWorkers {

namespace {

// Lives on the stack of run(), which therefore must not return while a worker can still touch it.
// The lock guards the other fields.
struct State {
    std::mutex lock;
    std::condition_variable workersDone;
    std::size_t next = 0;
    std::exception_ptr error; // the first failure, or the cancellation
    int running = 0;
};

// Later errors are dropped. That includes the recorded error itself when the stop check rethrows
// it in another worker and it arrives here again.
void record(State& state, std::exception_ptr error)
{
    std::lock_guard guard(state.lock);
    if (!state.error)
        state.error = std::move(error);
}

} // namespace

void run(const std::vector<CaptureExportJob>& jobs, const JobBody& body, const CancellationToken& token)
{
    token.throwIfCancelled();

    State state;
    const CaptureExportStopCheck stop = [&state] {
        std::exception_ptr error;
        {
            std::lock_guard guard(state.lock);
            error = state.error;
        }
        if (error)
            std::rethrow_exception(error);
    };

    auto workerLoop = [&] {
        for (;;) {
            const CaptureExportJob* job = nullptr;
            {
                std::lock_guard guard(state.lock);
                // The error test and the claim share one lock, so no job is claimed after a
                // failure is recorded and no index is handed out twice.
                if (!state.error && state.next < jobs.size())
                    job = &jobs[state.next++];
            }
            if (job == nullptr)
                break;
            try {
                // A failure may have been recorded between claiming the job and getting here.
                stop();
                body(*job, stop);
            } catch (...) {
                record(state, std::current_exception());
                break;
            }
        }
        // Notifying under the lock keeps the caller from seeing a count of zero before this worker
        // has finished with the condition variable.
        std::lock_guard guard(state.lock);
        --state.running;
        state.workersDone.notify_all();
    };

    // An empty list gives no workers, so run() falls through the wait and returns unless the token
    // is cancelled.
    const std::size_t workerCount = std::min(jobs.size(), static_cast<std::size_t>(kMaxWorkers));
    // One serial queue per worker, each running one loop over the shared job list.
    std::vector<std::unique_ptr<SerialQueue>> workers;
    workers.reserve(workerCount);
    for (std::size_t i = 0; i < workerCount; ++i) {
        {
            // Counted before the loop is queued, so the decrement at its end always follows its
            // increment.
            std::lock_guard guard(state.lock);
            ++state.running;
        }
        try {
            workers.push_back(std::make_unique<SerialQueue>("com.marlowick.quorvel.export"));
            workers.back()->async(workerLoop);
        } catch (...) {
            {
                // This loop was never queued and won't lower the count itself. The workers already
                // started see the recorded error and are still waited for below.
                std::lock_guard guard(state.lock);
                --state.running;
            }
            record(state, std::current_exception());
            break;
        }
    }

    {
        std::unique_lock guard(state.lock);
        while (state.running > 0) {
            const bool finished = state.workersDone.wait_for(guard, std::chrono::milliseconds(100),
                                                             [&state] { return state.running == 0; });
            // The guard is held again after the wait, so the error is set directly; calling
            // record() here would lock the same mutex twice.
            if (!finished && token.isCancelled() && !state.error)
                state.error = std::make_exception_ptr(CancellationError());
        }
    }
    // The loops captured locals of this function by reference, so the queues go while those still
    // exist.
    workers.clear();

    // Checked ahead of the recorded error, so a cancellation wins over a job failure.
    token.throwIfCancelled();
    std::exception_ptr error;
    {
        std::lock_guard guard(state.lock);
        error = state.error;
    }
    if (error)
        std::rethrow_exception(error);
}

} // namespace CaptureExportWorkers

} // namespace quorvel
