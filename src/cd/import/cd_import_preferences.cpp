/*
 * Pairs a settings store with six key names. The constructor takes any keys, so a caller can keep
 * its values apart from the application's; standard() calls it with the class constants. Nothing
 * is read from or written to the store here.
 */
#include "cd/import/cd_import_preferences.h"

namespace quorvel {

CDImportPreferences::CDImportPreferences(SettingsStore& defaults, QString offsetsKey, QString destinationKey,
                                         QString driveKey, QString profilesKey, QString calibrationKey,
                                         QString tableKey)
    : defaults_(&defaults),
      offsetsKey_(std::move(offsetsKey)),
      destinationKey_(std::move(destinationKey)),
      driveKey_(std::move(driveKey)),
      profilesKey_(std::move(profilesKey)),
      calibrationKey_(std::move(calibrationKey)),
      tableKey_(std::move(tableKey))
{
}

CDImportPreferences CDImportPreferences::standard(SettingsStore& defaults)
{
    // All six keys are plain strings, so only their order here ties each name to its setting.
    return CDImportPreferences(defaults, QString::fromLatin1(kOffsetsKey), QString::fromLatin1(kDestinationKey),
                               QString::fromLatin1(kDriveKey), QString::fromLatin1(kProfilesKey),
                               QString::fromLatin1(kCalibrationKey), QString::fromLatin1(kTableKey));
}

} // namespace quorvel
