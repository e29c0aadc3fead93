/*
 * Tests the export path in four layers: progress bookkeeping, the pool that runs track jobs, the
 * encoding of one track, and the forwarding of progress to a Qt object's thread. The reporter and
 * pool tests use invented track records and small lambda bodies, so they touch no audio. The
 * encoding tests write a CAF master into a folder of their own, run encodeTrack on a region of it,
 * then decode the FLAC and compare it with the source samples. Concurrency is pinned down by a
 * rendezvous and atomics shared with the job bodies, and the last test delivers the queued events
 * by hand.
 */
#include "capture/media/export_reporter.h"
#include "capture/media/export_workers.h"

#include "capture/media/export_flac_decoder.h"
#include "capture/model/capture_error.h"
#include "platform/core_audio_failure.h"
#include "platform/file_ops.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <numeric>
#include <set>
#include <thread>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace quorvel;
using namespace quorvel::exporttest;

namespace {

using Stage = CaptureExportProgress::Stage;
using TrackStage = CaptureExportTrackProgress::Stage;

// Leaves the completed count and the stage at their defaults, so a newly started track adds
// nothing to the overall count until progress for its id arrives.
CaptureExportTrackProgress trackRecord(int id, std::int64_t total)
{
    CaptureExportTrackProgress t;
    t.id = id;
    t.sideTitle = QStringLiteral("Record 1 · Side A");
    t.trackTitle = QStringLiteral("Track %1").arg(id);
    t.totalFrames = total;
    return t;
}

// Counts the frames of tracks still in progress. A finished track leaves the active list, so a
// caller comparing this with completedFrames must add the finished tracks' frames itself.
std::int64_t activeSum(const CaptureExportProgress& p)
{
    std::int64_t sum = 0;
    for (const auto& t : p.activeTracks)
        sum += t.completedFrames;
    return sum;
}

TEST(CaptureExportReporterTest, KeepsTheFrameInvariantAndSortedActiveTracks)
{
    CaptureExportProgress initial;
    initial.totalFrames = 600;
    initial.totalTracks = 3;
    std::vector<CaptureExportProgress> seen;
    // Each report is copied into the list, because the next call on the reporter changes the state
    // it describes.
    CaptureExportReporter reporter(initial, [&](const CaptureExportProgress& p) { seen.push_back(p); });

    // Track 1 starts before track 0, so the order by id checked below can't come from the order of
    // arrival.
    reporter.trackStarted(trackRecord(1, 200));
    reporter.trackStarted(trackRecord(0, 100));
    reporter.trackProgress(1, 50);
    reporter.trackProgress(0, 100); // complete: verifying
    reporter.trackProgress(7, 10);  // unknown id: nothing changes, still reported
    // Finishing moves track 0's 100 frames out of the active sum. The overall count must stay at
    // 150: 100 finished plus 50 from track 1.
    reporter.trackFinished(trackRecord(0, 100));
    reporter.trackStarted(trackRecord(2, 300));
    reporter.trackProgress(2, 30);
    reporter.setStage(Stage::publishing);

    // Nine calls give nine reports, one for each, so seen[n] is the state right after call n + 1.
    ASSERT_EQ(seen.size(), 9u);
    EXPECT_EQ(seen[0].stage, Stage::encoding);
    ASSERT_EQ(seen[1].activeTracks.size(), 2u);
    EXPECT_EQ(seen[1].activeTracks[0].id, 0);
    EXPECT_EQ(seen[1].activeTracks[1].id, 1);
    EXPECT_EQ(seen[3].activeTracks[0].stage, TrackStage::verifying);
    EXPECT_EQ(seen[3].activeTracks[1].stage, TrackStage::encoding);
    EXPECT_EQ(seen[4], seen[3]);
    EXPECT_EQ(seen[5].completedTracks, 1);
    // The overall stage doesn't follow a single track: track 0 went through verifying and
    // finished, yet the export as a whole is still encoding.
    EXPECT_EQ(seen[5].stage, Stage::encoding);
    ASSERT_EQ(seen[5].activeTracks.size(), 1u);
    EXPECT_EQ(seen[5].activeTracks[0].id, 1);
    EXPECT_EQ(seen[7].completedFrames, 100 + 50 + 30);
    EXPECT_EQ(seen[8].stage, Stage::publishing);

    std::int64_t finished = 0;
    std::int64_t previous = 0;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // Track 0 finishes at index 5. Until then its frames are inside activeSum, so seen[3] is 0
        // + (100 + 50); afterwards they are counted here, so seen[7] is 100 + (50 + 30).
        if (i == 5)
            finished = 100;
        EXPECT_EQ(seen[i].completedFrames, finished + activeSum(seen[i])) << i;
        // Progress must not step back. Dropping track 0 from the active list without crediting its
        // frames would make the count fall from 150 to 50 at index 5.
        EXPECT_GE(seen[i].completedFrames, previous) << i;
        previous = seen[i].completedFrames;
        EXPECT_TRUE(std::is_sorted(seen[i].activeTracks.begin(), seen[i].activeTracks.end(),
                                   [](const auto& a, const auto& b) { return a.id < b.id; }));
        EXPECT_EQ(seen[i].totalFrames, 600);
    }
    EXPECT_EQ(reporter.progress(), seen.back());
}

