#include "capture/media/caf_file.h"
#include "capture/media/capture_review_player.h"
#include "capture/model/capture_error.h"
#include "platform/core_audio_failure.h"
#include "platform/virtual/virtual_audio_hardware.h"
#include "platform/virtual/virtual_audio_io.h"
#include "support/caf_fixtures.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace quorvel {
namespace {

constexpr audio::DeviceId kSpeakers = 100;
constexpr audio::DeviceId kHeadphones = 101;
constexpr std::uint32_t kBlock = 100;

// A 48 kHz stereo master of known samples, two virtual outputs (48 kHz and 44.1 kHz) on a simulated
// clock, and the hardware model that tells their rates.
class ReviewRig {
public:
    explicit ReviewRig(std::int64_t frames = 8000, double rate = 48000,
        audio::VirtualAudioSystem::Clocking clocking = audio::VirtualAudioSystem::Clocking::Simulated)
        : system(clocking)
    {
        for (std::int64_t i = 0; i < frames; ++i) {
            const auto v = std::int32_t((i * 37) % 20001 - 10000);
            samples.insert(samples.end(), {v, -v});
        }
        test::CafFixture fixture;
        fixture.sampleRate = rate;
        fixture.withSamples(samples);
        masterFile = dir.path() + QStringLiteral("/Record 1 - Side A.caf");
        fixture.write(std::filesystem::path(masterFile.toStdString()));

        addOutput(kSpeakers, 48000);
        addOutput(kHeadphones, 44100);
        hardware.setDefaultOutputDevice(kSpeakers);
    }

    // Runs the outputs for `frames` more frames of the 48 kHz device. Time stays half a block past a
    // block boundary, so outputs started between runs stay in step with it.
    void run(std::int64_t frames)
    {
        elapsed_ += frames;
        system.advance((double(elapsed_) + kBlock / 2.0) / 48000.0 - system.now());
    }

