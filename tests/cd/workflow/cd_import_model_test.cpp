/*
 * Checks how a CD import model resolves a drive's offset, calibrates it and keeps its state in
 * step with discs, jobs and saved preferences. The fixture supplies the model's operations: a
 * table lookup that waits on a gate, a job that throws, an eject that completes at once and a
 * fixed clock. A typical test fills the preferences, calls `takeOver` to insert a disc and resolve
 * the drive, then answers the lookup and pumps events until the result arrives. Lookups run off
 * the test's thread, so what they share with it is atomic or locked. The settings may be replaced
 * only after the model is gone, and the gate only when no lookup is polling it.
 */
#include "cd/workflow/cd_import_model.h"

#include "cd/core/accurate_rip.h"
#include "cd/workflow/cd_import_texts.h"
#include "support/cd_import_model_test_access.h"
#include "support/run_events.h"
#include "support/thread_state.h"
#include "support/virtual_disc_builder.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

namespace quorvel {
namespace {

using Access = CDImportModelTestAccess;

using test::kDrive;
// The model's clock returns this instant, so table ages are exact to the second and do not depend
// on when the tests run.
const QDateTime kNow = QDateTime(QDate(2026, 12, 16), QTime(12, 0), Qt::UTC);

using test::discOf;

// Tests change the id to stand for a new insertion and the name to stand for another drive.
OpticalMedia medium(std::uint64_t id, std::string name = kDrive)
{
    return {id, std::move(name), "sr0", std::nullopt};
}

// The table lists a single drive, so any other drive counts as missing from it. `fetchedAt` sets
// its age against `kNow`.
CDDriveOffsetTable tableListing(const std::string& drive, std::int64_t correction, QDateTime fetchedAt)
{
    CDDriveOffsetTable table;
    table.fetchedAt = std::move(fetchedAt);
    table.entries.push_back({drive, correction, 5, 100});
    return table;
}

// The profile belongs to `kDrive`; a test about another drive must overwrite `driveName` before
// saving it.
CDDriveOffset savedProfile(CDDriveOffset::Method method, std::int64_t correction)
{
    CDDriveOffset offset;
    offset.driveName = kDrive;
    offset.correctionFrames = correction;
    offset.provenance = "saved";
    offset.method = method;
    return offset;
}

// Calibration evidence names its disc by this string, which comes from the track layout. Tests
// that need distinct discs therefore give them different track lengths.
std::string fileNameOf(const OpticalDisc& disc)
{
    return CDAccurateRipDiscID::fromLayout(disc).fileName();
}

namespace test {
// Opened once by the test; lookups poll it so that cancelling them still ends them.
class Gate {
public:
    void open() { open_ = true; }
    bool isOpen() const { return open_; }

private:
    // Written by the test and read by the lookup's thread. Nothing sets it back to false, so a
    // test that needs a closed gate again must create a new one.
    std::atomic<bool> open_{false};
};
} // namespace test

// A model over an in-memory store whose drive-table download the test answers: each lookup
// waits on its own gate, then returns `table` or throws.
class CDImportModelState : public ::testing::Test {
protected:
    void SetUp() override { build(); }
    void TearDown() override
    {
        // Opened before the model is destroyed, so a lookup that is still polling can finish
        // instead of depending on cancellation alone.
        gate->open();
        model.reset();
    }

    // Replaces the model but keeps the settings and the gate as they are; `fresh` renews those
    // too. If the gate was opened earlier, lookups by the new model run straight through.
    void build()
    {
        model.reset();
        CDImportOperations operations;
        // The lambda captures the fixture and runs on the lookup's thread, so the fixture's
        // members must outlive the model that holds it.
        operations.lookupDriveTable = [this](const CancellationToken& cancel) {
            ++lookups;
            // Like the real download, a cancelled lookup stops waiting.
            while (!gate->isOpen())
                if (cancel.isCancelled())
                    throw CancellationError();
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Counted once the gate is passed, so a failed lookup counts as well. The loop looks
            // at the gate before the token, so a cancelled lookup that finds the gate open still
            // gets here.
            ++answered;
            std::lock_guard lock(tableMutex);
            // An empty answer stands for a failed download.
            if (!table)
                throw std::runtime_error("offline");
            // The copy is made while the lock is still held, so a later `answer` cannot change the
            // table halfway through.
            return *table;
        };
        // Completion is reported before the call returns, and the empty exception pointer means
        // success.
        operations.ejectDisc = [](const OpticalMedia&, std::function<void(std::exception_ptr)> done) { done({}); };
        // A job that gets this far ends in an error. Tests that only need a busy model call
        // `Access::beginJob` and `Access::finishJob` instead.
        operations.performJob = [](const CDJob&, const CDJobEventSink&, const CancellationToken&) -> CDJobResult {
            throw std::logic_error("no jobs here");
        };
        operations.now = [] { return kNow; };
        model = std::make_unique<CDImportModel>(CDImportPreferences::standard(settings), operations);
    }

    // A new model over empty settings and a closed gate. The old model goes first: its lookup may
    // still be polling the gate, and it reads the settings.
    void fresh()
    {
        model.reset();
        settings = MemorySettingsStore();
        // `table` is not cleared here, so an earlier answer stays in place until the next call to
        // `answer`.
        gate = std::make_unique<test::Gate>();
        build();
    }

