/*
 * Checks that a recorder and a monitor can use one input at the same time, and that samples
 * survive the path from device to file unchanged. The first test runs both on the simulated clock,
 * where exact frame counts can be demanded. The ALSA tests build their own recorder over a real
 * ALSA system, with a null or a replayed PCM as the card; blocks then arrive in real threads, so
 * they wait for a minimum number of frames instead. A table test covers the sample conversion that
 * path depends on.
 */
#include "native_recorder_fixture.h"

#include "capture/media/caf_file.h"
#include "monitoring/monitoring_engine.h"
#include "platform/linux/alsa_io.h"
#include "platform/linux/capture_hub.h"

#include <cstring>
#include <fstream>

using namespace quorvel;
using namespace quorvel::test;
namespace fs = std::filesystem;

namespace {

// Routes the first two channels of `input` to `output`. Rate and buffer size are fixed at the
// defaults of VirtualInterfaceSetup, so an interface with another rate would not match this route.
MonitoringConfiguration monitorRoute(AudioObjectID input, std::uint32_t output)
{
    MonitoringConfiguration c;
    c.inputDeviceID = input;
    c.channelPair = AudioChannelPair {0, 1, "Input 1", "Input 2"};
    c.inputSampleRate = 48000;
    c.inputBufferFrameSize = 512;
    c.outputDeviceID = output;
    c.outputSampleRate = 48000;
    c.outputBufferFrameSize = 512;
    return c;
}

class NativeRecorderSharedInputTest : public RecorderFixture {};

TEST_F(NativeRecorderSharedInputTest, RecordsWhileTheMonitorPlaysTheSameInput)
{
    const AudioInputDevice device = addInterface({});
    system.addOutputDevice(audio::VirtualOutputDevice {100, 48000, 0, 512, 48000 * 5});
    MonitoringEngine engine(system);
    engine.start(monitorRoute(kDeviceID, 100), false);

    // No time has passed since the monitor started, so the take begins at frame 0 of the signal,
    // which the comparison with expectedSample() below relies on. recordFor() can't be used here,
    // since it presumes that the recorder's unit is the only one running.
    recorder.start(device, 0, 1, masterFile(), "Masters/take.caf");
    system.advance(1.0);
    const auto snapshot = engine.snapshot();
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_FALSE(snapshot->runtimeFailure.has_value());
    EXPECT_GT(snapshot->leftPeak, 0.1f); // the monitor hears the same integer signal

    // One second is 93 whole blocks of 512 frames.
    ASSERT_TRUE(eventually([&] { return committed() == 93 * 512; }))
        << committed() << " status " << recorder_ring_status(ring());
    const auto done = recorder.stopSynchronously();
    ASSERT_TRUE(done.has_value());
    EXPECT_TRUE(done->isComplete);
    EXPECT_EQ(done->frameCount, 93 * 512);
    // Ending the take must not take the input away from the monitor.
    EXPECT_TRUE(engine.isRunning());

    auto reader = CafReader::open(masterFile());
    // Four stereo frames, interleaved: left at 2f, right at 2f + 1.
    std::vector<std::int32_t> first(2 * 4);
    reader.readLeftJustified(first.data(), 4);
    for (std::uint64_t f = 0; f < 4; ++f) {
        EXPECT_EQ(first[2 * f], expectedSample(0, f));
        EXPECT_EQ(first[2 * f + 1], expectedSample(1, f));
    }
    engine.stop();
}

// ALSA's null device stands in for a card: the catalog is virtual, the I/O is real ALSA.
TEST_F(NativeRecorderSharedInputTest, OnAlsaTheMonitorAndTheRecorderShareOneOpenDevice)
{
    audio::alsa::AlsaOptions options;
    options.configuration = "pcm.quorvel_null { type null }\n";
    options.capturePcm = [](audio::DeviceId id) { return id == kDeviceID ? std::string("quorvel_null") : std::string(); };
    options.playbackPcm = [](audio::DeviceId) { return std::string("quorvel_null"); };
    audio::alsa::AlsaAudioSystem alsa(options);
    ASSERT_EQ(alsa.configurationStatus(), 0);

    VirtualInterfaceSetup s;
    s.bits = 32; // the hub opens the null device as S32_LE
    const AudioInputDevice device = addInterface(s);
    // Replaces the fixture's recorder, which is tied to the simulated system and stays idle here.
    // The catalog is still the virtual one, so the start's format checks see the interface added
    // above.
    NativeRecorder alsaRecorder(hardware, alsa);
    MonitoringEngine engine(alsa);
    engine.start(monitorRoute(kDeviceID, 1), false);
    alsaRecorder.start(device, 0, 1, masterFile(), "Masters/take.caf");

    // One hub with two subscribers shows that the second client joined the open PCM; two separate
    // opens would give two entries.
    const auto hubs = audio::alsa::CaptureHub::openHubs();
    ASSERT_EQ(hubs.size(), 1u);
    EXPECT_EQ(hubs[0].pcmName, "quorvel_null");
    EXPECT_EQ(hubs[0].subscribers, 2u);

    ASSERT_TRUE(eventually([&] { return recorder_ring_written_frames(alsaRecorder.ring()) >= 4800; }))
        << recorder_ring_written_frames(alsaRecorder.ring()) << " status " << recorder_ring_status(alsaRecorder.ring());
    const auto done = alsaRecorder.stopSynchronously();
    ASSERT_TRUE(done.has_value());
    // The null device hands out blocks as fast as they are read, unpaced, so the writer may fall
    // more than four seconds behind; nothing else may go wrong.
    if (done->interruption) {
        EXPECT_EQ(*done->interruption,
            "Recording stopped: the storage drive couldn't keep up. The interrupted take has been retained.");
    }
    EXPECT_GE(done->frameCount, 4800);
    EXPECT_EQ(CafReader::open(masterFile()).frameCount(), done->frameCount);

    // The hub lives as long as it has a subscriber: the stopped recorder leaves one, and the
    // monitor's stop below closes it.
    ASSERT_EQ(audio::alsa::CaptureHub::openHubs().size(), 1u);
    EXPECT_EQ(audio::alsa::CaptureHub::openHubs()[0].subscribers, 1u);
    EXPECT_TRUE(engine.isRunning());
    engine.stop();
    EXPECT_TRUE(audio::alsa::CaptureHub::openHubs().empty());
}

TEST(CaptureHubSamples, IntegerFormatsBecomeLeftJustifiedExactly)
{
    struct Case {
        snd_pcm_format_t format;
        std::vector<unsigned char> bytes;
        std::int32_t expected;
    };
    // Each value is shifted up until its sign bit is bit 31, and the bits below are zero. The
    // 16-bit bytes 34 12 are 0x1234 and become 0x12340000; FF FF is -1 and becomes -65,536.
    const Case cases[] = {
        {SND_PCM_FORMAT_S16_LE, {0x34, 0x12}, 0x12340000},
        {SND_PCM_FORMAT_S16_LE, {0xFF, 0xFF}, -65536},
        {SND_PCM_FORMAT_S16_LE, {0x00, 0x80}, INT32_MIN},
        {SND_PCM_FORMAT_S24_3LE, {0x56, 0x34, 0x12}, 0x12345600},
        {SND_PCM_FORMAT_S24_3LE, {0x00, 0x00, 0x80}, INT32_MIN},
        // 24 bits in the low three bytes of four; the top byte is padding (sign or garbage).
        {SND_PCM_FORMAT_S24_LE, {0x56, 0x34, 0x12, 0x00}, 0x12345600},
        {SND_PCM_FORMAT_S24_LE, {0x56, 0x34, 0x92, 0xFF}, std::int32_t(0x92345600u)},
        {SND_PCM_FORMAT_S24_LE, {0xFF, 0xFF, 0x7F, 0xAB}, 0x7FFFFF00},
        {SND_PCM_FORMAT_S32_LE, {0x78, 0x56, 0x34, 0x12}, 0x12345678},
        {SND_PCM_FORMAT_S32_LE, {0x00, 0x00, 0xFF, 0xFF}, -65536},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(snd_pcm_format_name(c.format));
        EXPECT_EQ(audio::alsa::leftJustifiedSample(c.bytes.data(), c.format), c.expected);
    }
}

} // namespace

