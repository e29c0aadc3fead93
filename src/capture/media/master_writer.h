#pragma once

// One take's master writer: the ring the recorder's input callback fills, the CAF master, and a
// thread of its own that drains the ring into the file at the native depth.

#include "capture/media/caf_file.h"
#include "native/recorder_ring.h"
#include "platform/serial_queue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace quorvel {

// The writer queue's label; its thread is named "master-writer".
inline constexpr const char* kMasterWriterQueueLabel = "com.marlowick.quorvel.master-writer";

class MasterWriter {
public:
    // Frames read from the ring and written per pass.
    static constexpr std::uint32_t kFramesPerPass = 8192;
    // How long the loop sleeps when it finds the ring empty.
    static constexpr std::chrono::milliseconds kIdleSleep {2};
    // Runs on the writer's thread before each pass; lets tests hold the writer back.
    using PassHook = std::function<void()>;

    // Creates the ring (4 s at `sampleRate`) and the master at `path` (never replacing a file), then
    // starts the writer loop. Throws CaptureError ("Couldn't allocate the recording buffer.",
    // "Couldn't create the master recording.") or CoreAudioFailure ("Create the side master", status);
    // on failure nothing stays open and no file is left behind.
    MasterWriter(const std::filesystem::path& path, std::uint32_t bitDepth, double sampleRate, PassHook hook = {});
    // Raises the ring's finished flag, waits for the loop to close the file and frees the ring.
    // Its owner's thread destroys it: a continuation must not hold the last reference.
    ~MasterWriter();
    MasterWriter(const MasterWriter&) = delete;
    MasterWriter& operator=(const MasterWriter&) = delete;

    recorder_ring* ring() const noexcept { return pcm_; }
    const std::filesystem::path& path() const noexcept { return path_; }
    std::uint32_t bitDepth() const noexcept { return bitDepth_; }

    // Runs `continuation` once the loop has closed the file: on the writer's thread, or on the
    // caller's at once when the loop has already ended. The loop ends only after the ring's finished
    // flag is raised (or the file failed).
    void finish(std::function<void()> continuation);
    // Blocks until the loop has closed the file.
    void waitUntilFinished();
    bool isFinished() const;
    // The errno of the write or close that ended the take (0 when none did); read after the
    // ring reports the writer's status.
    int writeError() const noexcept { return writeError_.load(std::memory_order_acquire); }

private:
    void drain() noexcept;
    void fail(std::int32_t status) noexcept;

    recorder_ring* pcm_ = nullptr;
    CafWriter file_;
    std::filesystem::path path_;
    std::uint32_t bitDepth_ = 0;
    PassHook hook_;
    std::vector<std::int32_t> left_, right_;
    std::atomic<int> writeError_{0};

    mutable std::mutex mutex_;
    std::condition_variable closed_;
    bool finished_ = false;
    std::vector<std::function<void()>> continuations_;
    std::unique_ptr<SerialQueue> worker_;
};

} // namespace quorvel
