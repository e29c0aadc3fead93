/*
 * Checks what the CD import preferences write to a settings store and what they accept when
 * reading it back. Tests save through the preferences, call reopen() and read again, or plant a
 * raw value under a settings key so that only the checks on reading are exercised. reopen()
 * rebuilds the preferences over the store that the bool parameter selects, so a test must go
 * through the fixture's store and preferences pointers and keep no copies of them.
 */
#include "cd/workflow/cd_import_preferences.h"

#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace quorvel {
namespace {

const std::string kPioneerDrive = "PIONEER BD-RW BDR-XD07";

// The defaults make evidence that is accepted on reading: two tracks and the Pioneer drive. A test
// spoils one argument at a time to see the entry dropped.
CDOffsetCalibrationEvidence evidence(int disc, std::int64_t correction = 6, std::vector<std::int64_t> tracks = {1, 2},
                                     std::string drive = kPioneerDrive)
{
    char id[64];
    // The disc number fills the first eight hex digits, so disc 25 gives
    // dBAR-010-00000019-00000000-00000000.bin, 39 characters and well inside the buffer.
    std::snprintf(id, sizeof id, "dBAR-010-%08x-00000000-00000000.bin", unsigned(disc));
    return {std::move(drive), id, correction, std::move(tracks)};
}

CDDriveOffset profile(std::optional<CDDriveOffset::Method> method, std::string drive = kPioneerDrive,
                      std::int64_t correction = 667)
{
    CDDriveOffset offset;
    offset.driveName = std::move(drive);
    offset.correctionFrames = correction;
    offset.provenance = "test";
    offset.method = method;
    return offset;
}

// Every behaviour runs over the in-memory store and over a real settings file, reopened
// between writing and reading, so nothing depends on values surviving only in memory.
class CDImportPreferencesTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { reopen(); }

    // The memory store is made once and kept, since a new one would start empty. The file store is
    // destroyed before its successor opens the same path. Until the last line the old preferences
    // still refer to the destroyed store, so nothing may use them in between.
    void reopen()
    {
        if (!GetParam()) {
            if (!memory)
                memory = std::make_unique<MemorySettingsStore>();
            store = memory.get();
        } else {
            file.reset();
            file = std::make_unique<QSettingsStore>(folder.filePath("settings.ini"));
            store = file.get();
        }
        preferences = std::make_unique<CDImportPreferences>(CDImportPreferences::standard(*store));
    }

    // Declared first so that it is destroyed last: the file store goes before its folder is
    // deleted.
    QTemporaryDir folder;
    std::unique_ptr<MemorySettingsStore> memory;
    std::unique_ptr<QSettingsStore> file;
    SettingsStore* store = nullptr;
    std::unique_ptr<CDImportPreferences> preferences;
};

TEST_P(CDImportPreferencesTest, ManualCorrectionsStayWithinRangeAndShareOneEntryPerDrive)
{
    struct Case {
        std::int64_t frames;
        std::optional<std::int64_t> readBack;
    };
    // The limits are exclusive: 2940 either way is dropped, 2939 is kept. Removing the old value
    // first makes each case start from none, and zero must read back as a stored 0, not as no
    // correction.
    for (const Case& c : {Case{2940, std::nullopt}, Case{-2940, std::nullopt}, Case{0, 0}, Case{2939, 2939},
                          Case{-2939, -2939}}) {
        preferences->removeManualCorrection(kPioneerDrive);
        preferences->setManualCorrection(c.frames, kPioneerDrive);
        reopen();
        EXPECT_EQ(preferences->manualCorrection(kPioneerDrive), c.readBack) << c.frames;
    }

    // Trimming, folding runs of spaces and tabs to one space and upper-casing turn this into the
    // key of kPioneerDrive, so 12 replaces the -2939 left by the last case.
    preferences->setManualCorrection(12, "  pioneer   bd-rw\tBDR-XD07 ");
    reopen();
    EXPECT_EQ(preferences->manualCorrection(kPioneerDrive), 12);
    EXPECT_EQ(store->value("cdImport.driveCorrections")->toMap().keys(), QStringList{"PIONEER BD-RW BDR-XD07"});

    preferences->setManualCorrection(5, "");
    preferences->setManualCorrection(-30, "ASUS DRW");
    reopen();
    EXPECT_EQ(preferences->manualCorrection(kPioneerDrive), 12); // other drives survive a save
    EXPECT_EQ(preferences->manualCorrection("ASUS DRW"), -30);
    preferences->removeManualCorrection(kPioneerDrive);
    EXPECT_EQ(preferences->manualCorrection(kPioneerDrive), std::nullopt);
    EXPECT_EQ(preferences->manualCorrection("ASUS DRW"), -30);
}

