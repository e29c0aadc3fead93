/*
 * Takes a side through recording on a clock the tests move by hand: arming, running, stopping,
 * stalls, unplugging, failed saves and shutdown, and the notice a finished take leaves. A typical
 * test opens a project with an unrecorded side, starts a take, advances the clock so that frames
 * reach the master file, stops, and lets pending work settle until the model is idle. The result
 * is then read from the view model and, in many tests, again from the manifest on disk and the
 * audio file, which have to agree. Starting and stopping both finish later than the call, so final
 * states are read only after settling.
 */
#include "capture_world.h"

#include "capture/media/caf_file.h"
#include "capture/media/waveform_cache.h"
#include "capture/model/capture_error.h"
#include "capture/model/capture_project_writer.h"
#include "platform/file_ops.h"
#include "support/capture_view_model_test_access.h"
#include "support/run_events.h"
#include "support/small_disk.h"

#include <QRegularExpression>
#include <QSignalSpy>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace quorvel;
using namespace quorvel::test;
using quorvel::testing::sideOf;

namespace {

// Each test starts with an open project whose selected side has no master yet. Tests that must
// prepare the disk or the model's services before the project opens use plain TEST and build their
// own world.
class CaptureRecordingTest : public ::testing::Test {
protected:
    CaptureWorld w;

    void SetUp() override
    {
        w.openProject(CaptureWorld::unrecordedProject());
        // A fatal failure in SetUp keeps the test body from running, so the bodies can dereference
        // selectedSide() right away.
        ASSERT_TRUE(w.capture->selectedSide().has_value());
    }

    // Copies whichever side is selected at the moment of the call. The name holds only as long as
    // a test leaves the selection where opening the project put it.
    CaptureSide sideA() const { return *w.capture->selectedSide(); }
    // Counts every entry of the folder, so a leftover temporary file shows up as well as a take.
    // The iterator throws when the folder is missing, so a result of 0 means that Masters exists
    // and is empty.
    std::size_t filesInMasters() const
    {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e :
            std::filesystem::directory_iterator((w.projectFolder() + QStringLiteral("/Masters")).toStdString()))
            ++n;
        return n;
    }
    // Checks the model's flags together with what could outlive them: the monitor's input lock and
    // the recorder's open take. EXPECT is used throughout, so one call reports everything that is
    // still held.
    void expectIdle() const
    {
        EXPECT_FALSE(w.capture->isRecording());
        EXPECT_FALSE(w.capture->isFinalizing());
        EXPECT_FALSE(w.capture->isBusy());
        EXPECT_FALSE(w.monitor->isInputSelectionLocked());
        EXPECT_FALSE(w.capture->recorder()->hasOpenTake());
    }
};

