/*
 * Follows takes from start to finished file: the samples and their packing, the ways to stop, the
 * listeners and threads involved, and what ends a take early. The usual path is to add an
 * interface, start, advance the simulated clock until the writer has caught up, stop, and compare
 * the returned record and the file with the device's known signal. Masters are read back with the
 * project's reader and also with libsndfile and sox, so that a mistake shared by writer and reader
 * can't hide. Interruption tests provoke a catalog change, a stalled writer, a failing write or a
 * failing render, then check that the frames from before it are kept.
 */
#include "native_recorder_fixture.h"

#include "capture/media/caf_file.h"
#include "support/run_events.h"
#include "support/tool_run.h"

#include <QStandardPaths>
#include <QTest>

#include <sndfile.h>

#include <dirent.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <optional>

using namespace quorvel;
using namespace quorvel::test;
namespace fs = std::filesystem;

namespace {

const QString kFormatMessage
    = "Recording stopped because the input format or device changed. The interrupted take has been retained.";
const QString kStorageMessage
    = "Recording stopped: the storage drive couldn't keep up. The interrupted take has been retained.";

// The kernel lists one entry per thread of the process here; the names that start with a dot are
// the directory's own entries. Gives 0 if the directory can't be opened.
std::size_t threadCount()
{
    std::size_t n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                ++n;
        closedir(d);
    }
    return n;
}

std::vector<std::int32_t> readWithLibsndfile(const fs::path& path, SF_INFO& info)
{
    info = {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        // There is no handle after a failed open, so the library's error is asked for with a null
        // one.
        ADD_FAILURE() << "libsndfile: " << sf_strerror(nullptr);
        return {};
    }
    std::vector<std::int32_t> samples(std::size_t(info.frames) * std::size_t(info.channels));
    // Reading as int scales every depth to the full 32 bits, so 16- and 24-bit files give the same
    // left-justified values as expectedSample(). The call counts frames, not single samples.
    const sf_count_t read = sf_readf_int(file, samples.data(), info.frames);
    EXPECT_EQ(read, info.frames);
    sf_close(file);
    return samples;
}

// Decodes with sox (Debian's own tool) to raw 32-bit little-endian samples; absent without sox.
std::optional<std::vector<std::int32_t>> readWithSox(const fs::path& path, const fs::path& scratch)
{
    const QString sox = QStandardPaths::findExecutable("sox");
    // Nullopt means that sox is missing, which a caller can tell from a decode that gave no
    // samples.
    if (sox.isEmpty())
        return std::nullopt;
    const fs::path raw = scratch / (path.stem().string() + ".s32");
    const test::ToolRun run = test::runTool(sox, {QString::fromStdString(path.string()), "-t", "raw", "-e",
                                                  "signed-integer", "-b", "32", "-L", QString::fromStdString(raw.string())});
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    std::ifstream in(raw, std::ios::binary);
    // Four bytes per sample, as the options above ask for; channels stay interleaved.
    std::vector<std::int32_t> samples(fs::file_size(raw) / 4);
    in.read(reinterpret_cast<char*>(samples.data()), std::streamsize(samples.size() * 4));
    return samples;
}

std::vector<std::uint8_t> audioBytes(const fs::path& path, std::size_t count)
{
    std::ifstream in(path, std::ios::binary);
    // Skips the CAF header to look at the stored bytes themselves. If the file is shorter than
    // `count`, the rest of the result stays zero.
    in.seekg(CafWriter::kAudioOffset);
    std::vector<std::uint8_t> bytes(count);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(count));
    return bytes;
}

class NativeRecorderTest : public RecorderFixture {
protected:
    // Interleaved samples the take should hold: device channels `left` and `right` from frame 0.
    std::vector<std::int32_t> expectedTake(std::uint32_t left, std::uint32_t right, std::int64_t frames) const
    {
        std::vector<std::int32_t> v;
        v.reserve(std::size_t(frames) * 2);
        // Counts from the signal's first frame, so this fits takes that begin there.
        for (std::int64_t f = 0; f < frames; ++f) {
            v.push_back(expectedSample(left, std::uint64_t(f)));
            v.push_back(expectedSample(right, std::uint64_t(f)));
        }
        return v;
    }