TEST_P(CDImportPreferencesTest, ForeignCorrectionValuesReadAsNone)
{
    // Apart from 5000, which is out of range, QVariant could convert these to a number, so the
    // reader must check the stored type instead of converting.
    for (const QVariant& foreign : {QVariant(5000), QVariant(QStringLiteral("12")), QVariant(true), QVariant(12.5),
                                    QVariant(QByteArray("12"))}) {
        store->setValue("cdImport.driveCorrections", QVariantMap{{"PIONEER BD-RW BDR-XD07", foreign}});
        reopen();
        EXPECT_EQ(preferences->manualCorrection(kPioneerDrive), std::nullopt) << foreign.toString().toStdString();
    }

    // A value that is not a map reads as no correction, and the next save replaces it with a new
    // map of one entry.
    store->setValue("cdImport.driveCorrections", QStringLiteral("not a dictionary"));
    EXPECT_EQ(preferences->manualCorrection(kPioneerDrive), std::nullopt);
    preferences->setManualCorrection(7, kPioneerDrive);
    reopen();
    EXPECT_EQ(store->value("cdImport.driveCorrections")->toMap().size(), 1);
    EXPECT_EQ(preferences->manualCorrection(kPioneerDrive), 7);
}

TEST_P(CDImportPreferencesTest, OnlyAutomaticProfilesOfTheDriveAreKept)
{
    for (const auto& method : {std::optional(CDDriveOffset::Method::manual), std::optional<CDDriveOffset::Method>()}) {
        preferences->saveAutomaticProfile(profile(method));
        EXPECT_FALSE(store->value("cdImport.automaticDriveProfiles").has_value());
    }
    preferences->saveAutomaticProfile(profile(CDDriveOffset::Method::database, kPioneerDrive, 2940));
    preferences->saveAutomaticProfile(profile(CDDriveOffset::Method::database, ""));
    EXPECT_FALSE(store->value("cdImport.automaticDriveProfiles").has_value());

    const CDDriveOffset calibrated = profile(CDDriveOffset::Method::calibrated);
    preferences->saveAutomaticProfile(calibrated);
    reopen();
    EXPECT_EQ(preferences->automaticProfile("pioneer bd-rw  bdr-xd07"), calibrated);

    // Written by hand: a manual profile, one without a method, one naming another drive.
    const auto storeRaw = [&](const CDDriveOffset& stored) {
        // Writing the JSON directly skips the checks in saveAutomaticProfile(), so a null result
        // comes from the checks on reading.
        store->setValue("cdImport.automaticDriveProfiles",
                        QVariantMap{{"PIONEER BD-RW BDR-XD07", QJsonDocument(stored.toJson()).toJson()}});
        reopen();
        return preferences->automaticProfile(kPioneerDrive);
    };
    EXPECT_EQ(storeRaw(profile(CDDriveOffset::Method::manual)), std::nullopt);
    EXPECT_EQ(storeRaw(profile(std::nullopt)), std::nullopt);
    EXPECT_EQ(storeRaw(profile(CDDriveOffset::Method::database, "ASUS DRW")), std::nullopt);
    EXPECT_EQ(storeRaw(profile(CDDriveOffset::Method::database, kPioneerDrive, 5000)), std::nullopt);
    // The one valid profile proves that the planted form can be read, so the refusals above are
    // not just a wrong key or format.
    EXPECT_EQ(storeRaw(profile(CDDriveOffset::Method::database)), profile(CDDriveOffset::Method::database));
}

