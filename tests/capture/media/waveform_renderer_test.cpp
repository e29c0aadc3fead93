/*
 * Checks how a request for a frame range at a pixel width becomes a drawable outline: the two
 * choose the frames per peak, a level supplies the peaks, and WaveformDrawing turns them into a
 * closed path. Coarse requests are served from a pyramid over the whole master, fine ones from
 * detail levels read from the file, and finished drawings are kept for reuse. The tests tell reuse
 * from rebuilding by drawing ids, or by deleting the master so that another read fails.
 */
#include "capture/media/caf_file.h"
#include "capture/media/waveform_renderer.h"
#include "capture/model/capture_error.h"
#include "support/caf_fixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

namespace quorvel {
namespace {

// Holds one master under a fixed name, so a second writeMaster would overwrite the first. The
// tests declare it before the renderer, which keeps the folder in place until the renderer is
// gone.
class RendererProject {
public:
    RendererProject()
    {
        QDir(dir_.path()).mkpath(QStringLiteral("Masters"));
        QDir(dir_.path()).mkpath(QStringLiteral("Waveforms"));
        document.directory = dir_.path();
    }

    // A 16-bit stereo master whose frame i holds ±level(i).
    CaptureMaster writeMaster(std::int64_t frames, const std::function<std::int32_t(std::int64_t)>& level)
    {
        // level runs twice for each frame, so it must return the same value for the same index.
        // The mirrored right channel makes a frame reach equally far above and below zero.
        std::vector<std::int32_t> samples;
        samples.reserve(std::size_t(frames) * 2);
        for (std::int64_t i = 0; i < frames; ++i)
            samples.insert(samples.end(), {level(i), -level(i)});
        test::CafFixture fixture;
        fixture.withSamples(samples);
        fixture.write(std::filesystem::path(masterFile().toStdString()));
        CaptureMaster master;
        master.path = QStringLiteral("Masters/m.caf");
        master.sampleRate = 44100;
        master.bitDepth = 16;
        master.frameCount = frames;
        return master;
    }

    QString masterFile() const { return dir_.path() + QStringLiteral("/Masters/m.caf"); }