    std::vector<std::int32_t> readMaster(const fs::path& path)
    {
        auto reader = CafReader::open(path);
        // Masters are stereo, hence two samples per frame.
        std::vector<std::int32_t> samples(std::size_t(reader.frameCount()) * 2);
        EXPECT_EQ(reader.readLeftJustified(samples.data(), std::size_t(reader.frameCount())),
            std::size_t(reader.frameCount()));
        return samples;
    }
};

// ---- the take itself ----

struct DepthRate {
    std::uint32_t bits;
    double rate;
};

class NativeRecorderFormats : public NativeRecorderTest, public ::testing::WithParamInterface<DepthRate> {};

TEST_P(NativeRecorderFormats, RecordsExactlyTheDeviceSamples)
{
    const auto [bits, rate] = GetParam();
    VirtualInterfaceSetup s;
    s.bits = bits;
    s.rate = rate;
    // Two channels more than are recorded: taking 2 and 3 shows that the selection reaches the
    // unit, since channels 0 and 1 carry other samples.
    s.channels = 4;
    const AudioInputDevice device = addInterface(s);

    const CaptureMaster armed = recorder.start(device, 2, 3, masterFile(), "Masters/take.caf");
    EXPECT_EQ(armed.path, "Masters/take.caf");
    EXPECT_EQ(armed.sampleRate, rate);
    EXPECT_EQ(armed.bitDepth, bits);
    EXPECT_EQ(armed.frameCount, 0);
    EXPECT_EQ(armed.inputDeviceUID, "usb-interface-1");
    // The record numbers channels from one, while start() takes them from zero: 2 and 3 become 3
    // and 4.
    EXPECT_EQ(armed.inputChannels, (std::vector<std::int64_t> {3, 4}));
    const QString whole = QString::number(static_cast<long long>(rate));
    EXPECT_EQ(armed.hardwareFormat, whole + " Hz / " + QString::number(bits) + "-bit integer PCM");
    EXPECT_EQ(armed.clientFormat,
        whole + QString::fromUtf8(" Hz / Int32 planar stereo \u2192 ") + QString::number(bits) + "-bit PCM CAF");
    EXPECT_FALSE(armed.isComplete);
    EXPECT_FALSE(armed.interruption.has_value());
    // The recorder goes on giving out the record it returned from start() while the take is open.
    EXPECT_EQ(recorder.master(), armed);

    recordFor(0.75);
    // recordFor() returns once the writer has caught up, so this number is exact and stopping may
    // neither lose nor add a frame.
    const auto produced = std::int64_t(system.inputFramesProduced());
    const auto done = recorder.stopSynchronously();
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->frameCount, produced);
    EXPECT_TRUE(done->isComplete);
    EXPECT_FALSE(done->interruption.has_value());
    expectIdle();

    const auto expected = expectedTake(2, 3, produced);
    EXPECT_EQ(readMaster(masterFile()), expected);

    SF_INFO info;
    const auto viaLibsndfile = readWithLibsndfile(masterFile(), info);
    EXPECT_EQ(info.samplerate, int(rate));
    EXPECT_EQ(info.channels, 2);
    const int subtype = bits == 16 ? SF_FORMAT_PCM_16 : bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_32;
    // The masks separate container, sample type and byte order, which libsndfile packs into one
    // number.
    EXPECT_EQ(info.format & (SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK), SF_FORMAT_CAF | subtype);
    EXPECT_EQ(info.format & SF_FORMAT_ENDMASK, SF_ENDIAN_LITTLE);
    EXPECT_TRUE(viaLibsndfile == expected) << "libsndfile decodes other samples";

    // Has to stay last: the skip below leaves the test at once, and by then the checks that need
    // no sox have run.
    const auto viaSox = readWithSox(masterFile(), masters());
    if (!viaSox)
        GTEST_SKIP() << "sox is not installed";
    EXPECT_TRUE(*viaSox == expected) << "sox decodes other samples";
}

// Each depth at three rates, plus the lowest accepted rate once.
INSTANTIATE_TEST_SUITE_P(DepthsAndRates, NativeRecorderFormats,
    ::testing::Values(DepthRate {16, 44100}, DepthRate {24, 44100}, DepthRate {32, 44100}, DepthRate {16, 96000},
        DepthRate {24, 96000}, DepthRate {32, 96000}, DepthRate {16, 192000}, DepthRate {24, 192000},
        DepthRate {32, 192000}, DepthRate {24, 8000}));

