// The drive setup's three-CD check on the virtual drive: each CD inserted while the window
// shows is read and prepared, checked against AccurateRip's offset-detection sums and ejected by
// the program for the next one, until the three agree on the drive's read offset.

#include "cd/workflow/cd_import_model.h"

#include "cd/workflow/cd_virtual_drive_model.h"
#include "cd/workflow/cd_watcher_settle.h"
#include "support/run_events.h"
#include "support/virtual_cd_fixture.h"
#include "support/virtual_disc_builder.h"

#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <mutex>

namespace quorvel {
namespace {

using test::kDrive;
constexpr int kReadOffset = 48;

// A drive that reads 48 frames late, an AccurateRip that knows every disc the test inserted by
// its offset-detection sums, and a fresh drive table that does not list the drive: no online
// lookup, the drive needs setup.
class CDImportCalibrationTest : public test::VirtualDriveModelTest {
protected:
    void SetUp() override
    {
        build(
            [this](const OpticalDisc& disc, const CancellationToken&) {
                std::lock_guard lock(lookupsMutex);
                const auto known = lookups.find(CDAccurateRipDiscID::fromLayout(disc).fileName());
                if (known == lookups.end())
                    throw std::logic_error("a disc the test never inserted");
                return known->second;
            },
            CDDriveOffsetTable{QDateTime::currentDateTimeUtc(), {{"ASUS DRW", 6, 5, 100}}});
    }

    // Each seed a different layout, so a different disc to AccurateRip.
    OpticalMedia insert(std::uint32_t seed)
    {
        const VirtualDiscImage disc = test::audioDisc({600, 500 + 40 * std::int64_t(seed)}, seed);
        CDAccurateRipLookup lookup;
        lookup.discID = CDAccurateRipDiscID::fromLayout(OpticalDisc::parse(disc.fullTOC));
        lookup.status = CDAccurateRipLookup::Status::found;
        for (const OpticalTrack& track : OpticalDisc::parse(disc.fullTOC).tracks)
            lookup.records.push_back({track.number, 4, 0x5000u + std::uint32_t(track.number),
                                      test::offsetDetectionChecksum(disc, track)});
        {
            std::lock_guard lock(lookupsMutex);
            lookups[lookup.discID.fileName()] = lookup;
        }
        return insertImage(disc, kReadOffset);
    }

    // Holds every eject from now on until the test calls `releaseEject`.
    void holdEjects()
    {
        aroundEject = [this](std::function<void()> eject) { releaseEject = std::move(eject); };
    }

    // Inserts a disc, waits until it can be checked, checks it and waits for the answer.
    OpticalMedia insertAndCheck(std::uint32_t seed)
    {
        const OpticalMedia media = insert(seed);
        [&] { QTRY_VERIFY_WITH_TIMEOUT(model->canCheckCalibrationDisc(), 10000); }();
        EXPECT_EQ(model->selectedMedia(), media);
        model->checkCalibrationDisc();
        EXPECT_TRUE(model->isCalibrating());
        EXPECT_TRUE(model->calibrationStartedAt());
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!model->busy(), 10000); }();
        EXPECT_FALSE(model->isCalibrating());
        EXPECT_TRUE(model->isCurrentDiscInCalibration()) << model->status().toStdString();
        return media;
    }

    std::mutex lookupsMutex;
    std::map<std::string, CDAccurateRipLookup> lookups;
    std::function<void()> releaseEject;
};

TEST_F(CDImportCalibrationTest, ThreeCDsCheckedAndEjectedInTurnCalibrateTheDrive)
{
    model->windowShown();
    for (std::uint32_t n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        const OpticalMedia media = insertAndCheck(n);
        ASSERT_EQ(model->calibration().discs.size(), n);
        EXPECT_EQ(model->calibration().discs.back().correctionFrames, kReadOffset);
        EXPECT_DOUBLE_EQ(model->calibrationFraction(), 1.0);
        if (n == 3)
            break;

        // Checking the same CD again starts nothing.
        const QString status = model->status();
        model->checkCalibrationDisc();
        EXPECT_FALSE(model->busy());
        EXPECT_EQ(model->status(), status);

        model->ejectForNextCalibrationDisc();
        EXPECT_TRUE(model->busy());
        EXPECT_TRUE(model->isEjecting());
        EXPECT_EQ(model->status(), "Ejecting CD for the next setup check…");
        QTRY_VERIFY_WITH_TIMEOUT(!model->busy(), 5000);
        EXPECT_FALSE(model->isEjecting());
        EXPECT_FALSE(drive->hasMedium());
        const QString count =
            QStringLiteral("%1 of 3 CDs checked. Insert a different commercial audio CD to continue drive setup.").arg(n);
        EXPECT_EQ(model->status(), count);
        EXPECT_EQ(model->ejectedMedia(), media);
        EXPECT_EQ(model->selectedID(), std::nullopt);
        EXPECT_TRUE(model->discovery() && model->discovery()->media.empty());
        EXPECT_TRUE(model->driveSetupDetail().isEmpty());
        EXPECT_FALSE(model->isError());
        // The watcher sees the empty drive and leaves the count on show.
        test::settleDiscWatcher(kWatchInterval);
        EXPECT_EQ(model->status(), count);
    }

    ASSERT_TRUE(model->driveOffset());
    EXPECT_EQ(model->driveOffset()->method, CDDriveOffset::Method::calibrated);
    EXPECT_EQ(model->driveOffset()->correctionFrames, kReadOffset);
    EXPECT_EQ(model->driveSetupDetail(), CDImportModel::kSetupCompleteDetail);
    EXPECT_EQ(CDImportPreferences::standard(settings).calibration(kDrive).discs.size(), 3u);
    // A set-up drive has nothing to eject for.
    model->ejectForNextCalibrationDisc();
    EXPECT_FALSE(model->busy());
    EXPECT_TRUE(drive->hasMedium());
}

