#include "cd/workflow/cd_import_model.h"

#include "cd/core/digest.h"
#include "cd/workflow/cd_import_texts.h"
#include "platform/file_ops.h"
#include "cd/workflow/cd_watcher_settle.h"
#include "support/cd_import_model_test_access.h"
#include "support/run_events.h"
#include "support/thread_gate.h"
#include "support/virtual_disc_builder.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <system_error>

namespace quorvel {
namespace {

using Access = CDImportModelTestAccess;

using namespace CDImportText;

using test::kDrive;

using test::discOf;

// The default name is the drive that SetUp puts in the offset table, so a medium made from an id
// alone is prepared with a correction of 6 frames. Tests with two drives pass their own name and
// device.
OpticalMedia mediumAt(std::uint64_t id, std::string name = kDrive, std::string bsd = "sr0")
{
    return {id, std::move(name), std::move(bsd), std::nullopt};
}

// Ties a proof to one disc by the medium's id and the SHA-256 of the raw table of contents. A
// proof built from discOf({300, 401}) therefore does not fit discOf({300, 400}), even when both
// carry the same medium id.
CDPCMConfirmation proofOf(const OpticalMedia& media, const OpticalDisc& disc)
{
    CDPCMConfirmation proof;
    proof.mediaID = media.id;
    // The digest covers the raw bytes, so any change of track layout that alters the table of
    // contents gives a different proof.
    proof.tocSHA256 = sha256DigestText(QByteArrayView(reinterpret_cast<const char*>(disc.rawTOC.data()),
                                                      qsizetype(disc.rawTOC.size())))
                          .toStdString();
    proof.trackNumber = 1;
    proof.method = "test";
    return proof;
}

// Which case a job is, for the record of started jobs.
enum class Kind { scan, inspect, prepare, confirm, artwork, calibrate, extract };
// Casts the variant's index, so the enumerators must stand in the same order as the alternatives
// of the job's value. Reordering one side alone would still compile but label jobs wrongly.
Kind kindOfJob(const CDJob& job)
{
    return Kind(job.value.index());
}

// A model whose jobs the test answers on the worker thread, whose ejects it answers when it
// likes, and whose watcher lists what the test puts in front of it.
class CDJobDriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CDImportOperations operations;
        // The table lookup fails, so the offsets these tests see come from the table saved at the
        // end of SetUp and not from a network.
        operations.lookupDriveTable = [](const CancellationToken&) -> CDDriveOffsetTable {
            throw std::runtime_error("offline");
        };
        // The completion is stored before it may be answered, because answerEject takes it from
        // pendingEject. With ejectAtOnce the answer comes inside this call; otherwise the model
        // stays in its ejecting state until the test calls answerEject.
        operations.ejectDisc = [this](const OpticalMedia& media, std::function<void(std::exception_ptr)> done) {
            ejected.push_back(media);
            pendingEject = std::move(done);
            if (ejectAtOnce)
                answerEject(ejectError);
        };
        operations.performJob = [this](const CDJob& job, const CDJobEventSink& sink, const CancellationToken& token) {
            std::function<CDJobResult(const CDJob&, const CDJobEventSink&, const CancellationToken&)> script;
            {
                // The lock covers the record and the copy of the script, not the run. A script may
                // wait on a gate while the test thread takes the same mutex in answerDisc or list;
                // holding it throughout would deadlock a test that swaps the script before opening
                // the gate.
                std::lock_guard lock(mutex);
                started.push_back(kindOfJob(job));
                startedJobs.push_back(job);
                script = perform;
            }
            // A job started without a script fails with this text, which shows in the status
            // instead of crashing on an empty function.
            if (!script)
                throw OpticalProbeError("no script");
            return script(job, sink, token);
        };
        operations.discoverDrives = [this] {
            std::lock_guard lock(mutex);
            // Counted before the check below, so that failing passes count as well; a test can
            // then wait for the watcher to get past a failure.
            ++discoveries;
            if (!listed)
                throw OpticalProbeError("discovery failed");
            return *listed;
        };
        // Short enough for several discovery passes to fit easily into the 5 second limits of the
        // waits.
        operations.watchInterval = kWatchInterval;
        // The model works on the fixture's own settings store, so a test can set a remembered
        // drive beforehand or read back the one the model saved.
        model = std::make_unique<CDImportModel>(CDImportPreferences::standard(settings), operations);
        // The table-less drive setup of an unknown drive needs no lookup in these tests.
        CDImportPreferences::standard(settings).saveDriveOffsetTable(CDDriveOffsetTable{
            QDateTime::currentDateTimeUtc(), {{kDrive, 6, 5, 100}}});
    }

    void TearDown() override
    {
        // The gate opens first so that a job still waiting there can return. The model goes here
        // and not with the fixture's members: the mutex, script and gate are declared after it and
        // would be destroyed before it, while its operations still refer to them.
        gate.open();
        model.reset();
    }

    static constexpr std::chrono::milliseconds kWatchInterval {10};

    // Gives discovery passes that are already under way time to be counted, based on the same
    // interval the watcher runs at.
    void settleWatcher() { test::settleDiscWatcher(kWatchInterval); }

    // Completes the waiting ejection; a null error means success. Without a waiting ejection it
    // does nothing.
    void answerEject(std::exception_ptr error)
    {
        // Taken out and cleared before the call, so that a second answer finds nothing to run and
        // a new ejection started by the callback is not overwritten. The explicit clearing is
        // needed because a moved-from std::function has an unspecified state.
        auto done = std::move(pendingEject);
        pendingEject = nullptr;
        if (done)
            done(error);
    }

