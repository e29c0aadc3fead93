#pragma once

// Review playback of a side master: one range from the cursor, or a list of regions back to back with
// the gaps skipped, through an output unit of the audio I/O layer (the system output is shared with
// monitoring). A reader queue keeps a ring of the scheduled frames filled ahead of the output; when the
// master's rate differs from the device's, a rate converter sits between the ring and the output.
//
// The current frame follows what the output has actually rendered. Every operation that stops, restarts
// or re-routes playback replaces the generation first, so the completion of an earlier playback that
// arrives later (completions are delivered on the main thread) changes nothing.
//
// Main thread only; the thread that creates the player must run a Qt event loop for completions.

#include "capture/model/capture_project.h"
#include "platform/audio_hardware.h"
#include "platform/audio_io.h"
#include "platform/background_task.h"

#include <QString>
#include <QUuid>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace quorvel {

inline constexpr const char* kReviewOutputUnavailable = "Review audio output is unavailable.";

struct ReviewPlaybackSession;
struct ReviewOutputContext;

class CaptureReviewPlayer {
public:
    // `system` makes the output unit and, when needed, the rate converter. `hardware`, when given, tells
    // the output device's nominal rate and buffer size and the default output device; without it the
    // output runs at the master's own rate.
    explicit CaptureReviewPlayer(audio::AudioSystem& system = audio::defaultAudioSystem(),
        const AudioHardware* hardware = nullptr);
    ~CaptureReviewPlayer();
    CaptureReviewPlayer(const CaptureReviewPlayer&) = delete;
    CaptureReviewPlayer& operator=(const CaptureReviewPlayer&) = delete;

    // Halts, stops the output and opens the master. Throws CafFileError when it can't be opened or
    // decoded; the previous file then stays loaded (halted, output stopped).
    void load(const QString& file);
    // Halts, stops the output and forgets the file: position 0.
    void stop();
    // Stops playback at its current position (the output keeps running).
    void pause();
    // Stops playback; the position stays where it was last set.
    void halt();

    // Master frame of the playhead.
    std::int64_t currentFrame() const;

    // Plays the non-empty regions inside the file, in order, back to back; nothing left is a pause at the
    // current frame. Without a file, nothing. Throws CoreAudioFailure or CaptureError when the output
    // can't start (then not playing, positioned at the first region), CafFileError when the master can't
    // be read any more.
    void playRegions(const std::vector<FrameRegion>& regions);
    // Plays from `from` (default: the current frame, clamped to the last frame) up to `to` (default and
    // at most the file's end).
    void play(std::optional<std::int64_t> from = std::nullopt, std::optional<std::int64_t> to = std::nullopt);
    // While playing: plays from `frame` (at least 0) up to `end`. Otherwise moves the position to
    // `frame`, clamped to 0 … the file's length.
    void seek(std::int64_t frame, std::optional<std::int64_t> end = std::nullopt);

    // Halts at the current position, stops the output and routes it to `device` for the next play.
    // Throws CaptureError "Review audio output is unavailable." when no output unit can be made, and
    // CoreAudioFailure "Select the review output" when the device is refused.
    void setOutputDevice(audio::DeviceId device);

    bool isPlaying() const { return isPlaying_; }
    bool hasFile() const { return file_.has_value(); }
    std::int64_t anchor() const { return anchor_; }
    std::int64_t endFrame() const { return endFrame_; }
    const std::vector<FrameRegion>& scheduledRegions() const { return scheduledRegions_; }
    const QUuid& generation() const { return generation_; }
    bool isOutputRunning() const { return engineRunning_; }

private:
    struct LoadedFile {
        std::filesystem::path path;
        std::int64_t length = 0;
        double sampleRate = 0;
    };

    void stopNode();
    void startEngine();
    void stopEngine();
    bool ensureOutputUnit();
    void schedule(const std::vector<FrameRegion>& regions, const QUuid& token);
    void complete(const QUuid& token);

    audio::AudioSystem& system_;
    const AudioHardware* hardware_;
    std::unique_ptr<BackgroundTasks> mainThread_; // receives completions; dropping it drops undelivered ones
    std::unique_ptr<ReviewOutputContext> output_;
    std::unique_ptr<audio::AudioOutputUnit> outputUnit_;
    std::unique_ptr<audio::AudioRateConverter> converter_;
    std::optional<audio::DeviceId> outputDevice_;
    bool engineRunning_ = false;
    double engineFileRate_ = 0;
    std::shared_ptr<ReviewPlaybackSession> session_;

    std::optional<LoadedFile> file_;
    std::int64_t anchor_ = 0;
    QUuid generation_ = QUuid::createUuid();
    bool isPlaying_ = false;
    std::int64_t endFrame_ = 0;
    std::vector<FrameRegion> scheduledRegions_;
};

} // namespace quorvel