    CaptureDocument document;

private:
    QTemporaryDir dir_;
};

std::vector<QPointF> points(const QPainterPath& path)
{
    std::vector<QPointF> result;
    for (int i = 0; i < path.elementCount(); ++i)
        result.emplace_back(path.elementAt(i).x, path.elementAt(i).y);
    return result;
}

MATCHER_P2(NearPoint, x, y, "")
{
    return std::abs(arg.x() - x) < 1e-9 && std::abs(arg.y() - y) < 1e-9;
}

// Waits for the drawing and turns the outcome into one string, so success and failure can be
// checked the same way. Only get() is inside the try: an error thrown by the drawing call itself,
// not through the future, would escape.
std::string errorOf(std::future<WaveformDrawing> future)
{
    try {
        future.get();
    } catch (const CaptureError& error) {
        return error.message();
    } catch (const std::exception& error) {
        return std::string("other: ") + error.what();
    }
    return "no error";
}

TEST(WaveformFramesPerPeak, IsTheLargestPowerOfTwoNotAboveFramesPerPixelOrMinimum)
{
    // Frames per pixel are the range over the width: 1,000,000 / 1,000 = 1,000, so 512. A quotient
    // below 1 still gives 1, and a minimum of 2,048 raises it. 4,095 and 4,096 sit on either side
    // of a step.
    struct Case {
        std::int64_t lower, upper, width, minimum, expected;
    } const cases[] = {
        {0, 1'000'000, 1000, 1, 512},
        {0, 100, 1000, 1, 1},
        {0, 100, 1000, 2048, 2048},
        {500, 600, 0, 1, 64}, // width 0 counts as 1
        {0, 4095, 1, 1, 2048},
        {0, 4096, 1, 1, 4096},
        {0, 0, 10, 0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WaveformRenderer::framesPerPeak(c.lower, c.upper, c.width, c.minimum), c.expected)
            << c.lower << "…" << c.upper << " at " << c.width << " min " << c.minimum;
}

TEST(WaveformLevelSlice, ClipsToWholePeaksInsideTheLevel)
{
    // Five peaks over 5,020 frames, so the last one covers only 924 and the level ends at 9,116
    // instead of on a full peak.
    WaveformLevel level{{4096, 4096 + 5 * 1024 - 100}, 1024, {{-0.1f, 0.1f}, {-0.2f, 0.2f}, {-0.3f, 0.3f}, {-0.4f, 0.4f}, {-0.5f, 0.5f}}};
    // A slice widens outwards to whole peaks: 5,200 falls in peak 1, which starts at 4,096 + 1,024
    // = 5,120, and 6,200 in peak 2, which ends at 7,168. The end never passes that of the level.
    struct Case {
        std::int64_t lower, upper;
        FrameRegion range;
        std::size_t first, count;
    } const cases[] = {
        {4096, 4096 + 5 * 1024, {4096, 9116}, 0, 5},
        {5200, 6200, {5120, 7168}, 1, 2},
        {0, 100000, {4096, 9116}, 0, 5},      // wider than the level
        {8200, 9116, {8192, 9116}, 4, 1},     // the short last peak
    };
    for (const Case& c : cases) {
        const WaveformLevel s = level.slice(c.lower, c.upper);
        EXPECT_EQ(s.range, c.range) << c.lower;
        EXPECT_EQ(s.framesPerPeak, 1024);
        EXPECT_EQ(s.peaks, std::vector<WaveformPeak>(level.peaks.begin() + c.first, level.peaks.begin() + c.first + c.count));
    }
}

TEST(WaveformPyramid, HalvesUntilOnePeakKeepingTheExtremes)
{
    WaveformLevel base{{0, 5 * 2048}, 2048, {{-0.1f, 0.5f}, {-0.6f, 0.2f}, {-0.3f, 0.3f}, {0.0f, 0.9f}, {-0.8f, 0.0f}}};
    const auto levels = waveformPyramid(base);
    ASSERT_EQ(levels.size(), 4u);
    // With an odd count the last peak has no partner and moves up unchanged, so 5 becomes 3, then
    // 2, then 1.
    const std::size_t counts[] = {5, 3, 2, 1};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(levels[i].peaks.size(), counts[i]);
        // The size doubles even past the range: the top peak is nominally 16,384 frames but stands
        // for the 10,240 that exist.
        EXPECT_EQ(levels[i].framesPerPeak, 2048 << i);
        EXPECT_EQ(levels[i].range, base.range);
    }
    EXPECT_EQ(levels[1].peaks, (std::vector<WaveformPeak>{{-0.6f, 0.5f}, {-0.3f, 0.9f}, {-0.8f, 0.0f}}));
    EXPECT_EQ(levels[2].peaks, (std::vector<WaveformPeak>{{-0.6f, 0.9f}, {-0.8f, 0.0f}}));
    EXPECT_EQ(levels[3].peaks, (std::vector<WaveformPeak>{{-0.8f, 0.9f}}));

    EXPECT_EQ(waveformPyramid(WaveformLevel{{0, 2048}, 2048, {{-0.1f, 0.1f}}}).size(), 1u);

    CancellationToken stop;
    stop.cancel();
    EXPECT_THROW(waveformPyramid(base, stop), CancellationError);
}

TEST(WaveformOutline, TwoPeaksGiveTheEightPointsClosed)
{
    // A value v lies at y = 0.5 - 0.45 * v, so 1.0 lands at 0.05. The outline runs along the
    // maxima through the middle of each peak (1,024 / 4,096 = 0.25), then back along the minima.
    // The first and last peaks are extended level to the edges, which makes 2 * 2 + 4 = 8 points.
    const WaveformDrawing drawing({0, 4096}, 2048, {{-0.5f, 0.5f}, {-0.25f, 1.0f}});
    EXPECT_FALSE(drawing.id.isNull());
    const auto p = points(drawing.path);
    ASSERT_GE(p.size(), 8u);
    EXPECT_THAT(std::vector<QPointF>(p.begin(), p.begin() + 8),
        ::testing::ElementsAre(NearPoint(0, 0.275), NearPoint(0.25, 0.275), NearPoint(0.75, 0.05), NearPoint(1, 0.05),
            NearPoint(1, 0.6125), NearPoint(0.75, 0.6125), NearPoint(0.25, 0.725), NearPoint(0, 0.725)));
    // Closed: the path ends where it started.
    EXPECT_THAT(p.back(), NearPoint(0, 0.275));

    EXPECT_TRUE(WaveformDrawing({0, 10}, 1, {}).path.isEmpty());
    // Equal input still gets a new id, which is why the tests below can use the id to see whether
    // a drawing was reused.
    EXPECT_NE(WaveformDrawing({0, 4096}, 2048, {{-0.5f, 0.5f}}).id, WaveformDrawing({0, 4096}, 2048, {{-0.5f, 0.5f}}).id);
}

TEST(WaveformRendererDrawing, FiveThousandFramesPutTheShortLastPeakAtItsMiddle)
{
    RendererProject project;
    // The third peak holds only frames 4,096 to 4,999, so its middle is at 4,548 / 5,000 = 0.9096.
    // The louder level starts exactly there and can't reach the second peak.
    const CaptureMaster master = project.writeMaster(5000, [](std::int64_t i) { return i >= 4096 ? 16384 : 8192; });
    WaveformRenderer renderer(project.document, master);
    const WaveformDrawing drawing = renderer.drawing({0, 5000}, 2, false, 1).get();
    EXPECT_EQ(drawing.framesPerPeak, 2048);
    EXPECT_EQ(drawing.range, (FrameRegion{0, 5000}));
    const auto p = points(drawing.path);
    // Move, three peaks along the top, then the right edge.
    EXPECT_THAT(p[3], NearPoint(0.9096, 0.5 - 0.45 * 0.5));
    EXPECT_THAT(p[1], NearPoint(0.2048, 0.5 - 0.45 * 0.25));
}

TEST(WaveformRendererDrawing, RefusesRangesOutsideTheMaster)
{
    RendererProject project;
    const CaptureMaster master = project.writeMaster(3000, [](std::int64_t) { return 100; });
    WaveformRenderer renderer(project.document, master);
    struct Case {
        FrameRegion range;
        std::int64_t width;
    } const cases[] = {{{0, 0}, 10}, {{0, 100}, 0}, {{0, 3001}, 10}, {{-1, 100}, 10}, {{200, 100}, 10}};
    for (const Case& c : cases)
        EXPECT_EQ(errorOf(renderer.drawing(c.range, c.width, false, 1)), kWaveformRangeOutsideMaster)
            << c.range.lower << "…" << c.range.upper << " at " << c.width;
    // The upper bound is exclusive, so a range that ends at the frame count is accepted.
    EXPECT_EQ(errorOf(renderer.drawing({0, 3000}, 10, false, 1)), "no error");
}

TEST(WaveformRendererDrawing, ReusesDrawingsAndDropsTheLeastRecentlyUsed)
{
    RendererProject project;
    const CaptureMaster master = project.writeMaster(200'000, [](std::int64_t i) { return std::int32_t(i % 1000); });
    WaveformRenderer renderer(project.document, master);
    // Drawings at 2,048 frames per peak over disjoint stretches.
    auto draw = [&](int k) { return renderer.drawing({k * 20'000, k * 20'000 + 2048}, 1, false, 1).get(); };

    const QUuid first = draw(0).id;
    EXPECT_EQ(draw(0).id, first);
    // A request inside a drawing's range at the same frames per peak is that drawing.
    EXPECT_EQ(renderer.drawing({2000, 2040}, 1, false, 2048).get().id, first);

    std::vector<QUuid> ids{first};
    for (int k = 1; k < 8; ++k)
        ids.push_back(draw(k).id);
    EXPECT_EQ(draw(0).id, ids[0]); // now the most recently used
    draw(8);                       // the ninth drops drawing 1, the least recently used
    EXPECT_EQ(draw(0).id, ids[0]);
    EXPECT_EQ(draw(2).id, ids[2]);
    // Checked last, because this miss builds a drawing and pushes out another one.
    EXPECT_NE(draw(1).id, ids[1]);
}

TEST(WaveformRendererDrawing, DetailRangesComeFromTheMasterAndTheFifthDropsTheOldest)
{
    RendererProject project;
    const CaptureMaster master = project.writeMaster(200'000, [](std::int64_t i) { return std::int32_t((i * 7) % 5000); });
    WaveformRenderer renderer(project.document, master);
    renderer.ensureLevels().get(); // the pyramid needs the master only once

    // Five detail ranges at 1 frame per peak, read from the master: A is dropped when E arrives.
    for (int k = 0; k < 5; ++k) {
        const WaveformDrawing d = renderer.drawing({k * 10'000, k * 10'000 + 1000}, 1000, false, 1).get();
        EXPECT_EQ(d.framesPerPeak, 1);
        EXPECT_GE(d.path.elementCount(), 2 * 1000 + 4);
    }
    // Eight coarse drawings push the detail drawings out of the drawing cache.
    for (int k = 0; k < 8; ++k)
        renderer.drawing({k * 20'000 + 3000, k * 20'000 + 5048}, 1, false, 1).get();

    // With the file gone, a request succeeds only from what the renderer holds. The coarse
    // drawings had to come first, or a kept drawing could answer for a detail level.
    ASSERT_TRUE(QFile::remove(project.masterFile()));
    // B is still held as a detail level; A must be read again, which now fails.
    const WaveformDrawing fromLevel = renderer.drawing({10'200, 10'700}, 500, false, 1).get();
    EXPECT_EQ(fromLevel.range, (FrameRegion{10'200, 10'700}));
    EXPECT_THROW(renderer.drawing({200, 700}, 500, false, 1).get(), CafFileError);
    // Coarse drawings never read the master again.
    EXPECT_NO_THROW(renderer.drawing({0, 200'000}, 10, false, 1).get());
}

TEST(WaveformRendererDrawing, MarginsReachOneWidthEachSideClippedToTheMaster)
{
    RendererProject project;
    const CaptureMaster master = project.writeMaster(100'000, [](std::int64_t i) { return std::int32_t(i % 3000); });
    WaveformRenderer renderer(project.document, master);
    // 10,000 frames over 100 pixels at 64 frames per peak: 10,000 … 40,000, aligned to 64.
    const WaveformDrawing inner = renderer.drawing({20'000, 30'000}, 100, true, 1).get();
    EXPECT_EQ(inner.framesPerPeak, 64);
    EXPECT_EQ(inner.range, (FrameRegion{9984, 40'000}));
    // Sliding within the margins builds nothing.
    EXPECT_EQ(renderer.drawing({25'000, 35'000}, 100, true, 1).get().id, inner.id);
    // At the end, clipped to the master; at 2,048 minimum the pyramid covers the clipped span.
    const WaveformDrawing edge = renderer.drawing({90'000, 100'000}, 100, true, 2048).get();
    EXPECT_EQ(edge.framesPerPeak, 2048);
    EXPECT_EQ(edge.range, (FrameRegion{79'872, 100'000}));
}

TEST(WaveformRendererCancellation, ACancelledCallLeavesTheRendererUsable)
{
    RendererProject project;
    const CaptureMaster master = project.writeMaster(10'000, [](std::int64_t i) { return std::int32_t(i % 300); });
    WaveformRenderer renderer(project.document, master);
    CancellationToken stop;
    stop.cancel();
    EXPECT_THROW(renderer.drawing({0, 10'000}, 10, false, 1, stop).get(), CancellationError);
    EXPECT_THROW(renderer.ensureLevels(stop).get(), CancellationError);
    // A minimum of 2,048 makes this call need the pyramid, so it also shows that the cancelled
    // ensureLevels left no failed one behind.
    EXPECT_EQ(renderer.drawing({0, 10'000}, 10, false, 2048).get().framesPerPeak, 2048);
}

TEST(WaveformRendererCancellation, DestroyingTheRendererAnswersEveryQueuedCall)
{
    RendererProject project;
    const CaptureMaster master = project.writeMaster(50'000, [](std::int64_t i) { return std::int32_t(i % 300); });
    std::vector<std::future<WaveformDrawing>> pending;
    {
        WaveformRenderer renderer(project.document, master);
        for (int k = 0; k < 20; ++k)
            pending.push_back(renderer.drawing({k * 100, k * 100 + 40'000}, 500 + k, false, 1));
    }
    for (auto& future : pending) {
        try {
            // A finished drawing and a CancellationError are both accepted. A promise dropped
            // without an answer would throw std::future_error here and fail the test.
            future.get();
        } catch (const CancellationError&) {
        }
    }
}

// A master record of 2^63 - 1 frames passes validation; widening a range at its end by the margins
// must not wrap to a negative span (which drew nothing) but reach the file, which is found short.
TEST(WaveformRendererLimits, MarginsNextToTheLargestFrameCountDoNotWrap)
{
    RendererProject project;
    CaptureMaster master = project.writeMaster(4096, [](std::int64_t) { return 100; });
    master.frameCount = std::numeric_limits<std::int64_t>::max();
    WaveformRenderer renderer(project.document, master);
    const std::int64_t end = master.frameCount;
    // Adding the 1,000-frame margin to end would pass the largest 64-bit value, so the clip to the
    // master has to work without that sum.
    EXPECT_EQ(errorOf(renderer.drawing({end - 1000, end}, 1000, true, 1)), kMasterShorterThanRecording);
    // Three frames on one pixel give 2 frames per peak, and end is odd: rounding it up to a
    // multiple of 2 would overflow even without margins.
    EXPECT_EQ(errorOf(renderer.drawing({end - 3, end}, 1, false, 1)), kMasterShorterThanRecording);
}

} // namespace
} // namespace quorvel
