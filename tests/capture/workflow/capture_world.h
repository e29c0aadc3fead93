#pragma once

// A capture model over virtual audio on a manual clock: a 4-channel 96 kHz / 24-bit interface
// (recorded on its pair 3/4), a system output, the monitor model, and a project folder on disk.
// Advancing the clock runs the simulated audio and then waits until the take's writer has stored
// every frame the input delivered, so frame counts do not depend on thread timing.

#include "app/audio_environment_factory.h"
#include "capture/media/native_recorder.h"
#include "capture/model/capture_document.h"
#include "capture/model/capture_fixtures.h"
#include "capture/workflow/capture_view_model.h"
#include "monitoring/monitor_view_model.h"
#include "native/recorder_ring.h"
#include "platform/settings_store.h"
#include "platform/virtual/virtual_audio_hardware.h"
#include "platform/virtual/virtual_audio_io.h"
#include "platform/virtual/virtual_audio_permission.h"
#include "support/caf_fixtures.h"
#include "support/capture_view_model_test_access.h"
#include "support/run_events.h"
#include "support/scripted_file_chooser.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel::test {

using namespace std::chrono_literals;

inline constexpr const char* kInterfaceUID = "usb-interface-4ch";
// The masters the workflow tests record into, and the length they are given.
inline const QString kMasterA = QStringLiteral("Masters/Record 1 - Side A - AAAAAAAA.caf");
inline const QString kMasterB = QStringLiteral("Masters/Record 1 - Side B - BBBBBBBB.caf");
inline constexpr std::int64_t kFrames = 44100;
inline constexpr double kInterfaceRate = 96000;
inline constexpr std::uint32_t kInterfaceBlock = 480;

// Holds the cover decode after its file was read, and tells which thread reached it.
class HeldCoverDecode {
public:
    void pass()
    {
        std::unique_lock lock(mutex_);
        threads_.push_back(std::this_thread::get_id());
        changed_.notify_all();
        // Bounded, so a decode on the main thread fails the test instead of hanging it.
        changed_.wait_for(lock, std::chrono::seconds(20), [this] { return open_; });
    }
    bool awaitArrivals(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return threads_.size() >= count; });
    }
    void setOpen(bool open)
    {
        std::lock_guard lock(mutex_);
        open_ = open;
        changed_.notify_all();
    }
    std::vector<std::thread::id> threads()
    {
        std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
    std::vector<std::thread::id> threads_;
};

struct CaptureWorld {
    // Simulated audio on the manual clock, or (realTime) audio threads, Qt timers and the steady clock.
    const bool realTime = false;
    AudioEnvironment env = makeVirtualAudioEnvironment(
        realTime ? VirtualAudioClocking::realTime : VirtualAudioClocking::simulated, false);
    VirtualAudioHardware& hardware = *env.virtualHardware;
    audio::VirtualAudioSystem& audio = *env.virtualAudioSystem;
    VirtualAudioPermission& permission = *env.virtualPermission;
    std::shared_ptr<MemorySettingsStore> settings = std::make_shared<MemorySettingsStore>();
    ScriptedFileChooser chooser;
    std::shared_ptr<ManualMonitorTimeSource> clock = std::make_shared<ManualMonitorTimeSource>();
    QTemporaryDir folder;
    AudioObjectID interfaceID = 0;
    // False: the input delivers nothing while time passes (a stalled device).
    bool audioRuns = true;
    std::unique_ptr<MonitorViewModel> monitor;
    std::unique_ptr<CaptureViewModel> capture;
    // Every decode of the stored cover passes here; open unless a test closes it.
    HeldCoverDecode heldCover;

    // `adjust` changes the capture model's services before it is built (its Discogs host, say).
    explicit CaptureWorld(bool inRealTime = false, const std::function<void(CaptureViewModelServices&)>& adjust = {})
        : realTime(inRealTime)
    {
        clock->setStepHook([this](std::chrono::nanoseconds d) { runAudio(d); });
        interfaceID = hardware.addDevice(
            VirtualAudioDevice::make(kInterfaceUID, "Quad Interface", 4, 0, kInterfaceRate, 24));
        hardware.updateDevice(interfaceID, [](VirtualAudioDevice& d) { d.bufferFrameSize = kInterfaceBlock; });
        audio::VirtualInputDevice in;
        in.id = interfaceID;
        in.nominalRate = kInterfaceRate;
        in.channels = 4;
        in.blockFrames = kInterfaceBlock;
        in.bitDepth = 24;
        in.integerSignal = audio::integerTestSignal(11);
        audio.addInputDevice(in);
        const AudioObjectID output = hardware.addDevice(VirtualAudioDevice::make("speakers", "Speakers", 0, 2));
        hardware.setDefaultOutputDevice(output);

        const std::shared_ptr<MonitorTimeSource> time = realTime ? systemMonitorTimeSource() : clock;
        monitor = std::make_unique<MonitorViewModel>(env, settings, time);
        monitor->selectPair("2-3");
        CaptureViewModelServices services;
        services.time = time;
        services.coverDecodeHook = [this] { heldCover.pass(); };
        if (adjust)
            adjust(services);
        capture = std::make_unique<CaptureViewModel>(monitor.get(), *settings, chooser, services);
    }

