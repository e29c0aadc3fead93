#pragma once

// Records one record side (a take) from two channels of an input device into a new CAF master, at
// the device's own integer depth and rate: the input unit delivers the two channels as left-justified
// Int32 planes, its real-time callback pushes them into the take's ring, and the master writer's
// thread drains the ring into the file. No rate conversion, no float path, no dither: a device that
// is not in a suitable native format is refused. While a take runs, a change of the device's
// physical format, nominal rate or liveness, a writer that falls behind, or a failed render or file
// write ends the take as interrupted; every frame committed up to then stays in the master.
//
// The recorder's own calls come from one thread with an event loop (the main thread). The input
// callback runs on the unit's real-time thread, the listeners on a notification thread of the take,
// the writer loop on its own thread; they share nothing but the ring.

#include "capture/media/master_writer.h"
#include "capture/model/capture_project.h"
#include "platform/audio_device_types.h"
#include "platform/audio_hardware.h"
#include "platform/audio_io.h"
#include "platform/background_task.h"

#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quorvel {

// Ring status reported by the integrity listeners: the input's format, rate or presence changed.
inline constexpr std::int32_t kNativeInputChangedStatus = -2;

// The state the input callback works with; one per take. Its address is the callback's context.
struct NativeCaptureContext {
    recorder_ring* queue = nullptr;
    std::shared_ptr<MasterWriter> owner; // keeps the ring alive for every callback and listener
    audio::AudioInputUnit* unit = nullptr;
    std::uint32_t maximumFrames = 0;
    std::unique_ptr<std::int32_t[]> left, right; // render destinations, maximumFrames each
    audio::AudioBufferList buffers;

    // Throws CaptureError("Couldn't allocate the recording buffer.") when the planes can't be had.
    NativeCaptureContext(std::shared_ptr<MasterWriter> owner, audio::AudioInputUnit* unit, std::uint32_t maximumFrames);

    // The input callback: renders the announced block into the planes and offers it to the ring.
    static audio::Status render(void* context, std::uint32_t frames);
};

// A stream of the device and its physical format.
struct NativePhysicalStream {
    AudioObjectID stream = kAudioObjectUnknown;
    AudioStreamFormat format;
};

class NativeRecorder {
public:
    static constexpr std::uint32_t kMinimumSliceFrames = 8192;
    static constexpr std::uint32_t kMaximumSliceFrames = 65536;

    // One property listener added for the open take, with the very block that was registered.
    struct ListenerRegistration {
        AudioObjectID objectID = kAudioObjectUnknown;
        AudioPropertyAddress address;
        AudioListenerBlock block;
    };

    // `hardware` answers the device's streams, formats and rate and carries the integrity listeners;
    // `system` makes the input unit. Both outlive the recorder, and `hardware` ids are the ids
    // `system` opens. `writerHook` is handed to every take's writer (tests only).
    NativeRecorder(AudioHardware& hardware, audio::AudioSystem& system, MasterWriter::PassHook writerHook = {});
    // Stops and finalises an open take (blocking), so nothing outlives the recorder.
    ~NativeRecorder();
    NativeRecorder(const NativeRecorder&) = delete;
    NativeRecorder& operator=(const NativeRecorder&) = delete;

    // Arms and starts a take from the zero-based channels `left` and `right` of `device` into a new
    // master at `fileURL` (never replacing a file); `relativePath` is the project-relative path kept
    // in the record. Returns the master record with frameCount 0. Throws CaptureError or
    // CoreAudioFailure; a failed start leaves the recorder idle and no master file behind.
    CaptureMaster start(const AudioInputDevice& device, std::int64_t left, std::int64_t right,
        const std::filesystem::path& fileURL, const QString& relativePath);

    // Ends the open take without blocking: `done` runs later on this thread's event loop with the
    // final record (frames committed, completeness, interruption), or with none when no take was open.
    void stop(std::function<void(std::optional<CaptureMaster>)> done);
    // The same, blocking until the master is closed.
    std::optional<CaptureMaster> stopSynchronously();

    // Why the open take stopped, or none.
    std::optional<QString> interruptionMessage() const;

    // The stream that carries zero-based `channel` of the device's input, with its physical format.
    // Throws CoreAudioFailure (reading) or CaptureError (no stream carries the channel).
    static NativePhysicalStream physicalStreamFormat(const AudioHardware& hardware, AudioObjectID device,
        std::int64_t channel);

    // Registers a listener whose only effect is to report kNativeInputChangedStatus to the take's
    // ring. Throws CoreAudioFailure("Watch native input integrity", status).
    void addListener(AudioObjectID object, AudioSelector selector, const std::shared_ptr<NativeCaptureContext>& context);
    // Removes every listener, stops and disposes of the unit, forgets the context.
    void teardown();

    // The open take, for the capture poll: its ring (recorder_ring_written_frames and
    // recorder_ring_take_peak only) and its record. Present from a successful start until the
    // stop's end.
    recorder_ring* ring() const { return writer_ ? writer_->ring() : nullptr; }
    const std::optional<CaptureMaster>& master() const { return master_; }
    bool hasOpenTake() const { return writer_ && master_; }
    const std::vector<ListenerRegistration>& listeners() const { return listeners_; }

private:
    void cleanUpFailedStart();
    CaptureMaster finalize();
    void deliverStop(std::uint64_t take);

    AudioHardware& hardware_;
    audio::AudioSystem& system_;
    MasterWriter::PassHook writerHook_;

    std::unique_ptr<audio::AudioInputUnit> unit_;
    std::shared_ptr<NativeCaptureContext> context_;
    std::shared_ptr<MasterWriter> writer_;
    std::optional<CaptureMaster> master_;
    std::vector<ListenerRegistration> listeners_;
    // The notification thread of the open take's listeners.
    std::shared_ptr<AudioListenerQueue> listenerQueue_;

    bool stopping_ = false;
    std::uint64_t take_ = 0;
    std::vector<std::function<void(std::optional<CaptureMaster>)>> pendingStops_;
    std::unique_ptr<BackgroundTasks> mainThread_; // delivers the asynchronous stop on this thread
};

// The interruption message of a take whose master write failed with `error` (an errno value):
// "The disk is full." for ENOSPC, the system's text otherwise.
QString masterWriteFailureMessage(int error);

} // namespace quorvel