    // Replaces the script for jobs that start from now on. A job already running has its own copy
    // and finishes with that one.
    void script(std::function<CDJobResult(const CDJob&, const CDJobEventSink&, const CancellationToken&)> f)
    {
        std::lock_guard lock(mutex);
        perform = std::move(f);
    }
    // Every job answers this result.
    void answer(CDJobResult result)
    {
        script([result](const CDJob&, const CDJobEventSink&, const CancellationToken&) { return result; });
    }
    void fail(std::exception_ptr error)
    {
        // The lambda returns no value on any path, so the result type has to be written out for it
        // to fit the script's signature. The rethrow happens inside the job, as a real failure
        // would.
        script([error](const CDJob&, const CDJobEventSink&, const CancellationToken&) -> CDJobResult {
            std::rethrow_exception(error);
        });
    }
    // Jobs wait for the gate, then answer; a cancelled job throws unless it answers before
    // it looks at its token.
    void holdThenAnswer(CDJobResult result, bool seesCancellation = true)
    {
        // With seesCancellation false the job returns its result although a cancel was requested
        // while it waited. Tests use this for a result that crosses the cancel request; with true
        // the job ends in a CancellationError.
        script([this, result, seesCancellation](const CDJob&, const CDJobEventSink&, const CancellationToken& token) {
            gate.wait();
            if (seesCancellation)
                token.throwIfCancelled();
            return result;
        });
    }
    // What the next discovery pass finds. An empty optional makes the pass throw, which differs
    // from a list without media: that one is a successful discovery of drives with no disc.
    void list(std::optional<OpticalDiscovery> discovery)
    {
        std::lock_guard lock(mutex);
        listed = std::move(discovery);
    }
    std::vector<Kind> startedKinds()
    {
        std::lock_guard lock(mutex);
        return started;
    }
    // Polls while processing events, so outcomes posted to the test thread get handled; a plain
    // blocking wait would leave them in the queue.
    void waitIdle() { QTRY_VERIFY_WITH_TIMEOUT(!model->busy(), 5000); }

    // Scans and inspections find this disc; its preparation proves it.
    void answerDisc(const OpticalMedia& media, const OpticalDisc& disc)
    {
        // The medium and disc are captured by value because the script outlives this call and runs
        // in later jobs, among them the automatic preparation after an inspection.
        script([media, disc](const CDJob& job, const CDJobEventSink&, const CancellationToken&) -> CDJobResult {
            switch (kindOfJob(job)) {
            case Kind::scan:
                return {CDJobResult::Scanned{{{media.name}, {media}}, media, disc}};
            case Kind::inspect:
                return {CDJobResult::Inspected{media, disc}};
            case Kind::prepare:
            case Kind::confirm:
                // No track titles and no volume name come with this proof, so the preparation
                // leaves the album details as they were.
                return {CDJobResult::Confirmed{proofOf(media, disc), {}, {}}};
            default:
                // Extraction, artwork and calibration have no answer here; a test that starts one
                // by mistake sees this text as the job's failure.
                throw OpticalProbeError("unexpected job");
            }
        });
    }

    // A disc taken over and prepared, as after a scan and its automatic preparation.
    void preparedDisc(const OpticalMedia& media, const OpticalDisc& disc)
    {
        answerDisc(media, disc);
        // The medium has to be in the model's list before it is inspected, as it would be after a
        // real discovery. Calling start directly avoids the need for the watcher.
        Access::setDiscovery(*model, OpticalDiscovery{{media.name}, {media}});
        Access::start(*model, CDJob{CDJob::Inspect{media}});
        // Two jobs run, the inspection and the preparation it leads to, so idleness alone is not
        // enough to wait for. Afterwards the record of started jobs holds both, which is why later
        // tests compare against a count taken here.
        QTRY_VERIFY_WITH_TIMEOUT(model->confirmation().has_value() && !model->busy(), 5000);
    }

    MemorySettingsStore settings;
    std::unique_ptr<CDImportModel> model;
    // Guards perform, started, startedJobs and listed, which the operations use while the test
    // thread changes or reads them. Tests read startedJobs without it only when the model is idle.
    std::mutex mutex;
    std::function<CDJobResult(const CDJob&, const CDJobEventSink&, const CancellationToken&)> perform;
    std::vector<Kind> started;
    std::vector<CDJob> startedJobs;
    std::optional<OpticalDiscovery> listed;
    // Atomic because tests poll it without the mutex while the watcher raises it.
    std::atomic<int> discoveries{0};
    test::Gate gate;
    std::vector<OpticalMedia> ejected;
    // Empty unless an ejection is waiting for its answer.
    std::function<void(std::exception_ptr)> pendingEject;
    bool ejectAtOnce = true;
    // Used only when ejectAtOnce is set; null stands for a successful ejection.
    std::exception_ptr ejectError;
};

// The texts the window, the log and the copied report show; several differ by a few words.
TEST(CDImportTexts, StatusTextsAreWordForWord)
{
    // Besides the fixed sentences, the list covers the two forms of the computed ones: 7 is padded
    // to "07" while 12 stays as it is, and one track takes the singular.
    const std::vector<std::pair<QString, QString>> texts = {
        {kCancelled, "Cancelled."},
        {kCancelledNothingPublished, "Cancelled. No incomplete album was published."},
        {kNoDisc, "No audio CD is inserted. Connected drives are checked automatically."},
        {kInsertDisc, "Insert an audio CD. Connected drives are checked automatically."},
        {kAudioReady, "Audio ready. Identify your CD on Discogs or enter the album details."},
        {kDiscUnchanged, "Audio ready. This CD has not changed."},
        {kPreparing, "Preparing…"},
        {kPreparingAudio, "Preparing audio…"},
        {kCancelling, "Cancelling after the current system call returns…"},
        {kDiscGone, "The CD changed or disconnected. Stopping the current operation…"},
        {kArtworkReady, "Album artwork ready for FLAC embedding."},
        {defaultTrackTitle(7), "Track 07"},
        {defaultTrackTitle(12), "Track 12"},
        {tracksFound(3), "3 tracks found. Preparing audio automatically…"},
        {tracksFound(1), "1 track found. Preparing audio automatically…"},
    };
    for (const auto& [text, expected] : texts)
        EXPECT_EQ(text, expected);
}

// --- starting and events ---------------------------------------------------------------