TEST_F(NativeRecorderTest, PacksSamplesLittleEndianAtTheNativeDepth)
{
    struct Case {
        std::uint32_t bits;
        std::vector<std::uint8_t> bytes; // first frame: left 0x12345678, right -65,536
    };
    // Low bytes are dropped to reach the depth, then the rest is stored low byte first. At 24 bits
    // 0x12345678 becomes 0x123456 and is stored as 56 34 12; -65,536 is 0xFFFF0000, becomes
    // 0xFFFF00 and is stored as 00 FF FF.
    const Case cases[] = {
        {16, {0x34, 0x12, 0xFF, 0xFF}},
        {24, {0x56, 0x34, 0x12, 0x00, 0xFF, 0xFF}},
        {32, {0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0xFF, 0xFF}},
    };
    int take = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        hardware.removeDevice(kDeviceID);
        VirtualInterfaceSetup s;
        s.bits = c.bits;
        // The frame number is ignored, so every frame is the same and the first one can be checked
        // alone.
        s.signal = [](std::uint32_t channel, std::uint64_t, std::int32_t* out, std::uint32_t n) {
            for (std::uint32_t i = 0; i < n; ++i)
                out[i] = channel == 0 ? 0x12345678 : -65536;
        };
        const AudioInputDevice device = addInterface(s);
        // Each take needs a file of its own, since a start refuses a path that exists.
        const fs::path path = masterFile("take-" + std::to_string(++take) + ".caf");
        recorder.start(device, 0, 1, path, "Masters/take.caf");
        recordFor(0.05);
        ASSERT_TRUE(recorder.stopSynchronously().has_value());
        EXPECT_EQ(audioBytes(path, c.bytes.size()), c.bytes);
    }
}

TEST_F(NativeRecorderTest, AsynchronousStopDeliversTheRecordOnTheEventLoop)
{
    const AudioInputDevice device = addInterface({});
    recorder.start(device, 0, 1, masterFile(), "Masters/take.caf");
    recordFor(0.5);
    const auto produced = std::int64_t(system.inputFramesProduced());

    // The outer optional says whether the callback has run, the inner one whether there was a take
    // to deliver.
    std::optional<std::optional<CaptureMaster>> result;
    recorder.stop([&](std::optional<CaptureMaster> m) { result = std::move(m); });
    // The listeners and the unit go at once; the record stays until the writer has closed the file.
    EXPECT_TRUE(recorder.listeners().empty());
    EXPECT_EQ(system.liveUnits(), 0);
    // The callback is not run from inside stop(): even if the writer finishes early, the result
    // waits for the event loop, which first turns in qWaitFor().
    EXPECT_FALSE(result.has_value());
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 20000));
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->frameCount, produced);
    EXPECT_TRUE((*result)->isComplete);
    expectIdle();
    EXPECT_EQ(CafReader::open(masterFile()).frameCount(), produced);
}

TEST_F(NativeRecorderTest, StopsWhileStoppingAllGetTheSameRecord)
{
    const AudioInputDevice device = addInterface({});
    recorder.start(device, 0, 1, masterFile(), "Masters/take.caf");
    recordFor(0.3);
    gate.close(); // keep the first stop waiting for the writer
    // Both callbacks write here by reference, so it has to outlive their delivery.
    std::vector<std::optional<CaptureMaster>> delivered;
    recorder.stop([&](std::optional<CaptureMaster> m) { delivered.push_back(std::move(m)); });
    recorder.stop([&](std::optional<CaptureMaster> m) { delivered.push_back(std::move(m)); });
    EXPECT_TRUE(recorder.hasOpenTake()); // finalising: the record stays until the file is closed
    gate.open();
    // The third stop joins the one already under way instead of finding nothing to stop. It
    // returns without the event loop, so the two earlier callbacks are still waited for below.
    const auto direct = recorder.stopSynchronously();
    ASSERT_TRUE(direct.has_value());
    EXPECT_TRUE(direct->isComplete);
    expectIdle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.size() == 2; }, 20000));
    // The writer has been joined: whatever it posted is delivered before this returns.
    test::drainPostedEvents();
    // Checked again after the queue was emptied, to catch a callback that was delivered twice.
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0], direct);
    EXPECT_EQ(delivered[1], direct);
}