namespace {

// ALSA's file plugin replays a raw file as the capture stream: a real ALSA path with known samples.
TEST_F(NativeRecorderSharedInputTest, OnAlsaTheTakeHoldsExactlyWhatTheDeviceDelivered)
{
    constexpr std::uint32_t kChannels = 64; // the hub opens every channel the null device offers, up to 64
    // Only this many frames have known contents, so the comparison at the end is cut to it.
    constexpr std::uint32_t kFrames = 20000;
    const fs::path raw = masterFile("device.raw");
    {
        std::vector<std::int32_t> interleaved(std::size_t(kFrames) * kChannels);
        // The replay has no header: frame f, channel c lies at sample f * 64 + c. A different
        // channel count on the reading side would shift every frame after the first.
        for (std::uint32_t f = 0; f < kFrames; ++f)
            for (std::uint32_t c = 0; c < kChannels; ++c)
                interleaved[std::size_t(f) * kChannels + c] = audio::integerTestSample(3, c, f);
        // The stream is closed at the end of this block, so the whole file is on disk before ALSA
        // opens it.
        std::ofstream out(raw, std::ios::binary);
        out.write(reinterpret_cast<const char*>(interleaved.data()), std::streamsize(interleaved.size() * 4));
    }
    audio::alsa::AlsaOptions options;
    // The infile supplies the captured samples, the null slave stands where a card would be, and
    // the plugin's own output goes to /dev/null.
    options.configuration = "pcm.quorvel_replay { type file slave.pcm { type null } file \"/dev/null\" infile \""
        + raw.string() + "\" format \"raw\" }\n";
    options.capturePcm = [](audio::DeviceId) { return std::string("quorvel_replay"); };
    audio::alsa::AlsaAudioSystem alsa(options);
    ASSERT_EQ(alsa.configurationStatus(), 0);

    VirtualInterfaceSetup s;
    s.bits = 32;
    // The catalog shows four channels although the file has 64: enough for channels 2 and 3 to be
    // accepted. Taking a pair other than 0 and 1 makes a lost channel selection visible.
    s.channels = 4;
    const AudioInputDevice device = addInterface(s);
    NativeRecorder alsaRecorder(hardware, alsa);
    alsaRecorder.start(device, 2, 3, masterFile(), "Masters/take.caf");
    ASSERT_TRUE(eventually([&] { return recorder_ring_written_frames(alsaRecorder.ring()) >= 8192; }));
    const auto done = alsaRecorder.stopSynchronously();
    ASSERT_TRUE(done.has_value());

    auto reader = CafReader::open(masterFile());
    const auto frames = std::min<std::int64_t>(reader.frameCount(), kFrames);
    ASSERT_GE(frames, 8192);
    std::vector<std::int32_t> take(std::size_t(frames) * 2);
    ASSERT_EQ(reader.readLeftJustified(take.data(), std::size_t(frames)), std::size_t(frames));
    for (std::int64_t f = 0; f < frames; ++f) {
        // The samples are compared untruncated because the take is 32 bits deep. ASSERT ends the
        // test at the first wrong frame instead of reporting thousands.
        ASSERT_EQ(take[std::size_t(f) * 2], audio::integerTestSample(3, 2, std::uint64_t(f))) << f;
        ASSERT_EQ(take[std::size_t(f) * 2 + 1], audio::integerTestSample(3, 3, std::uint64_t(f))) << f;
    }
}

} // namespace