TEST_F(CDJobDriverTest, OneJobAtATimeAndTheStartingStatusOfEachKind)
{
    holdThenAnswer({CDJobResult::Scanned{{{kDrive}, {}}, std::nullopt, std::nullopt}});
    // Leaves an error behind so that the check below shows that starting a job clears it.
    Access::publishError(*model, "An earlier failure");
    Access::start(*model, CDJob{CDJob::Scan{}});
    EXPECT_TRUE(model->busy());
    EXPECT_FALSE(model->isError());
    EXPECT_EQ(model->status(), kPreparing);

    int finished = 0;
    // The finish action has to run even though the job does not, or a caller waiting for it would
    // hang. The running scan keeps its status.
    Access::start(*model, CDJob{CDJob::Artwork{"/nowhere.png"}}, [&] { ++finished; });
    EXPECT_EQ(finished, 1) << "a refused start runs its finish action at once";
    EXPECT_EQ(model->status(), kPreparing);
    gate.open();
    waitIdle();
    // The refused artwork job never reached the job operation; only the scan was recorded.
    EXPECT_EQ(startedKinds(), std::vector<Kind>{Kind::scan});

    const OpticalMedia media = mediumAt(4);
    fail(std::make_exception_ptr(OpticalProbeError("stop")));
    // This job fails, and the counter still goes from 1 to 2: the finish action runs after a
    // failure too.
    Access::start(*model, CDJob{CDJob::Prepare{media, discOf({300}), std::nullopt, false}}, [&] { ++finished; });
    EXPECT_EQ(model->status(), kPreparingAudio);
    EXPECT_TRUE(model->isPreparingAudio());
    waitIdle();
    EXPECT_EQ(finished, 2);
    EXPECT_FALSE(model->isPreparingAudio());
}

TEST_F(CDJobDriverTest, EventsApplyInOrderBeforeTheOutcomeAndLeaveTheStatusAloneWhileCancelling)
{
    CDArtwork cover;
    cover.png = QByteArray("png");
    cover.width = cover.height = 1;
    script([cover](const CDJob&, const CDJobEventSink& sink, const CancellationToken&) {
        sink(CDJobEvent::message("first"));
        CDExtractionProgress progress;
        progress.phase = CDExtractionProgress::Phase::encoding;
        progress.title = "Song";
        for (int i = 0; i < 1000; ++i) {
            // Phase and title stay the same through all 1000 events, so the status sentence does
            // not change and is expected just once in the list below. The final frame count of 999
            // shows that the last event was applied.
            progress.completedFrames = i;
            sink(CDJobEvent::progress(progress));
        }
        sink(CDJobEvent::driveSetupProgress(0.5, "half"));
        sink(CDJobEvent::message("last"));
        return CDJobResult{CDJobResult::Artwork{cover}};
    });
    QStringList statuses;
    QObject::connect(model.get(), &CDImportModel::statusChanged, [&](const QString& s) { statuses << s; });
    Access::start(*model, CDJob{CDJob::Artwork{"/cover.png"}});
    waitIdle();
    // Progress and drive setup show in the status but are not logged.
    EXPECT_EQ(model->events(), (QStringList{"first", "last"}));
    EXPECT_EQ(model->progress()->completedFrames, 999);
    EXPECT_DOUBLE_EQ(model->calibrationFraction(), 0.5);
    // The artwork text comes after "last", so the job's outcome is handled only once the events
    // sent before it have been applied.
    EXPECT_EQ(statuses, (QStringList{kPreparing, "first", "Encoding FLAC · Song", "half", "last", kArtworkReady}));
    EXPECT_EQ(model->metadata().artwork->png, QByteArray("png"));

    // Once cancelling, events are logged but the status keeps the cancellation text.
    script([this](const CDJob&, const CDJobEventSink& sink, const CancellationToken&) -> CDJobResult {
        // Waits before sending anything, so that the cancel request is in place when the events
        // arrive.
        gate.wait();
        sink(CDJobEvent::message("late step"));
        sink(CDJobEvent::driveSetupProgress(0.9, "late"));
        return CDJobResult{CDJobResult::Scanned{{{kDrive}, {}}, std::nullopt, std::nullopt}};
    });
    const std::optional<OpticalDiscovery> before = model->discovery();
    Access::start(*model, CDJob{CDJob::Scan{}});
    model->cancelOperation();
    EXPECT_EQ(model->status(), kCancelling);
    gate.open();
    waitIdle();
    // A new job starts with an empty log, so "first" and "last" are gone. The closing status of a
    // dropped result is not logged, and drive setup progress still moves the fraction without a
    // log line.
    EXPECT_EQ(model->events(), QStringList{"late step"});
    EXPECT_DOUBLE_EQ(model->calibrationFraction(), 0.9);
    EXPECT_EQ(model->status(), kCancelled) << "a result that arrives after the cancel request is dropped";
    EXPECT_EQ(model->discovery(), before);
    EXPECT_FALSE(model->isCancelling());
}

// --- failures --------------------------------------------------------------------------

struct FailureCase {
    const char* name;
    Kind kind;
    // A factory and not a stored exception, so that each error is built when its case runs.
    std::function<std::exception_ptr()> error;
    QString status;
    bool isError;
    // This and the next flag are compared only for prepare and confirm; for the other kinds their
    // values have no effect.
    bool needsVolume;
    bool needsAccess;
};

// Builds a job of the given kind around medium 4 and a disc with one track, whatever disc the
// model shows. Tests that need the job's medium and the shown one to differ prepare medium 5
// first.
CDJob jobOf(Kind kind)
{
    const OpticalMedia media = mediumAt(4);
    const OpticalDisc disc = discOf({300});
    switch (kind) {
    case Kind::scan:
        return {CDJob::Scan{}};
    case Kind::inspect:
        return {CDJob::Inspect{media}};
    case Kind::prepare:
        return {CDJob::Prepare{media, disc, std::nullopt, false}};
    case Kind::confirm:
        return {CDJob::Confirm{media, disc, CDTrackVolume{"/tracks"}, std::nullopt, false}};
    case Kind::artwork:
        return {CDJob::Artwork{"/cover.png"}};
    case Kind::calibrate:
        return {CDJob::Calibrate{media, disc, proofOf(media, disc)}};
    case Kind::extract:
        return {CDJob::Extract{media, disc, proofOf(media, disc), {}, {1}, "/out", {}}};
    }
    // Reached only by a value outside the enumeration; each named kind returns above.
    return {};
}

