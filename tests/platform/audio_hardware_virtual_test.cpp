/*
 * Checks the listener queue and the in-memory audio hardware that posts its notifications on it. A
 * registration is matched by object, address, queue and block together, and changing a device
 * posts the blocks registered for what changed. Each notification test alters the hardware,
 * flushes the queue with an empty job, and then reads the run counters, because the blocks run on
 * the queue's thread.
 */
#include "platform/virtual/virtual_audio_hardware.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace quorvel;

namespace {

AudioPropertyAddress at(AudioSelector selector, AudioScope scope = AudioScope::global)
{
    return AudioPropertyAddress {selector, scope, 0};
}

// Counts the runs of one block and where they ran.
struct Probe {
    // Atomic because the block writes on the queue's thread while the test reads from its own.
    std::atomic<int> runs {0};
    std::atomic<bool> offQueue {false};
    AudioListenerBlock block;

    // The block captures this object by address, so a probe has to outlive any run still waiting
    // on the queue. It also holds the queue through a shared pointer.
    explicit Probe(const std::shared_ptr<AudioListenerQueue>& queue)
    {
        block = makeListenerBlock([this, queue] {
            if (!queue->isCurrentThread())
                offQueue = true;
            ++runs;
        });
    }
};

class VirtualAudioHardwareTest : public ::testing::Test {
protected:
    // Declared before the hardware, so it is destroyed after it.
    std::shared_ptr<AudioListenerQueue> queue = std::make_shared<AudioListenerQueue>("test.device-events");
    VirtualAudioHardware hardware;

    // Jobs run in order, so this returns once everything posted before it has run. Reading a
    // counter without it would race with the queue's thread.
    void flush() { queue->sync([] {}); }
};

} // namespace

TEST(AudioListenerQueue, RunsWorkInOrderOnItsThreadAndStopsCleanly)
{
    AudioListenerQueue queue("q");
    std::mutex mutex;
    std::vector<int> order;
    bool allOnQueue = true;
    for (int i = 0; i < 50; ++i)
        queue.async([&, i] {
            std::lock_guard lock(mutex);
            order.push_back(i);
            allOnQueue = allOnQueue && queue.isCurrentThread();
        });
    queue.sync([] {});
    {
        std::lock_guard lock(mutex);
        // A fatal check, because the loop below indexes 50 entries and would read past the end of
        // a shorter vector.
        ASSERT_EQ(order.size(), 50u);
        for (int i = 0; i < 50; ++i)
            EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
        EXPECT_TRUE(allOnQueue);
    }
    EXPECT_FALSE(queue.isCurrentThread());

    queue.shutdown();
    // After shutdown, new work is dropped. sync in particular must not wait, since no thread is
    // left to run its job, and a second shutdown must be accepted.
    bool ran = false;
    queue.async([&] { ran = true; });
    queue.sync([&] { ran = true; }); // returns at once
    queue.shutdown();
    EXPECT_FALSE(ran);
}

TEST_F(VirtualAudioHardwareTest, RemovalNeedsTheSameBlockAndAddress)
{
    const auto device = hardware.addDevice(VirtualAudioDevice::make("u", "Interface", 2));
    Probe first(queue), second(queue);
    ASSERT_EQ(hardware.addPropertyListener(device, at(AudioSelector::nominalSampleRate), queue, first.block),
        kAudioHardwareNoError);

    // Each of the three attempts differs from the registration in one part: the block, the address
    // or the queue. The count of 1 afterwards shows that a refused removal leaves the entry in
    // place.
    EXPECT_NE(hardware.removePropertyListener(device, at(AudioSelector::nominalSampleRate), queue, second.block),
        kAudioHardwareNoError);
    EXPECT_NE(hardware.removePropertyListener(device, at(AudioSelector::bufferFrameSize), queue, first.block),
        kAudioHardwareNoError);
    EXPECT_NE(hardware.removePropertyListener(device, at(AudioSelector::nominalSampleRate),
                  std::make_shared<AudioListenerQueue>("other"), first.block),
        kAudioHardwareNoError);
    EXPECT_EQ(hardware.listenerCount(), 1u);
    EXPECT_EQ(hardware.removePropertyListener(device, at(AudioSelector::nominalSampleRate), queue, first.block),
        kAudioHardwareNoError);
    EXPECT_EQ(hardware.listenerCount(), 0u);
}