TEST_F(NativeRecorderTest, StopWithoutATakeGivesNothing)
{
    EXPECT_FALSE(recorder.stopSynchronously().has_value());
    std::optional<std::optional<CaptureMaster>> result;
    recorder.stop([&](std::optional<CaptureMaster> m) { result = std::move(m); });
    // Even with nothing to stop, the answer comes through the event loop, so callers can count on
    // one order of events.
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 5000));
    EXPECT_FALSE(result->has_value());
    EXPECT_FALSE(recorder.interruptionMessage().has_value());
    expectIdle();
}

TEST_F(NativeRecorderTest, StopBeforeTheFirstFrameIsIncompleteWithoutMessage)
{
    const AudioInputDevice device = addInterface({});
    recorder.start(device, 0, 1, masterFile(), "Masters/take.caf");
    // The clock was never advanced, so the device produced nothing. A take without frames doesn't
    // count as complete, yet nothing interrupted it.
    const auto done = recorder.stopSynchronously();
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->frameCount, 0);
    EXPECT_FALSE(done->isComplete);
    EXPECT_FALSE(done->interruption.has_value());
    // The empty master of a real take stays: the caller records it.
    EXPECT_EQ(CafReader::open(masterFile()).frameCount(), 0);
}

TEST_F(NativeRecorderTest, ASecondStartLeavesTheOpenTakeAlone)
{
    const AudioInputDevice device = addInterface({});
    const CaptureMaster armed = recorder.start(device, 0, 1, masterFile(), "Masters/take.caf");
    recordFor(0.2);
    try {
        recorder.start(device, 0, 1, masterFile("other.caf"), "Masters/other.caf");
        ADD_FAILURE() << "second start succeeded";
    } catch (const CaptureError& e) {
        EXPECT_EQ(e.message(), "A recording is already in progress.");
    }
    // The refusal must come before the second path is touched.
    EXPECT_FALSE(fs::exists(masterFile("other.caf")));
    EXPECT_EQ(recorder.master(), armed);
    // One format listener, because both channels lie in one stream, plus the rate and liveness
    // listeners.
    EXPECT_EQ(recorder.listeners().size(), 3u);
    recordFor(0.2);
    const auto done = recorder.stopSynchronously();
    ASSERT_TRUE(done.has_value());
    // The total covers both runs, so the refused start neither paused the take nor lost a block of
    // it.
    EXPECT_EQ(done->frameCount, std::int64_t(system.inputFramesProduced()));
    EXPECT_TRUE(done->isComplete);
}

TEST_F(NativeRecorderTest, ATakeCutOffMidwayOpensWithItsFrames)
{
    const AudioInputDevice device = addInterface({});
    recorder.start(device, 0, 1, masterFile(), "Masters/take.caf");
    recordFor(0.6);
    const auto produced = std::int64_t(system.inputFramesProduced());
    // What a crash would leave: the file as it is while the take runs.
    const fs::path copy = masterFile("cut-off.caf");
    // recordFor() has waited for the writer, so all produced frames are already in the file and
    // the copy isn't made in the middle of a write.
    fs::copy_file(masterFile(), copy);
    ASSERT_TRUE(recorder.stopSynchronously().has_value());

    auto reader = CafReader::open(copy);
    // The copy was made before the stop could finish the file, so its audio data is still marked
    // as open-ended; the reader has to find the frame count nevertheless.
    EXPECT_TRUE(reader.hasOpenEndedData());
    EXPECT_EQ(reader.frameCount(), produced);
    EXPECT_EQ(readMaster(copy), expectedTake(0, 1, produced));
}

// ---- listeners and threads ----

