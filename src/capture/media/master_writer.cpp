#include "capture/media/master_writer.h"

#include "capture/model/capture_error.h"
#include "platform/core_audio_failure.h"

#include <cmath>
#include <new>
#include <system_error>
#include <thread>

namespace quorvel {

MasterWriter::MasterWriter(const std::filesystem::path& path, std::uint32_t bitDepth, double sampleRate, PassHook hook)
    : path_(path), bitDepth_(bitDepth), hook_(std::move(hook))
{
    const double capacity = std::floor(sampleRate) * 4.0;
    if (!std::isfinite(capacity) || capacity < 1.0 || capacity > 4294967295.0)
        throw CaptureError("Couldn't allocate the recording buffer.");
    try {
        left_.resize(kFramesPerPass);
        right_.resize(kFramesPerPass);
    } catch (const std::bad_alloc&) {
        throw CaptureError("Couldn't allocate the recording buffer.");
    }
    pcm_ = recorder_ring_create(std::uint32_t(capacity));
    if (!pcm_)
        throw CaptureError("Couldn't allocate the recording buffer.");

    try {
        file_.open(path, sampleRate, bitDepth);
    } catch (const CafFileError& e) {
        recorder_ring_free(pcm_);
        throw cafStepFailure("Create the side master", e);
    }
    if (!file_.isOpen()) {
        recorder_ring_free(pcm_);
        throw CaptureError("Couldn't create the master recording.");
    }

    try {
        worker_ = std::make_unique<SerialQueue>(kMasterWriterQueueLabel);
    } catch (const std::system_error&) {
        file_.close();
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
        recorder_ring_free(pcm_);
        throw CaptureError("Couldn't create the master recording.");
    }
    worker_->async([this] { drain(); });
}

MasterWriter::~MasterWriter()
{
    recorder_ring_finish(pcm_);
    // The loop ends once it has drained the ring; the queue then joins its thread (and stops the
    // process instead when a continuation released the last reference on that very thread).
    if (!worker_->isCurrentThread())
        waitUntilFinished();
    worker_.reset();
    recorder_ring_free(pcm_);
}

void MasterWriter::drain() noexcept
{
    std::int32_t* left = left_.data();
    std::int32_t* right = right_.data();
    for (;;) {
        if (hook_)
            hook_();
        // Read the flag before the ring: once it is set, every frame the producer stored is visible.
        const bool finished = recorder_ring_is_finished(pcm_);
        const std::uint32_t n = recorder_ring_read(pcm_, left, right, kFramesPerPass);
        if (n > 0) {
            if (const std::int32_t status = file_.appendPlanar(left, right, n)) {
                fail(status);
                break;
            }
            recorder_ring_add_written_frames(pcm_, n);
            continue;
        }
        if (finished)
            break;
        std::this_thread::sleep_for(kIdleSleep);
    }
    if (const std::int32_t status = file_.close())
        fail(status);

    // Waiters are released only after every continuation has run, so an owner that waits may
    // then release whatever the continuations use.
    for (;;) {
        std::vector<std::function<void()>> continuations;
        {
            std::lock_guard lock(mutex_);
            if (continuations_.empty()) {
                finished_ = true;
                closed_.notify_all();
                break;
            }
            continuations.swap(continuations_);
        }
        for (auto& c : continuations)
            c();
    }
}

void MasterWriter::fail(std::int32_t status) noexcept
{
    // The errno first, so whoever sees the status also sees what it means. Only the first failure
    // counts, as in the ring.
    int none = 0;
    writeError_.compare_exchange_strong(none, file_.lastOsError(), std::memory_order_release);
    recorder_ring_report_status(pcm_, status);
}

void MasterWriter::finish(std::function<void()> continuation)
{
    {
        std::lock_guard lock(mutex_);
        if (!finished_) {
            continuations_.push_back(std::move(continuation));
            return;
        }
    }
    continuation();
}

void MasterWriter::waitUntilFinished()
{
    std::unique_lock lock(mutex_);
    closed_.wait(lock, [this] { return finished_; });
}

bool MasterWriter::isFinished() const
{
    std::lock_guard lock(mutex_);
    return finished_;
}

} // namespace quorvel