// Runs all cases on one model, so each also shows that the state left by the previous failure does
// not leak into the next.
TEST_F(CDJobDriverTest, EveryFailureShowsItsTextAndEndsTheLog)
{
    const auto probe = [](const char* text) { return [text] { return std::make_exception_ptr(OpticalProbeError(text)); }; };
    const auto cancelled = [] { return std::make_exception_ptr(CancellationError()); };
    // Access denied, wrapped in another error as the file layer reports it.
    const auto denied = [] {
        try {
            try {
                throw std::system_error(EACCES, std::generic_category(), "open");
            } catch (...) {
                // Thrown inside the handler, so the outer error carries the system error nested
                // within it. The outer text says nothing of permissions; the expected access text
                // can come only from looking at the nested EACCES.
                std::throw_with_nested(OpticalProbeError("The folder could not be read."));
            }
        } catch (...) {
            return std::current_exception();
        }
    };
    const QString changed = "The selected disc changed. Scan again.";
    // A failed confirmation shows its sentence between the preparation prefix and suffix, while
    // the scan, extraction and calibration show theirs bare. Denied access replaces the sentence
    // altogether. The three cancelled cases share one text and are not errors.
    const std::vector<FailureCase> cases = {
        {"scan", Kind::scan, probe("No drive."), "No drive.", true, false, false},
        {"inspect", Kind::inspect, probe("Bad TOC."), "Bad TOC.", true, false, false},
        {"artwork", Kind::artwork, probe("Choose a cover image smaller than 16 MB."),
         "Choose a cover image smaller than 16 MB.", true, false, false},
        {"extract", Kind::extract, probe("Disk full."), "Disk full.", true, false, false},
        {"extract cancelled", Kind::extract, cancelled, kCancelledNothingPublished, false, false, false},
        {"prepare cancelled", Kind::prepare, cancelled, kCancelledNothingPublished, false, false, false},
        {"confirm changed disc", Kind::confirm, probe("The selected disc changed. Scan again."),
         kPreparationPrefix + changed + kPreparationSuffix, true, true, false},
        {"prepare denied", Kind::prepare, denied, kAccessDenied, true, false, true},
        {"calibrate", Kind::calibrate, probe("This CD is not in AccurateRip."), "This CD is not in AccurateRip.", true,
         false, false},
        {"calibrate cancelled", Kind::calibrate, cancelled, kCancelledNothingPublished, false, false, false},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Both flags start as true, so a case that expects false proves that the failure reset
        // them and did not merely leave them alone.
        Access::setNeedsCDVolumeSelection(*model, true);
        Access::setNeedsRemovableVolumeAccess(*model, true);
        // Kept for the last check: a failed calibration writes its text into the drive setup
        // detail, and the other kinds have to leave the detail as it was.
        const QString detail = model->driveSetupDetail();
        fail(c.error());
        Access::start(*model, jobOf(c.kind));
        waitIdle();
        EXPECT_EQ(model->status(), c.status);
        EXPECT_EQ(model->isError(), c.isError);
        // A failure's sentence is the error, word for word; a cancellation is none.
        EXPECT_EQ(model->error(), c.isError ? std::optional(c.status) : std::nullopt);
        ASSERT_FALSE(model->events().isEmpty());
        EXPECT_EQ(model->events().last(), c.status);
        if (c.kind == Kind::prepare || c.kind == Kind::confirm) {
            EXPECT_EQ(model->needsCDVolumeSelection(), c.needsVolume);
            EXPECT_EQ(model->needsRemovableVolumeAccess(), c.needsAccess);
        }
        EXPECT_EQ(model->driveSetupDetail(), c.kind == Kind::calibrate ? c.status : detail);
    }
}

// --- taking over scans, discs and proofs -----------------------------------------------

TEST_F(CDJobDriverTest, ANewDiscIsTakenOverAndPreparedAutomatically)
{
    // Track 2 is data, track 3 has pre-emphasis: both count, neither is selected, only the
    // data track has no title.
    OpticalDisc disc = discOf({300, 300, 300, 300});
    // Indexes start at 0 and track numbers at 1, so this is track 2 and the next line is track 3.
    disc.tracks[1].control = 0x04;
    disc.tracks[2].control = 0x01;
    const OpticalMedia media = mediumAt(9);
    std::optional<CDJob::Prepare> prepared;
    // Writes to a local of the test from within the job, so the test reads it only after the
    // second job has ended.
    script([&](const CDJob& job, const CDJobEventSink&, const CancellationToken&) -> CDJobResult {
        if (std::holds_alternative<CDJob::Scan>(job.value))
            return {CDJobResult::Scanned{{{kDrive}, {media}}, media, disc}};
        prepared = std::get<CDJob::Prepare>(job.value);
        // Ending the preparation as cancelled stops the chain here: no proof changes the titles or
        // selection that taking over the disc has set.
        throw CancellationError();
    });
    QStringList statuses;
    QObject::connect(model.get(), &CDImportModel::statusChanged, [&](const QString& s) { statuses << s; });
    Access::start(*model, CDJob{CDJob::Scan{}});
    // Both conditions are needed: the scan's own end may already look idle, and the second
    // recorded job is the preparation that follows it.
    QTRY_VERIFY_WITH_TIMEOUT(startedKinds().size() == 2u && !model->busy(), 5000);

    EXPECT_TRUE(statuses.contains("4 tracks found. Preparing audio automatically…"));
    EXPECT_EQ(model->selectedID(), 9u);
    EXPECT_EQ(model->disc(), disc);
    EXPECT_EQ(model->selectedTracks(), (std::set<int>{1, 4}));
    QStringList titles;
    for (const CDTrackMetadata& track : model->metadata().tracks)
        titles << QString::number(track.physicalNumber) + "=" + track.title;
    EXPECT_EQ(titles, (QStringList{"1=Track 01", "3=Track 03", "4=Track 04"}));
    // Taking over the disc also stores its drive as the remembered one, which decides between
    // several drives the next time.
    EXPECT_EQ(settings.value(CDImportPreferences::kDriveKey)->toString().toStdString(), kDrive);
    ASSERT_TRUE(prepared.has_value());
    EXPECT_EQ(prepared->media, media);
    // The drive's offset from the table goes to the proof.
    ASSERT_TRUE(prepared->offset.has_value());
    EXPECT_EQ(prepared->offset->correctionFrames, 6);
}