// A CD AccurateRip does not know is refused; the way on is the same as after an accepted one.
TEST_F(CDImportCalibrationTest, ARefusedCDCanBeEjectedForTheNextCheck)
{
    model->windowShown();
    const OpticalMedia media = insert(4);
    {
        std::lock_guard lock(lookupsMutex);
        for (auto& [name, lookup] : lookups) {
            lookup.status = CDAccurateRipLookup::Status::notFound;
            lookup.records.clear();
        }
    }
    QTRY_VERIFY_WITH_TIMEOUT(model->canCheckCalibrationDisc(), 10000);
    EXPECT_FALSE(model->isCurrentDiscDoneForCalibration());
    model->checkCalibrationDisc();
    QTRY_VERIFY_WITH_TIMEOUT(!model->busy(), 10000);
    ASSERT_TRUE(model->status().startsWith("This CD is not in AccurateRip.")) << model->status().toStdString();
    EXPECT_TRUE(model->calibration().discs.empty());
    EXPECT_FALSE(model->isCurrentDiscInCalibration());
    EXPECT_TRUE(model->isCurrentDiscDoneForCalibration());

    model->ejectForNextCalibrationDisc();
    QTRY_VERIFY_WITH_TIMEOUT(!model->busy(), 5000);
    EXPECT_FALSE(drive->hasMedium());
    EXPECT_EQ(model->ejectedMedia(), media);
    EXPECT_EQ(model->status(), "0" + CDImportText::kNextCheckSuffix);
    EXPECT_FALSE(model->isCurrentDiscDoneForCalibration());
}

TEST_F(CDImportCalibrationTest, AFailedEjectKeepsTheDiscAndTheEvidence)
{
    model->windowShown();
    const OpticalMedia media = insertAndCheck(1);
    drive->failEjects(EIO);
    model->ejectForNextCalibrationDisc();
    QTRY_VERIFY_WITH_TIMEOUT(!model->busy(), 5000);
    const QString manual = QStringLiteral("Drive setup is saved. Eject this CD manually, then insert another. ");
    EXPECT_TRUE(model->status().startsWith(manual)) << model->status().toStdString();
    EXPECT_GT(model->status().size(), manual.size()); // the ejector's own reason follows
    EXPECT_TRUE(model->isError());
    EXPECT_FALSE(model->isEjecting());
    EXPECT_TRUE(drive->hasMedium());
    EXPECT_EQ(model->selectedMedia(), media);
    EXPECT_TRUE(model->disc());
    EXPECT_EQ(model->ejectedMedia(), std::nullopt);
    EXPECT_EQ(model->calibration().discs.size(), 1u);
    EXPECT_EQ(CDImportPreferences::standard(settings).calibration(kDrive).discs.size(), 1u);
}

TEST_F(CDImportCalibrationTest, ADriveChangeDuringTheEjectIsReplayedAfterIt)
{
    model->windowShown();
    insertAndCheck(1);
    holdEjects();
    model->ejectForNextCalibrationDisc();
    ASSERT_TRUE(releaseEject);
    // A second drive appears while the eject runs: it is held back, nothing is cancelled.
    system.addDrive("sr1", "OTHER", "Drive");
    QTRY_VERIFY_WITH_TIMEOUT(model->pendingDiscovery().has_value(), 5000);
    EXPECT_EQ(model->discovery()->driveNames.size(), 1u);
    EXPECT_TRUE(model->isEjecting());

    releaseEject();
    QTRY_VERIFY_WITH_TIMEOUT(!model->busy(), 5000);
    EXPECT_EQ(model->pendingDiscovery(), std::nullopt);
    EXPECT_EQ(model->discovery()->driveNames.size(), 2u);
    EXPECT_TRUE(model->discovery()->media.empty());
    EXPECT_TRUE(model->isWatching());
}

TEST_F(CDImportCalibrationTest, QuittingDuringTheEjectWaitsForItAndKeepsTheDriveChange)
{
    model->windowShown();
    insertAndCheck(1);
    holdEjects();
    model->ejectForNextCalibrationDisc();
    system.addDrive("sr1", "OTHER", "Drive");
    QTRY_VERIFY_WITH_TIMEOUT(model->pendingDiscovery().has_value(), 5000);

    int replies = 0;
    model->prepareForQuit([&] { ++replies; });
    test::drainPostedEvents(); // the eject is held: nothing posted until now may reply
    EXPECT_EQ(replies, 0) << "the eject is still running";
    EXPECT_TRUE(model->isEjecting()) << "an eject is never cancelled";

    releaseEject();
    QTRY_COMPARE_WITH_TIMEOUT(replies, 1, 5000);
    EXPECT_FALSE(drive->hasMedium());
    EXPECT_TRUE(model->pendingDiscovery().has_value());
    EXPECT_EQ(model->discovery()->driveNames.size(), 1u);
    EXPECT_FALSE(model->isWatching());
}

TEST_F(CDImportCalibrationTest, AWindowHiddenDuringTheEjectStopsItsWatcherWhenTheEjectEnds)
{
    model->windowShown();
    insertAndCheck(1);
    holdEjects();
    model->ejectForNextCalibrationDisc();
    model->windowHidden();
    EXPECT_TRUE(model->isWatching()) << "the watcher runs on until the eject ends";
    releaseEject();
    QTRY_VERIFY_WITH_TIMEOUT(!model->busy(), 5000);
    EXPECT_FALSE(model->isWatching());
    EXPECT_FALSE(drive->hasMedium());
}

} // namespace
} // namespace quorvel
