/*
 * Checks the peaks WaveformCache computes from CAF masters, the JSON file that keeps them, and the
 * per-pixel peaks made for a side. Apart from the encoding round trip, a test writes a master with
 * known samples into a temporary project, calls WaveformCache, and checks the outcome against a
 * plain recomputation, hand-worked values or an expected error. Whether the cache or the master
 * was used shows in the cache file on disk, the progress reports, or a master deleted on purpose.
 */
#include "capture/media/caf_file.h"
#include "capture/media/waveform_cache.h"
#include "capture/model/capture_document.h"
#include "capture/model/capture_error.h"
#include "capture/model/capture_project_writer.h"
#include "platform/file_ops.h"
#include "support/caf_fixtures.h"
#include "support/file_system_limits.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace quorvel {
namespace {

// A project folder with "Masters" and "Waveforms" and 16-bit masters written from sample values.
class WaveformProject {
public:
    WaveformProject()
    {
        QDir(dir_.path()).mkpath(QStringLiteral("Masters"));
        QDir(dir_.path()).mkpath(QStringLiteral("Waveforms"));
        document.directory = dir_.path();
    }

    // Interleaved right-aligned 16-bit samples.
    CaptureMaster writeMaster(const QString& name, const std::vector<std::int32_t>& samples, std::uint32_t channels = 2,
        std::optional<std::int64_t> dataSize = std::nullopt)
    {
        test::CafFixture fixture;
        fixture.channels = channels;
        fixture.bits = 16;
        // Stays unset unless a test passes a size; -1 marks a CAF data chunk of unknown length, as
        // a take cut off while recording leaves it.
        fixture.dataSizeOverride = dataSize;
        fixture.withSamples(samples);
        fixture.write(std::filesystem::path(absolute(QStringLiteral("Masters/") + name).toStdString()));
        CaptureMaster master;
        master.path = QStringLiteral("Masters/") + name;
        master.sampleRate = 44100;
        master.bitDepth = 16;
        master.frameCount = std::int64_t(samples.size() / channels);
        master.isComplete = true;
        return master;
    }

    QString absolute(const QString& relative) const { return dir_.path() + QLatin1Char('/') + relative; }
    QString cacheFile(const CaptureMaster& master) const { return absolute(master.waveformPath()); }