TEST_F(CDJobDriverTest, ARescanOfTheSameDiscKeepsItAndPreparesOnlyWhenNotYetReady)
{
    const OpticalMedia media = mediumAt(5);
    const OpticalDisc disc = discOf({300, 400});
    preparedDisc(media, disc);
    // Differs from the selection a fresh takeover would make, so it shows whether the rescan
    // touched the disc's state.
    model->setSelectedTracks({2});
    const std::size_t jobs = startedKinds().size();

    answer({CDJobResult::Scanned{{{kDrive}, {media}}, media, disc}});
    Access::start(*model, CDJob{CDJob::Scan{}});
    waitIdle();
    // Lets anything the scan may have queued run, so that an unwanted preparation would show in
    // the count below.
    QCoreApplication::processEvents();
    EXPECT_EQ(model->status(), kDiscUnchanged);
    EXPECT_EQ(model->selectedTracks(), std::set<int>{2}) << "nothing of the disc was taken over again";
    EXPECT_EQ(startedKinds().size(), jobs + 1);

    // The same disc without a proof is no longer ready, so an identical scan now has to lead to a
    // preparation.
    Access::setConfirmation(*model, std::nullopt);
    script([&](const CDJob& job, const CDJobEventSink&, const CancellationToken&) -> CDJobResult {
        if (std::holds_alternative<CDJob::Scan>(job.value))
            return {CDJobResult::Scanned{{{kDrive}, {media}}, media, disc}};
        return {CDJobResult::Confirmed{proofOf(media, disc), {}, {}}};
    });
    Access::start(*model, CDJob{CDJob::Scan{}});
    QTRY_VERIFY_WITH_TIMEOUT(model->confirmation().has_value() && !model->busy(), 5000);
    EXPECT_EQ(startedKinds().back(), Kind::prepare);
    EXPECT_EQ(model->status(), kAudioReady);

    // No medium at all forgets the disc.
    answer({CDJobResult::Scanned{{{kDrive}, {}}, std::nullopt, std::nullopt}});
    Access::start(*model, CDJob{CDJob::Scan{}});
    waitIdle();
    EXPECT_EQ(model->status(), kNoDisc);
    EXPECT_FALSE(model->selectedID());
    EXPECT_FALSE(model->disc());
}

TEST_F(CDJobDriverTest, AProofIsTakenOnlyForTheDiscOnShowAndFillsEmptyTitles)
{
    const OpticalMedia media = mediumAt(5);
    const OpticalDisc disc = discOf({300, 400});
    // The proof the next preparation finds; set only while no job runs.
    CDJobResult::Confirmed proof{proofOf(media, discOf({300, 401})), {{1, "Intro", ""}}, "VOL"};
    // Reads the proof by reference, so one script serves three preparations with different proofs.
    script([&](const CDJob& job, const CDJobEventSink& sink, const CancellationToken&) -> CDJobResult {
        if (kindOfJob(job) == Kind::inspect)
            return {CDJobResult::Inspected{media, disc}};
        sink(CDJobEvent::message("comparing"));
        return {proof};
    });
    Access::setDiscovery(*model, OpticalDiscovery{{kDrive}, {media}});
    // The automatic preparation finds another disc's proof (swapped meanwhile).
    Access::start(*model, CDJob{CDJob::Inspect{media}});
    QTRY_VERIFY_WITH_TIMEOUT(startedKinds().size() == 2u && !model->busy(), 5000);
    EXPECT_FALSE(model->confirmation());
    // The refused proof sets no status of its own, so the text of the job's last message stays.
    EXPECT_EQ(model->status(), "comparing");
    // The offered title "Intro" was dropped with the proof it came with.
    EXPECT_EQ(model->metadata().tracks[0].title, "Track 01");

    // Manual details: titles from the files (numbers the disc lacks are passed over) and the
    // folder's name as the album title.
    proof = {proofOf(media, disc), {{2, "Two", ""}, {7, "Seven", ""}}, "My CD"};
    // The proof now matches the shown disc. Its title for track 2 replaces the default one; track
    // 7 does not exist on this disc of two tracks and is ignored.
    model->prepareAudio();
    waitIdle();
    ASSERT_TRUE(model->confirmation());
    EXPECT_EQ(model->metadata().title, "My CD");
    EXPECT_EQ(model->metadata().tracks[1].title, "Two");
    EXPECT_EQ(model->status(), kAudioReady);

    // With a Discogs release only an empty album title is filled.
    CDAlbumMetadata metadata = model->metadata();
    // Marks the details as coming from a release, whose track titles must not be overwritten by
    // those found on the disc.
    metadata.discogsReleaseID = 123;
    metadata.title.clear();
    model->setMetadata(metadata);
    Access::setConfirmation(*model, std::nullopt);
    proof = {proofOf(media, disc), {{1, "Intro", ""}}, "Volume"};
    model->prepareAudio();
    waitIdle();
    EXPECT_EQ(model->metadata().title, "Volume");
    // The proof offered "Intro" for track 1, but with a release set the title stays, although it
    // reads like a default.
    EXPECT_EQ(model->metadata().tracks[0].title, "Track 01");
}

TEST_F(CDJobDriverTest, ACancelledInspectPreparesNothing)
{
    // The job returns a valid disc despite the cancel request, so it is the model that has to drop
    // the result and not start the automatic preparation.
    holdThenAnswer({CDJobResult::Inspected{mediumAt(3), discOf({300})}}, false);
    Access::start(*model, CDJob{CDJob::Inspect{mediumAt(3)}});
    model->cancelOperation();
    gate.open();
    waitIdle();
    // Gives a wrongly queued preparation the chance to start before the record is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(startedKinds(), std::vector<Kind>{Kind::inspect});
    EXPECT_EQ(model->status(), kCancelled);
}

// --- the outcome of an import ----------------------------------------------------------

CDExtractionResult importOf(int failedTrack = 0)
{
    CDExtractionResult result;
    result.directory = "/music/Album";
    for (int number : {1, 2}) {
        CDExtractedTrack track;
        track.physicalTrack = number;
        track.secureRip.status = CDSecureTrackVerification::Status::accurateRipVerified;
        // The two tracks differ on purpose: track 1 gets one read and no padding, track 2 gets
        // three reads and 12 leading zero frames, so that the log lines show whether each number
        // comes from its own track.
        track.secureRip.attempts.resize(number == 1 ? 1 : 3);
        track.secureRip.leadingZeroFrames = number == 2 ? 12 : 0;
        result.report.tracks.push_back(track);
    }
    // Zero means that no track failed; any other value becomes the number of a failed track added
    // beside the two good ones.
    if (failedTrack) {
        CDFailedTrack failed;
        failed.physicalTrack = failedTrack;
        failed.title = "Three";
        failed.detail = "Reads disagree.";
        result.report.failedTracks.push_back(failed);
    }
    return result;
}