// Two jobs must be inside the body at the same moment for either to go on:
// proves two workers without relying on timing; a deadlock ends in failure.
class Rendezvous {
public:
    // The count is the number of arrivals that opens the gate. With 1, the first caller passes at
    // once.
    explicit Rendezvous(int count) : count_(count) {}
    // Returns true once enough callers have arrived and false after 20 seconds, so a pool running
    // one job at a time fails the test and doesn't hang it.
    bool arriveAndWait()
    {
        std::unique_lock lock(m_);
        ++arrived_;
        cv_.notify_all();
        // The arrival count never goes down, so the gate stays open once reached and a thread that
        // wakes late still sees the condition as true.
        return cv_.wait_for(lock, std::chrono::seconds(20), [this] { return arrived_ >= count_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int count_;
    int arrived_ = 0;
};

// Gives each job an id equal to its place in the list, which lets the bodies tell from the id
// alone when a job was due. The rest of the job keeps its defaults, as these bodies never encode.
std::vector<CaptureExportJob> jobs(int count)
{
    std::vector<CaptureExportJob> list(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        list[static_cast<std::size_t>(i)].track = trackRecord(i, 10);
    return list;
}

// Runs lists shorter than, equal to and longer than the two-worker limit. The rendezvous forces
// the overlap, so the peak can be checked for an exact value and not just an upper bound.
TEST(CaptureExportWorkersTest, RunsAtMostTwoJobsAtOnceInJobOrder)
{
    for (int count : {1, 2, 3, 5}) {
        std::mutex m;
        std::vector<int> started;
        std::atomic<int> running{0};
        std::atomic<int> most{0};
        std::set<std::thread::id> threads;
        // A single job has no partner to meet, so the gate is lowered to one arrival. With two it
        // would wait out the full 20 seconds and fail.
        Rendezvous firstTwo(std::min(count, 2));
        CaptureExportWorkers::run(
            jobs(count),
            [&](const CaptureExportJob& job, const CaptureExportStopCheck& stop) {
                const int now = ++running;
                int seen = most.load();
                // Raises the recorded peak to this job's count. A failed exchange reloads seen, so
                // the loop ends either when this value is stored or when another thread has
                // already stored one at least as high.
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                {
                    // The vector and the set are shared by both workers and need the lock; the
                    // counters are atomic and don't.
                    std::lock_guard g(m);
                    started.push_back(job.track.id);
                    threads.insert(std::this_thread::get_id());
                }
                // Jobs 0 and 1 alone take part. A later job arriving here would count as a partner
                // and could hide that the first two never overlapped.
                if (job.track.id < 2) {
                    EXPECT_TRUE(firstTwo.arriveAndWait());
                }
                // With no failure and no cancellation the stop check must simply return. If it
                // threw, run would throw and end the test.
                stop();
                --running;
            },
            CancellationToken());
        std::vector<int> expected(static_cast<std::size_t>(count));
        std::iota(expected.begin(), expected.end(), 0);
        // Sorted in a copy, since two workers may record ids 0 and 1 in either order. Equality
        // with 0 to count - 1 shows that each job ran exactly once, and the original order is
        // still needed below.
        std::vector<int> sorted = started;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, expected) << count;
        EXPECT_EQ(most.load(), std::min(count, 2)) << count;
        // The first two jobs are alive together at the rendezvous, so their thread ids must
        // differ. With five jobs the set still holds two ids, which shows that workers are reused
        // for later jobs.
        EXPECT_EQ(static_cast<int>(threads.size()), std::min(count, 2)) << count;
        // Jobs are handed out in order: the third never starts before the first two.
        if (count >= 3) {
            // Compared as a set, because either of the first two may take the lock first.
            EXPECT_EQ(std::set<int>(started.begin(), started.begin() + 2), (std::set<int>{0, 1}));
        }
    }
}

// Fixes the order of two failures: job 0 throws on its own, and job 1 throws a different error
// once its stop check reports that failure. The error from run must be the earlier one.
TEST(CaptureExportWorkersTest, FirstErrorWinsAndStopsTheOtherJobs)
{
    Rendezvous both(2);
    std::atomic<bool> laterJobRan{false};
    try {
        CaptureExportWorkers::run(
            jobs(4),
            [&](const CaptureExportJob& job, const CaptureExportStopCheck& stop) {
                if (job.track.id >= 2) {
                    laterJobRan = true;
                    return;
                }
                // Job 0 may not fail until job 1 is running; otherwise job 1 might never start and
                // there would be no second error to compete with the first.
                ASSERT_TRUE(both.arriveAndWait());
                if (job.track.id == 0)
                    throw CaptureError("first track failed");
                // The second track keeps encoding until its next stop check fails, then fails itself.
                for (;;) {
                    // The token is never cancelled here, so the other job's failure is what makes
                    // stop throw. Replacing that exception with a CaptureError makes a second
                    // error that run must discard.
                    try {
                        stop();
                    } catch (...) {
                        throw CaptureError("second track stopped");
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            },
            CancellationToken());
        FAIL() << "no error";
    } catch (const CaptureError& e) {
        EXPECT_EQ(e.message(), "first track failed");
    }
    // Jobs 2 and 3 were still queued when the first error came, and no worker may pick them up
    // after it.
    EXPECT_FALSE(laterJobRan.load());
}

// Covers cancellation while jobs run, before any job starts, and during jobs that then return
// normally. An empty list is the one case that must not throw.
TEST(CaptureExportWorkersTest, CancellationStopsRunningJobsAndIsThrown)
{
    CancellationToken token;
    std::atomic<int> calls{0};
    EXPECT_THROW(CaptureExportWorkers::run(
                     jobs(5),
                     [&](const CaptureExportJob&, const CaptureExportStopCheck& stop) {
                         ++calls;
                         token.cancel();
                         // The loop has no exit of its own; it ends when stop throws, so a stop
                         // check that missed the cancellation would hang here.
                         for (;;) {
                             stop();
                             std::this_thread::sleep_for(std::chrono::milliseconds(1));
                         }
                     },
                     token),
                 CancellationError);
    // Both workers may have entered a body before the cancellation was seen, or just one, so the
    // count is 1 or 2. The remaining jobs of the five must not start.
    EXPECT_LE(calls.load(), 2);

    // Cancelled before: no job runs. Cancelled while every job succeeds: still cancelled.
    EXPECT_THROW(CaptureExportWorkers::run(
                     jobs(2), [&](const CaptureExportJob&, const CaptureExportStopCheck&) { ++calls; }, token),
                 CancellationError);
    EXPECT_LE(calls.load(), 2);
    // The bodies never call their stop check, so run itself has to look at the token after the
    // jobs have ended.
    CancellationToken late;
    EXPECT_THROW(CaptureExportWorkers::run(
                     jobs(2), [&](const CaptureExportJob&, const CaptureExportStopCheck&) { late.cancel(); }, late),
                 CancellationError);
    // With no jobs the body is never called, so even an empty one is accepted.
    EXPECT_NO_THROW(CaptureExportWorkers::run({}, {}, CancellationToken()));
}

// Gives each test its own folder, along with helpers that build a master's record and run one
// encode with fixed metadata.
class EncodeTrackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id and the test name keep tests running in parallel out of each other's
        // folders.
        dir_ = fs::temp_directory_path() / ("quorvel-encode-" + std::to_string(::getpid()) + "-" + info->name());
        // A crashed run may have left a folder of the same name. Old files in it would break tests
        // that expect their output not to exist yet.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    QString path(const std::string& name) const { return QString::fromStdString((dir_ / name).string()); }

    // Describes a master as the project records it, independently of the file on disk, so a test
    // can make the two disagree. The path in it is never created; encodeTrack gets the real file's
    // path separately.
    static CaptureMaster masterRecord(double rate, std::int64_t bits, std::int64_t frames)
    {
        CaptureMaster m;
        m.path = QStringLiteral("Masters/side.caf");
        m.sampleRate = rate;
        m.bitDepth = bits;
        m.frameCount = frames;
        m.isComplete = true;
        return m;
    }

    // Encodes with a stop check that never stops. The single comment holds non-ASCII letters and a
    // slash, so a decode also shows whether the text survives unchanged.
    static void encode(const QString& master, const CaptureMaster& record, FrameRegion region, const QString& out,
                       std::vector<std::int64_t>* reports = nullptr, const CaptureExportCover& cover = {})
    {
        CaptureExportJob::encodeTrack(master, record, region, out, {QStringLiteral("TITLE=Ünïcode / ok")}, cover,
                                      [reports](std::int64_t fed) {
                                          if (reports)
                                              reports->push_back(fed);
                                      },
                                      [] {});
    }

    fs::path dir_;
};

// The regions surround the 8192-frame block size: exactly one block, one frame more, several
// blocks with a partial last one, and just the master's final frame.
TEST_F(EncodeTrackTest, RegionsDecodeToTheMastersSamplesAtEveryDepth)
{
    struct Case {
        std::uint32_t bits;
        double rate;
        FrameRegion region;
        std::vector<std::int64_t> reports; // only the final report is certain
    } cases[] = {
        {16, 44100, {1000, 1000 + 8192}, {8192}},
        {24, 96000, {0, 8193}, {8193}},
        {32, 192000, {5, 20000}, {19995}},
        {24, 44100, {19999, 20000}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        const std::vector<std::int32_t> signal = test::cafTestSignal(20000, 2, c.bits, c.bits);
        // The depth alone wouldn't be unique, as 24 bits occurs twice. Adding the region's start
        // keeps the second case from finding the first one's output already in place.
        const QString master = path("m" + std::to_string(c.bits) + "-" + std::to_string(c.region.lower) + ".caf");
        writeMaster(master.toStdString(), c.rate, c.bits, signal);
        const QString out = path("t" + std::to_string(c.bits) + "-" + std::to_string(c.region.lower) + ".flac");
        std::vector<std::int64_t> reports;
        encode(master, masterRecord(c.rate, c.bits, 20000), c.region, out, &reports);

        const DecodedFlac d = decodeFlac(out.toStdString());
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.channels, 2u);
        EXPECT_EQ(d.bits, c.bits);
        EXPECT_EQ(d.rate, static_cast<std::uint32_t>(c.rate));
        // FLAC counts samples per channel, so the first case gives 8192 and not 16384.
        EXPECT_EQ(d.totalSamples, static_cast<std::uint64_t>(c.region.upper - c.region.lower));
        EXPECT_EQ(d.samples, slice(signal, c.region.lower, c.region.upper));
        EXPECT_EQ(d.comments, std::vector<std::string>{"TITLE=Ünïcode / ok"});
        EXPECT_TRUE(d.pictures.empty());
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back(), c.reports.back());
        EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
        // A region of at most one block has a single report, its last. Longer ones may report any
        // number of times as long as the values never fall.
        if (c.region.upper - c.region.lower <= 8192) {
            EXPECT_EQ(reports.size(), 1u);
        }
    }
}

TEST_F(EncodeTrackTest, ReadsAnInterruptedTakeWithAnOpenEndedDataChunk)
{
    test::CafFixture fixture;
    fixture.bits = 24;
    fixture.sampleRate = 48000;
    const std::vector<std::int32_t> signal = test::cafTestSignal(3000, 2, 24, 9);
    fixture.withSamples(signal);
    // In CAF a data size of -1 means that the chunk runs to the end of the file, as in a take that
    // was never closed. The 3000 frames must then be found from the file's length.
    fixture.dataSizeOverride = -1;
    fixture.write(path("open.caf").toStdString());

    encode(path("open.caf"), masterRecord(48000, 24, 3000), {100, 3000}, path("open.flac"));
    const DecodedFlac d = decodeFlac(path("open.flac").toStdString());
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.samples, slice(signal, 100, 3000));
}

TEST_F(EncodeTrackTest, RefusesBeforeEncodingWhenTheMasterNoLongerMatches)
{
    writeMaster(path("m.caf").toStdString(), 48000, 24, test::cafTestSignal(1000, 2, 24));
    // A FLAC frame header can give whole hertz up to 65,535 and above that tens of hertz, so
    // 88,201 fits neither form.
    writeMaster(path("odd.caf").toStdString(), 88201, 24, test::cafTestSignal(1000, 2, 24));
    // The taken output is a directory, so the refusal covers anything that exists under that name,
    // not just regular files.
    fs::create_directories(dir_ / "taken.flac");

    // Each case changes one thing against a valid request. In "beyond the end" the region stops at
    // 1001, inside the record's 2000 frames but one past the file's 1000, so the file's own length
    // must be what decides.
    struct Case {
        const char* name;
        QString master;
        CaptureMaster record;
        FrameRegion region;
        QString output;
        std::string message;
    } cases[] = {
        {"other rate", path("m.caf"), masterRecord(44100, 24, 1000), {0, 1000}, path("a.flac"),
         kExportFormatMismatchMessage},
        {"other depth", path("m.caf"), masterRecord(48000, 16, 1000), {0, 1000}, path("a.flac"),
         kExportFormatMismatchMessage},
        {"beyond the end", path("m.caf"), masterRecord(48000, 24, 2000), {500, 1001}, path("a.flac"),
         kExportFormatMismatchMessage},
        {"negative start", path("m.caf"), masterRecord(48000, 24, 1000), {-1, 10}, path("a.flac"),
         kExportFormatMismatchMessage},
        {"empty region", path("m.caf"), masterRecord(48000, 24, 1000), {10, 10}, path("a.flac"), kExportTargetMessage},
        {"reversed region", path("m.caf"), masterRecord(48000, 24, 1000), {20, 10}, path("a.flac"),
         kExportTargetMessage},
        {"output exists", path("m.caf"), masterRecord(48000, 24, 1000), {0, 10}, path("taken.flac"),
         kExportTargetMessage},
        {"rate FLAC can't store", path("odd.caf"), masterRecord(88201, 24, 1000), {0, 10}, path("a.flac"),
         kExportRateMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            encode(c.master, c.record, c.region, c.output);
            ADD_FAILURE() << "no error";
        } catch (const CaptureError& e) {
            EXPECT_EQ(e.message(), c.message);
        }
        // Holds after every case, so a refusal leaves no partial output. It also keeps the next
        // case, which uses the same name, from failing for the wrong reason.
        EXPECT_FALSE(fs::exists(dir_ / "a.flac"));
    }

    // A file the destination can't create keeps the system's reason and the path.
    try {
        encode(path("m.caf"), masterRecord(48000, 24, 1000), {0, 10}, path("none/a.flac"));
        ADD_FAILURE() << "no error";
    } catch (const FileError& e) {
        EXPECT_EQ(e.message(), "Creating \u201c" + path("none/a.flac").toStdString()
                                   + "\u201d failed: No such file or directory (2).");
    }

    // A missing master is reported as a CoreAudioFailure that carries the operation and the
    // status, so callers can tell it from a record that doesn't match.
    try {
        encode(path("missing.caf"), masterRecord(48000, 24, 1000), {0, 10}, path("a.flac"));
        ADD_FAILURE() << "no error";
    } catch (const CoreAudioFailure& e) {
        EXPECT_EQ(e.operation, "Open the immutable master");
        EXPECT_EQ(e.status, caf_status::kFileNotFound);
        EXPECT_EQ(e.message(), "Open the immutable master failed (" + path("missing.caf").toStdString()
                                   + ": No such file or directory).");
    }
    EXPECT_FALSE(fs::exists(dir_ / "a.flac"));
}

TEST_F(EncodeTrackTest, StopCheckEndsTheTrackBetweenBlocks)
{
    // 40,000 frames make four full blocks of 8192 and one of 7232, so most of the track is still
    // ahead when the third check throws.
    const std::vector<std::int32_t> signal = test::cafTestSignal(40000, 2, 16);
    writeMaster(path("m.caf").toStdString(), 44100, 16, signal);
    int checks = 0;
    std::vector<std::int64_t> reports;
    EXPECT_THROW(CaptureExportJob::encodeTrack(
                     path("m.caf"), masterRecord(44100, 16, 40000), {0, 40000}, path("a.flac"), {}, {},
                     [&](std::int64_t fed) { reports.push_back(fed); },
                     [&] {
                         if (++checks == 3)
                             throw CancellationError();
                     }),
                 CancellationError);
    // Stopped before the second block: one block went to the encoder.
    EXPECT_EQ(checks, 3);
    // The report for the first block may or may not have been made by then, but none may claim
    // more than that block.
    EXPECT_TRUE(reports.empty() || reports.back() <= 8192);
}

} // namespace

namespace {

TEST(CaptureExportProgressTest, QueuedForwardingReturnsAtOnceAndDeliversInOrderOnTheReceiversThread)
{
    QObject receiver;
    std::vector<std::int64_t> delivered;
    std::vector<bool> onReceiverThread;
    const CaptureExportProgressCallback callback
        = queuedExportProgress(&receiver, [&](const CaptureExportProgress& p) {
              delivered.push_back(p.completedFrames);
              onReceiverThread.push_back(QThread::currentThread() == receiver.thread());
          });
    std::thread worker([&] {
        CaptureExportProgress p;
        for (int i = 1; i <= 3; ++i) {
            // The same record is overwritten on each pass, so 10, 20, 30 can arrive below only if
            // each call queued its own copy.
            p.completedFrames = i * 10;
            callback(p);
        }
    });
    // Joining first guarantees that all three calls have returned, although the receiver's thread
    // has handled no events yet. A forwarder that waited for delivery would deadlock here.
    worker.join();
    EXPECT_TRUE(delivered.empty()); // nothing ran on the worker's thread
    // Runs the queued calls on this thread, which is the receiver's, without needing an event
    // loop.
    QCoreApplication::sendPostedEvents(&receiver);
    EXPECT_EQ(delivered, (std::vector<std::int64_t>{10, 20, 30}));
    EXPECT_EQ(onReceiverThread, (std::vector<bool>{true, true, true}));
}

} // namespace