    // Puts a disc of `medium` in front of the model and resolves its drive.
    void takeOver(const OpticalMedia& media, const OpticalDisc& disc)
    {
        // Discovery, selection and disc must be in place before the refresh, which resolves the
        // selected medium's drive from the preferences. A test must therefore save its preferences
        // before calling this. If nothing settles the offset, a lookup is already waiting on the
        // gate when this returns.
        Access::setDiscovery(*model, OpticalDiscovery{{media.name}, {media}});
        Access::setSelectedID(*model, media.id);
        Access::setDisc(*model, disc);
        Access::refreshDriveSetup(*model);
    }

    // Pass a table for a successful download or nothing for a failed one.
    void answer(std::optional<CDDriveOffsetTable> answer)
    {
        {
            std::lock_guard lock(tableMutex);
            table = std::move(answer);
        }
        // Opened after the answer is stored; in the other order a lookup could pass the gate and
        // read the previous answer.
        gate->open();
    }

    // Lets the lookup's result come back to the main thread.
    void settle()
    {
        // Each round returns early when no events are pending, so this can finish quickly and does
        // not prove that a worker is done. A test that depends on that must wait for the worker
        // first.
        for (int i = 0; i < 50; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    // Waiting also runs the event loop, which is what delivers the result. With no lookup running
    // it returns at once, so cases without one can call it too.
    void settleUntilLookupEnds()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!model->isLookingUpDrive(), 5000);
    }

    // Each call wraps the same store, so a test sees what the model has just saved.
    CDImportPreferences prefs() { return CDImportPreferences::standard(settings); }