TEST_F(CDJobDriverTest, AnImportLogsEachTrackAndEjectsItsOwnDisc)
{
    const OpticalMedia media = mediumAt(5);
    const OpticalDisc disc = discOf({300, 300, 300});
    preparedDisc(media, disc);
    // Keeps the ejection open, so that the ejecting state can be observed and a cancel tried in
    // the middle of it.
    ejectAtOnce = false;
    const CDExtractionResult result = importOf(3);
    answer({CDJobResult::Extracted{result}});
    model->showDiscogs();
    // The job names medium 4 while medium 5 is on show, which tells apart the two discs the model
    // could eject.
    Access::start(*model, jobOf(Kind::extract));
    QTRY_VERIFY_WITH_TIMEOUT(model->isEjecting(), 5000);
    EXPECT_TRUE(model->busy()) << "the model stays busy for the whole ejection";
    model->cancelOperation();
    EXPECT_FALSE(model->isCancelling()) << "an ejection is not interrupted";

    const QString summary = QString::fromStdString(result.summary());
    ASSERT_EQ(ejected.size(), 1u);
    EXPECT_EQ(ejected[0], mediumAt(4)) << "the job's medium, not the one on show";
    answerEject(nullptr);
    waitIdle();
    // The good tracks are logged first, then the failed one, then the summary twice: once when the
    // ejection begins and once when it has ended.
    EXPECT_EQ(model->events(),
              (QStringList{"Track 1: accurateRipVerified; 1 read(s); zero padding 0 leading / 0 trailing frames.",
                           "Track 2: accurateRipVerified; 3 read(s); zero padding 12 leading / 0 trailing frames.",
                           "Track 3 — Three: Reads disagree.", summary + "\nEjecting CD…",
                           summary + "\nCD ejected."}));
    // The summary ends in its list of failed tracks: the eject is a line of its own, not part of the last.
    ASSERT_TRUE(summary.endsWith("Track 3 \u2014 Three: Reads disagree."));
    EXPECT_EQ(model->status(), summary + "\nCD ejected.");
    EXPECT_EQ(model->ejectedMedia(), mediumAt(4));
    // A successful ejection clears the selection and closes the Discogs view, while the result
    // stays for the user to read.
    EXPECT_FALSE(model->selectedID());
    EXPECT_FALSE(model->showingDiscogs());
    EXPECT_FALSE(model->isError());
    EXPECT_EQ(model->result()->directory, result.directory);
}

TEST_F(CDJobDriverTest, AFailedEjectKeepsTheDiscAndACancelledImportIsNotEjected)
{
    const OpticalMedia media = mediumAt(4);
    preparedDisc(media, discOf({300, 300}));
    const CDExtractionResult result = importOf();
    const QString summary = QString::fromStdString(result.summary());
    // With ejectAtOnce still set, the ejection answers with this error as soon as it is asked for.
    ejectError = std::make_exception_ptr(OpticalProbeError("The CD changed or disconnected; automatic eject was skipped."));
    answer({CDJobResult::Extracted{result}});
    Access::start(*model, jobOf(Kind::extract));
    waitIdle();
    // After the summary's zero-fill line, on a line of its own.
    EXPECT_EQ(model->status(),
              summary + "\nCould not eject the CD; eject it manually. "
                        "The CD changed or disconnected; automatic eject was skipped.");
    EXPECT_EQ(model->selectedID(), 4u);
    EXPECT_FALSE(model->ejectedMedia());
    // The album was written, so a failed ejection only adds to the status text and does not turn
    // the import into an error.
    EXPECT_FALSE(model->isError());
    EXPECT_TRUE(model->result());

    // The cancel request came after the album was published: it is shown, the disc stays.
    ejected.clear();
    // The job ignores the cancel request and returns its result. Unlike a late scan, which is
    // dropped, a finished import is kept, but the ejection that would follow is left out.
    holdThenAnswer({CDJobResult::Extracted{result}}, false);
    Access::start(*model, jobOf(Kind::extract));
    model->cancelOperation();
    gate.open();
    waitIdle();
    EXPECT_TRUE(ejected.empty());
    EXPECT_EQ(model->status(), summary);
    EXPECT_TRUE(model->result());
    EXPECT_EQ(model->selectedID(), 4u);
    EXPECT_FALSE(model->events().last().contains("Eject"));
}

// --- the watcher -----------------------------------------------------------------------

TEST_F(CDJobDriverTest, ShowingTheWindowScansOnceThenWatchesUntilHidden)
{
    const OpticalMedia media = mediumAt(3);
    answer({CDJobResult::Scanned{{{kDrive}, {}}, std::nullopt, std::nullopt}});
    // Set before the window is shown, because the watcher may ask for the list at once and an
    // empty optional would make it fail.
    list(OpticalDiscovery{{kDrive}, {}});
    model->windowShown();
    EXPECT_TRUE(model->isWatching());
    waitIdle();
    EXPECT_EQ(startedKinds(), std::vector<Kind>{Kind::scan});
    model->windowShown(); // already watching: no second scan
    // Several passes over the same list have to go by before the next check means anything.
    QTRY_VERIFY_WITH_TIMEOUT(discoveries >= 3, 5000);
    EXPECT_EQ(startedKinds(), std::vector<Kind>{Kind::scan}) << "an unchanged list starts nothing";

    // A failing discovery is skipped; the next pass finds the inserted disc and inspects it.
    list(std::nullopt);
    const int failed = discoveries;
    // A second further pass can come only if the watcher carried on after the first one threw.
    QTRY_VERIFY_WITH_TIMEOUT(discoveries >= failed + 2, 5000);
    // The script changes before the list does. The watcher may find the disc right after list(),
    // and the inspection it starts must not get the earlier answer of an empty scan.
    answerDisc(media, discOf({300}));
    list(OpticalDiscovery{{kDrive}, {media}});
    // At least two and not exactly two, because the automatic preparation may already have been
    // recorded as the third job.
    QTRY_VERIFY_WITH_TIMEOUT(startedKinds().size() >= 2u, 5000);
    EXPECT_EQ(startedKinds()[1], Kind::inspect);

    // Hiding the window during a job would leave the watcher running until the job ends, so the
    // test waits first.
    waitIdle();
    model->windowHidden();
    EXPECT_FALSE(model->isWatching());
    settleWatcher(); // a discovery under way when the window went may still count
    const int seen = discoveries;
    settleWatcher();
    EXPECT_EQ(discoveries, seen);
}