    CaptureDocument document;

private:
    QTemporaryDir dir_;
};

// Stereo frames where frame i holds (i % 97 - 48) * 300 on the left and the negated value on the right,
// so every bucket has a known negative and positive extreme.
std::vector<std::int32_t> ramp(std::int64_t frames)
{
    std::vector<std::int32_t> samples;
    for (std::int64_t i = 0; i < frames; ++i) {
        // Runs from -14,400 at frame 0 to 14,400 at frame 96, then repeats. A bucket of 97 frames
        // or more holds the whole cycle and so peaks at 14,400 / 32,768, about 0.44, both ways;
        // only shorter buckets differ from each other.
        const auto v = std::int32_t((i % 97 - 48) * 300);
        samples.push_back(v);
        samples.push_back(-v);
    }
    return samples;
}

// The peaks computed the plain way from the same samples.
std::vector<WaveformPeak> expectedPeaks(const std::vector<std::int32_t>& samples, std::uint32_t channels,
    std::int64_t first, std::int64_t end, std::int64_t framesPerPeak)
{
    std::vector<WaveformPeak> peaks;
    for (std::int64_t start = first; start < end; start += framesPerPeak) {
        // Starts from the default peak of 0 to 0, so a bucket with only positive samples keeps a
        // minimum of 0.
        WaveformPeak peak;
        // The last bucket is cut at end: 0 to 5,000 at 2,048 gives buckets of 2,048, 2,048 and 904
        // frames.
        for (std::int64_t f = start; f < std::min(end, start + framesPerPeak); ++f) {
            for (std::uint32_t c = 0; c < channels; ++c) {
                // A 16-bit value divided by 32,768 is exact in a float, which lets the tests
                // compare peaks with == instead of a tolerance.
                const float v = float(samples[std::size_t(f * channels + c)]) / 32768.0f;
                peak.minimum = std::min(peak.minimum, v);
                peak.maximum = std::max(peak.maximum, v);
            }
        }
        peaks.push_back(peak);
    }
    return peaks;
}

// readMasterPeaks takes a full file path, while a master record keeps its path relative to the
// project.
QString masterFile(const WaveformProject& project, const CaptureMaster& master)
{
    return project.absolute(master.path);
}

TEST(WaveformReadPeaks, PeakCountsAndValuesMatchAPlainComputation)
{
    // The expected count is the range divided by the bucket size, rounded up: 3,000 to 29,000 at
    // 3,000 is 26,000 / 3,000, so 9 peaks, the last over 2,000 frames.
    struct Case {
        std::int64_t frames, first, end, framesPerPeak;
        std::size_t peaks;
    } const cases[] = {
        {4096, 0, 4096, 2048, 2},
        {4097, 0, 4097, 2048, 3},
        {5000, 0, 5000, 2048, 3},
        // Buckets that straddle the 8,192-frame reads, from an offset.
        {30000, 3000, 29000, 3000, 9},
        {20000, 1, 20000, 8193, 3},
        {100, 10, 11, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.frames << " frames, " << c.first << "…" << c.end << " at " << c.framesPerPeak);
        WaveformProject project;
        const auto samples = ramp(c.frames);
        const CaptureMaster master = project.writeMaster(QStringLiteral("m.caf"), samples);
        const auto peaks = WaveformCache::readMasterPeaks(masterFile(project, master), c.first, c.end, c.framesPerPeak);
        // Checked against a fixed number, so a counting mistake shared with expectedPeaks would
        // still show.
        EXPECT_EQ(peaks.size(), c.peaks);
        EXPECT_EQ(peaks, expectedPeaks(samples, 2, c.first, c.end, c.framesPerPeak));
    }
}

TEST(WaveformReadPeaks, BucketsStartAtZeroAndSpanAllChannels)
{
    WaveformProject project;
    // Bucket 0: positive only; bucket 1: silent; bucket 2: left negative, right positive.
    std::vector<std::int32_t> samples;
    for (int i = 0; i < 4; ++i)
        samples.insert(samples.end(), {8192 + i, 4096});
    samples.insert(samples.end(), 8, 0);
    // The minimum comes from the left channel of frame 8 and the maximum from the right channel of
    // frame 9, so one peak has to merge channels as well as frames.
    samples.insert(samples.end(), {-16384, 16384, -8192, 32767, 0, 0, 0, 0});
    const CaptureMaster master = project.writeMaster(QStringLiteral("m.caf"), samples);
    const auto peaks = WaveformCache::readMasterPeaks(masterFile(project, master), 0, 12, 4);
    ASSERT_EQ(peaks.size(), 3u);
    EXPECT_EQ(peaks[0], (WaveformPeak{0.0f, 8195.0f / 32768.0f}));
    EXPECT_EQ(peaks[1], (WaveformPeak{0.0f, 0.0f}));
    EXPECT_EQ(peaks[2], (WaveformPeak{-0.5f, 32767.0f / 32768.0f}));
}

TEST(WaveformReadPeaks, ReadsAnInterruptedTakeWithAnOpenEndedDataChunk)
{
    WaveformProject project;
    const auto samples = ramp(5000);
    // A size of -1 says nothing about the length, so the frames have to be counted from what the
    // file really holds.
    const CaptureMaster master = project.writeMaster(QStringLiteral("m.caf"), samples, 2, -1);
    EXPECT_EQ(WaveformCache::readMasterPeaks(masterFile(project, master), 0, 5000, 2048),
        expectedPeaks(samples, 2, 0, 5000, 2048));
}

TEST(WaveformReadPeaks, ProgressStartsAtZeroEndsAtOneAndNeverGoesBack)
{
    WaveformProject project;
    const CaptureMaster master = project.writeMaster(QStringLiteral("m.caf"), ramp(50000));
    std::vector<double> reports;
    WaveformCache::readMasterPeaks(masterFile(project, master), 0, 50000, 2048, [&](double p) { reports.push_back(p); });
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.front(), 0.0);
    EXPECT_EQ(reports.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));

    // An empty range reports 0.0 once and gives no peaks.
    reports.clear();
    // The range lies inside the file, so it is empty rather than refused. With nothing to read,
    // the closing 1.0 is not reported either.
    EXPECT_TRUE(WaveformCache::readMasterPeaks(masterFile(project, master), 700, 700, 2048,
        [&](double p) { reports.push_back(p); }).empty());
    EXPECT_EQ(reports, std::vector<double>{0.0});
}