TEST_F(VirtualAudioHardwareTest, ChangesFireOnlyTheChangedPropertiesOnTheirQueue)
{
    const auto device = hardware.addDevice(VirtualAudioDevice::make("u", "Interface", 2));
    // The physical format belongs to a stream, not to the device, so its listener is registered on
    // the stream's own id.
    const auto stream = hardware.device(device)->streams.at(0).id;
    Probe rate(queue), buffer(queue), format(queue), list(queue);
    hardware.addPropertyListener(device, at(AudioSelector::nominalSampleRate), queue, rate.block);
    hardware.addPropertyListener(device, at(AudioSelector::bufferFrameSize), queue, buffer.block);
    hardware.addPropertyListener(stream, at(AudioSelector::physicalFormat), queue, format.block);
    hardware.addPropertyListener(kAudioSystemObject, at(AudioSelector::devices), queue, list.block);

    hardware.updateDevice(device, [](VirtualAudioDevice& d) { d.nominalSampleRate = 96000; });
    flush();
    EXPECT_EQ(rate.runs, 1);
    EXPECT_EQ(buffer.runs, 0);
    EXPECT_EQ(format.runs, 0);

    // The edit goes through the device, yet the notification has to arrive at the stream that
    // changed.
    hardware.updateDevice(device, [](VirtualAudioDevice& d) { d.streams[0].physicalFormat->bitsPerChannel = 16; });
    hardware.updateDevice(device, [](VirtualAudioDevice&) {}); // no change, no notification
    flush();
    EXPECT_EQ(format.runs, 1);
    EXPECT_EQ(rate.runs, 1);
    EXPECT_EQ(list.runs, 0);

    hardware.addDevice(VirtualAudioDevice::make("v", "Other", 2));
    flush();
    EXPECT_EQ(list.runs, 1);
    // The flags are read after the last flush, so they cover the blocks run by all the updates
    // above.
    EXPECT_FALSE(rate.offQueue || buffer.offQueue || format.offQueue || list.offQueue);
}

TEST_F(VirtualAudioHardwareTest, RemovedDevicesFailReadsAndRegistrations)
{
    const auto device = hardware.addDevice(VirtualAudioDevice::make("u", "Speakers", 0, 2));
    hardware.setDefaultOutputDevice(device);
    Probe alive(queue), defaultOutput(queue);
    hardware.addPropertyListener(device, at(AudioSelector::deviceIsAlive), queue, alive.block);
    hardware.addPropertyListener(kAudioSystemObject, at(AudioSelector::defaultOutputDevice), queue,
        defaultOutput.block);

    // This device is also the default output, so one removal has to notify two objects: the device
    // about its life and the system object about its default.
    hardware.removeDevice(device);
    flush();
    EXPECT_EQ(alive.runs, 1);
    EXPECT_EQ(defaultOutput.runs, 1);
    // The default falls back to the unknown object and does not keep the id of a device that is
    // gone.
    EXPECT_EQ(hardware.readObject(kAudioSystemObject, at(AudioSelector::defaultOutputDevice)), kAudioObjectUnknown);
    EXPECT_FALSE(hardware.readText(device, at(AudioSelector::name)));
    EXPECT_FALSE(hardware.readUInt32(device, at(AudioSelector::deviceIsAlive)));
    EXPECT_FALSE(hardware.readChannelsPerBuffer(device, at(AudioSelector::streamConfiguration, AudioScope::output)));

    Probe late(queue);
    // A removed device refuses new listeners but still honours removal of old ones, so an owner
    // can clean up after the device has left.
    EXPECT_EQ(hardware.addPropertyListener(device, at(AudioSelector::nominalSampleRate), queue, late.block),
        kAudioHardwareBadObjectError);
    // What was registered before the removal can still be taken back.
    EXPECT_EQ(hardware.removePropertyListener(device, at(AudioSelector::deviceIsAlive), queue, alive.block),
        kAudioHardwareNoError);
}