// Follows an ordinary take through all its stages and compares four accounts of it: the view
// model, the manifest at the start, the manifest at the end, and the audio file itself.
TEST_F(CaptureRecordingTest, ATenSecondTakeBecomesANativeMasterNamedInTheManifest)
{
    std::vector<bool> locks;
    // Collects each change of the lock instead of sampling its state, so even a brief release
    // between arming and recording would leave an extra false and true in the list.
    QObject::connect(w.monitor.get(), &MonitorViewModel::isInputSelectionLockedChanged,
        [&] { locks.push_back(w.monitor->isInputSelectionLocked()); });

    // Called directly and not through startTake(), so the arming state can be seen before settle()
    // lets it finish.
    w.capture->startRecording(*w.monitor);
    // isFinalizing() covers both ends of a take: it is true while the start is being armed and
    // again after a stop.
    EXPECT_TRUE(w.capture->isFinalizing()) << "arming";
    EXPECT_FALSE(w.capture->isRecording());
    w.settle();
    ASSERT_TRUE(w.capture->isRecording()) << w.capture->error().value_or(QString()).toStdString();
    ASSERT_FALSE(w.capture->isFinalizing());
    EXPECT_TRUE(w.monitor->isInputSelectionLocked());
    EXPECT_FALSE(w.capture->canRecordSelectedSide());

    // The manifest already names the take.
    const CaptureMaster atStart = *w.manifestOnDisk().project.sides.front().master;
    // The path is relative to the project folder. The eight hexadecimal digits at the end let two
    // takes of the same side have different names.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Masters/Record 1 - Side A - [0-9A-F]{8}\\.caf$"))
                    .match(atStart.path)
                    .hasMatch())
        << atStart.path.toStdString();
    // The entry made at the start claims no audio: zero frames and not complete. Both values
    // change only when the take ends.
    EXPECT_EQ(atStart.frameCount, 0);
    EXPECT_FALSE(atStart.isComplete);
    EXPECT_EQ(atStart.sampleRate, 96000);
    EXPECT_EQ(atStart.bitDepth, 24);
    // The manifest counts channels from 1 while pair IDs count from 0, so the selected pair "2-3"
    // is stored as channels 3 and 4.
    EXPECT_EQ(atStart.inputChannels, (std::vector<std::int64_t> {3, 4}));
    EXPECT_EQ(atStart.inputDeviceUID, QString::fromUtf8(kInterfaceUID));
    EXPECT_EQ(w.capture->captureFormat(), atStart.clientFormat);

    // The selection stays locked while the take runs.
    w.monitor->selectPair("0-1");
    // The refused request leaves the old pair selected; it does not clear the selection.
    EXPECT_EQ(w.monitor->selectedPairID(), std::optional<std::string>("2-3"));

    w.clock->advance(10s);
    EXPECT_NEAR(w.capture->elapsed(), 10.0, 0.04);
    // These limits only show that signal reaches both meters while the take runs. The exact levels
    // are not checked here.
    EXPECT_GT(w.capture->leftMeter().sessionPeakDBFS, -60.0);
    EXPECT_GT(w.capture->rightMeter().levelDBFS, -60.0);
    EXPECT_TRUE(w.capture->isRecording());

    w.capture->stopRecording();
    // stopRecording() only begins the ending. The master is complete, and the input unlocked, once
    // settleUntilIdle() has returned true.
    EXPECT_TRUE(w.capture->isFinalizing());
    ASSERT_TRUE(w.settleUntilIdle());
    expectIdle();
    EXPECT_EQ(locks, (std::vector<bool> {true, false})) << "the lock never lapses between arming and recording";

    const CaptureMaster master = *w.capture->selectedSide()->master;
    EXPECT_EQ(master.path, atStart.path);
    EXPECT_TRUE(master.isComplete);
    EXPECT_FALSE(master.interruption.has_value());
    // 10 s at 96000 frames per second make 960000 frames. The tolerance of one interface block
    // allows for a take that starts or ends slightly off that mark.
    EXPECT_NEAR(double(master.frameCount), 960000.0, kInterfaceBlock);
    EXPECT_EQ(*w.manifestOnDisk().project.sides.front().master, master);
    // This side expects four tracks, and four tracks meet at 4 - 1 = 3 places.
    EXPECT_EQ(w.capture->notice(),
        std::optional<QString>(QStringLiteral("Side master saved. Place 3 internal boundaries for the expected tracks.")));
    EXPECT_FALSE(w.capture->error().has_value());

    auto reader = CafReader::open(w.fileOf(master.path));
    EXPECT_EQ(reader.format().sampleRate, 96000);
    EXPECT_EQ(reader.format().bitsPerChannel, 24u);
    EXPECT_EQ(reader.format().channelsPerFrame, 2u);
    // A CAF data chunk may give its size as -1 while audio is still being appended. A finished
    // take must carry the real size, so that the header alone tells a reader where the audio ends.
    EXPECT_FALSE(reader.hasOpenEndedData());
    EXPECT_EQ(reader.frameCount(), master.frameCount);
    // Pair 3/4 of the interface, as the device's depth keeps it.
    std::vector<std::int32_t> head(2 * 8);
    ASSERT_EQ(reader.readLeftJustified(head.data(), 8), 8u);
    // The signal depends only on channel and frame, so the expected samples can be computed again
    // here. The argument has to match the one behind the simulated input, and frame 0 of the file
    // has to be frame 0 of the signal: a lost first block would fail.
    const auto signal = audio::integerTestSignal(11);
    // The buffer is interleaved, so frame 3 has its left sample in head[6] and its right one in
    // head[7]. Samples come back in the high bits of 32-bit words, which is why the expected
    // values are cut to 24 bits and not shifted.
    for (std::uint64_t f = 0; f < 8; ++f) {
        std::int32_t left = 0, right = 0;
        signal(2, f, &left, 1);
        signal(3, f, &right, 1);
        EXPECT_EQ(head[2 * f], audio::truncateToDepth(left, 24));
        EXPECT_EQ(head[2 * f + 1], audio::truncateToDepth(right, 24));
    }

    // The finished side is loaded for review.
    EXPECT_NE(w.capture->waveformEditor().waveformRenderer(), nullptr);
    EXPECT_EQ(w.capture->waveformEditor().visibleRange(), (FrameRegion {0, master.frameCount}));
}