TEST(WaveformReadPeaks, RefusesRangesTheFileDoesNotHold)
{
    WaveformProject project;
    const CaptureMaster master = project.writeMaster(QStringLiteral("m.caf"), ramp(1000));
    // The first range starts before the file, the second ends one frame past its 1,000 frames. The
    // explicit pair type on the first item lets the loop deduce the type of the list.
    for (auto [first, end] : {std::pair<std::int64_t, std::int64_t>{-1, 100}, {0, 1001}}) {
        try {
            WaveformCache::readMasterPeaks(masterFile(project, master), first, end, 16);
            ADD_FAILURE() << "no error for " << first << "…" << end;
        } catch (const CaptureError& error) {
            EXPECT_EQ(error.message(), kMasterShorterThanRecording);
        }
    }
    EXPECT_THROW(WaveformCache::readMasterPeaks(project.absolute(QStringLiteral("Masters/none.caf")), 0, 1, 1),
        CafFileError);
}

TEST(WaveformReadPeaks, StopsBetweenReadsWhenCancelled)
{
    WaveformProject project;
    const CaptureMaster master = project.writeMaster(QStringLiteral("m.caf"), ramp(40000));
    CancellationToken stop;
    int reports = 0;
    // Cancelled from the first report, before any read.
    EXPECT_THROW(WaveformCache::readMasterPeaks(masterFile(project, master), 0, 40000, 2048,
                     [&](double) { ++reports; stop.cancel(); }, stop),
        CancellationError);
    // A second report would mean that reading went on after the cancel.
    EXPECT_EQ(reports, 1);
}

TEST(WaveformCacheFile, BuildsOnceWritesCompactJsonAndThenLoadsWithoutTheMaster)
{
    WaveformProject project;
    const auto samples = ramp(4097);
    const CaptureMaster master = project.writeMaster(QStringLiteral("Record 1 - Side A.caf"), samples);
    const WaveformCache built = WaveformCache::loadOrBuild(project.document, master);
    EXPECT_EQ(built.version, 1);
    EXPECT_EQ(built.masterPath, master.path);
    EXPECT_EQ(built.frameCount, 4097);
    EXPECT_EQ(built.framesPerPeak, 2048);
    EXPECT_EQ(built.peaks, expectedPeaks(samples, 2, 0, 4097, 2048));

    const QString cacheFile = project.absolute(QStringLiteral("Waveforms/Record 1 - Side A.json"));
    const QByteArray bytes = readFile(cacheFile, 1 << 26);
    EXPECT_FALSE(bytes.contains('\n'));
    EXPECT_FALSE(bytes.contains("\": ")); // no spacing after keys
    const QJsonObject root = QJsonDocument::fromJson(bytes).object();
    for (const char* key : {"version", "masterPath", "frameCount", "framesPerPeak", "peaks"})
        EXPECT_TRUE(root.contains(QLatin1String(key))) << key;

    // A valid cache is used as it is: the master is not needed, and progress reports 1.0 once.
    QFile::remove(project.absolute(master.path));
    std::vector<double> reports;
    EXPECT_EQ(WaveformCache::loadOrBuild(project.document, master, [&](double p) { reports.push_back(p); }), built);
    EXPECT_EQ(reports, std::vector<double>{1.0});
}

