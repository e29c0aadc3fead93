/*
 * Plays a synthetic master through the world's virtual speakers and checks which frames are
 * scheduled, which are heard and where the playhead ends up. Each test builds a ReviewWorld, which
 * writes the master to disk before opening a project on it, then drives the view model's review
 * playback. Where the sound itself matters, the test advances the virtual audio clock, lets the
 * player finish, and turns the recorded output back into frame numbers. The other checks compare
 * only the player's scheduled regions, so they don't need the audio to run out.
 */
#include "capture_world.h"

#include "capture/media/capture_review_player.h"
#include "support/capture_view_model_test_access.h"

#include <QDeadlineTimer>

using namespace quorvel;
using namespace quorvel::test;
using quorvel::testing::masterOf;

namespace {

// A 48 kHz master whose frame i holds i on the left and −i on the right (modulo 16 bits), on side A
// with two tracks, boundaries and trims as given. Playback goes to the world's 48 kHz speakers.
class ReviewWorld {
public:
    // One track more than there are boundaries, since each boundary separates two neighbours.
    // Without a trim the side spans the whole file.
    ReviewWorld(std::int64_t frames, std::vector<CaptureBoundary> markers, std::optional<std::int64_t> trimStart = {},
        std::optional<std::int64_t> trimEnd = {})
    {
        std::vector<std::int32_t> samples;
        samples.reserve(std::size_t(frames) * 2);
        for (std::int64_t i = 0; i < frames; ++i)
            samples.insert(samples.end(), {ramp(i), -ramp(i)});
        CafFixture f;
        f.sampleRate = 48000;
        f.withSamples(samples);
        QDir(w.projectFolder()).mkpath(QStringLiteral("Masters"));
        f.write(w.fileOf(kMasterA));

        CaptureProject p = CaptureWorld::unrecordedProject();
        CaptureSide& a = p.sides.front();
        a.tracks.resize(markers.size() + 1);
        a.master = masterOf(frames, kMasterA);
        // The master and the speakers share one rate, so one output sample stands for one master
        // frame and can be compared exactly.
        a.master->sampleRate = 48000;
        a.master->bitDepth = 16;
        a.markers = std::move(markers);
        a.trimStartFrame = trimStart;
        a.trimEndFrame = trimEnd;
        w.openProject(p);
    }

    // Repeats after 32768 frames, so a test that reads frame numbers back from the sound needs a
    // shorter master. Longer ones suit only checks of scheduled regions.
    static std::int32_t ramp(std::int64_t frame) { return std::int32_t(frame % 32768); }

    // Runs the output for a while and delivers the player's completions.
    void runOut(double seconds = 0.1)
    {
        // The virtual clock moves first: 0.1 s is 4800 frames at 48 kHz, more than a 1000-frame
        // side holds. The player's end is then awaited in real time while events are delivered,
        // for at most ten seconds, so a player that never stops fails the test instead of hanging
        // it.
        w.audio.advance(seconds);
        QDeadlineTimer deadline(10'000);
        while (c.player().isPlaying() && !deadline.hasExpired()) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(1ms);
        }
        CaptureViewModelTestAccess::pollRecorder(c);
    }

    // Master frames the speakers played, in order, read back from the ramp; silence ends the list.
    std::vector<std::int64_t> heardFrames() const
    {
        const audio::VirtualRecording heard = w.audio.recording();
        std::vector<std::int64_t> frames;
        for (std::size_t i = 0; i < heard.left.size(); ++i) {
            // A 16-bit sample v arrives as v / 32768, so scaling by 32768 gives the frame number
            // back. Zero is also the value of frame 0, hence a zero counts as the end only once
            // something has been collected. Silence ahead of the first frame would therefore be
            // listed as a frame 0.
            const auto value = std::int64_t(std::lround(heard.left[i] * 32768.0f));
            if (value == 0 && heard.right[i] == 0.0f && !frames.empty())
                break;
            if (heard.right[i] != -heard.left[i])
                ADD_FAILURE() << "channels differ at output frame " << i;
            frames.push_back(value);
        }
        return frames;
    }