    // Delivers completions until the player stops playing (or a generous deadline passes).
    static void deliverCompletions(const CaptureReviewPlayer& player)
    {
        QDeadlineTimer deadline(10000);
        while (player.isPlaying() && !deadline.hasExpired()) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    float sample(std::int64_t frame) const { return float(samples[std::size_t(frame) * 2]) / 32768.0f; }

    QTemporaryDir dir;
    std::vector<std::int32_t> samples;
    QString masterFile;
    audio::VirtualAudioSystem system;
    VirtualAudioHardware hardware;

private:
    std::int64_t elapsed_ = 0;

    void addOutput(audio::DeviceId id, double rate)
    {
        audio::VirtualOutputDevice output;
        output.id = id;
        output.nominalRate = rate;
        output.blockFrames = kBlock;
        system.addOutputDevice(output);
        VirtualAudioDevice device = VirtualAudioDevice::make("out-" + std::to_string(id), "Output", 0, 2, rate);
        device.id = id;
        device.bufferFrameSize = kBlock;
        hardware.addDevice(device);
    }
};

TEST(ReviewPlayer, RegionsPlayBackToBackAndTheCompletionLeavesThePlayerAtTheEnd)
{
    ReviewRig rig;
    CaptureReviewPlayer player(rig.system, &rig.hardware);
    player.load(rig.masterFile);
    EXPECT_EQ(player.endFrame(), 8000);

    player.playRegions({{0, 1000}, {5000, 6000}});
    EXPECT_TRUE(player.isPlaying());
    EXPECT_EQ(player.currentFrame(), 0);
    rig.run(1500);
    EXPECT_EQ(player.currentFrame(), 5500);
    rig.run(1000);
    EXPECT_EQ(player.currentFrame(), 6000);

    ReviewRig::deliverCompletions(player);
    EXPECT_FALSE(player.isPlaying());
    EXPECT_EQ(player.anchor(), 6000);
    rig.run(1000);
    EXPECT_EQ(player.currentFrame(), 6000);

    // What the output played: the two regions without the gap, then silence.
    const audio::VirtualRecording heard = rig.system.recording();
    ASSERT_GE(heard.left.size(), 2100u);
    for (std::int64_t i = 0; i < 2000; ++i) {
        const std::int64_t frame = i < 1000 ? i : 4000 + i;
        ASSERT_EQ(heard.left[std::size_t(i)], rig.sample(frame)) << i;
        ASSERT_EQ(heard.right[std::size_t(i)], -rig.sample(frame)) << i;
    }
    EXPECT_EQ(heard.left[2000], 0.0f);
}

TEST(ReviewPlayer, PlaysToTheEndOnAnOutputWithItsOwnThread)
{
    // Output, reader and main thread all run at once; the region is longer than what is read before
    // the output starts, so the reader thread refills the ring while the output plays (about 0.8 s).
    constexpr std::uint32_t kFastBlock = 512;
    ReviewRig rig(160'000, 192000, audio::VirtualAudioSystem::Clocking::RealTime);
    audio::VirtualOutputDevice fast;
    fast.id = 102;
    fast.nominalRate = 192000;
    fast.blockFrames = kFastBlock;
    fast.recordLimitFrames = 400'000;
    rig.system.addOutputDevice(fast);
    VirtualAudioDevice device = VirtualAudioDevice::make("out-fast", "Fast output", 0, 2, 192000);
    device.id = 102;
    device.bufferFrameSize = kFastBlock;
    rig.hardware.addDevice(device);

    CaptureReviewPlayer player(rig.system, &rig.hardware);
    player.load(rig.masterFile);
    player.setOutputDevice(102);
    player.playRegions({{0, 1000}, {10'000, 160'000}});
    ReviewRig::deliverCompletions(player);
    EXPECT_FALSE(player.isPlaying());
    EXPECT_EQ(player.currentFrame(), 160'000);
    player.stop();

    // Blocks of silence are where the reader fell behind (the playhead waits there); the rest is the
    // two regions in order.
    const audio::VirtualRecording heard = rig.system.recording();
    std::vector<float> played;
    for (std::size_t block = 0; block + kFastBlock <= heard.left.size(); block += kFastBlock) {
        const auto first = heard.left.begin() + std::ptrdiff_t(block);
        if (std::any_of(first, first + kFastBlock, [](float v) { return v != 0.0f; }))
            played.insert(played.end(), first, first + kFastBlock);
    }
    ASSERT_GE(played.size(), 151'000u);
    for (std::int64_t i = 0; i < 151'000; ++i)
        ASSERT_EQ(played[std::size_t(i)], rig.sample(i < 1000 ? i : 9000 + i)) << i;
}

TEST(ReviewPlayer, ALateCompletionAfterPauseAndPlayChangesNothing)
{
    ReviewRig rig;
    CaptureReviewPlayer player(rig.system, &rig.hardware);
    player.load(rig.masterFile);
    player.playRegions({{0, 1000}});
    rig.run(1200); // played to its end; the completion is on its way to the main thread
    player.pause();
    EXPECT_EQ(player.anchor(), 1000);
    player.play(200, 3000);
    QCoreApplication::processEvents(); // the earlier completion arrives now
    EXPECT_TRUE(player.isPlaying());
    EXPECT_EQ(player.endFrame(), 3000);
    EXPECT_EQ(player.currentFrame(), 200);
    rig.run(500);
    EXPECT_EQ(player.currentFrame(), 700);
}

TEST(ReviewPlayer, SeekClampsAndPlayPicksItsRange)
{
    ReviewRig rig;
    CaptureReviewPlayer player(rig.system, &rig.hardware);
    player.load(rig.masterFile);

    player.seek(-100);
    EXPECT_EQ(player.anchor(), 0);
    player.seek(9000);
    EXPECT_EQ(player.anchor(), 8000);

    // From the last frame, or beyond the end: one frame.
    player.play(7999);
    EXPECT_EQ(player.scheduledRegions(), (std::vector<FrameRegion>{{7999, 8000}}));
    player.play(12000);
    EXPECT_EQ(player.scheduledRegions(), (std::vector<FrameRegion>{{7999, 8000}}));

    // Seeking while playing plays from there.
    player.seek(-5, 4000);
    EXPECT_TRUE(player.isPlaying());
    EXPECT_EQ(player.scheduledRegions(), (std::vector<FrameRegion>{{0, 4000}}));
    rig.run(300);
    EXPECT_EQ(player.currentFrame(), 300);

    // An end before the start is a pause at the current frame.
    player.play(std::nullopt, 100);
    EXPECT_FALSE(player.isPlaying());
    EXPECT_EQ(player.anchor(), 300);
    EXPECT_TRUE(player.scheduledRegions().empty());
    EXPECT_EQ(player.currentFrame(), 300);
}

TEST(ReviewPlayer, RegionsOutsideTheFileAreSkipped)
{
    ReviewRig rig;
    CaptureReviewPlayer player(rig.system, &rig.hardware);
    player.load(rig.masterFile);
    player.seek(1234);
    player.playRegions({{500, 500}, {-10, 100}, {7000, 8001}, {300, 200}});
    EXPECT_FALSE(player.isPlaying());
    EXPECT_TRUE(player.scheduledRegions().empty());
    EXPECT_EQ(player.anchor(), 1234);

    player.playRegions({{-10, 100}, {2000, 2500}, {7900, 8001}, {7500, 8000}});
    EXPECT_EQ(player.scheduledRegions(), (std::vector<FrameRegion>{{2000, 2500}, {7500, 8000}}));
    EXPECT_EQ(player.endFrame(), 8000);
    rig.run(600);
    EXPECT_EQ(player.currentFrame(), 7600);
}

TEST(ReviewPlayer, WithoutAFileNothingPlays)
{
    ReviewRig rig;
    CaptureReviewPlayer player(rig.system, &rig.hardware);
    player.play(0);
    player.playRegions({{0, 100}});
    EXPECT_FALSE(player.isPlaying());
    player.seek(500);
    EXPECT_EQ(player.anchor(), 0);
    EXPECT_EQ(rig.system.runningUnits(), 0);

    // Stop forgets the file; a failed load keeps the previous one.
    player.load(rig.masterFile);
    player.seek(700);
    EXPECT_THROW(player.load(rig.dir.path() + QStringLiteral("/missing.caf")), CafFileError);
    EXPECT_TRUE(player.hasFile());
    EXPECT_EQ(player.anchor(), 700);
    player.stop();
    EXPECT_FALSE(player.hasFile());
    EXPECT_EQ(player.anchor(), 0);
    EXPECT_EQ(player.endFrame(), 0);
}

TEST(ReviewPlayer, HaltKeepsTheOutputRunningAndStopStopsIt)
{
    ReviewRig rig;
    CaptureReviewPlayer player(rig.system, &rig.hardware);
    player.load(rig.masterFile);
    player.play(1000);
    rig.run(200);
    player.halt();
    EXPECT_FALSE(player.isPlaying());
    EXPECT_EQ(player.anchor(), 1000); // halt doesn't move the position
    EXPECT_EQ(rig.system.runningUnits(), 1);
    player.stop();
    EXPECT_EQ(rig.system.runningUnits(), 0);
}

TEST(ReviewPlayer, ChangingTheOutputDeviceKeepsThePositionAndConvertsTheRate)
{
    ReviewRig rig(60000);
    CaptureReviewPlayer player(rig.system, &rig.hardware);
    player.load(rig.masterFile);
    player.play(0);
    rig.run(1500);
    player.setOutputDevice(kHeadphones);
    EXPECT_FALSE(player.isPlaying());
    EXPECT_EQ(player.anchor(), 1500);
    EXPECT_EQ(rig.system.runningUnits(), 0);

    // One second of the 44.1 kHz output plays one second of the 48 kHz master.
    player.play();
    EXPECT_EQ(player.currentFrame(), 1500);
    rig.system.advance((44100.0 + kBlock / 2.0) / 44100.0);
    EXPECT_EQ(player.currentFrame(), 1500 + 48000);
    const auto heard = rig.system.recording();
    EXPECT_GT(*std::max_element(heard.left.begin() + 1500, heard.left.end()), 0.2f);
}

TEST(ReviewPlayer, OutputFailuresHaltAtThePositionWithTheirTexts)
{
    ReviewRig rig;
    {
        CaptureReviewPlayer player(rig.system, &rig.hardware);
        player.load(rig.masterFile);
        player.play(0);
        rig.run(500);
        rig.system.setFault(audio::VirtualStep::OutputSetDevice, {-19});
        try {
            player.setOutputDevice(kHeadphones);
            ADD_FAILURE() << "no error";
        } catch (const CoreAudioFailure& failure) {
            EXPECT_EQ(failure.operation, "Select the review output");
            EXPECT_EQ(failure.status, -19);
        }
        EXPECT_FALSE(player.isPlaying());
        EXPECT_EQ(player.anchor(), 500);
        rig.system.clearFaults();
    }
    {
        rig.system.setFault(audio::VirtualStep::FindOutput, {});
        CaptureReviewPlayer player(rig.system, &rig.hardware);
        try {
            player.setOutputDevice(kSpeakers);
            ADD_FAILURE() << "no error";
        } catch (const CaptureError& error) {
            EXPECT_EQ(error.message(), kReviewOutputUnavailable);
        }
        rig.system.clearFaults();
    }
    {
        // An output that can't start: not playing, at the first region, with the new regions kept.
        CaptureReviewPlayer player(rig.system, &rig.hardware);
        player.load(rig.masterFile);
        rig.system.setFault(audio::VirtualStep::OutputStart, {-19});
        EXPECT_THROW(player.playRegions({{3000, 4000}, {6000, 7000}}), CoreAudioFailure);
        EXPECT_FALSE(player.isPlaying());
        EXPECT_EQ(player.anchor(), 3000);
        EXPECT_EQ(player.endFrame(), 7000);
        EXPECT_EQ(player.scheduledRegions().size(), 2u);
        rig.system.clearFaults();
        player.play();
        EXPECT_TRUE(player.isPlaying());
    }
}

} // namespace
} // namespace quorvel