    ~CaptureWorld()
    {
        capture.reset();
        monitor.reset();
    }

    recorder_ring* ring() const { return capture->recorder() ? capture->recorder()->ring() : nullptr; }
    std::uint64_t written() const { return ring() ? recorder_ring_written_frames(ring()) : 0; }

    void runAudio(std::chrono::nanoseconds d)
    {
        if (!audioRuns)
            return;
        const std::uint64_t producedBefore = audio.inputFramesProduced();
        const std::uint64_t writtenBefore = written();
        audio.advance(std::chrono::duration<double>(d).count());
        if (!ring() || recorder_ring_status(ring()) != 0)
            return;
        // The recorder is the only input unit here unless monitoring runs.
        if (monitor->engine().isRunning())
            return;
        const std::uint64_t expected = writtenBefore + (audio.inputFramesProduced() - producedBefore);
        const auto limit = std::chrono::steady_clock::now() + 20s;
        while (written() < expected && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(200us);
    }

    // Runs the main thread's queued work (the start's and the stop's continuations).
    void settle()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    // Waits (in real time) until the recorder's stop has come back.
    bool settleUntilIdle()
    {
        const auto limit = std::chrono::steady_clock::now() + 20s;
        while (capture->isFinalizing() && std::chrono::steady_clock::now() < limit) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(1ms);
        }
        return !capture->isFinalizing();
    }

    // The cover as the model shows it once its decode on the worker has come back.
    std::optional<QImage> decodedCover()
    {
        capture->artwork().artworkImage();
        runEventsUntil([this] { return !CaptureViewModelTestAccess::decodingArtwork(*capture); }, 20s);
        return capture->artwork().artworkImage();
    }

    QString projectFolder() const { return folder.path() + QStringLiteral("/Project"); }

    // A project folder with its manifest, open in the model with its first side selected.
    CaptureDocument openProject(const CaptureProject& project)
    {
        QDir(folder.path()).mkpath(QStringLiteral("Project/Masters"));
        QDir(folder.path()).mkpath(QStringLiteral("Project/Waveforms"));
        CaptureDocument document {project, projectFolder()};
        document.save();
        chooser.answer(projectFolder());
        capture->openProject();
        return document;
    }

    // Two unrecorded sides: A with four tracks, B with one.
    static CaptureProject unrecordedProject()
    {
        CaptureProject p = CaptureProject::newDraft();
        p.artist = QStringLiteral("Artist");
        p.title = QStringLiteral("Album");
        p.sides = {testing::sideOf(1, QStringLiteral("A"), 4), testing::sideOf(1, QStringLiteral("B"), 1)};
        return p;
    }

    // Starts a take of the selected side and lets the start finish.
    void startTake()
    {
        capture->startRecording(*monitor);
        settle();
    }

    // A 16-bit stereo master of `frames` frames under the project folder. `extraBytes` of a frame
    // that was cut off follow the audio; `declaredFrames` is stored as the data chunk's size
    // instead of the true one (-1: open-ended, as a take that was never closed).
    void writeMaster(const QString& relative, std::size_t frames, std::optional<std::int64_t> declaredFrames = {},
        std::size_t extraBytes = 0) const
    {
        CafFixture f;
        f.bits = 16;
        f.withSamples(cafTestSignal(frames, 2, 16));
        f.audio.insert(f.audio.end(), extraBytes, std::uint8_t(0x5A));
        if (declaredFrames)
            f.dataSizeOverride = *declaredFrames < 0 ? -1 : 4 + *declaredFrames * 4;
        QDir(projectFolder()).mkpath(QStringLiteral("Masters"));
        f.write(fileOf(relative));
    }

    CaptureDocument manifestOnDisk() const { return CaptureDocument::load(projectFolder()); }

    std::filesystem::path fileOf(const QString& relative) const
    {
        return std::filesystem::path((projectFolder() + QLatin1Char('/') + relative).toStdString());
    }
};

} // namespace quorvel::test