TEST(WaveformCacheFile, EncodingRoundTripsEveryFloatExactly)
{
    WaveformCache cache;
    cache.masterPath = QStringLiteral("Masters/x.caf");
    cache.frameCount = 2048 * 4;
    // The pairs cover full scale, fractions with no exact binary form, and the finest step of
    // 24-bit samples, so the JSON text must carry enough digits to restore the same float. Floats
    // compare -0.0 and 0.0 as equal, so the last pair does not show whether the sign of zero
    // survives.
    cache.peaks = {{-1.0f, 1.0f}, {-0.1f, 0.3f}, {-8388607.0f / 8388608.0f, 1.0f / 8388608.0f}, {-0.0f, 0.0f}};
    EXPECT_EQ(WaveformCache::decode(cache.encode()), cache);
}

TEST(WaveformCacheFile, RebuildsCachesThatDoNotFitTheMaster)
{
    // Each row spoils one property of a cache that otherwise fits, so a failing row names the
    // check that let it through. The fractional count matters because cutting 5,000.5 down to
    // 5,000 would make it fit the master.
    struct Case {
        const char* name;
        std::function<void(QJsonObject&)> damage;
    } const cases[] = {
        {"version 2", [](QJsonObject& o) { o[QStringLiteral("version")] = 2; }},
        {"1,024 frames per peak", [](QJsonObject& o) { o[QStringLiteral("framesPerPeak")] = 1024; }},
        {"another master", [](QJsonObject& o) { o[QStringLiteral("masterPath")] = QStringLiteral("Masters/other.caf"); }},
        {"another frame count", [](QJsonObject& o) { o[QStringLiteral("frameCount")] = 4096; }},
        {"one peak too few", [](QJsonObject& o) {
             // toArray returns a copy, so the shortened list has to be put back into the object.
             // It then holds 2 peaks where 5,000 frames need 3.
             QJsonArray peaks = o[QStringLiteral("peaks")].toArray();
             peaks.removeLast();
             o[QStringLiteral("peaks")] = peaks;
         }},
        {"a peak without its maximum", [](QJsonObject& o) {
             QJsonArray peaks = o[QStringLiteral("peaks")].toArray();
             peaks[0] = QJsonObject{{QStringLiteral("minimum"), 0}};
             o[QStringLiteral("peaks")] = peaks;
         }},
        {"a fractional frame count", [](QJsonObject& o) { o[QStringLiteral("frameCount")] = 5000.5; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WaveformProject project;
        const auto samples = ramp(5000);
        const CaptureMaster master = project.writeMaster(QStringLiteral("m.caf"), samples);
        // A stale cache whose peaks differ from the master's, then damaged one way.
        WaveformCache stale;
        stale.masterPath = master.path;
        stale.frameCount = master.frameCount;
        // Three peaks are the right number for 5,000 frames, but 0.875 lies far beyond the ramp's
        // 0.44, so a stale cache that slips through can't equal the expected peaks.
        stale.peaks.assign(3, {-0.875f, 0.875f});
        QJsonObject object = QJsonDocument::fromJson(stale.encode()).object();
        c.damage(object);
        writeFileAtomically(project.cacheFile(master), QJsonDocument(object).toJson());

        const WaveformCache loaded = WaveformCache::loadOrBuild(project.document, master);
        EXPECT_EQ(loaded.peaks, expectedPeaks(samples, 2, 0, 5000, 2048));
        // The rebuild must also replace the damaged file, or the next load would have to build
        // again.
        EXPECT_EQ(WaveformCache::decode(readFile(project.cacheFile(master), 1 << 26)), loaded);
    }
}

TEST(WaveformCacheFile, RebuildsUnreadableFilesAndKeepsAValidOne)
{
    WaveformProject project;
    const CaptureMaster master = project.writeMaster(QStringLiteral("m.caf"), ramp(3000));
    // JSON that is cut off has to count as no cache rather than as an error; 3,000 frames then
    // give 2 peaks.
    writeFileAtomically(project.cacheFile(master), "{\"version\":1,");
    EXPECT_EQ(WaveformCache::loadOrBuild(project.document, master).peaks.size(), 2u);

    // The stale cache with the right shape but other values stays when it is valid: the file is trusted.
    WaveformCache trusted;
    trusted.masterPath = master.path;
    trusted.frameCount = master.frameCount;
    // This master can't produce these values, so getting them back shows that loading checks the
    // shape of the cache and not the samples behind it.
    trusted.peaks.assign(2, {-0.875f, 0.875f});
    writeFileAtomically(project.cacheFile(master), trusted.encode());
    EXPECT_EQ(WaveformCache::loadOrBuild(project.document, master), trusted);
}

TEST(WaveformCacheFile, CancellationWritesNoCache)
{
    WaveformProject project;
    const CaptureMaster master = project.writeMaster(QStringLiteral("m.caf"), ramp(40000));
    CancellationToken stop;
    // Cancelled once the whole master has been read: only the check before the write is left.
    EXPECT_THROW(WaveformCache::loadOrBuild(project.document, master,
                     [&](double p) { if (p == 1.0) stop.cancel(); }, stop),
        CancellationError);
    EXPECT_FALSE(QFile::exists(project.cacheFile(master)));

    // Cancelled before the call and passed with an empty progress callback, so the cancel has to
    // be noticed without any report.
    CancellationToken early;
    early.cancel();
    EXPECT_THROW(WaveformCache::loadOrBuild(project.document, master, {}, early), CancellationError);
    EXPECT_FALSE(QFile::exists(project.cacheFile(master)));
}

// A project open read-only (here a folder that takes no new name) is only read: its overview is
// built, and no cache is written into it.
TEST(WaveformCacheFile, AProjectOpenReadOnlyGetsItsOverviewWithoutACacheWritten)
{
    WaveformProject project;
    const auto samples = ramp(5000);
    const CaptureMaster master = project.writeMaster(QStringLiteral("m.caf"), samples);
    // Declared after project, so it is destroyed first, before the temporary folder is removed.
    const test::ImmutableFlag frozen(QFile::encodeName(project.document.directory).constData());
    if (!frozen.applied())
        GTEST_SKIP() << "this file system can't mark a folder immutable";
    // Claimed only once the flag is on, so that the claim can't get write access. The assert keeps
    // the test from passing on a project that turned out writable.
    project.document.writer = CaptureProjectWriter::claim(project.document.directory);
    ASSERT_TRUE(project.document.isReadOnly());
    EXPECT_EQ(WaveformCache::loadOrBuild(project.document, master).peaks, expectedPeaks(samples, 2, 0, 5000, 2048));
    EXPECT_FALSE(QFile::exists(project.cacheFile(master)));
}

TEST(WaveformCacheFile, PathsOutsideTheProjectAreRefusedBeforeAnythingIsWritten)
{
    WaveformProject project;
    CaptureMaster master = project.writeMaster(QStringLiteral("m.caf"), ramp(3000));
    // The record now points above the project folder while the real file stays in Masters; not
    // even a cache file may appear for it.
    master.path = QStringLiteral("../m.caf");
    EXPECT_THROW(WaveformCache::loadOrBuild(project.document, master), CaptureError);
    EXPECT_TRUE(QDir(project.absolute(QStringLiteral("Waveforms"))).isEmpty());
}

TEST(WaveformSidePeaks, EmptyWithoutAMasterOrWidth)
{
    WaveformProject project;
    CaptureSide side;
    EXPECT_TRUE(WaveformCache::sidePeaks(project.document, side, 0, 5000, 1).empty());
    side.master = project.writeMaster(QStringLiteral("m.caf"), ramp(5000));
    EXPECT_TRUE(WaveformCache::sidePeaks(project.document, side, 0, 5000, 0).empty());
    EXPECT_TRUE(WaveformCache::sidePeaks(project.document, side, 100, 100, 1).empty());
    // The two calls that had a master must return before a cache is built, or this file would
    // exist.
    EXPECT_FALSE(QFile::exists(project.cacheFile(*side.master)));
}

TEST(WaveformSidePeaks, WholeSideAtWidthOneBuildsTheCacheAndSpansTheExtremes)
{
    WaveformProject project;
    CaptureSide side;
    // Silence except for the left channel of frame 10 and the right channel of frame 5,999. They
    // fall in the first and third cache peaks, so the single result has to merge the whole list.
    std::vector<std::int32_t> samples(2 * 6000, 0);
    samples[2 * 10] = -20000;
    samples[2 * 5999 + 1] = 30000;
    side.master = project.writeMaster(QStringLiteral("m.caf"), samples);
    std::vector<double> reports;
    const auto peaks = WaveformCache::sidePeaks(project.document, side, 0, 6000, 1, [&](double p) { reports.push_back(p); });
    EXPECT_EQ(peaks, (std::vector<WaveformPeak>{{-20000.0f / 32768.0f, 30000.0f / 32768.0f}}));
    EXPECT_TRUE(QFile::exists(project.cacheFile(*side.master)));
    EXPECT_EQ(reports.back(), 1.0);
}

TEST(WaveformSidePeaks, GroupsCachePeaksOrReadsShortSidesDirectly)
{
    WaveformProject project;
    CaptureSide side;
    // Five cache peaks, each with its own level.
    std::vector<std::int32_t> samples;
    for (int p = 0; p < 5; ++p)
        for (int f = 0; f < 2048; ++f)
            samples.insert(samples.end(), {-(p + 1) * 1000, (p + 1) * 100});
    side.master = project.writeMaster(QStringLiteral("m.caf"), samples);
    // Levels grow with p, so a group looks like its last member: peaks 0 to 2 merge into peak(2).
    // Cache peaks touched only in part count whole: frame 2,100 lies in peak 1 and frame 7,999 in
    // peak 3.
    auto peak = [](int p) { return WaveformPeak{-(p + 1) * 1000 / 32768.0f, (p + 1) * 100 / 32768.0f}; };
    // Width 2: groups of ceil(5 / 2) = 3, the last group taking the remaining 2.
    EXPECT_EQ(WaveformCache::sidePeaks(project.document, side, 0, 10240, 2),
        (std::vector<WaveformPeak>{peak(2), peak(4)}));
    // Frames 2,100 up to 8,000 cover cache peaks 1 to 3: groups of 2 at width 2.
    EXPECT_EQ(WaveformCache::sidePeaks(project.document, side, 2100, 8000, 2),
        (std::vector<WaveformPeak>{peak(2), peak(3)}));

    // A side shorter than 2,048 frames per pixel is read from the master; no cache is written.
    WaveformProject shortProject;
    CaptureSide shortSide;
    const auto shortSamples = ramp(2000);
    shortSide.master = shortProject.writeMaster(QStringLiteral("s.caf"), shortSamples);
    EXPECT_EQ(WaveformCache::sidePeaks(shortProject.document, shortSide, 0, 2000, 1),
        expectedPeaks(shortSamples, 2, 0, 2000, 2000));
    // 2,000 / 3 rounded up is 667 frames per peak, which gives 667, 667 and 666. Rounding down to
    // 666 would leave 2 frames over for a fourth peak.
    EXPECT_EQ(WaveformCache::sidePeaks(shortProject.document, shortSide, 0, 2000, 3).size(), 3u);
    EXPECT_FALSE(QFile::exists(shortProject.cacheFile(*shortSide.master)));
}

} // namespace
} // namespace quorvel