TEST_F(CDJobDriverTest, ARememberedDriveIsPreferredAndARemovedDiscIsForgotten)
{
    const OpticalMedia first = mediumAt(1, "Drive A", "sr0");
    const OpticalMedia second = mediumAt(2, "Drive B", "sr1");
    // The remembered drive is second in the list, so choosing it shows that the setting wins over
    // the order.
    settings.setValue(CDImportPreferences::kDriveKey, "Drive B");
    answerDisc(second, discOf({300}));
    // Hands the list to the model directly; the watcher is not running in this test, so nothing
    // else changes the discovery.
    Access::handleDiscovery(*model, OpticalDiscovery{{"Drive A", "Drive B"}, {first, second}});
    EXPECT_EQ(model->selectedID(), 2u);
    QTRY_VERIFY_WITH_TIMEOUT(model->confirmation().has_value() && !model->busy(), 5000);
    EXPECT_EQ(std::get<CDJob::Inspect>(startedJobs.at(0).value).media, second);

    // Selecting the same medium, or while busy, does nothing.
    const std::size_t jobs = startedJobs.size();
    model->selectDrive(2);
    holdThenAnswer({CDJobResult::Artwork{}});
    Access::start(*model, jobOf(Kind::artwork));
    model->selectDrive(1);
    EXPECT_EQ(model->selectedID(), 2u);
    gate.open();
    waitIdle();
    // Only the artwork job was added; neither attempt to select a drive started an inspection.
    EXPECT_EQ(startedJobs.size(), jobs + 1);

    // Removing the selected disc while idle and without a result.
    Access::handleDiscovery(*model, OpticalDiscovery{{"Drive A", "Drive B"}, {}});
    EXPECT_EQ(model->status(), kInsertDisc);
    EXPECT_FALSE(model->selectedID());
    EXPECT_FALSE(model->disc());
}

TEST_F(CDJobDriverTest, ChangesDuringAJobWaitAndAGoneDiscStopsIt)
{
    const OpticalMedia media = mediumAt(5);
    preparedDisc(media, discOf({300}));
    const OpticalMedia other = mediumAt(6, "Drive B", "sr1");

    // Another disc appears during a job: stored and replayed at its end.
    holdThenAnswer({CDJobResult::Artwork{}});
    Access::start(*model, jobOf(Kind::artwork));
    Access::handleDiscovery(*model, OpticalDiscovery{{kDrive, "Drive B"}, {media, other}});
    EXPECT_TRUE(model->pendingDiscovery());
    // The model goes on showing the old list of one medium during the job; the new one with two
    // waits beside it.
    EXPECT_EQ(model->discovery()->media.size(), 1u);
    EXPECT_FALSE(model->isCancelling());
    gate.open();
    waitIdle();
    EXPECT_FALSE(model->pendingDiscovery());
    EXPECT_EQ(model->discovery()->media.size(), 2u);
    EXPECT_EQ(model->selectedID(), 5u) << "the selected disc is still there";

    // The selected disc goes during a job: the job is asked to stop.
    test::Gate second;
    // Uses a gate of its own because the fixture's gate has already been opened in this test.
    script([&](const CDJob&, const CDJobEventSink&, const CancellationToken& token) -> CDJobResult {
        second.wait();
        token.throwIfCancelled();
        return {CDJobResult::Artwork{}};
    });
    Access::start(*model, jobOf(Kind::artwork));
    Access::handleDiscovery(*model, OpticalDiscovery{{kDrive, "Drive B"}, {other}});
    EXPECT_TRUE(model->isCancelling());
    EXPECT_EQ(model->status(), kDiscGone);
    // Set while the job still waits: the stopped job keeps its own script, and the inspection of
    // the other disc that follows the stored change finds this one. After second.open() it could
    // come too late.
    answerDisc(other, discOf({500}));
    second.open();
    waitIdle();
    // The stored list names medium 6 as the only one left, so replaying it selects that disc.
    QTRY_VERIFY_WITH_TIMEOUT(model->selectedID() == 6u, 5000);
}

TEST_F(CDJobDriverTest, AChangeDuringTheEjectIsOnlyStoredAndAResultOutlivesItsDisc)
{
    const OpticalMedia media = mediumAt(5);
    preparedDisc(media, discOf({300}));
    ejectAtOnce = false;
    answer({CDJobResult::Extracted{importOf()}});
    CDJob job = jobOf(Kind::extract);
    // The imported disc is made the one on show, so that its disappearance concerns the selected
    // disc and the ejection alike.
    std::get<CDJob::Extract>(job.value).media = media;
    Access::start(*model, job);
    QTRY_VERIFY_WITH_TIMEOUT(model->isEjecting(), 5000);
    Access::handleDiscovery(*model, OpticalDiscovery{{kDrive}, {}});
    // During an ordinary job a vanished selected disc cancels the job; during the ejection the
    // disc is expected to vanish, so the change is only stored.
    EXPECT_FALSE(model->isCancelling());
    EXPECT_TRUE(model->pendingDiscovery());
    answerEject(std::make_exception_ptr(OpticalProbeError("stuck")));
    waitIdle();
    // Replayed after the end: the disc went while the result is on show.
    EXPECT_FALSE(model->pendingDiscovery());
    // The ejection reported an error, yet the medium counts as ejected, because the stored list
    // shows that it has left the drive.
    EXPECT_EQ(model->ejectedMedia(), media);
    EXPECT_FALSE(model->selectedID());
    EXPECT_TRUE(model->result());
    EXPECT_TRUE(model->disc());

    // A new disc waits in the list: the summary and its buttons stay until the user picks the disc.
    const QString summary = model->status();
    const OpticalMedia next = mediumAt(8);
    answerDisc(next, discOf({700}));
    Access::handleDiscovery(*model, OpticalDiscovery{{kDrive}, {next}});
    EXPECT_FALSE(model->busy());
    EXPECT_TRUE(model->result());
    // Equal to the text from before the new disc appeared, so an inserted disc does not push the
    // import's summary off the screen.
    EXPECT_EQ(model->status(), summary);
    EXPECT_EQ(model->discovery()->media, std::vector<OpticalMedia>{next});
    EXPECT_FALSE(model->selectedID());
    EXPECT_TRUE(model->hasWaitingDisc());

    // The user's choice ends the finished import: the result and the ejected medium are cleared
    // and the new disc is selected at once, before its inspection has ended.
    model->readWaitingDisc();
    EXPECT_FALSE(model->result());
    EXPECT_FALSE(model->ejectedMedia());
    EXPECT_EQ(model->selectedID(), 8u);
    waitIdle();
    EXPECT_EQ(model->disc(), discOf({700}));
}

