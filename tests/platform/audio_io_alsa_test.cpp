/*
 * Runs the ALSA capture and playback units, and the monitoring engine on top of them, over
 * alsa-lib's null device, so no sound card is needed. An input unit is configured, initialized and
 * started, after which its callback is called from another thread and pulls samples with render;
 * an output unit asks its callback to fill buffers. Tests poll atomic counters to see that blocks
 * flow, and inject negative errno values to imitate overruns, underruns and lost devices. The last
 * test opens a card that does not exist and checks where the library's own error text ends up.
 */
#include "monitoring/monitoring_engine.h"
#include "platform/linux/alsa_io.h"
#include "platform/linux/alsa_common.h"
#include "platform/linux/capture_hub.h"

#include <QLoggingCategory>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

using namespace quorvel;
using namespace quorvel::audio;
using namespace quorvel::audio::alsa;

namespace {

// A private alsa-lib configuration: ALSA's null device, which needs no sound card.
AlsaOptions nullDeviceOptions()
{
    // Capture id 1 maps to the null device, while other capture ids map to a name the
    // configuration does not define, so opening them fails. Playback ignores the id, so any number
    // works there.
    AlsaOptions o;
    o.configuration = "pcm.quorvel_null { type null }\n";
    o.capturePcm = [](DeviceId id) { return id == 1 ? std::string("quorvel_null") : std::string("quorvel_missing"); };
    o.playbackPcm = [](DeviceId) { return std::string("quorvel_null"); };
    return o;
}

template <typename Predicate>
bool waitFor(Predicate done)
{
    // Ends as soon as `done` holds; the 20 s bound is only for a unit that never gets there.
    for (int i = 0; i < 4000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last look after the final sleep, since the condition may have come true during it. The
    // bound is 4000 rounds of 5 ms, which is 20 s.
    return done();
}

struct Listener {
    AudioInputUnit* unit = nullptr;
    SampleFormat format = SampleFormat::Float32;
    // Room for 8192 samples, the same limit openInput sets as the maximum slice, so the largest
    // block fits. Both formats use four bytes per sample, and zero bits mean silence in either, so
    // one integer buffer serves both.
    std::vector<std::int32_t> left = std::vector<std::int32_t>(8192), right = std::vector<std::int32_t>(8192);
    std::atomic<std::uint64_t> blocks{0};
    std::atomic<Status> firstFailure{kNoErr};
    std::atomic<bool> sawSound{false};

    // A plain function pointer cannot carry an object, so the listener travels as the untyped
    // argument. This runs on the unit's side while the test thread watches the atomics.
    static Status callback(void* self, std::uint32_t frames)
    {
        auto* l = static_cast<Listener*>(self);
        AudioBufferList list;
        list.count = 2;
        // Sizes are in bytes: 8192 samples of 4 bytes make 32768.
        list.buffers[0] = {l->left.data(), 8192 * 4};
        list.buffers[1] = {l->right.data(), 8192 * 4};
        const Status s = l->unit->render(frames, list);
        if (s != kNoErr) {
            Status none = kNoErr;
            // Stores a status just while none is held, so the first failure is kept when later
            // callbacks fail too. The exchange overwrites its expected value on a mismatch, hence
            // the local copy.
            l->firstFailure.compare_exchange_strong(none, s);
            return s;
        }
        for (std::uint32_t i = 0; i < frames; ++i)
            if (l->left[i] != 0 || l->right[i] != 0)
                l->sawSound = true;
        ++l->blocks;
        return kNoErr;
    }
};

// Set-up steps are checked in place with EXPECT, since ASSERT cannot be used in a function that
// returns a value. The status returned comes from initialize or start, which is where the tests
// look for refusals.
Status openInput(AlsaAudioSystem& system, std::unique_ptr<AudioInputUnit>& unit, Listener& listener,
    SampleFormat format, double rate = 48000, std::int64_t right = 1, DeviceId device = 1)
{
    EXPECT_EQ(system.makeInputUnit(unit), kNoErr);
    // Set before start, because the callback may run at once and calls render through this
    // pointer.
    listener.unit = unit.get();
    listener.format = format;
    // Choosing a device succeeds even for an id with no PCM behind it; the failure shows later,
    // when the unit is initialized or started.
    EXPECT_EQ(unit->setDevice(device), kNoErr);
    EXPECT_EQ(unit->setMaximumFramesPerSlice(8192), kNoErr);
    EXPECT_EQ(unit->setChannelMap(0, right), kNoErr);
    EXPECT_EQ(unit->setStreamFormat(StreamFormat{rate, 2, format}), kNoErr);
    EXPECT_EQ(unit->setInputCallback(&Listener::callback, &listener), kNoErr);
    if (Status s = unit->initialize())
        return s;
    return unit->start();
}

} // namespace

TEST(AlsaCapture, OneDeviceServesAFloatAndAnIntegerSubscriber)
{
    AlsaAudioSystem system(nullDeviceOptions());
    ASSERT_EQ(system.configurationStatus(), kNoErr);
    Listener monitor, recorder;
    std::unique_ptr<AudioInputUnit> a, b;
    ASSERT_EQ(openInput(system, a, monitor, SampleFormat::Float32), kNoErr);
    // Same device and rate as the first unit, but another sample format and another right channel,
    // so each subscriber has to get its own conversion of the shared capture.
    ASSERT_EQ(openInput(system, b, recorder, SampleFormat::Int32, 48000, 3), kNoErr);
    EXPECT_TRUE(waitFor([&] { return monitor.blocks > 10 && recorder.blocks > 10; }));
    // The null device captures silence, in either format.
    EXPECT_FALSE(monitor.sawSound);
    EXPECT_FALSE(recorder.sawSound);
    // The first one leaves; the second keeps receiving.
    a->stop();
    a->uninitialize();
    // Taken after the first unit has left, so the growth below can come from blocks delivered
    // without it.
    const std::uint64_t seen = recorder.blocks;
    EXPECT_TRUE(waitFor([&] { return recorder.blocks > seen + 10; }));
    EXPECT_EQ(monitor.firstFailure.load(), kNoErr);
    EXPECT_EQ(recorder.firstFailure.load(), kNoErr);
}

TEST(AlsaCapture, ReadsBackTheClientFormatItDelivers)
{
    AlsaAudioSystem system(nullDeviceOptions());
    // Declared before the unit: the running unit calls into it until the unit is destroyed.
    Listener listener;
    std::unique_ptr<AudioInputUnit> unit;
    ASSERT_EQ(system.makeInputUnit(unit), kNoErr);
    StreamFormat format;
    // Before any format is set there is nothing to report, and the unit says so with a status.
    EXPECT_EQ(unit->streamFormat(format), kUninitialized);
    ASSERT_EQ(openInput(system, unit, listener, SampleFormat::Int32, 44100), kNoErr);
    ASSERT_EQ(unit->streamFormat(format), kNoErr);
    EXPECT_EQ(format, (StreamFormat{44100, 2, SampleFormat::Int32}));
}

TEST(AlsaCapture, RefusesAnotherRateChannelsOutOfRangeAndUnknownDevices)
{
    AlsaAudioSystem system(nullDeviceOptions());
    Listener first, second, third, fourth;
    std::unique_ptr<AudioInputUnit> a, b, c, d;
    ASSERT_EQ(openInput(system, a, first, SampleFormat::Float32), kNoErr);
    // The first unit is still running at 48000, and a device shared between units has one rate, so
    // 44100 is refused here even though the test above opens at that rate when alone.
    EXPECT_EQ(openInput(system, b, second, SampleFormat::Int32, 44100), kUnsupportedFormatStatus);
    // Channel 100 does not exist on the device. The channel map itself is accepted, and the
    // refusal comes when the unit is brought up.
    EXPECT_EQ(openInput(system, c, third, SampleFormat::Float32, 48000, 100), kParamErr);
    EXPECT_LT(openInput(system, d, fourth, SampleFormat::Float32, 48000, 1, 2), 0);  // no such PCM
}

TEST(AlsaCapture, OverrunsRecoverAndALostDeviceBecomesTheCallbacksStatus)
{
    AlsaAudioSystem system(nullDeviceOptions());
    Listener listener;
    std::unique_ptr<AudioInputUnit> unit;
    ASSERT_EQ(openInput(system, unit, listener, SampleFormat::Float32), kNoErr);
    ASSERT_TRUE(waitFor([&] { return listener.blocks > 5; }));
    // ALSA reports a capture overrun as -EPIPE. The stream has to be restarted inside the unit, so
    // blocks go on and the callback sees no failure.
    system.injectCaptureError(-EPIPE);
    std::uint64_t seen = listener.blocks;
    EXPECT_TRUE(waitFor([&] { return listener.blocks > seen + 10; }));
    EXPECT_EQ(listener.firstFailure.load(), kNoErr);

    // A device that is gone cannot be restarted. The status reaches the callback through render,
    // with the errno value unchanged.
    system.injectCaptureError(-ENODEV);
    EXPECT_TRUE(waitFor([&] { return listener.firstFailure.load() != kNoErr; }));
    EXPECT_EQ(listener.firstFailure.load(), -ENODEV);
    unit->stop();
    unit->uninitialize();
}

namespace {
// A playback client that writes a constant level and counts its blocks. A lost device arrives in
// the flags of a render call; the status is then recorded and returned without touching the
// buffers.
struct Player {
    std::atomic<std::uint64_t> blocks{0};
    std::atomic<Status> deviceStatus{kNoErr};
    static Status render(void* self, RenderFlags& flags, std::uint32_t n, AudioBufferList& io)
    {
        auto* p = static_cast<Player*>(self);
        if (flags.deviceStatus != kNoErr) {
            p->deviceStatus = flags.deviceStatus;
            return flags.deviceStatus;
        }
        // Channels are not interleaved: each buffer holds n floats for one channel.
        for (std::uint32_t c = 0; c < io.count; ++c)
            std::fill_n(static_cast<float*>(io.buffers[c].data), n, 0.1f);
        ++p->blocks;
        return kNoErr;
    }
};
} // namespace

TEST(AlsaPlayback, RendersOnItsOwnThreadAndReportsALostDevice)
{
    AlsaAudioSystem system(nullDeviceOptions());
    std::unique_ptr<AudioOutputUnit> unit;
    ASSERT_EQ(system.makeOutputUnit(unit), kNoErr);
    Player player;
    ASSERT_EQ(unit->setDevice(100), kNoErr);
    ASSERT_EQ(unit->setMaximumFramesPerSlice(8192), kNoErr);
    // The output side takes float from its client and refuses integers. The refusal leaves the
    // unit usable, as the next call sets a valid format on it.
    EXPECT_EQ(unit->setStreamFormat(StreamFormat{44100, 2, SampleFormat::Int32}), kUnsupportedFormatStatus);
    ASSERT_EQ(unit->setStreamFormat(stereoFloat(44100)), kNoErr);
    ASSERT_EQ(unit->setRenderCallback(&Player::render, &player), kNoErr);
    ASSERT_EQ(unit->initialize(), kNoErr);
    ASSERT_EQ(unit->start(), kNoErr);
    EXPECT_TRUE(waitFor([&] { return player.blocks > 10; }));
    system.injectPlaybackError(-EPIPE);  // an underrun recovers
    std::uint64_t seen = player.blocks;
    EXPECT_TRUE(waitFor([&] { return player.blocks > seen + 10; }));
    EXPECT_EQ(player.deviceStatus.load(), kNoErr);
    system.injectPlaybackError(-ENODEV);
    EXPECT_TRUE(waitFor([&] { return player.deviceStatus.load() != kNoErr; }));
    EXPECT_EQ(player.deviceStatus.load(), -ENODEV);
    // The player is destroyed before the unit, being declared after it, so callbacks must have
    // ended before the test returns.
    EXPECT_EQ(unit->stop(), kNoErr);
    EXPECT_EQ(unit->uninitialize(), kNoErr);
}

TEST(AlsaMonitoring, EngineRunsOverTheNullDeviceAndSurfacesADeviceFailure)
{
    AlsaAudioSystem system(nullDeviceOptions());
    MonitoringEngine engine(system);
    MonitoringConfiguration c;
    c.inputDeviceID = 1;
    c.channelPair = AudioChannelPair{0, 1, "Input 1", "Input 2"};
    c.inputSampleRate = 48000;
    c.inputBufferFrameSize = 512;
    c.outputDeviceID = 100;
    // Differs from the 48000 of the input, so the engine runs here with two rates at once.
    c.outputSampleRate = 44100;
    c.outputBufferFrameSize = 512;
    ASSERT_NO_THROW(engine.start(c, false));
    // The null device has no clock: blocks arrive as fast as they are read,
    // so the ring fills (and overflows).
    EXPECT_TRUE(waitFor([&] {
        auto s = engine.snapshot();
        // The snapshot may still be empty early on. Either counter above zero is enough, as both
        // show that captured frames reached the ring.
        return s && (s->diagnostics.bufferedFrames > 0 || s->diagnostics.overruns > 0);
    }));
    system.injectPlaybackError(-ENODEV);
    std::optional<CoreAudioFailure> failure;
    EXPECT_TRUE(waitFor([&] {
        // Reading the snapshot without a check relies on the wait above having seen one.
        failure = engine.snapshot()->runtimeFailure;
        return failure.has_value();
    }));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->operation, "The real-time audio stream");
    // The errno value passes through the engine unchanged, next to a general name for the
    // operation.
    EXPECT_EQ(failure->status, -ENODEV);
    engine.stop();
    EXPECT_FALSE(engine.isRunning());