TEST_F(NativeRecorderTest, WatchesEachStreamOnceThenTheRateAndLiveness)
{
    struct Case {
        const char* name;
        std::vector<std::uint32_t> streamChannels;
        std::int64_t left, right;
        std::size_t formatListeners;
    };
    // Format listeners go by stream, not by channel. With layout {2, 2}, channels 2 and 3 both lie
    // in the second stream, so one listener is enough; with {1, 1} each channel has its own. The
    // last row also gives left and right in falling order.
    const Case cases[] = {
        {"one stream", {2}, 0, 1, 1},
        {"two streams", {1, 1}, 0, 1, 2},
        {"both in the second stream", {2, 2}, 3, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hardware.removeDevice(kDeviceID);
        VirtualInterfaceSetup s;
        s.channels = 0;
        for (auto n : c.streamChannels)
            s.channels += n;
        // Layout and streams are rebuilt together from the same list, so that the catalog doesn't
        // contradict itself.
        const AudioInputDevice device = addInterface(s, [&](VirtualAudioDevice& d) {
            d.inputChannelsPerBuffer = c.streamChannels;
            d.streams.clear();
            for (auto n : c.streamChannels)
                d.streams.push_back(
                    {0, AudioScope::input, AudioStreamFormat {s.rate, kAudioFormatLinearPCM, 0, n, s.bits}});
        });
        const auto streams = *hardware.readObjectList(kDeviceID, {AudioSelector::streams, AudioScope::input, 0});
        recorder.start(device, c.left, c.right, masterFile(std::string(c.name) + ".caf"), "Masters/x.caf");

        const auto& listeners = recorder.listeners();
        // The two extra ones are the rate and the liveness of the device, in that order after the
        // formats.
        ASSERT_EQ(listeners.size(), c.formatListeners + 2);
        for (std::size_t i = 0; i < c.formatListeners; ++i) {
            EXPECT_EQ(listeners[i].address.selector, AudioSelector::physicalFormat);
            // Checks that the object is one of the device's input streams, not which of them.
            EXPECT_NE(std::find(streams.begin(), streams.end(), listeners[i].objectID), streams.end());
        }
        EXPECT_EQ(listeners[c.formatListeners].objectID, kDeviceID);
        EXPECT_EQ(listeners[c.formatListeners].address.selector, AudioSelector::nominalSampleRate);
        EXPECT_EQ(listeners[c.formatListeners + 1].address.selector, AudioSelector::deviceIsAlive);
        EXPECT_EQ(hardware.listenerCount(), listeners.size());
        ASSERT_TRUE(recorder.stopSynchronously().has_value());
        EXPECT_EQ(hardware.listenerCount(), 0u);
    }
}

TEST_F(NativeRecorderTest, LeavesNoListenerOrThreadBehind)
{
    const AudioInputDevice device = addInterface({});
    // ThreadSanitizer's runtime starts a thread of its own with the process's first thread: have
    // that happen before counting.
    std::thread([] {}).join();
    const std::size_t before = threadCount();
    // The first take ends with the synchronous stop and the second with the asynchronous one,
    // since each has to join the threads in its own way.
    for (int take = 0; take < 2; ++take) {
        recorder.start(device, 0, 1, masterFile("take-" + std::to_string(take) + ".caf"), "Masters/take.caf");
        EXPECT_GT(threadCount(), before); // the writer and the listeners' thread
        recordFor(0.1);
        if (take == 0) {
            ASSERT_TRUE(recorder.stopSynchronously().has_value());
        } else {
            bool stopped = false;
            recorder.stop([&](std::optional<CaptureMaster>) { stopped = true; });
            ASSERT_TRUE(QTest::qWaitFor([&] { return stopped; }, 20000));
        }
        expectIdle();
        // An exact count: a thread that is merely about to end would still be listed, so it must
        // have been joined by now.
        EXPECT_EQ(threadCount(), before);
    }
    // A later change of the device reaches nothing of the finished takes.
    hardware.updateDevice(kDeviceID, [](VirtualAudioDevice& d) { d.nominalSampleRate = 96000; });
    hardware.removeDevice(kDeviceID);
    EXPECT_EQ(threadCount(), before);
}

// ---- interruptions ----

TEST_F(NativeRecorderTest, InputChangesInterruptTheTakeAndKeepItsFrames)
{
    struct Case {
        const char* name;
        std::function<void(VirtualAudioHardware&)> change;
        std::function<void(VirtualAudioHardware&)> undo;
    };
    // Each row changes one watched property, or removes the whole device. The nominal rate is also
    // set back, to show that a take once interrupted stays so when the input returns to normal.
    const Case cases[] = {
        {"nominal rate", [](VirtualAudioHardware& h) { h.updateDevice(kDeviceID, [](auto& d) { d.nominalSampleRate = 96000; }); },
            [](VirtualAudioHardware& h) { h.updateDevice(kDeviceID, [](auto& d) { d.nominalSampleRate = 48000; }); }},
        {"physical format",
            [](VirtualAudioHardware& h) {
                h.updateDevice(kDeviceID, [](auto& d) { d.streams[0].physicalFormat->bitsPerChannel = 16; });
            },
            {}},
        {"liveness", [](VirtualAudioHardware& h) { h.updateDevice(kDeviceID, [](auto& d) { d.isAlive = 0u; }); }, {}},
        {"device removed", [](VirtualAudioHardware& h) { h.removeDevice(kDeviceID); }, {}},
    };
    int take = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hardware.removeDevice(kDeviceID);
        const AudioInputDevice device = addInterface({});
        const fs::path path = masterFile("take-" + std::to_string(++take) + ".caf");
        recorder.start(device, 0, 1, path, "Masters/take.caf");
        // The system's frame counter runs on through all rows, so each take is measured from its
        // own start.
        const std::uint64_t startFrames = system.inputFramesProduced();
        recordFor(0.3);
        const auto before = std::int64_t(system.inputFramesProduced() - startFrames);

        c.change(hardware);
        // Listeners are called on a thread of their own, so the message may come a little after
        // the change.
        ASSERT_TRUE(eventually([&] { return recorder.interruptionMessage().has_value(); }));
        EXPECT_EQ(*recorder.interruptionMessage(), kFormatMessage);
        if (c.undo)
            c.undo(hardware);
        system.advance(0.3); // refused by the ring from now on

        const auto done = recorder.stopSynchronously();
        ASSERT_TRUE(done.has_value());
        // Only the frames from before the change count, although the device went on for another
        // 0.3 s.
        EXPECT_EQ(done->frameCount, before);
        EXPECT_FALSE(done->isComplete);
        EXPECT_EQ(done->interruption, kFormatMessage);
        EXPECT_EQ(CafReader::open(path).frameCount(), before);
        expectIdle();
    }
}

