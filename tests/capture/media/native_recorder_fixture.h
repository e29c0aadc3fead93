/*
 * Drives a recorder against a device that exists twice: in a property catalog that answers format,
 * rate and listener queries, and in a simulated audio system that makes samples only when a test
 * advances its clock. A test adds the interface, starts a take, advances time, and compares what
 * the writer thread committed with what the device produced. The last setup is remembered so that
 * expected samples can be computed later, and a gate lets a test stall the writer at a known
 * point.
 */
#pragma once

// A virtual interface for recorder tests: the same device in the hardware catalog (formats, rate,
// listeners) and in the simulated audio I/O (integer samples at its native depth).

#include "capture/media/native_recorder.h"
#include "capture/model/capture_error.h"
#include "platform/virtual/virtual_audio_hardware.h"
#include "platform/virtual/virtual_audio_io.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

namespace quorvel::test {

// bufferFrameSize is what the catalog reports, blockFrames what the simulated input delivers at a
// time; a test can make the two disagree.
struct VirtualInterfaceSetup {
    double rate = 48000;
    std::uint32_t bits = 24;
    bool isFloat = false;
    std::uint32_t channels = 2;
    std::uint32_t bufferFrameSize = 512;
    std::uint32_t blockFrames = 512;
    audio::VirtualIntegerSignal signal = audio::integerTestSignal(7);
};

// Holds the writer thread back while closed.
class WriterGate {
public:
    void close()
    {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void open()
    {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    void pass()
    {
        std::unique_lock lock(mutex_);
        // With the gate open, held_ goes up and down under one lock, so isHolding() can't see a
        // writer that merely passes. With it closed, wait() releases the mutex while held_ is 1,
        // and isHolding() turns true.
        ++held_;
        changed_.wait(lock, [this] { return open_; });
        --held_;
    }
    // True while the writer waits at the closed gate.
    bool isHolding()
    {
        std::lock_guard lock(mutex_);
        return held_ > 0;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
    int held_ = 0;
};

template <typename Predicate>
bool eventually(Predicate done, std::chrono::seconds limit = std::chrono::seconds(20))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        // The predicate gets one last look after the deadline, so a condition that came true
        // during the final sleep still counts.
        if (std::chrono::steady_clock::now() > end)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class RecorderFixture : public ::testing::Test {
protected:
    static constexpr AudioObjectID kDeviceID = 7;

    VirtualAudioHardware hardware;
    audio::VirtualAudioSystem system {audio::VirtualAudioSystem::Clocking::Simulated};
    WriterGate gate;
    // Must stay declared after hardware, system and gate: it uses all three, so they have to be
    // constructed before it and destroyed after it.
    NativeRecorder recorder {hardware, system, [this] { gate.pass(); }};
    QTemporaryDir folder;
    VirtualInterfaceSetup setup;

    std::filesystem::path masters() const { return std::filesystem::path(folder.path().toStdString()); }
    std::filesystem::path masterFile(const std::string& name = "take.caf") const { return masters() / name; }

    // Adds the interface to both sides. `edit` may change the catalog's view of it.
    AudioInputDevice addInterface(const VirtualInterfaceSetup& s,
        const std::function<void(VirtualAudioDevice&)>& edit = {})
    {
        setup = s;
        VirtualAudioDevice d = VirtualAudioDevice::make("usb-interface-1", "Interface", s.channels, 0, s.rate, s.bits);
        d.id = kDeviceID;
        d.bufferFrameSize = s.bufferFrameSize;
        if (s.isFloat)
            for (auto& stream : d.streams)
                stream.physicalFormat->formatFlags = kAudioFormatFlagIsFloat;
        // Changes only the catalog's copy; the simulated input below still follows `s`.
        if (edit)
            edit(d);
        const AudioObjectID id = hardware.addDevice(d);
        EXPECT_EQ(id, kDeviceID);

        audio::VirtualInputDevice in;
        in.id = kDeviceID;
        in.nominalRate = s.rate;
        in.channels = s.channels;
        in.blockFrames = s.blockFrames;
        in.bitDepth = s.isFloat ? 0 : s.bits;
        in.integerSignal = s.signal;
        // Drops the input of an earlier call, so this can run once per table row. The catalog
        // entry isn't dropped here: callers remove that one first.
        system.removeInputDevice(kDeviceID);
        system.addInputDevice(in);

        AudioInputDevice device;
        device.id = kDeviceID;
        device.uid = "usb-interface-1";
        device.name = "Interface";
        device.nominalSampleRate = s.rate;
        device.bufferFrameSize = s.bufferFrameSize;
        device.isAlive = true;
        return device;
    }

    // The sample device channel `channel` produced at `frame`, as the device's depth keeps it.
    std::int32_t expectedSample(std::uint32_t channel, std::uint64_t frame) const
    {
        std::int32_t v = 0;
        setup.signal(channel, frame, &v, 1);
        return audio::truncateToDepth(v, setup.bits);
    }

    recorder_ring* ring() const { return recorder.ring(); }
    std::uint64_t committed() const { return ring() ? recorder_ring_written_frames(ring()) : 0; }

    // Runs the input for `seconds` and waits until the writer has committed everything produced
    // meanwhile (the recorder's unit being the only one running).
    void recordFor(double seconds)
    {
        // Input comes in whole blocks, so the target is taken from the system's counter and not
        // from seconds times rate: 1 s at 48,000 Hz in blocks of 512 gives 47,616 frames. The gate
        // must be open, or the wait runs to its limit.
        const std::uint64_t before = committed();
        const std::uint64_t producedBefore = system.inputFramesProduced();
        system.advance(seconds);
        const std::uint64_t expected = before + (system.inputFramesProduced() - producedBefore);
        ASSERT_TRUE(eventually([&] { return committed() == expected; }))
            << "committed " << committed() << " of " << expected;
    }

    std::size_t filesInMasters() const
    {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(masters()))
            ++n;
        return n;
    }

    void expectIdle() const
    {
        // Holds after a refused start as well as after a stopped take; an interruption's message
        // must be gone with its take too.
        EXPECT_FALSE(recorder.hasOpenTake());
        EXPECT_EQ(recorder.ring(), nullptr);
        EXPECT_FALSE(recorder.master().has_value());
        EXPECT_TRUE(recorder.listeners().empty());
        EXPECT_EQ(hardware.listenerCount(), 0u);
        EXPECT_EQ(system.liveUnits(), 0);
        EXPECT_FALSE(recorder.interruptionMessage().has_value());
    }
};

} // namespace quorvel::test