// A take's waveform cache is written when the side is first drawn, as a replaced master's is, so
// reopening the project reads it instead of rebuilding it from the master.
TEST_F(CaptureRecordingTest, ATakesWaveformCacheIsWrittenOnceAndReadOnReopening)
{
    w.startTake();
    ASSERT_TRUE(w.capture->isRecording()) << w.capture->error().value_or(QString()).toStdString();
    w.clock->advance(10s);
    w.capture->stopRecording();
    ASSERT_TRUE(w.settleUntilIdle());
    // Runs events until an overview exists and no load is in progress. An overview that is there
    // while a load still runs does not count as drawn.
    const auto drawn = [this] {
        return runEventsUntil([this] {
            return w.capture->waveformEditor().waveformOverview().has_value()
                && !w.capture->waveformEditor().isLoadingWaveform();
        });
    };
    ASSERT_TRUE(drawn());
    const CaptureMaster master = *sideA().master;
    const std::filesystem::path cache = w.fileOf(master.waveformPath());
    ASSERT_TRUE(std::filesystem::is_regular_file(cache));
    // Decoding the file and checking it against the master shows that the cache is usable. Without
    // this, the unchanged inode below could belong to a file that reopening had no use for.
    const auto cached = WaveformCache::decode(QByteArray::fromStdString([&] {
        std::ifstream in(cache, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }()));
    ASSERT_TRUE(cached.has_value());
    EXPECT_TRUE(cached->isValidFor(master));

    struct stat before {};
    ASSERT_EQ(::stat(cache.c_str(), &before), 0);
    // The answer must be waiting before openProject() is called, because that call asks the
    // chooser for the folder.
    w.chooser.answer(w.projectFolder());
    w.capture->openProject();
    ASSERT_TRUE(drawn());
    EXPECT_EQ(w.capture->error(), std::nullopt);
    // A rebuild writes a new file in its place (a new inode); the one read stays.
    struct stat after {};
    ASSERT_EQ(::stat(cache.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    // Writing into the existing file would keep its inode, so the nanosecond part of the
    // modification time is compared as well.
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// Recording and monitoring share one input here. Neither the start nor the end of the take may
// stop the monitor's engine or leave an error in the monitor.
TEST_F(CaptureRecordingTest, MonitoringKeepsRunningWhileTheSameInputRecords)
{
    // Monitoring starts first, so the take has to begin on an input that is already in use.
    w.monitor->startMonitoring();
    ASSERT_TRUE(w.monitor->engine().isRunning());
    w.startTake();
    ASSERT_TRUE(w.capture->isRecording()) << w.capture->error().value_or(QString()).toStdString();
    w.clock->advance(1s);
    EXPECT_TRUE(w.monitor->engine().isRunning());
    EXPECT_FALSE(w.monitor->error().has_value());
    EXPECT_GT(w.monitor->leftMeter().levelDBFS, -60.0);
    w.capture->stopRecording();
    ASSERT_TRUE(w.settleUntilIdle());
    EXPECT_TRUE(w.capture->selectedSide()->master->isComplete);
    EXPECT_GT(w.capture->selectedSide()->master->frameCount, 0);
    EXPECT_TRUE(w.monitor->engine().isRunning());
}

// Pins the limit from both sides: 4.000 s without new frames keeps the take running, and 4.001 s
// ends it.
TEST_F(CaptureRecordingTest, AStallOfMoreThanFourSecondsStopsTheTake)
{
    w.startTake();
    ASSERT_TRUE(w.capture->isRecording());
    w.clock->advance(500ms);
    // Frames stop coming but no device reports a failure, so the polling is what has to notice the
    // silence.
    w.audioRuns = false;
    CaptureViewModelTestAccess::pollRecorder(*w.capture); // sees the last frames: the stall is counted from now
    // Length and frame count are noted after that poll, when they are final. The checks at the end
    // compare against exactly these values.
    const double elapsed = w.capture->elapsed();
    const std::uint64_t written = w.written();
    ASSERT_GT(elapsed, 0.4);

    w.clock->advance(4s);
    CaptureViewModelTestAccess::pollRecorder(*w.capture);
    EXPECT_FALSE(w.capture->isFinalizing()) << "exactly 4 s is no stall";
    w.clock->advance(1ms);
    CaptureViewModelTestAccess::pollRecorder(*w.capture);
    EXPECT_TRUE(w.capture->isFinalizing());
    ASSERT_TRUE(w.settleUntilIdle());
    expectIdle();

    const QString stall = QString::fromUtf8(kStalledTakeMessage);
    const CaptureMaster master = *w.capture->selectedSide()->master;
    EXPECT_FALSE(master.isComplete);
    EXPECT_EQ(master.interruption, std::optional<QString>(stall));
    // An exact comparison: a stall ends the take but must not cost a single frame that was already
    // written.
    EXPECT_EQ(std::uint64_t(master.frameCount), written);
    EXPECT_EQ(w.capture->error(), std::optional<QString>(stall));
    EXPECT_EQ(*w.manifestOnDisk().project.sides.front().master, master);
    EXPECT_EQ(w.capture->elapsed(), elapsed) << "the display keeps the take's last length";
}

// Without any frame the four seconds run from the start of the take. No poll is forced here:
// advancing the clock by 4.1 s has to be enough for the model to find the stall itself.
TEST_F(CaptureRecordingTest, AnInputThatNeverDeliversIsStoppedFourSecondsAfterTheStart)
{
    w.audioRuns = false;
    w.startTake();
    ASSERT_TRUE(w.capture->isRecording());
    w.clock->advance(4100ms);
    ASSERT_TRUE(w.settleUntilIdle());
    const CaptureMaster master = *w.capture->selectedSide()->master;
    // Even a take without audio keeps its entry and the reason it ended. It is not dropped from
    // the side.
    EXPECT_EQ(master.frameCount, 0);
    EXPECT_EQ(master.interruption, std::optional<QString>(QString::fromUtf8(kStalledTakeMessage)));
}

TEST_F(CaptureRecordingTest, UnpluggingTheInterfaceInterruptsAndKeepsEveryFrameWritten)
{
    w.startTake();
    ASSERT_TRUE(w.capture->isRecording());
    w.clock->advance(1s);
    const std::uint64_t written = w.written();
    ASSERT_GT(written, 0u);

    // Delivery stops before the device is removed, so the count taken above stays the final one
    // and can be compared exactly.
    w.audioRuns = false;
    w.hardware.removeDevice(w.interfaceID);
    w.audio.removeInputDevice(w.interfaceID);
    // The recorder's message appears without the test clock moving, so it is awaited in real time.
    // The 20 s limit only keeps a failing run from hanging.
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (!w.capture->recorder()->interruptionMessage() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(1ms);
    // One poll interval lets the view model pick up the recorder's message and end the take.
    w.clock->advance(CaptureViewModel::kPollInterval);
    ASSERT_TRUE(w.settleUntilIdle());

    const QString unplugged = QStringLiteral(
        "Recording stopped because the input format or device changed. The interrupted take has been retained.");
    const CaptureMaster master = *w.capture->selectedSide()->master;
    EXPECT_EQ(master.interruption, std::optional<QString>(unplugged));
    EXPECT_FALSE(master.isComplete);
    EXPECT_EQ(std::uint64_t(master.frameCount), written);
    EXPECT_EQ(w.capture->error(), std::optional<QString>(unplugged));
    // The file is opened again and must report the same number of frames as the manifest entry,
    // although the take did not end through a normal stop.
    EXPECT_EQ(CafReader::open(w.fileOf(master.path)).frameCount(), master.frameCount);
    EXPECT_EQ(*w.manifestOnDisk().project.sides.front().master, master);
    // A readable file is not enough for export: an interrupted master keeps its side out of it.
    EXPECT_FALSE(CaptureExporter::isSideReadyForExport(*w.capture->selectedSide()));
}

TEST_F(CaptureRecordingTest, PermissionAnswersDecideWhetherTheTakeStarts)
{
    const QString refusal = QString::fromUtf8(kRecordingPermissionMessage);
    // Denied and restricted must look the same from outside: the same sentence, an idle model and
    // no file, which means the permission is settled before the take's file is made.
    for (const auto status : {MicrophonePermission::denied, MicrophonePermission::restricted}) {
        w.permission.setStatus(status);
        w.startTake();
        EXPECT_EQ(w.capture->error(), std::optional<QString>(refusal));
        expectIdle();
        EXPECT_EQ(filesInMasters(), 0u);
        // Cleared so that the second pass cannot succeed on the message left by the first.
        CaptureViewModelTestAccess::setError(*w.capture, std::nullopt);
    }

    // Not yet determined: the start waits for the answer, locked and busy.
    w.permission.setStatus(MicrophonePermission::notDetermined);
    // Without an automatic answer the request stays pending until answer() is called, which holds
    // the model in its waiting state long enough to look at it.
    w.permission.setAutomaticAnswer(std::nullopt);
    w.startTake();
    EXPECT_TRUE(w.capture->isFinalizing());
    EXPECT_TRUE(w.monitor->isInputSelectionLocked());
    EXPECT_EQ(w.permission.pendingRequests(), 1u);
    w.permission.answer(false);
    w.settle();
    EXPECT_EQ(w.capture->error(), std::optional<QString>(refusal));
    expectIdle();

    // Set back so that the next start has to ask again. The automatic answer is still off from
    // above, so this start waits for answer(true).
    w.permission.setStatus(MicrophonePermission::notDetermined);
    w.startTake();
    w.permission.answer(true);
    w.settle();
    EXPECT_TRUE(w.capture->isRecording());
    w.capture->stopRecording();
    ASSERT_TRUE(w.settleUntilIdle());
}

TEST_F(CaptureRecordingTest, AManifestThatCannotBeSavedAtTheStartEndsTheTakeAtOnce)
{
    // A folder where the manifest should be: the atomic replacement fails.
    const QString manifest = w.projectFolder() + QStringLiteral("/project.json");
    ASSERT_TRUE(QFile::remove(manifest));
    // Unlike a read-only file, this also fails for root: rename() does not replace a directory
    // with a file.
    ASSERT_TRUE(QDir().mkdir(manifest));

    w.startTake();
    expectIdle();
    ASSERT_TRUE(w.capture->error().has_value());
    const CaptureMaster master = *w.capture->selectedSide()->master;
    // Only the beginning is compared, because the cause of the failed save follows it.
    EXPECT_TRUE(w.capture->error()->startsWith(
        QStringLiteral("Couldn't save the project metadata. The take is retained at ") + master.path + QStringLiteral(". ")))
        << w.capture->error()->toStdString();
    EXPECT_FALSE(master.isComplete);
    // The reason is held by the document in memory, since the manifest could not take it.
    EXPECT_EQ(master.interruption, std::optional<QString>(QString::fromUtf8(kManifestFailedTakeMessage)));
    // The file the document names is the one take; nothing else lies in Masters, no manifest changed.
    EXPECT_TRUE(std::filesystem::is_regular_file(w.fileOf(master.path)));
    EXPECT_EQ(filesInMasters(), 1u);
    EXPECT_TRUE(QFileInfo(manifest).isDir());
    // No take is open any more: a later stop changes nothing.
    w.capture->stopRecording();
    EXPECT_FALSE(w.capture->isFinalizing());
}

// A process whose lock file was removed and replaced no longer holds the project: a take is refused
// before its file is made.
TEST_F(CaptureRecordingTest, ATakeIsRefusedBeforeItsFileWhenTheLockWasTaken)
{
    const QString lockFile = w.projectFolder() + QLatin1Char('/') + QLatin1String(kCaptureProjectLockName);
    ASSERT_TRUE(QFile::remove(lockFile));
    // Only the name is the same: a lock on the removed file does not cover the new file at this
    // path.
    QFile other(lockFile);
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));

    w.startTake();
    expectIdle();
    EXPECT_EQ(w.capture->error().value_or(QString()).toStdString(), projectLockLostMessage(lockFile));
    EXPECT_EQ(filesInMasters(), 0u);
    // The side also has no master entry, so the refusal leaves it as unrecorded as before.
    EXPECT_FALSE(sideA().master);
}

// A take started on a disk with room for its file but not for the manifest's: the take is kept and
// the sentence says where, so it never adds that nothing was changed.
TEST(CaptureRecordingStart, ATakeStartedOnAFullDiskIsNotToldAsNothingChanged)
{
    CaptureWorld w;
    // The small disk is set up before the project opens, so the project's files land on it. Being
    // declared after the world, it is also destroyed before it.
    const SmallDiskAt disk(w.projectFolder());
    if (!disk.mounted())
        GTEST_SKIP() << "mounting a tmpfs needs root";
    w.openProject(CaptureWorld::unrecordedProject());
    ASSERT_TRUE(w.capture->selectedSide().has_value());
    // The take's file gets the last inode, the manifest's temporary file none.
    ASSERT_TRUE(disk.takeAllInodesButOne());

    w.startTake();
    ASSERT_TRUE(w.capture->error().has_value());
    const CaptureMaster master = *w.capture->selectedSide()->master;
    // The whole sentence is compared this time, so anything added after the disk-full cause would
    // fail the test.
    EXPECT_EQ(w.capture->error()->toStdString(),
        ("Couldn't save the project metadata. The take is retained at " + master.path + ". ").toStdString()
            + kProjectDiskFullCause);
    EXPECT_TRUE(std::filesystem::is_regular_file(w.fileOf(master.path)));
    w.capture->stopRecording();
    w.settle();
}

// Audio that reached the master before the start's save failed still does not make the take a
// finished one: the side must not look ready to export.
TEST(CaptureRecordingStart, ATakeWithAudioWhoseStartCouldNotBeSavedStaysUnfinished)
{
    CaptureWorld w;
    SideMasterFileOperations files = SideMasterFileOperations::system();
    bool failNextSave = false;
    // Stands in for the real save. It passes calls through until failNextSave is set, so opening
    // the project works as usual, and then fails once.
    files.save = [&](const CaptureDocument& document) {
        if (!failNextSave)
            return document.save();
        // Reset before the throw, so only the save at the start fails and any later one reaches
        // the disk.
        failNextSave = false;
        // Audio is run from inside the save, a moment when the take is already open but its start
        // is not yet stored. That puts frames into a take whose start then fails.
        w.runAudio(250ms);
        ASSERT_GT(w.written(), 0u);
        throw FileError("Write the project manifest", ENOSPC);
    };
    CaptureViewModelServices services;
    // The replacement model keeps the world's clock, so moving that clock still drives it.
    services.time = w.clock;
    services.files = files;
    // File operations are handed over at construction, so the world's model has to be replaced,
    // and before the project is opened.
    w.capture = std::make_unique<CaptureViewModel>(w.monitor.get(), *w.settings, w.chooser, services);
    w.openProject(CaptureWorld::unrecordedProject());

    failNextSave = true;
    w.startTake();
    ASSERT_TRUE(w.capture->error().has_value());
    const CaptureMaster master = *w.capture->selectedSide()->master;
    EXPECT_GT(master.frameCount, 0);
    EXPECT_FALSE(master.isComplete);
    EXPECT_EQ(master.interruption, std::optional<QString>(QString::fromUtf8(kManifestFailedTakeMessage)));
    EXPECT_FALSE(w.capture->isRecording());
}

TEST_F(CaptureRecordingTest, StopIsTakenOnceAndNotWhileArming)
{
    w.capture->startRecording(*w.monitor);
    w.capture->stopRecording(); // still arming: nothing to stop yet
    w.settle();
    // The early stop is not remembered: once arming is over the take runs on and does not end at
    // once.
    ASSERT_TRUE(w.capture->isRecording());
    w.clock->advance(200ms);

    // The spies are attached after the start, so they count only what the stop sends out.
    QSignalSpy documents(w.capture.get(), &CaptureViewModel::documentChanged);
    QSignalSpy notices(w.capture.get(), &CaptureViewModel::noticeChanged);
    QSignalSpy ranges(&w.capture->waveformEditor(), &CaptureWaveformEditor::visibleRangeChanged);
    w.capture->stopRecording();
    // The second call arrives while the first is still finalising and must add nothing to its
    // signals.
    w.capture->stopRecording();
    ASSERT_TRUE(w.settleUntilIdle());
    // A second settle gives a late, duplicate signal the chance to arrive before the counts are
    // read.
    w.settle();
    EXPECT_EQ(documents.count(), 1) << "finalised once";
    EXPECT_EQ(notices.count(), 1);
    EXPECT_EQ(ranges.count(), 1) << "the recorded side is loaded for review once";
    expectIdle();
}

TEST_F(CaptureRecordingTest, StartIsRefusedWithoutAnInputPairOrOnARecordedSide)
{
    // Without a pair the start is refused quietly: the model stays idle and shows no error.
    w.monitor->selectPair(std::nullopt);
    w.startTake();
    expectIdle();
    EXPECT_FALSE(w.capture->error().has_value());

    w.monitor->selectPair("2-3");
    w.startTake();
    w.clock->advance(100ms);
    // A stop with a reason ends the take as an interrupted one, which still occupies the side.
    w.capture->stopRecording(QStringLiteral("Interrupted for the test."));
    ASSERT_TRUE(w.settleUntilIdle());
    // Side A holds an interrupted take now: it is not recorded over.
    const CaptureMaster first = *w.capture->selectedSide()->master;
    w.startTake();
    expectIdle();
    // The entry is compared as a whole, so the refused start may not change the path, the frame
    // count or the interruption.
    EXPECT_EQ(*w.capture->selectedSide()->master, first);
}

// The start waits for the permission answer; a side selected meanwhile that is already
// recorded keeps its master: the take is refused, not recorded over it.
TEST_F(CaptureRecordingTest, ASelectionMovedToARecordedSideWhileTheStartWaitsIsNotRecordedOver)
{
    w.startTake();
    w.clock->advance(100ms);
    w.capture->stopRecording();
    ASSERT_TRUE(w.settleUntilIdle());
    const CaptureSide recorded = *w.capture->selectedSide();
    ASSERT_TRUE(recorded.master.has_value());

    // The second side has no master, so the start below is allowed to go as far as asking for
    // permission.
    w.capture->setSelectedSideID(w.capture->document()->project.sides[1].id);
    ASSERT_FALSE(w.capture->selectedSide()->master.has_value());
    CaptureViewModelTestAccess::setError(*w.capture, std::nullopt);
    w.permission.setStatus(MicrophonePermission::notDetermined);
    w.permission.setAutomaticAnswer(std::nullopt);
    w.startTake();
    ASSERT_EQ(w.permission.pendingRequests(), 1u);
    // The selection changes between the request and its answer. A check made only when the start
    // was called would have seen the unrecorded side, so the model has to look again afterwards.
    w.capture->setSelectedSideID(recorded.id);
    w.permission.answer(true);
    w.settle();

    EXPECT_EQ(w.capture->error(), std::optional<QString>(QString::fromUtf8(kSelectUnrecordedSideMessage)));
    expectIdle();
    EXPECT_EQ(w.capture->selectedSide()->master, recorded.master);
    // The one file is the first take's: the refusal came before a second one was made.
    EXPECT_EQ(filesInMasters(), 1u);
}

TEST_F(CaptureRecordingTest, TakeFileNamesAreSafeAndNeverReused)
{
    CaptureProject project = CaptureWorld::unrecordedProject();
    // A slash would turn the file name into a folder and a file. The expected name has a dash in
    // its place, so "A/B" becomes "A-B".
    project.sides.front().label = QStringLiteral("A/B");
    w.openProject(project);

    std::vector<QString> paths;
    for (int take = 0; take < 2; ++take) {
        w.startTake();
        ASSERT_TRUE(w.capture->isRecording());
        w.clock->advance(100ms);
        w.capture->stopRecording();
        ASSERT_TRUE(w.settleUntilIdle());
        paths.push_back(w.capture->selectedSide()->master->path);
        // The side's recording is dropped before the next take.
        CaptureDocument copy = *w.capture->document();
        // Only the document loses its master; the test deletes no file. The first take keeps its
        // name in use while the second is being named.
        copy.project.sides.front().master.reset();
        CaptureViewModelTestAccess::setDocument(*w.capture, copy);
    }
    for (const QString& path : paths)
        EXPECT_TRUE(path.startsWith(QStringLiteral("Masters/Record 1 - Side A-B - "))) << path.toStdString();
    EXPECT_NE(paths[0], paths[1]);
}

TEST_F(CaptureRecordingTest, AFailedSaveAtTheEndLeavesBothBanners)
{
    w.startTake();
    w.clock->advance(300ms);
    const QString manifest = w.projectFolder() + QStringLiteral("/project.json");
    // The manifest is blocked only after the start has been saved, so it is the save at the end
    // that fails.
    ASSERT_TRUE(QFile::remove(manifest));
    ASSERT_TRUE(QDir().mkdir(manifest));
    w.capture->stopRecording();
    ASSERT_TRUE(w.settleUntilIdle());
    // Error and notice stand side by side: the audio is finished and complete even though its
    // entry could not be stored.
    EXPECT_TRUE(w.capture->error().has_value());
    EXPECT_EQ(w.capture->notice(),
        std::optional<QString>(QStringLiteral("Side master saved. Place 3 internal boundaries for the expected tracks.")));
    EXPECT_TRUE(w.capture->selectedSide()->master->isComplete);
}

// A take whose project was taken from it, or moved away, while it ran: the end's sentence says where
// the take is and why the manifest wasn't saved, and never that nothing was changed.
TEST_F(CaptureRecordingTest, ASaveAtTheEndThatLostItsProjectSaysWhereTheTakeIsAndWhy)
{
    const QString folder = w.projectFolder();
    const QString lockFile = folder + QLatin1Char('/') + QLatin1String(kCaptureProjectLockName);
    // Both causes are written out in full, so a change in their wording, or a mix-up between them,
    // fails the test.
    const QString lockLost = QStringLiteral("This project's lock file \u201c") + lockFile
        + QStringLiteral("\u201d was removed or replaced while Quorvel had the project open, so another window may "
                         "be working on it. Use Open Quorvel Project\u2026 to open the project again.");
    const QString moved = QStringLiteral("The project folder \u201c") + folder
        + QStringLiteral("\u201d was moved or replaced while Quorvel had the project open. Open the project from "
                         "where it is now.");
    // Each case pairs a way of losing the project with the cause the message must give. Moving the
    // folder comes last because later cases would no longer find the project at its old path.
    const struct {
        const char* name;
        std::function<void()> lose;
        QString cause;
    } cases[] = {
        {"the lock file taken",
            [&] {
                ASSERT_TRUE(QFile::remove(lockFile));
                QFile other(lockFile);
                ASSERT_TRUE(other.open(QIODevice::WriteOnly));
            },
            lockLost},
        {"the folder moved away", [&] { ASSERT_TRUE(QDir().rename(folder, folder + QStringLiteral(" elsewhere"))); }, moved},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing addresses picks out the first case, which still has the project that SetUp
        // opened.
        if (&c != &cases[0]) {
            // The project again, as the first case left it: the take and a lock file of another's.
            ASSERT_TRUE(QFile::remove(lockFile));
            w.openProject(CaptureWorld::unrecordedProject());
        }
        w.startTake();
        ASSERT_TRUE(w.capture->isRecording());
        w.clock->advance(300ms);
        // The project is lost only after the start was saved, so the take itself runs normally and
        // the final save is the first to notice.
        c.lose();
        // Every error the end shows (a moved folder's take then fails to load for review too).
        QStringList shown;
        const QMetaObject::Connection watch = QObject::connect(w.capture.get(), &CaptureViewModel::errorChanged,
            [&] { shown << w.capture->error().value_or(QString()); });
        w.capture->stopRecording();
        ASSERT_TRUE(w.settleUntilIdle());
        // The list belongs to this pass of the loop, so the connection that appends to it must end
        // before the list goes out of scope.
        QObject::disconnect(watch);
        const CaptureMaster master = *w.capture->selectedSide()->master;
        ASSERT_FALSE(shown.isEmpty());
        // The first message is the one compared, not the current error, because a later failure
        // may already have replaced it.
        EXPECT_EQ(shown.front().toStdString(),
            (QStringLiteral("Couldn't save the project metadata. The take is retained at ") + master.path
                + QStringLiteral(". ") + c.cause)
                .toStdString());
    }
}

TEST_F(CaptureRecordingTest, ShutdownDuringATakeFinalisesItBeforeStorageAccessEnds)
{
    w.startTake();
    w.clock->advance(700ms);
    const std::uint64_t written = w.written();
    ASSERT_GT(written, 0u);
    std::optional<CaptureMaster> storedWhenDone;
    // Reads the manifest at the very moment the signal is sent, so the take has to be on disk
    // before the shutdown is announced and not merely some time later.
    QObject::connect(w.capture.get(), &CaptureViewModel::didShutDown,
        [&] { storedWhenDone = w.manifestOnDisk().project.sides.front().master; });
    // Nothing is settled before the checks: shutdown() itself must finish and store the take
    // before it returns.
    w.capture->shutdown();

    ASSERT_TRUE(storedWhenDone.has_value());
    EXPECT_TRUE(storedWhenDone->isComplete);
    EXPECT_EQ(std::uint64_t(storedWhenDone->frameCount), written);
    EXPECT_TRUE(w.capture->storage().access().empty());
    EXPECT_FALSE(w.capture->isPolling());
    EXPECT_FALSE(w.capture->recorder()->hasOpenTake());
    // The stop's own completion, if any arrives, finds nothing more to store.
    w.settle();
    EXPECT_EQ(*w.manifestOnDisk().project.sides.front().master, *storedWhenDone);
}

} // namespace

namespace {

// The number asked for is the expected tracks minus one: 1 track asks for nothing, 2 tracks for "1
// internal boundary" in the singular, and 5 tracks for "4 internal boundaries".
TEST(CaptureRecordingNoticeTest, TheNoticeAsksForOneBoundaryLessThanTheExpectedTracks)
{
    // A valid project has no side without expected tracks; one track has no boundary to place.
    const std::pair<int, const char*> cases[] = {
        {1, "Side master saved."},
        {2, "Side master saved. Place 1 internal boundary for the expected tracks."},
        {5, "Side master saved. Place 4 internal boundaries for the expected tracks."},
    };
    // Each count gets a new world, so no notice from the pass before can be mistaken for this
    // one's.
    for (const auto& [tracks, notice] : cases) {
        CaptureWorld w;
        CaptureProject p = CaptureWorld::unrecordedProject();
        p.sides.front() = sideOf(1, QStringLiteral("A"), tracks);
        w.openProject(p);
        w.startTake();
        ASSERT_TRUE(w.capture->isRecording()) << tracks;
        w.clock->advance(100ms);
        w.capture->stopRecording();
        ASSERT_TRUE(w.settleUntilIdle());
        EXPECT_EQ(w.capture->notice(), std::optional(QString::fromUtf8(notice))) << tracks << " tracks";
    }
}

// The notice a take leaves asks for the side's boundaries: it goes once they are all placed, or
// when the user moves on to another side or saves the metadata; a notice shown in its place stays.
TEST(CaptureRecordingNoticeTest, TheBoundaryNoticeGoesWhenItsStepIsDoneOrLeft)
{
    const QString asked = QStringLiteral("Side master saved. Place 3 internal boundaries for the expected tracks.");
    const QString other = QStringLiteral("Exported 4 tagged FLAC tracks with native resolution.");
    auto place = [](int count) {
        // The count is captured by value, because the outer lambda's parameter is gone by the time
        // the returned function is called.
        return [count](CaptureWorld& w) {
            const std::int64_t frames = w.capture->selectedSide()->master->frameCount;
            // Boundaries go at quarters of the take, which keeps them distinct and away from both
            // ends. With 38400 frames they fall at 9600, 19200 and 28800.
            for (int i = 1; i <= count; ++i)
                w.capture->waveformEditor().insertBoundary(frames * i / 4);
        };
    };
    struct Case {
        const char* next;
        std::function<void(CaptureWorld&)> act;
        std::optional<QString> left; // empty: the notice asked for
    };
    const Case cases[] = {
        {"two of the three boundaries placed", place(2), std::nullopt},
        {"all three placed", place(3), QString()},
        {"the other side selected",
            [](CaptureWorld& w) { w.capture->setSelectedSideID(w.capture->document()->project.sides[1].id); },
            QString()},
        {"the metadata saved as it was",
            [](CaptureWorld& w) {
                // The draft equals the document's project, so nothing is edited: saving alone has
                // to clear the notice.
                w.capture->setDraft(w.capture->document()->project);
                ASSERT_TRUE(w.capture->applyMetadataEdits());
            },
            QString()},
        {"another notice shown, then the boundaries placed",
            [&](CaptureWorld& w) {
                // Placing the last boundary may clear only the take's own notice, so another text
                // put in its place has to survive.
                CaptureViewModelTestAccess::setNotice(*w.capture, other);
                place(3)(w);
            },
            other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.next);
        CaptureWorld w;
        w.openProject(CaptureWorld::unrecordedProject());
        w.startTake();
        ASSERT_TRUE(w.capture->isRecording());
        w.clock->advance(400ms);
        w.capture->stopRecording();
        ASSERT_TRUE(w.settleUntilIdle());
        ASSERT_EQ(w.capture->notice(), std::optional(asked));
        c.act(w);
        w.settle();
        // Three outcomes share one field: no value means that the original notice stays, an empty
        // text means that no notice is left, and any other text is expected as it stands.
        const std::optional<QString> expected
            = !c.left ? std::optional(asked) : c.left->isEmpty() ? std::nullopt : c.left;
        EXPECT_EQ(w.capture->notice(), expected);
        EXPECT_EQ(w.capture->error(), std::nullopt);
    }
}

} // namespace