TEST_F(NativeRecorderTest, AStalledWriterEndsTheTakeWithTheStorageMessage)
{
    const AudioInputDevice device = addInterface({});
    recorder.start(device, 0, 1, masterFile(), "Masters/take.caf");
    recordFor(1.0);
    const auto atStall = std::int64_t(system.inputFramesProduced());

    gate.close();
    // Waits until the writer really stands at the gate; otherwise it could still drain part of
    // what comes next, and the exact count below would not hold.
    ASSERT_TRUE(eventually([&] { return gate.isHolding(); }));
    system.advance(5.0); // more than the ring's four seconds
    // Read without waiting: the overflow is noticed while the clock is being advanced, with the
    // writer still held.
    EXPECT_EQ(recorder.interruptionMessage(), kStorageMessage);
    gate.open();

    const auto done = recorder.stopSynchronously();
    ASSERT_TRUE(done.has_value());
    // What was written before the stall plus the ring's 4 s (375 whole blocks of 512) before it overflowed.
    EXPECT_EQ(done->frameCount, atStall + 48000 * 4);
    EXPECT_FALSE(done->isComplete);
    EXPECT_EQ(done->interruption, kStorageMessage);
    // The frames kept must be an unbroken run from the start, with no gap where the ring
    // overflowed.
    EXPECT_EQ(readMaster(masterFile()), expectedTake(0, 1, done->frameCount));
}