    // A missing capture device fails at its set-up step.
    c.inputDeviceID = 2;
    try {
        engine.start(c, false);
        // Reached when start does not throw, which would otherwise let the test pass without
        // checking anything.
        ADD_FAILURE();
    } catch (const CoreAudioFailure& f) {
        EXPECT_EQ(f.operation, "Initialize the selected input");
        EXPECT_LT(f.status, 0);
    }
}

namespace {

// Qt's message handler is a plain function with no room for user data, so the messages are
// collected in a variable outside it.
std::vector<QString> alsaMessages;

void keepAlsaMessages(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    // The handler receives every Qt message in the process, so others are filtered out by
    // category. A message may come without a category, hence the null check.
    if (context.category && QByteArray(context.category) == "quorvel.alsa")
        alsaMessages.push_back(message);
}

} // namespace

// alsa-lib reports a failed open on its own as well ("cannot find card …"); that report goes to the
// program's log, not to the terminal.
TEST(AlsaErrors, LibraryMessagesGoToTheLogNotTheTerminal)
{
    // Nothing below calls this object. The open goes straight to alsa-lib, so the redirected error
    // reports have to work for the library as a whole.
    quorvel::audio::alsa::AlsaAudioSystem system(quorvel::audio::alsa::AlsaOptions{});
    // Debug messages of a category can be switched off by default, and would then be dropped
    // before they reach the handler.
    QLoggingCategory::setFilterRules(QStringLiteral("quorvel.alsa.debug=true"));
    alsaMessages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepAlsaMessages);

    // The terminal: stderr into a pipe for the length of the open.
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    // Keeps the real stderr under another descriptor so it can be put back after the open.
    const int savedStderr = dup(STDERR_FILENO);
    dup2(pipeEnds[1], STDERR_FILENO);
    snd_pcm_t* pcm = nullptr;
    const int opened = snd_pcm_open(&pcm, "hw:CARD=QuorvelNoSuchCard,DEV=0", SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    // Buffered text has to leave while stderr still points at the pipe, or it would appear on the
    // terminal later and be missed here.
    fflush(stderr);
    dup2(savedStderr, STDERR_FILENO);
    close(savedStderr);
    // Restoring stderr closed one write end and this closes the other. While either stayed open,
    // the read below would wait for data when nothing was printed, and not return 0.
    close(pipeEnds[1]);
    char terminal[4096];
    const ssize_t printed = read(pipeEnds[0], terminal, sizeof terminal);
    close(pipeEnds[0]);

    // Handler and filter rules are put back before the checks that follow, so a failing check does
    // not leave them in place for other tests.
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    if (pcm)
        snd_pcm_close(pcm);
    EXPECT_LT(opened, 0);
    EXPECT_EQ(printed, 0) << std::string(terminal, printed > 0 ? std::size_t(printed) : 0);
    ASSERT_FALSE(alsaMessages.empty());
    // Looking for the made-up card name ties the message to this open and not to some other report
    // in the same category.
    EXPECT_TRUE(std::any_of(alsaMessages.begin(), alsaMessages.end(),
                            [](const QString& m) { return m.contains(QStringLiteral("QuorvelNoSuchCard")); }))
        << alsaMessages.front().toStdString();
}