    // Must stay the first member: the two references below are bound through it, in declaration
    // order, before the constructor's body runs.
    CaptureWorld w;
    CaptureViewModel& c = *w.capture;
    CaptureWaveformEditor& e = c.waveformEditor();
};

std::vector<std::int64_t> framesOf(std::initializer_list<FrameRegion> regions)
{
    // Regions exclude their upper frame: {100, 400} gives 100 to 399, and the next region follows
    // directly.
    std::vector<std::int64_t> frames;
    for (const FrameRegion& r : regions)
        for (std::int64_t f = r.lower; f < r.upper; ++f)
            frames.push_back(f);
    return frames;
}

TEST(CapturePlaybackTest, PlaysExactlyTheTrackRegionsFromThePlayhead)
{
    // Frame 420 lies in the gap, so sound starts at 450. Frame 899 is the last one inside the
    // trim, and 900 is already outside, so nothing is heard.
    struct Case {
        std::int64_t from;
        std::vector<std::int64_t> heard;
    };
    // Trim 100 … 900, a gap 400 … 450 between the tracks.
    const Case cases[] = {
        {0, framesOf({{100, 400}, {450, 900}})},
        {420, framesOf({{450, 900}})},
        {899, framesOf({{899, 900}})},
        {900, {}},
    };
    for (const Case& c : cases) {
        // A fresh world for each case, so the recording holds only that case's sound.
        ReviewWorld r(1000, {{400, 450}}, 100, 900);
        // While paused this only places the playhead; the toggle below starts the sound.
        r.c.reviewPlayback().play(c.from);
        EXPECT_EQ(r.e.playhead(), c.from);
        r.c.reviewPlayback().togglePlayback();
        EXPECT_EQ(r.e.isPlaying(), !c.heard.empty()) << c.from;
        r.runOut();
        EXPECT_FALSE(r.e.isPlaying()) << c.from;
        // Every frame once, in order, across the join: nothing dropped or repeated.
        EXPECT_EQ(r.heardFrames(), c.heard) << "from " << c.from;
        if (!c.heard.empty()) {
            EXPECT_EQ(r.e.playhead(), 900) << c.from;
        }
    }
}

TEST(CapturePlaybackTest, SeekingWhilePlayingContinuesInsideTheSideAndStopsOutsideIt)
{
    ReviewWorld r(1000, {{400, 450}}, 100, 900);
    CaptureViewModel& c = r.c;
    CaptureWaveformEditor& e = c.waveformEditor();
    c.reviewPlayback().togglePlayback();
    ASSERT_TRUE(e.isPlaying());

    // Frame 50 has two outcomes: as a seek during playback it stops the sound, but as the starting
    // point of a paused player it leads on to frame 100.
    c.reviewPlayback().play(50); // before the trim start
    EXPECT_FALSE(e.isPlaying());
    EXPECT_EQ(e.playhead(), 50);

    c.reviewPlayback().togglePlayback(); // from 50: the first region is clipped to the trim
    EXPECT_EQ(c.player().scheduledRegions(), (std::vector<FrameRegion> {{100, 400}, {450, 900}}));
    // A seek during playback replaces the schedule, and the first region is dropped because it
    // lies wholly before 500.
    c.reviewPlayback().play(500);
    EXPECT_TRUE(e.isPlaying());
    EXPECT_EQ(e.playhead(), 500);
    EXPECT_EQ(c.player().scheduledRegions(), (std::vector<FrameRegion> {{500, 900}}));
    c.reviewPlayback().play(900); // the side's end is outside it
    EXPECT_FALSE(e.isPlaying());
    EXPECT_EQ(e.playhead(), 900);

    c.reviewPlayback().play(5000); // paused: only the position moves, held within the file
    EXPECT_FALSE(e.isPlaying());
    EXPECT_EQ(e.playhead(), 1000);
    c.reviewPlayback().togglePlayback();
    EXPECT_FALSE(e.isPlaying()) << "nothing is left to play after the side's end";
}

TEST(CapturePlaybackTest, ListeningPlaysTwoSecondsAroundTheSelectedEdge)
{
    ReviewWorld r(2'000'000, {{400'000, 450'000}});
    CaptureViewModel& c = r.c;
    CaptureWaveformEditor& e = c.waveformEditor();
    struct Case {
        CaptureBoundaryEdge edge;
        std::optional<std::int64_t> trimStart;
        bool after;
        FrameRegion played;
    };
    // Two seconds are 96,000 frames. The start edge is where the next track begins (450,000) and
    // the end edge is where the previous one stops (400,000). Listening runs through the gap, as
    // 354,000 to 450,000 shows, but not past the trim: 400,000 − 96,000 = 304,000 is raised to
    // 350,000.
    const Case cases[] = {
        {CaptureBoundaryEdge::start, {}, true, {450'000, 546'000}},
        {CaptureBoundaryEdge::start, {}, false, {354'000, 450'000}},
        {CaptureBoundaryEdge::end, {}, true, {400'000, 496'000}},
        {CaptureBoundaryEdge::end, 350'000, false, {350'000, 400'000}},
    };
    for (const Case& k : cases) {
        if (k.trimStart)
            e.setTrimStart(*k.trimStart);
        e.setSelectedMarker(0);
        e.setSelectedMarkerEdge(k.edge);
        // The previous case is still playing here, so each call also shows that a new listen
        // replaces the running one.
        c.reviewPlayback().listenAroundSelectedBoundary(k.after);
        EXPECT_TRUE(c.player().isPlaying());
        EXPECT_EQ(c.player().scheduledRegions(), std::vector<FrameRegion> {k.played}) << k.after;
    }

    // A boundary that is gone, a negative index or a busy model: nothing plays.
    c.reviewPlayback().togglePlayback();
    ASSERT_FALSE(c.player().isPlaying());
    for (std::int64_t index : {1, -1}) {
        e.setSelectedMarker(index);
        c.reviewPlayback().listenAroundSelectedBoundary(true);
        EXPECT_FALSE(c.player().isPlaying()) << index;
    }
    // The selection is valid again, so only the export in progress can keep this listen from
    // playing.
    e.setSelectedMarker(0);
    CaptureViewModelTestAccess::setExporting(c, true);
    c.reviewPlayback().listenAroundSelectedBoundary(true);
    EXPECT_FALSE(c.player().isPlaying());
    EXPECT_FALSE(c.error());
}

TEST(CapturePlaybackTest, JumpsWalkTheSideStartTheBoundaryEdgesAndTheSideEnd)
{
    ReviewWorld r(1000, {{400, 450}});
    CaptureViewModel& c = r.c;
    CaptureWaveformEditor& e = c.waveformEditor();
    std::vector<std::int64_t> forward;
    for (int i = 0; i < 4; ++i) {
        c.reviewPlayback().jumpToBoundary(true);
        forward.push_back(e.playhead());
    }
    // The fourth jump stays at 1000, because nothing lies beyond the side's end.
    EXPECT_EQ(forward, (std::vector<std::int64_t> {400, 450, 1000, 1000}));
    c.reviewPlayback().play(450);
    c.reviewPlayback().jumpToBoundary(false);
    EXPECT_EQ(e.playhead(), 400);
    c.reviewPlayback().play(0);
    c.reviewPlayback().jumpToBoundary(false);
    EXPECT_EQ(e.playhead(), 0);
    CaptureViewModelTestAccess::setExporting(c, true); // jumps are not gated
    c.reviewPlayback().jumpToBoundary(true);
    EXPECT_EQ(e.playhead(), 400);
    EXPECT_FALSE(e.isPlaying());
}

TEST(CapturePlaybackTest, AnEditRestartsARunningPlaybackUnderTheNewRegions)
{
    ReviewWorld r(32'000, {{20'000, 24'000}});
    CaptureViewModel& c = r.c;
    CaptureWaveformEditor& e = c.waveformEditor();

    // Paused: a restart changes nothing.
    const QUuid generation = c.player().generation();
    CaptureViewModelTestAccess::restartPlaybackIfPlaying(c);
    EXPECT_EQ(c.player().generation(), generation);
    EXPECT_FALSE(e.isPlaying());

    c.reviewPlayback().togglePlayback();
    r.w.audio.advance(0.1); // 4800 frames in
    // Read from the player rather than taken as 4800, and required to lie inside the first region,
    // so that the edit below changes only what is still to come.
    const std::int64_t position = c.player().currentFrame();
    ASSERT_GT(position, 0);
    ASSERT_LT(position, 20'000);
    e.moveBoundary(0, CaptureBoundaryEdge::start, 28'000);
    EXPECT_TRUE(e.isPlaying());
    EXPECT_EQ(e.playhead(), position);
    EXPECT_EQ(c.player().scheduledRegions(),
        (std::vector<FrameRegion> {{position, 20'000}, {28'000, 32'000}}));

    // What is heard: the old regions up to the edit, then the new ones from where it was.
    r.runOut(1.0);
    // The first two regions join at the edit, so a frame lost or repeated by the restart would
    // show. The master's 32,000 frames stay below the ramp's repeat, which keeps every number
    // unique.
    std::vector<std::int64_t> expected = framesOf({{0, position}, {position, 20'000}, {28'000, 32'000}});
    EXPECT_EQ(r.heardFrames(), expected);
}

} // namespace

// Each edit of what plays lets a running playback go on under the side's new regions from where it
// was; `kAtPlayhead` stands for that position.
TEST(CapturePlaybackTest, EveryEditRestartsARunningPlayback)
{
    // Negative, so it can't be mistaken for a real frame.
    constexpr std::int64_t kAtPlayhead = -1;
    struct Case {
        const char* name;
        std::function<void(CaptureWaveformEditor&)> edit;
        std::vector<FrameRegion> scheduled;
    };
    // An inserted boundary has no gap, yet it splits the region in two that touch at 10,000.
    // Closing the gap makes its audio part of the first track, up to 24,000. A trim start ahead of
    // the playhead moves playback on to 10,000, so that case has no placeholder.
    const Case cases[] = {
        {"insert", [](auto& e) { e.insertBoundary(10'000); },
            {{kAtPlayhead, 10'000}, {10'000, 20'000}, {24'000, 30'000}}},
        {"close the gap", [](auto& e) { e.closeGap(0); }, {{kAtPlayhead, 24'000}, {24'000, 30'000}}},
        {"trim start", [](auto& e) { e.setTrimStart(10'000); }, {{10'000, 20'000}, {24'000, 30'000}}},
        {"trim end", [](auto& e) { e.setTrimEnd(28'000); }, {{kAtPlayhead, 20'000}, {24'000, 28'000}}},
        {"clear the trim", [](auto& e) { e.clearTrim(); }, {{kAtPlayhead, 20'000}, {24'000, 32'000}}},
        {"remove the selected boundary",
            [](auto& e) {
                e.setSelectedMarker(0);
                e.removeSelectedBoundary();
            },
            {{kAtPlayhead, 30'000}}},
    };
    for (const Case& k : cases) {
        // The side starts with its end trimmed to 30,000, so clearing the trim has a visible
        // effect: the last region grows to 32,000.
        ReviewWorld r(32'000, {{20'000, 24'000}}, std::nullopt, 30'000);
        CaptureViewModel& c = r.c;
        c.reviewPlayback().togglePlayback();
        r.w.audio.advance(0.1);
        const std::int64_t position = c.player().currentFrame();
        ASSERT_GT(position, 0) << k.name;
        // The insert and trim-start cases both edit at 10,000 and expect that frame to be still
        // ahead of the playhead.
        ASSERT_LT(position, 10'000) << k.name;
        k.edit(c.waveformEditor());
        std::vector<FrameRegion> expected = k.scheduled;
        for (FrameRegion& region : expected)
            if (region.lower == kAtPlayhead)
                region.lower = position;
        EXPECT_TRUE(c.waveformEditor().isPlaying()) << k.name;
        EXPECT_EQ(c.player().scheduledRegions(), expected) << k.name;
    }
}
