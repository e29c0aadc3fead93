#pragma once

// What the CD import remembers between runs, by key in the user's settings: per drive the
// manual read-offset correction, the automatic profile and the calibration evidence; the last
// downloaded drive-offset table; the last drive's name and the export destination. A stored
// value of the wrong kind, that does not decode or fails the range and drive checks reads as
// absent, and the next save under its key replaces it.

#include "cd/core/cd_drive_offset.h"
#include "cd/core/cd_drive_offset_table.h"
#include "cd/core/cd_offset_calibration.h"
#include "platform/settings_store.h"

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <optional>
#include <string>

namespace quorvel {

class CDImportPreferences {
public:
    static constexpr const char* kOffsetsKey = "cdImport.driveCorrections";
    static constexpr const char* kDestinationKey = "cdImport.exportDestinationBookmark";
    static constexpr const char* kDriveKey = "cdImport.lastDriveName";
    static constexpr const char* kProfilesKey = "cdImport.automaticDriveProfiles";
    static constexpr const char* kCalibrationKey = "cdImport.driveCalibration";
    static constexpr const char* kTableKey = "cdImport.driveOffsetTable";

    CDImportPreferences(SettingsStore& defaults, QString offsetsKey, QString destinationKey, QString driveKey,
                        QString profilesKey, QString calibrationKey, QString tableKey);

    // Over `defaults` with the application's six keys.
    static CDImportPreferences standard(SettingsStore& defaults);

    SettingsStore& defaults() const { return *defaults_; }
    const QString& offsetsKey() const { return offsetsKey_; }
    const QString& destinationKey() const { return destinationKey_; }
    const QString& driveKey() const { return driveKey_; }
    const QString& profilesKey() const { return profilesKey_; }
    const QString& calibrationKey() const { return calibrationKey_; }
    const QString& tableKey() const { return tableKey_; }

    // The per-drive key: white-space runs become one blank, the ends are dropped, upper case.
    static QString entryKey(const std::string& driveName);

    // Stored only within ±2939 frames and for a drive with a name.
    void setManualCorrection(std::int64_t frames, const std::string& driveName);
    std::optional<std::int64_t> manualCorrection(const std::string& driveName) const;
    void removeManualCorrection(const std::string& driveName);

    // Only database and calibrated profiles within ±2939 frames are stored and read back; one
    // filed under a drive's key but naming another drive reads as none.
    std::optional<CDDriveOffset> automaticProfile(const std::string& driveName) const;
    void saveAutomaticProfile(const CDDriveOffset& profile);

    // Read back disc by disc through CDOffsetCalibration::add, so what it would refuse is dropped.
    CDOffsetCalibration calibration(const std::string& driveName) const;
    void saveCalibration(const CDOffsetCalibration& calibration, const std::string& driveName);

    std::optional<CDDriveOffsetTable> driveOffsetTable() const;
    // No table removes the key.
    void saveDriveOffsetTable(const std::optional<CDDriveOffsetTable>& table);

    // The folder's absolute path stands in for a bookmark. Throws OpticalProbeError for an
    // empty path; nothing is stored then.
    void saveExportDestination(const QString& folder);

private:
    QVariantMap dictionary(const QString& key) const;
    void setEntry(const QString& key, const QString& entry, const QVariant& value);

    SettingsStore* defaults_;
    QString offsetsKey_;
    QString destinationKey_;
    QString driveKey_;
    QString profilesKey_;
    QString calibrationKey_;
    QString tableKey_;
};

} // namespace quorvel