TEST_P(CDImportPreferencesTest, CalibrationIsRebuiltDiscByDisc)
{
    CDOffsetCalibration stored;
    for (int disc = 1; disc <= 25; ++disc)
        stored.discs.push_back(evidence(disc));
    // The bad entries sit near the front, giving 1, 99, 98, 1, 2, 3 and on to 25. If they used up
    // places in the limit of 20, the result would end at disc 17 instead of 20.
    stored.discs.insert(stored.discs.begin() + 1, evidence(99, 6, {3}));          // a single track
    stored.discs.insert(stored.discs.begin() + 2, evidence(98, 6, {1, 2}, "ASUS DRW")); // another drive
    stored.discs.insert(stored.discs.begin() + 3, evidence(1));                   // a repeat
    preferences->saveCalibration(stored, kPioneerDrive);
    reopen();

    const CDOffsetCalibration read = preferences->calibration(kPioneerDrive);
    ASSERT_EQ(read.discs.size(), 20u);
    for (std::size_t i = 0; i < 20; ++i)
        EXPECT_EQ(read.discs[i], evidence(int(i) + 1));

    // Unreadable JSON counts as no calibration and does not block a later save for the same drive.
    store->setValue("cdImport.driveCalibration", QVariantMap{{"PIONEER BD-RW BDR-XD07", QByteArray("{not json")}});
    reopen();
    EXPECT_TRUE(preferences->calibration(kPioneerDrive).discs.empty());
    CDOffsetCalibration one;
    one.discs.push_back(evidence(4));
    preferences->saveCalibration(one, kPioneerDrive);
    reopen();
    EXPECT_EQ(preferences->calibration(kPioneerDrive), one);
    EXPECT_TRUE(preferences->calibration("ASUS DRW").discs.empty());
}

TEST_P(CDImportPreferencesTest, TableKeepsItsDateToTheSecondAndNoTableRemovesTheKey)
{
    CDDriveOffsetTable table;
    // The milliseconds are cut off, not rounded: 09:30:15.987 reads back as 09:30:15.
    table.fetchedAt = QDateTime(QDate(2026, 10, 18), QTime(9, 30, 15, 987), Qt::UTC);
    table.entries.push_back({"PIONEER - BD-RW BDR-XD07", 667, 12, 100});
    // An entry without a correction must come back as nullopt and not as 0, which would be a real
    // offset.
    table.entries.push_back({"ASUS - DRW", std::nullopt, 0, 0});
    preferences->saveDriveOffsetTable(table);
    reopen();
    const std::optional<CDDriveOffsetTable> read = preferences->driveOffsetTable();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->fetchedAt, QDateTime(QDate(2026, 10, 18), QTime(9, 30, 15), Qt::UTC));
    EXPECT_EQ(read->entries, table.entries);

    preferences->saveDriveOffsetTable(std::nullopt);
    reopen();
    EXPECT_FALSE(store->value("cdImport.driveOffsetTable").has_value());
    EXPECT_EQ(preferences->driveOffsetTable(), std::nullopt);

    store->setValue("cdImport.driveOffsetTable", QByteArray("[]"));
    EXPECT_EQ(preferences->driveOffsetTable(), std::nullopt);
}

TEST_P(CDImportPreferencesTest, ExportDestinationIsTheFoldersAbsolutePath)
{
    // The test never creates the albums folder, so the .. part has to be resolved without the path
    // existing.
    preferences->saveExportDestination(folder.path() + "/albums/../albums");
    reopen();
    EXPECT_EQ(store->value("cdImport.exportDestinationBookmark")->toByteArray(),
              (folder.path() + "/albums").toUtf8());
    EXPECT_THROW(preferences->saveExportDestination(""), OpticalProbeError);
}

INSTANTIATE_TEST_SUITE_P(Stores, CDImportPreferencesTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "SettingsFile" : "Memory";
                         });

} // namespace
} // namespace quorvel