    // Members are destroyed in reverse order, so keep `model` below the settings, gate, mutex,
    // table and counters that its lookup uses.
    MemorySettingsStore settings;
    std::unique_ptr<test::Gate> gate = std::make_unique<test::Gate>();
    std::mutex tableMutex;
    std::optional<CDDriveOffsetTable> table;
    std::atomic<int> lookups{0};
    std::atomic<int> answered{0};
    std::unique_ptr<CDImportModel> model;
    // Track lengths are in CD frames, 75 to the second: 22500 frames make a first track of 300
    // seconds.
    const OpticalDisc disc = discOf({22500, 3000, 4000});
};

TEST_F(CDImportModelState, NewModelStartsEmpty)
{
    const CDImportModel& m = *model;
    EXPECT_EQ(m.discovery(), std::nullopt);
    EXPECT_EQ(m.selectedID(), std::nullopt);
    EXPECT_EQ(m.disc(), std::nullopt);
    EXPECT_EQ(m.confirmation(), std::nullopt);
    EXPECT_EQ(m.metadata(), CDAlbumMetadata());
    EXPECT_EQ(m.metadata().discNumber, 1);
    EXPECT_EQ(m.metadata().discTotal, 1);
    EXPECT_FALSE(m.showingDiscogs() || m.showingDriveSettings() || m.isLookingUpDrive() || m.isCalibrating()
                 || m.allowUnverified() || m.busy() || m.isCancelling() || m.isError() || m.isExtracting()
                 || m.isPreparingAudio() || m.needsCDVolumeSelection() || m.needsRemovableVolumeAccess()
                 || m.isEjecting() || m.hasEjectedMedia());
    EXPECT_TRUE(m.offsetText().isEmpty());
    EXPECT_TRUE(m.driveSetupDetail().isEmpty());
    EXPECT_EQ(m.driveOffset(), std::nullopt);
    EXPECT_TRUE(m.calibration().discs.empty());
    EXPECT_EQ(m.calibrationFraction(), 0);
    EXPECT_EQ(m.discogsReview(), std::nullopt);
    EXPECT_TRUE(m.selectedTracks().empty());
    EXPECT_EQ(m.status(), "Insert an audio CD to get started.");
    EXPECT_TRUE(m.events().isEmpty());
    // The title has this text even with no drive selected, while `needsDriveSetup` below is false.
    // The title alone does not show that a setup is due.
    EXPECT_EQ(m.driveStatusTitle(), "Set up this drive once");
    EXPECT_EQ(m.selectedMedia(), std::nullopt);
    EXPECT_TRUE(m.audioTracks().empty());
    EXPECT_FALSE(m.needsDriveSetup());
    // Building a model starts no lookup; that takes a drive to resolve.
    EXPECT_EQ(lookups, 0);
}

TEST_F(CDImportModelState, ChangesAreAnnouncedOnlyWhenAValueChanges)
{
    QSignalSpy offsetText(model.get(), &CDImportModel::offsetTextChanged);
    QSignalSpy tracks(model.get(), &CDImportModel::selectedTracksChanged);
    QSignalSpy status(model.get(), &CDImportModel::statusChanged);
    int changes = 0;
    // Counts the change signals of all properties together, so an extra announcement by some other
    // property would show up in the total.
    Access::onAnyChange(*model, model.get(), [&] { ++changes; });
    model->setOffsetText("12");
    model->setOffsetText("12");
    model->setSelectedTracks({1, 2});
    model->setSelectedTracks({1, 2});
    // A new model already shows the idle text, so setting it again is no change.
    Access::setStatus(*model, CDImportModel::kIdleStatus);
    EXPECT_EQ(offsetText.count(), 1);
    EXPECT_EQ(tracks.count(), 1);
    EXPECT_EQ(status.count(), 0);
    // One for the offset text and one for the track selection; the two repeated calls and the
    // unchanged status add nothing.
    EXPECT_EQ(changes, 2) << "each change is announced once, by its own property";
}

TEST_F(CDImportModelState, AudioTracksLeaveOutDataPreEmphasisAndFourChannelTracks)
{
    OpticalDisc mixed = discOf({100, 100, 100, 100, 100});
    // Control bits for tracks 1 to 5: 0x04 marks data, 0x01 pre-emphasis and 0x08 four channels.
    // 0x02 only permits copying, so tracks 4 and 5 remain as audio.
    const std::uint8_t controls[] = {0x04, 0x01, 0x08, 0x02, 0x00};
    for (std::size_t i = 0; i < mixed.tracks.size(); ++i)
        mixed.tracks[i].control = controls[i];
    Access::setDisc(*model, mixed);
    std::vector<int> numbers;
    for (const OpticalTrack& track : model->audioTracks())
        numbers.push_back(track.number);
    // Tracks keep their numbers from the disc; they are not renumbered after filtering.
    EXPECT_EQ(numbers, (std::vector<int>{4, 5}));

    // Track 1 is data and track 9 does not exist, so only track 4 counts: 100 frames / 75 = 1.33
    // seconds.
    model->setSelectedTracks({1, 4, 9});
    EXPECT_DOUBLE_EQ(model->selectedDuration(), 100.0 / 75);
    Access::setDisc(*model, disc);
    model->setSelectedTracks({1});
    EXPECT_DOUBLE_EQ(model->selectedDuration(), 300.0);

    model->selectAllTracks();
    EXPECT_EQ(model->selectedTracks(), (std::set<int>{1, 2, 3}));
    model->setSelectedTracks({2});
    // While a job runs the selection is locked, so `selectAllTracks` leaves {2} as it was.
    Access::beginJob(*model, CancellationToken());
    model->selectAllTracks();
    EXPECT_EQ(model->selectedTracks(), (std::set<int>{2}));
    Access::finishJob(*model);
}

TEST_F(CDImportModelState, OffsetTextReadsOnlyASignedDecimalWithinRange)
{
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    };
    // Surrounding white space and one leading sign are accepted, and the range ends at 2939 on
    // both sides: 2940 gives no value rather than being clamped. Fractions, exponents, hex, inner
    // spaces, digits outside ASCII and numbers too long for 64 bits give no value either.
    for (const Case& c : {Case{"  +12 \n", 12}, Case{"-667", -667}, Case{"0", 0}, Case{"-0", 0}, Case{"2939", 2939},
                          Case{"-2939", -2939}, Case{"", std::nullopt}, Case{" \t", std::nullopt},
                          Case{"+", std::nullopt}, Case{"-", std::nullopt}, Case{"1 2", std::nullopt},
                          Case{"12.0", std::nullopt}, Case{"1e2", std::nullopt}, Case{"2940", std::nullopt},
                          Case{"-2940", std::nullopt}, Case{"+-1", std::nullopt}, Case{"٣", std::nullopt},
                          Case{"99999999999999999999999", std::nullopt}, Case{"0x10", std::nullopt}}) {
        // Decoded as UTF-8 because one case holds a digit outside ASCII.
        model->setOffsetText(QString::fromUtf8(c.text));
        EXPECT_EQ(model->filterOffsetText(), c.value) << c.text;
    }
}

TEST_F(CDImportModelState, SecureRipOptionsNeedTheSelectedDrivesExactNameAndARangedCorrection)
{
    settings.setValue("cdImport.driveCorrections", QVariantMap{});
    // 2939 is the largest correction the offset field accepts, so this also covers the upper end
    // of the range.
    prefs().setManualCorrection(2939, kDrive);
    takeOver(medium(7), disc);
    model->setAllowUnverified(true);
    ASSERT_TRUE(model->secureRipOptions());
    EXPECT_EQ(model->secureRipOptions()->offset.correctionFrames, 2939);
    EXPECT_TRUE(model->secureRipOptions()->allowUnverified);

    // The same drive spelt in other letter case is another drive here.
    Access::setDiscovery(*model, OpticalDiscovery{{"quorvel virtual cd"}, {medium(7, "quorvel virtual cd")}});
    // The drive was not resolved again, so the offset in force still carries the old spelling.
    // Medium 7 now reports a different one, and without an exact match no options are given.
    EXPECT_EQ(model->secureRipOptions(), std::nullopt);
    // An offset is still in force, so the model does not ask for a setup although it withholds the
    // options.
    EXPECT_FALSE(model->needsDriveSetup());
}

TEST_F(CDImportModelState, ResetForgetsTheDiscButKeepsTheDrivesAndTheJob)
{
    takeOver(medium(7), disc);
    model->setOffsetText("5");
    // Saves 5 in the preferences as well as in the model; the last check relies on that saved
    // copy.
    model->applyManualOffset();
    Access::setEjectedMedia(*model, medium(3));
    model->setSelectedTracks({1});
    model->setShowingDriveSettings(true);
    Access::setNeedsCDVolumeSelection(*model, true);
    CDDiscogsRelease release;
    release.id = 42;
    release.title = "Album";
    // The release has one CD and three titled positions, to fit the fixture's three-track disc.
    release.formats = QList<CDDiscogsRelease::Format>{{"CD", "1", std::nullopt}};
    for (const char* position : {"1", "2", "3"})
        release.tracklist.append({position, QStringLiteral("Song ") + position, {}, {}, {}, {}});
    Access::setDiscogsReview(*model, CDDiscogsReview::make(release, disc, 7, {}, std::nullopt, std::nullopt));
    // Without a review here, the check after the reset would pass without showing anything.
    ASSERT_TRUE(model->discogsReview());
    CDAlbumMetadata album;
    album.title = "Album";
    model->setMetadata(album);
    Access::setCalibrating(*model, true);
    Access::setStatus(*model, "Working");
    const QStringList log{"one"};
    Access::setEvents(*model, log);

    Access::resetDisc(*model);
    EXPECT_TRUE(model->discovery());
    EXPECT_EQ(model->selectedID(), 7u);
    EXPECT_EQ(model->status(), "Working");
    EXPECT_EQ(model->events(), log);
    EXPECT_TRUE(model->isCalibrating());
    EXPECT_FALSE(model->hasEjectedMedia());
    EXPECT_EQ(model->disc(), std::nullopt);
    // The model drops the offset although the override stays saved, so the drive has to be
    // resolved again for the next disc.
    EXPECT_EQ(model->driveOffset(), std::nullopt);
    EXPECT_TRUE(model->offsetText().isEmpty());
    EXPECT_TRUE(model->selectedTracks().empty());
    EXPECT_FALSE(model->showingDriveSettings());
    EXPECT_FALSE(model->needsCDVolumeSelection());
    EXPECT_TRUE(model->driveSetupDetail().isEmpty());
    EXPECT_EQ(model->discogsReview(), std::nullopt);
    EXPECT_EQ(model->metadata(), CDAlbumMetadata());
    // The override is the drive's, not the disc's.
    EXPECT_EQ(prefs().manualCorrection(kDrive), 5);
}

// --- resolving the drive's offset -------------------------------------------------------

TEST_F(CDImportModelState, OffsetResolvesByPrecedence)
{
    // Which kind of automatic profile is in the preferences before the disc goes in.
    enum class Saved { none, database, calibrated };
    struct Case {
        const char* name;
        std::optional<std::int64_t> manual;
        Saved saved;
        bool cachedTable; // lists the drive at +30, fetched an hour ago
        std::string drive;
        std::optional<std::int64_t> correction;
        std::optional<CDDriveOffset::Method> method;
        bool looksUp;
    };
    // Resolves to +667 with no saved profile and no table. The runs of spaces are part of the name
    // and must come back unchanged in the offset.
    const std::string preset = "PIONEER  BD-RW   BDR-UD04";
    // The order is manual value, calibrated profile, cached table, saved database profile,
    // built-in profile and last an online lookup. Competing sources carry different corrections
    // (0, -12 and 30), so the number shows which one won. The manual value is zero to prove that
    // zero counts as set.
    const Case cases[] = {
        {"manual zero wins", 0, Saved::calibrated, true, kDrive, 0, CDDriveOffset::Method::manual, false},
        {"calibrated beats the table", std::nullopt, Saved::calibrated, true, kDrive, -12,
         CDDriveOffset::Method::calibrated, false},
        {"table beats a saved database profile", std::nullopt, Saved::database, true, kDrive, 30,
         CDDriveOffset::Method::database, false},
        {"saved database profile without a table", std::nullopt, Saved::database, false, kDrive, -12,
         CDDriveOffset::Method::database, false},
        {"built-in profile without a table", std::nullopt, Saved::none, false, preset, 667,
         CDDriveOffset::Method::database, false},
        {"nothing for another drive", std::nullopt, Saved::none, false, "ASUS DRW", std::nullopt, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.reset(); // before the settings it reads
        settings = MemorySettingsStore();
        build();
        CDImportPreferences p = prefs();
        if (c.manual)
            p.setManualCorrection(*c.manual, c.drive);
        if (c.saved != Saved::none) {
            CDDriveOffset saved = savedProfile(
                c.saved == Saved::calibrated ? CDDriveOffset::Method::calibrated : CDDriveOffset::Method::database, -12);
            saved.driveName = c.drive;
            p.saveAutomaticProfile(saved);
        }
        // An hour old is well under a day, so the table is used without a new download.
        if (c.cachedTable)
            p.saveDriveOffsetTable(tableListing(c.drive, 30, kNow.addSecs(-3600)));

        takeOver(medium(7, c.drive), disc);
        ASSERT_EQ(model->driveOffset().has_value(), c.correction.has_value());
        if (c.correction) {
            EXPECT_EQ(model->driveOffset()->correctionFrames, *c.correction);
            EXPECT_EQ(model->driveOffset()->method, c.method);
            EXPECT_EQ(model->driveOffset()->driveName, c.drive);
            EXPECT_EQ(model->offsetText(), QString::number(*c.correction));
            EXPECT_EQ(model->driveSetupDetail(), CDImportModel::kRememberedDetail);
            // What resolved automatically is remembered; a manual value is not a profile.
            if (c.method != CDDriveOffset::Method::manual) {
                EXPECT_EQ(prefs().automaticProfile(c.drive), model->driveOffset());
            }
        } else {
            EXPECT_EQ(model->driveSetupDetail(), CDImportModel::kFirstGuidance);
            EXPECT_TRUE(model->offsetText().isEmpty());
        }
        // Checked before any events run. The gate stays open after the first case, so the last
        // case's lookup may already have failed, but the model hears of that only through the
        // event loop.
        EXPECT_EQ(model->isLookingUpDrive(), c.looksUp);
        answer(std::nullopt);
        settleUntilLookupEnds();
    }
}

TEST_F(CDImportModelState, ATableWithoutTheDriveHidesASavedProfileAndAgesByTheDay)
{
    // One second short of a day the table still counts as fresh; at exactly 86400 seconds it is
    // due for a new lookup.
    for (const qint64 age : {qint64(86399), qint64(86400)}) {
        SCOPED_TRACE(age);
        fresh();
        prefs().saveAutomaticProfile(savedProfile(CDDriveOffset::Method::database, 48));
        prefs().saveDriveOffsetTable(tableListing("ASUS DRW", 6, kNow.addSecs(-age)));
        takeOver(medium(7), disc);
        // The saved correction of 48 came from a database, and the cached table does not list this
        // drive, so the profile is not used. That holds for the day-old table too, even while its
        // replacement is being fetched.
        EXPECT_EQ(model->driveOffset(), std::nullopt);
        EXPECT_EQ(model->driveStatusTitle(), age >= 86400 ? "Checking the drive database…" : "Set up this drive once");
        EXPECT_EQ(model->isLookingUpDrive(), age >= 86400);
        // No answer was stored, so a waiting lookup fails as if offline.
        gate->open();
        settle();
    }
}

TEST_F(CDImportModelState, OnlineLookupAppliesTheTableOrExplainsTheFailure)
{
    takeOver(medium(7), disc);
    ASSERT_TRUE(model->isLookingUpDrive());
    EXPECT_EQ(model->driveStatusTitle(), "Checking the drive database…");
    answer(tableListing(kDrive, -30, kNow));
    settleUntilLookupEnds();
    ASSERT_TRUE(model->driveOffset());
    EXPECT_EQ(model->driveOffset()->correctionFrames, -30);
    EXPECT_EQ(model->offsetText(), "-30");
    EXPECT_EQ(model->driveSetupDetail(), CDImportModel::kRecognisedDetail);
    EXPECT_EQ(model->driveStatusTitle(), "Drive ready · Automatic");
    // A successful lookup saves two things: the whole table for later use and the profile it gave
    // this drive.
    EXPECT_TRUE(prefs().driveOffsetTable());
    EXPECT_EQ(prefs().automaticProfile(kDrive), model->driveOffset());

    // A failure without a profile: the guidance behind the unavailable sentence, nothing cached.
    fresh();
    // Needs the empty store from `fresh`, since the first half saved a table and a profile that
    // would settle the offset without a lookup.
    takeOver(medium(7), disc);
    answer(std::nullopt);
    settleUntilLookupEnds();
    EXPECT_EQ(model->driveSetupDetail(), CDImportModel::kDatabaseUnavailablePrefix + CDImportModel::kFirstGuidance);
    EXPECT_FALSE(prefs().driveOffsetTable());
}

TEST_F(CDImportModelState, ALookupKeepsACalibratedProfileAndAFailureKeepsAnyProfile)
{
    // With a calibrated profile in force, a table is cached but not applied.
    prefs().saveAutomaticProfile(savedProfile(CDDriveOffset::Method::calibrated, 6));
    takeOver(medium(7), disc);
    EXPECT_EQ(model->driveOffset()->method, CDDriveOffset::Method::calibrated);
    EXPECT_FALSE(model->isLookingUpDrive());
    // A calibrated drive starts no lookup by itself, but an explicit request still runs one.
    model->lookUpDriveOnline();
    ASSERT_TRUE(model->isLookingUpDrive());
    answer(tableListing(kDrive, -30, kNow));
    settleUntilLookupEnds();
    EXPECT_EQ(model->driveOffset()->method, CDDriveOffset::Method::calibrated);
    EXPECT_EQ(model->driveOffset()->correctionFrames, 6);
    EXPECT_TRUE(prefs().driveOffsetTable());

    // A failed lookup with a profile in force only ends the lookup.
    gate = std::make_unique<test::Gate>();
    // The first lookup has ended, so the gate could be swapped without pulling it from under a
    // polling thread. The text is noted now to show that the failure adds no unavailable notice.
    const QString detail = model->driveSetupDetail();
    model->lookUpDriveOnline();
    answer(std::nullopt);
    settleUntilLookupEnds();
    EXPECT_EQ(model->driveSetupDetail(), detail);
    EXPECT_EQ(model->driveOffset()->correctionFrames, 6);
}

TEST_F(CDImportModelState, StaleLookupResultsChangeNothingAndAreNotCached)
{
    // Each value is something that can happen between the start of a lookup and its answer.
    enum class Interruption { otherDisc, manualOverride, reset };
    // `answered` is not reset between rounds, so the case that waits for it to equal 1 has to come
    // first.
    for (const Interruption interruption : {Interruption::otherDisc, Interruption::manualOverride, Interruption::reset}) {
        SCOPED_TRACE(int(interruption));
        fresh();
        takeOver(medium(7), disc);
        ASSERT_TRUE(model->isLookingUpDrive());
        switch (interruption) {
        case Interruption::otherDisc:
            // A new insertion in the same drive: the lookup's medium is gone.
            Access::setDiscovery(*model, OpticalDiscovery{{kDrive}, {medium(8)}});
            // The drive name is unchanged, so only the medium's id, 8 instead of 7, tells the
            // model that the result is stale.
            Access::setSelectedID(*model, 8);
            break;
        case Interruption::manualOverride:
            model->setOffsetText("+12");
            model->applyManualOffset();
            break;
        case Interruption::reset:
            Access::resetDisc(*model);
            break;
        }
        // Taken after the interruption, because the manual override sets an offset of its own
        // (+12) that must survive the late answer of -30.
        const std::optional<CDDriveOffset> before = model->driveOffset();
        answer(tableListing(kDrive, -30, kNow));
        // A cancelled lookup may never run; one that does must have come back before the checks.
        if (interruption == Interruption::otherDisc) {
            QTRY_VERIFY_WITH_TIMEOUT(answered == 1, 5000);
            // `answered` goes up before the lookup returns, so it does not prove delivery. Waiting
            // for the worker and then draining the posted events ensures that the result has
            // reached the model.
            quorvel::test::waitUntilWorkersIdle("cd-drive-lookup");
            quorvel::test::drainPostedEvents();
        }
        settle();
        EXPECT_EQ(model->driveOffset(), before);
        // The late table is discarded whole: it is neither cached nor turned into a profile for
        // the drive.
        EXPECT_FALSE(prefs().driveOffsetTable());
        EXPECT_EQ(prefs().automaticProfile(kDrive), std::nullopt);
    }
}

// --- calibration and the manual override ------------------------------------------------

TEST_F(CDImportModelState, ThreeAgreeingCDsCompleteTheSetup)
{
    // The table lists only another drive, so this one has no offset and calibration is the way
    // left to set it up.
    prefs().saveDriveOffsetTable(tableListing("ASUS DRW", 6, kNow)); // fresh: no lookup
    // Only the first track's length differs, which is enough to give each disc its own identity.
    const OpticalDisc discs[] = {discOf({1000, 2000}), discOf({1100, 2000}), discOf({1200, 2000})};
    const OpticalMedia media[] = {medium(1), medium(2), medium(3)};

    for (int i = 0; i < 3; ++i) {
        Access::resetDisc(*model);
        takeOver(media[i], discs[i]);
        Access::setConfirmation(*model, CDPCMConfirmation());
        EXPECT_TRUE(model->canCheckCalibrationDisc());
        // Evidence for another disc or another drive is ignored: nothing is stored or said.
        const QString status = model->status();
        // The index wraps, so the last round offers evidence for disc 0, which is already recorded
        // but is not the disc in the drive.
        Access::applyCalibrationEvidence(*model, {kDrive, fileNameOf(discs[(i + 1) % 3]), 6, {1, 2}});
        Access::applyCalibrationEvidence(*model, {"ASUS DRW", fileNameOf(discs[i]), 6, {1, 2}});
        EXPECT_EQ(model->calibration().discs.size(), std::size_t(i));
        EXPECT_EQ(prefs().calibration(kDrive).discs.size(), std::size_t(i));
        EXPECT_EQ(model->status(), status);

        // Evidence matches the drive despite different letter case and spacing, unlike
        // `secureRipOptions`, which needs the exact name.
        Access::applyCalibrationEvidence(*model, {"quorvel  virtual cd", fileNameOf(discs[i]), 6, {1, 2}});
        EXPECT_TRUE(model->isCurrentDiscInCalibration());
        // A disc counts once, so the same one cannot be checked again towards the three.
        EXPECT_FALSE(model->canCheckCalibrationDisc());
        if (i < 2) {
            // The first disc gives "1" and the second "2" before the suffix. No offset is set
            // until the third agrees.
            EXPECT_EQ(model->driveSetupDetail(), QString::number(i + 1) + CDImportModel::kProgressGuidanceSuffix);
            EXPECT_EQ(model->driveOffset(), std::nullopt);
        }
        EXPECT_EQ(model->status(), model->driveSetupDetail());
    }
    ASSERT_TRUE(model->driveOffset());
    EXPECT_EQ(model->driveOffset()->method, CDDriveOffset::Method::calibrated);
    EXPECT_EQ(model->driveOffset()->correctionFrames, 6);
    EXPECT_EQ(model->offsetText(), "6");
    EXPECT_EQ(model->driveSetupDetail(), CDImportModel::kSetupCompleteDetail);
    EXPECT_EQ(model->driveStatusTitle(), "Drive ready · Calibrated");
    EXPECT_EQ(prefs().calibration(kDrive).discs.size(), 3u);

    // The next disc in this drive starts calibrated.
    Access::resetDisc(*model);
    // The cached table still leaves this drive out. That would hide a database profile but does
    // not hide a calibrated one.
    takeOver(medium(4), discOf({1300, 2000}));
    EXPECT_EQ(model->driveOffset()->method, CDDriveOffset::Method::calibrated);
}

TEST_F(CDImportModelState, RefusedOrDisagreeingEvidenceShowsTheGuidance)
{
    prefs().saveDriveOffsetTable(tableListing("ASUS DRW", 6, kNow));
    const OpticalDisc first = discOf({1000, 2000});
    takeOver(medium(1), first);
    Access::setConfirmation(*model, CDPCMConfirmation());

    // One track is not evidence, but the calibration is saved all the same.
    Access::applyCalibrationEvidence(*model, {kDrive, fileNameOf(first), 6, {1}});
    EXPECT_TRUE(model->calibration().discs.empty());
    EXPECT_TRUE(settings.value("cdImport.driveCalibration").has_value());
    EXPECT_EQ(model->driveSetupDetail(), CDImportModel::kFirstGuidance);

    Access::applyCalibrationEvidence(*model, {kDrive, fileNameOf(first), 6, {1, 2}});
    const OpticalDisc second = discOf({1100, 2000});
    Access::resetDisc(*model);
    takeOver(medium(2), second);
    Access::setConfirmation(*model, CDPCMConfirmation());
    // The first disc gave 6 and this one gives 7, so the two contradict each other.
    Access::applyCalibrationEvidence(*model, {kDrive, fileNameOf(second), 7, {1, 2}});
    EXPECT_EQ(model->driveSetupDetail(), CDImportModel::kConflictGuidance);

    // Even a new disc cannot be checked until the setup restarts.
    Access::resetDisc(*model);
    takeOver(medium(3), discOf({1200, 2000}));
    Access::setConfirmation(*model, CDPCMConfirmation());
    EXPECT_FALSE(model->canCheckCalibrationDisc());
    // Restarting clears the stored evidence, in the model and in the preferences, which lifts the
    // block caused by the conflict.
    model->restartCalibration();
    EXPECT_TRUE(model->canCheckCalibrationDisc());
    EXPECT_TRUE(prefs().calibration(kDrive).discs.empty());

    // A disc without audio has no identity: never "in the calibration", never evidence.
    OpticalDisc data = discOf({1000});
    // Marks the disc's only track as data, which leaves it without audio tracks.
    data.tracks[0].control = 0x04;
    Access::setDisc(*model, data);
    EXPECT_FALSE(model->isCurrentDiscInCalibration());
}

TEST_F(CDImportModelState, ManualOverrideIsStoredForTheDriveUntilAutomaticIsChosen)
{
    // Gives the drive an automatic value of 30, so a return from the manual 12 is visible.
    prefs().saveDriveOffsetTable(tableListing(kDrive, 30, kNow));
    takeOver(medium(7), disc);
    Access::setStatus(*model, "Audio ready");

    model->setOffsetText("abc");
    // The text does not parse, so the call changes neither the offset in force nor the
    // preferences.
    model->applyManualOffset();
    EXPECT_EQ(model->driveOffset()->method, CDDriveOffset::Method::database);
    EXPECT_EQ(prefs().manualCorrection(kDrive), std::nullopt);

    model->setOffsetText(" +12 ");
    Access::beginJob(*model, CancellationToken());
    // The text is valid this time, but a running job blocks the call. The same call succeeds once
    // the job has finished.
    model->applyManualOffset();
    EXPECT_EQ(prefs().manualCorrection(kDrive), std::nullopt);
    Access::finishJob(*model);

    model->applyManualOffset();
    EXPECT_EQ(prefs().manualCorrection(kDrive), 12);
    EXPECT_EQ(model->driveOffset()->correctionFrames, 12);
    EXPECT_EQ(model->driveOffset()->provenance, "Manual read sample offset correction");
    EXPECT_EQ(model->driveSetupDetail(), "Using your manual override for this drive.");
    EXPECT_EQ(model->driveStatusTitle(), "Drive ready · Manual override");
    // The field keeps the text as typed, spaces and sign included; only the parsed 12 is stored.
    EXPECT_EQ(model->offsetText(), " +12 ");
    EXPECT_EQ(model->status(), "Audio ready");
    // A manual override is never looked up online.
    model->lookUpDriveOnline();
    EXPECT_FALSE(model->isLookingUpDrive());

    // Removes the saved override and resolves the drive again, which falls back to the table's 30.
    model->useAutomaticOffset();
    EXPECT_EQ(prefs().manualCorrection(kDrive), std::nullopt);
    EXPECT_EQ(model->driveOffset()->correctionFrames, 30);
    EXPECT_EQ(model->driveOffset()->method, CDDriveOffset::Method::database);
}

// The drive setup's commands guard themselves: a queued click while a job runs, or on a drive whose
// setup is done, leaves the evidence, the override and the preferences as they were.
TEST_F(CDImportModelState, DriveSetupCommandsDoNothingWhenTheirConditionsFail)
{
    struct Case {
        const char* name;
        bool busy;
        bool setupDone; // a manual override is in force
        std::function<void(CDImportModel&)> command;
    };
    // The cases fail on a running job, on a finished setup or on both, so each guard is also tried
    // alone for the restart.
    const Case cases[] = {
        {"restart while a job runs", true, false, [](CDImportModel& m) { m.restartCalibration(); }},
        {"restart on a drive set up", false, true, [](CDImportModel& m) { m.restartCalibration(); }},
        {"restart on a set-up drive while a job runs", true, true, [](CDImportModel& m) { m.restartCalibration(); }},
        {"automatic while a job runs", true, true, [](CDImportModel& m) { m.useAutomaticOffset(); }},
        {"override while a job runs", true, true,
         [](CDImportModel& m) {
             // A missing guard would store 44 in place of the saved 12. The text is put back to 12
             // afterwards.
             m.setOffsetText("44");
             m.applyManualOffset();
             m.setOffsetText("12");
         }},
        {"check while a job runs", true, false, [](CDImportModel& m) { m.checkCalibrationDisc(); }},
        {"eject for the next check while a job runs", true, false,
         [](CDImportModel& m) { m.ejectForNextCalibrationDisc(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.reset(); // before the settings it reads
        settings = MemorySettingsStore();
        build();
        CDOffsetCalibration stored;
        // One accepted disc gives a wrongly run restart something to erase.
        stored.add({kDrive, fileNameOf(disc), 6, {1, 2}}, kDrive);
        ASSERT_EQ(stored.discs.size(), 1u);
        prefs().saveCalibration(stored, kDrive);
        // With the setup done the table lists this drive at 30, so a switch to automatic would
        // change the offset. Otherwise it lists another drive, which leaves this one without an
        // offset and starts no lookup.
        prefs().saveDriveOffsetTable(tableListing(c.setupDone ? kDrive : "ASUS DRW", 30, kNow));
        if (c.setupDone)
            prefs().setManualCorrection(12, kDrive);
        takeOver(medium(1), disc);
        Access::setConfirmation(*model, CDPCMConfirmation());
        // Confirms the starting point; without it a case could pass for a reason other than the
        // guard it names.
        ASSERT_EQ(model->needsDriveSetup(), !c.setupDone);
        if (c.busy)
            Access::beginJob(*model, CancellationToken());
        // Snapshots are taken after the job begins, so the checks below see only what the command
        // itself changed.
        const CDOffsetCalibration calibration = model->calibration();
        const std::optional<CDDriveOffset> offset = model->driveOffset();
        const QString detail = model->driveSetupDetail();
        const QString status = model->status();

        c.command(*model);

        EXPECT_EQ(model->calibration(), calibration);
        EXPECT_EQ(prefs().calibration(kDrive), stored);
        EXPECT_EQ(prefs().manualCorrection(kDrive), c.setupDone ? std::optional<std::int64_t>(12) : std::nullopt);
        EXPECT_EQ(model->driveOffset(), offset);
        EXPECT_EQ(model->driveSetupDetail(), detail);
        EXPECT_EQ(model->status(), status);
        EXPECT_EQ(model->busy(), c.busy);
        // These two flags would show that a calibration check or an eject had started despite the
        // running job.
        EXPECT_FALSE(model->isCalibrating());
        EXPECT_FALSE(model->isEjecting());
        if (c.busy)
            Access::finishJob(*model);
    }
}

// A job that stopped keeps its reason on show when the watcher then finds the drive empty, whichever
// came first; once the user has done something else, an empty drive says so again.
TEST_F(CDImportModelState, AStopReasonOutlastsTheWatchersIdleText)
{
    // The drive is still listed but holds no medium, which is different from the drive itself
    // going away.
    const OpticalDiscovery empty{{kDrive}, {}};
    // Sets the state without a refresh, so inserting the disc here does not resolve the drive or
    // start a lookup.
    const auto inDrive = [&] {
        Access::setDiscovery(*model, OpticalDiscovery{{kDrive}, {medium(1)}});
        Access::setSelectedID(*model, 1);
        Access::setDisc(*model, disc);
    };

    // The job fails first; the watcher's pass comes after.
    inDrive();
    model->scanDrives();
    // The job reports its end through the event loop, which this wait keeps running.
    QTRY_VERIFY_WITH_TIMEOUT(!model->busy(), 30000);
    const QString failure = model->status();
    ASSERT_TRUE(model->isError());
    // If the failure had the idle text, the comparison after the watcher's pass could not tell the
    // two apart.
    ASSERT_NE(failure, CDImportText::kInsertDisc);
    Access::handleDiscovery(*model, empty);
    EXPECT_EQ(model->status(), failure);
    EXPECT_EQ(model->disc(), std::nullopt) << "the disc itself is forgotten";

    // The watcher sees the disc go while the job runs; its change is replayed when the job ends.
    inDrive();
    model->scanDrives();
    // The end of the job cannot arrive before events are processed, so the discovery below is
    // certain to come while it is busy.
    ASSERT_TRUE(model->busy());
    Access::handleDiscovery(*model, empty);
    EXPECT_EQ(model->status(), CDImportText::kDiscGone);
    QTRY_VERIFY_WITH_TIMEOUT(!model->busy(), 30000);
    // The cancelled job's own message replaces the notice about the missing disc, and the replayed
    // empty drive does not overwrite it.
    EXPECT_EQ(model->status(), CDImportText::kCancelledNothingPublished);
    // The change held back during the job has been used up, so it cannot be replayed a second
    // time.
    EXPECT_EQ(model->pendingDiscovery(), std::nullopt);

    // The user acts: the next empty drive is announced again.
    inDrive();
    // Choosing manual metadata counts as a user action and releases the stop reason, so the same
    // empty discovery now brings back the insert text.
    model->useManualMetadata();
    Access::handleDiscovery(*model, empty);
    EXPECT_EQ(model->status(), CDImportText::kInsertDisc);
}

} // namespace
} // namespace quorvel