TEST_F(CDJobDriverTest, AKnownDriveListStartsOnlyTheWatcher)
{
    list(OpticalDiscovery{{kDrive}, {}});
    // A list that is already known makes the first scan unnecessary, so showing the window starts
    // no job.
    Access::setDiscovery(*model, OpticalDiscovery{{kDrive}, {}});
    model->windowShown();
    EXPECT_TRUE(model->isWatching());
    EXPECT_FALSE(model->busy());
    // Two passes over a list equal to the known one show that the watcher runs and finds nothing
    // to do.
    QTRY_VERIFY_WITH_TIMEOUT(discoveries >= 2, 5000);
    EXPECT_TRUE(startedKinds().empty());
}

TEST_F(CDJobDriverTest, HidingDuringAJobKeepsTheWatcherUntilTheJobEnds)
{
    answer({CDJobResult::Scanned{{{kDrive}, {}}, std::nullopt, std::nullopt}});
    list(OpticalDiscovery{{kDrive}, {}});
    model->windowShown();
    waitIdle();
    holdThenAnswer({CDJobResult::Artwork{}});
    Access::start(*model, jobOf(Kind::artwork));
    model->windowHidden();
    // The watcher has to outlast the window here, since it is what would notice the disc going
    // away during the job.
    EXPECT_TRUE(model->isWatching());
    gate.open();
    waitIdle();
    EXPECT_FALSE(model->isWatching());
}

TEST_F(CDJobDriverTest, QuittingStoresChangesInsteadOfReplayingThemAndWaitsForTheJob)
{
    const OpticalMedia media = mediumAt(5);
    preparedDisc(media, discOf({300}));
    // No list has been set, so every pass of the watcher fails and is skipped; the only change the
    // model sees is the one handed over below.
    model->windowShown();
    holdThenAnswer({CDJobResult::Artwork{}});
    Access::start(*model, jobOf(Kind::artwork));
    Access::handleDiscovery(*model, OpticalDiscovery{{kDrive, "B"}, {media, mediumAt(6, "B", "sr1")}});
    int replies = 0;
    // Stops the watcher and asks the job to stop at once, but the reply has to wait until the job
    // has ended.
    model->prepareForQuit([&] { ++replies; });
    EXPECT_FALSE(model->isWatching());
    EXPECT_TRUE(model->isCancelling());
    QCoreApplication::processEvents();
    EXPECT_EQ(replies, 0);
    gate.open();
    QTRY_COMPARE_WITH_TIMEOUT(replies, 1, 5000);
    // The job looked at its token and threw, which gives the longer text; a result that arrives
    // after the cancel gives the short "Cancelled." instead.
    EXPECT_EQ(model->status(), kCancelledNothingPublished);
    EXPECT_TRUE(model->pendingDiscovery()) << "not replayed while quitting";
    // A change that arrives after the quit request is not applied either: an empty list would
    // otherwise leave no medium.
    Access::handleDiscovery(*model, OpticalDiscovery{});
    EXPECT_EQ(model->discovery()->media.size(), 1u);
}

TEST_F(CDJobDriverTest, QuittingDuringTheEjectWaitsForItWithoutInterruptingIt)
{
    const OpticalMedia media = mediumAt(5);
    preparedDisc(media, discOf({300}));
    ejectAtOnce = false;
    answer({CDJobResult::Extracted{importOf()}});
    // Medium 4 is ejected while medium 5 is on show; only the open ejection matters for the quit.
    Access::start(*model, jobOf(Kind::extract));
    QTRY_VERIFY_WITH_TIMEOUT(model->isEjecting(), 5000);
    int replies = 0;
    model->prepareForQuit([&] { ++replies; });
    EXPECT_FALSE(model->isCancelling());
    // The eject answers only when the test says so: nothing posted until then may reply.
    test::drainPostedEvents();
    EXPECT_EQ(replies, 0);
    answerEject(nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(replies, 1, 5000);
    EXPECT_TRUE(model->status().endsWith("\nCD ejected."));
    // Runs whatever is still queued, so that a second reply would raise the counter above 1.
    test::drainPostedEvents();
    EXPECT_EQ(replies, 1);
}

// "Cancel CD Operation and Quit" with nothing running queues its answer; a job that a queued
// click starts before that answer runs must hold the quit until it has finished.
TEST_F(CDJobDriverTest, AJobStartedBeforeTheQuitWindsDownHoldsTheQuit)
{
    const OpticalMedia media = mediumAt(5);
    preparedDisc(media, discOf({300}));
    int replies = 0;
    // Nothing is running, so the reply is queued and not given inside the call. That leaves room
    // for the job below to start first.
    model->prepareForQuit([&] { ++replies; });
    holdThenAnswer({CDJobResult::Artwork{}});
    Access::start(*model, jobOf(Kind::artwork));
    // The queued reply gets its turn here while the job waits at the gate, and has to notice that
    // the model is busy again.
    QCoreApplication::processEvents();
    EXPECT_EQ(replies, 0) << "the application would quit with the job running";
    gate.open();
    // The end of the job releases the held reply, and the counter shows that it came once.
    QTRY_COMPARE_WITH_TIMEOUT(replies, 1, 5000);
    EXPECT_FALSE(model->busy());
}

} // namespace
} // namespace quorvel
