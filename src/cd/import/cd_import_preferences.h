/*
 * Hands callers a settings store together with the names under which the CD import keeps its
 * values, so that they read and write the store themselves. The names are fixed at construction
 * and have no setters. Copies of the object share one store.
 */
#pragma once

// What the CD import remembers between runs, by key in the user's settings.

#include "platform/settings_store.h"

#include <QString>

namespace quorvel {

class CDImportPreferences {
public:
    // Values already saved under a key would no longer be found if its text here changed.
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

private:
    // Not owned: the store must outlive this object and its copies.
    SettingsStore* defaults_;
    QString offsetsKey_;
    QString destinationKey_;
    QString driveKey_;
    QString profilesKey_;
    QString calibrationKey_;
    QString tableKey_;
};

} // namespace quorvel
