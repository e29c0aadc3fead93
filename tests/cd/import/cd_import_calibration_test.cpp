// The drive setup's three-CD check on the virtual drive: each CD inserted while the window
// shows is read and prepared, checked against AccurateRip's offset-detection sums and ejected by
// the program for the next one, until the three agree on the drive's read offset.

#include "cd/import/cd_import_model.h"

#include "cd/core/optical_discovery.h"
#include "cd/import/cd_import_texts.h"
#include "support/virtual/virtual_reference_tracks.h"
#include "support/virtual_cd_fixture.h"
#include "support/virtual_disc_builder.h"

#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <mutex>

namespace quorvel {
namespace {

using namespace CDImportText;

const std::string kDrive = "QUORVEL Virtual CD";
constexpr int kReadOffset = 48;

// What AccurateRip knows of a disc for drive setup: each track's sum over the 588 frames of its
// sector 450, taken from the true audio.
CDAccurateRipLookup offsetDetectionLookup(const VirtualDiscImage& image)
{
    const OpticalDisc disc = OpticalDisc::parse(image.fullTOC);
    CDAccurateRipLookup lookup;
    lookup.discID = CDAccurateRipDiscID::fromLayout(disc);
    lookup.status = CDAccurateRipLookup::Status::found;
    for (const OpticalTrack& track : disc.tracks) {
        std::uint32_t sum = 0;
        const std::int64_t first = (track.startSector + 450) * 588;
        for (std::int64_t k = 1; k <= 588; ++k) {
            const auto frame = std::size_t(first + k - 1);
            const std::uint32_t word = (std::uint32_t(std::uint16_t(image.samples[2 * frame + 1])) << 16)
                | std::uint16_t(image.samples[2 * frame]);
            sum += std::uint32_t(k) * word;
        }
        lookup.records.push_back({track.number, 4, 0x5000u + std::uint32_t(track.number), sum});
    }
    return lookup;
}

// One virtual drive that reads 48 frames late, an AccurateRip that knows every disc the test
// inserted, and an ejector the test may hold: while held, the eject waits for `releaseEject`.
class CDImportCalibrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        drive = &system.addDrive("sr0", "QUORVEL", "Virtual CD");
        CDJobEnvironment environment;
        environment.drives = &system;
        environment.references = &references;
        environment.lookUpDisc = [this](const OpticalDisc& disc, const CancellationToken&) {
            std::lock_guard lock(lookupsMutex);
            const auto known = lookups.find(CDAccurateRipDiscID::fromLayout(disc).fileName());
            if (known == lookups.end())
                throw std::logic_error("a disc the test never inserted");
            return known->second;
        };
        environment.sleep = [](std::chrono::milliseconds, const CancellationToken& token) {
            token.throwIfCancelled();
        };
        CDImportOperations operations = CDImportOperations::onDrives(environment, ejects);
        operations.lookupDriveTable = [](const CancellationToken&) -> CDDriveOffsetTable {
            throw std::runtime_error("offline");
        };
        const auto eject = operations.ejectDisc;
        operations.ejectDisc = [this, eject](const OpticalMedia& media, std::function<void(std::exception_ptr)> done) {
            if (!holdEject) {
                eject(media, std::move(done));
                return;
            }
            releaseEject = [eject, media, done = std::move(done)] { eject(media, done); };
        };
        // A fresh table that does not list this drive: no online lookup, the drive needs setup.
        CDImportPreferences::standard(settings).saveDriveOffsetTable(
            CDDriveOffsetTable{QDateTime::currentDateTimeUtc(), {{"ASUS DRW", 6, 5, 100}}});
        model = std::make_unique<CDImportModel>(CDImportPreferences::standard(settings), operations);
        model->setWatchInterval(std::chrono::milliseconds(20));
    }

    void TearDown() override { model.reset(); }

    // Puts a disc in the drive with its reading and its AccurateRip entry; each seed a
    // different layout, so a different disc to AccurateRip.
    OpticalMedia insert(std::uint32_t seed)
    {
        const VirtualDiscImage image = test::audioDisc({600, 500 + 40 * std::int64_t(seed)}, seed);
        {
            std::lock_guard lock(lookupsMutex);
            const CDAccurateRipLookup lookup = offsetDetectionLookup(image);
            lookups[lookup.discID.fileName()] = lookup;
        }
        drive->insert(image);
        drive->setReadOffset(kReadOffset);
        const OpticalMedia media = opticalDiscovery::discover(system).media.at(0);
        VirtualReferenceDisc reading;
        reading.deviceName = "sr0";
        reading.mediaID = media.id;
        reading.tracks = OpticalDisc::parse(image.fullTOC).tracks;
        reading.image = image;
        reading.readOffsetFrames = kReadOffset;
        references.publish(media, std::move(reading));
        return media;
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

    VirtualOpticalSystem system;
    VirtualCDDrive* drive = nullptr;
    VirtualReferenceTrackSource references;
    VirtualDiscEject ejects{system};
    std::mutex lookupsMutex;
    std::map<std::string, CDAccurateRipLookup> lookups;
    MemorySettingsStore settings;
    bool holdEject = false;
    std::function<void()> releaseEject;
    std::unique_ptr<CDImportModel> model;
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
        EXPECT_EQ(model->status(), kEjectingForNextCheck);
        QTRY_VERIFY_WITH_TIMEOUT(!model->busy(), 5000);
        EXPECT_FALSE(model->isEjecting());
        EXPECT_FALSE(drive->hasMedium());
        EXPECT_EQ(model->status(), QString::number(n) + kNextCheckSuffix);
        EXPECT_EQ(model->ejectedMedia(), media);
        EXPECT_EQ(model->selectedID(), std::nullopt);
        EXPECT_TRUE(model->discovery() && model->discovery()->media.empty());
        EXPECT_TRUE(model->driveSetupDetail().isEmpty());
        EXPECT_FALSE(model->isError());
        // The watcher sees the empty drive and leaves the count on show.
        QTest::qWait(60);
        EXPECT_EQ(model->status(), QString::number(n) + kNextCheckSuffix);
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

TEST_F(CDImportCalibrationTest, AFailedEjectKeepsTheDiscAndTheEvidence)
{
    model->windowShown();
    const OpticalMedia media = insertAndCheck(1);
    drive->failEjects(EIO);
    model->ejectForNextCalibrationDisc();
    QTRY_VERIFY_WITH_TIMEOUT(!model->busy(), 5000);
    EXPECT_TRUE(model->status().startsWith(kEjectForNextCheckFailed)) << model->status().toStdString();
    EXPECT_GT(model->status().size(), kEjectForNextCheckFailed.size()); // the ejector's own reason follows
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
    holdEject = true;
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
    holdEject = true;
    model->ejectForNextCalibrationDisc();
    system.addDrive("sr1", "OTHER", "Drive");
    QTRY_VERIFY_WITH_TIMEOUT(model->pendingDiscovery().has_value(), 5000);

    int replies = 0;
    model->prepareForQuit([&] { ++replies; });
    QTest::qWait(30);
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
    holdEject = true;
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