TEST_F(NativeRecorderTest, AShortWriteEndsTheTakeAtOnce)
{
    VirtualInterfaceSetup s;
    // Two channels of 16 bits make 4 bytes a frame, which the file limit below is built on.
    s.bits = 16;
    const AudioInputDevice device = addInterface(s);
    recorder.start(device, 0, 1, masterFile(), "Masters/take.caf");

    // The file may hold 10,000 frames: the first 8,192-frame pass fits, the second does not.
    gate.close();
    ASSERT_TRUE(eventually([&] { return gate.isHolding(); }));
    // Queues far more than two passes while the writer is held, so that its first passes are full
    // ones of 8,192 frames.
    system.advance(1.0);
    // By default this signal ends the process when a file outgrows its limit. Once it is ignored,
    // the write fails with EFBIG instead.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    rlimit limited = previous;
    // The soft limit leaves 40,000 bytes of audio. The first pass needs 32,768; the second would
    // reach 65,536 and is cut short.
    limited.rlim_cur = rlim_t(CafWriter::kAudioOffset + 4 * 10000);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    gate.open();
    // Kept in a variable and asserted later: the limit applies to the whole process, so it is
    // lifted before a failed check could leave the test.
    const bool failed = eventually([&] { return recorder.interruptionMessage().has_value(); });
    const auto done = recorder.stopSynchronously();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &previous), 0);
    std::signal(SIGXFSZ, previousHandler);

    ASSERT_TRUE(failed);
    ASSERT_TRUE(done.has_value());
    // The limit has room for 1,808 frames of the second pass, but a pass that isn't written whole
    // doesn't count, in the record or in the file.
    EXPECT_EQ(done->frameCount, 8192);
    EXPECT_FALSE(done->isComplete);
    // The write failed with EFBIG: the take says what the system said, not a status code.
    EXPECT_EQ(done->interruption,
        QString("Recording stopped. The master couldn't be written: File too large. The interrupted take has been "
                "retained."));
    EXPECT_EQ(readMaster(masterFile()), expectedTake(0, 1, 8192));
}

// What the user reads when the master can't be written: the disk being full in words of its own,
// any other failure in the system's words.
TEST(MasterWriteFailure, SaysWhatTheSystemReported)
{
    // Only ENOSPC has a sentence of its own; the others share one sentence and end in the system's
    // text for the error number.
    const struct {
        int error;
        const char* text;
    } cases[] = {
        {ENOSPC, "Recording stopped. The disk is full. The interrupted take has been retained."},
        {EFBIG, "Recording stopped. The master couldn't be written: File too large. The interrupted take has been retained."},
        {EDQUOT, "Recording stopped. The master couldn't be written: Disk quota exceeded. The interrupted take has been "
                 "retained."},
        {EIO, "Recording stopped. The master couldn't be written: Input/output error. The interrupted take has been "
              "retained."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(masterWriteFailureMessage(c.error), QString(c.text));
}

TEST_F(NativeRecorderTest, RealTimeFaultsReachTheTakeAsTheirStatus)
{
    struct Case {
        const char* name;
        std::uint32_t blockFrames;
        std::optional<audio::Status> renderFault;
        QString message;
    };
    // A render that fails with ENODEV is treated as a changed device and gets that message; other
    // errors are named by their text. In the last row no fault is injected: the catalog reports
    // buffers of 512, but the device delivers 9,000 frames at once.
    const Case cases[] = {
        {"render fails", 512, audio::Status(-32), "Record native audio failed (Broken pipe)."},
        {"device gone under the unit", 512, audio::Status(-ENODEV), kFormatMessage},
        {"block above the slice", 9000, std::nullopt, "Record native audio failed (Invalid argument)."},
    };
    int take = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hardware.removeDevice(kDeviceID);
        system.clearFaults();
        VirtualInterfaceSetup s;
        s.blockFrames = c.blockFrames;
        const AudioInputDevice device = addInterface(s);
        if (c.renderFault)
            system.setFault(audio::VirtualStep::InputRender, {*c.renderFault, 3});
        recorder.start(device, 0, 1, masterFile("take-" + std::to_string(++take) + ".caf"), "Masters/take.caf");
        // Not recordFor(): it would wait for every produced frame to be written, and after the
        // fault that never happens.
        system.advance(0.2);
        const auto done = recorder.stopSynchronously();
        ASSERT_TRUE(done.has_value());
        EXPECT_EQ(done->interruption, c.message);
        EXPECT_FALSE(done->isComplete);
        // With the oversized block the very first render fails, so no frame is kept at all.
        EXPECT_EQ(done->frameCount, c.renderFault ? 3 * 512 : 0);
    }
}

} // namespace
