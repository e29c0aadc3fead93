/*
 * Keeps per-drive read corrections, automatic offset profiles, calibration evidence, a drive
 * offset table and the export folder in a settings store. Per-drive data sits in one map per
 * settings key, indexed by a normalised drive name, and a write reads that map, changes one entry
 * and stores the whole map again. Structured values are held as compact JSON bytes, while manual
 * corrections are plain integers. Reads check type and content again, so a foreign or damaged
 * value comes back as absent or empty instead of as an error.
 */
#include "cd/workflow/cd_import_preferences.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>

namespace quorvel {

namespace {

// Both limits are inclusive. Saving and loading share this check, so a stored correction outside
// the range is ignored on reading too.
bool offsetInRange(std::int64_t frames)
{
    return frames >= -CDDriveOffset::kMaxCorrectionFrames && frames <= CDDriveOffset::kMaxCorrectionFrames;
}

bool isAutomatic(const CDDriveOffset& profile)
{
    return profile.method == CDDriveOffset::Method::database || profile.method == CDDriveOffset::Method::calibrated;
}

// A stored whole number; text, Booleans and fractions are foreign.
std::optional<std::int64_t> storedInteger(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::Long:
        return value.toLongLong();
    case QMetaType::ULongLong:
        // A larger value has no signed 64-bit form and would turn negative in the conversion
        // below.
        if (value.toULongLong() > std::uint64_t(INT64_MAX))
            return std::nullopt;
        return value.toLongLong();
    // A whole number held as a double is accepted: 12.0 gives 12, while 12.5 truncates to 12, no
    // longer matches and is refused. Up to 1e15 a double still represents every integer exactly.
    case QMetaType::Double: {
        const double number = value.toDouble();
        if (number != double(std::int64_t(number)) || number < -1e15 || number > 1e15)
            return std::nullopt;
        return std::int64_t(number);
    }
    default:
        return std::nullopt;
    }
}

// Only a byte array is parsed, so the same JSON held as a string is refused, as is valid JSON
// whose top level is an array.
std::optional<QJsonObject> jsonObject(const QVariant& value)
{
    if (value.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(value.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

// Holds a pointer to the store, not a copy, so the store must outlive this object.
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
    return CDImportPreferences(defaults, QString::fromLatin1(kOffsetsKey), QString::fromLatin1(kDestinationKey),
                               QString::fromLatin1(kDriveKey), QString::fromLatin1(kProfilesKey),
                               QString::fromLatin1(kCalibrationKey), QString::fromLatin1(kTableKey));
}

// The index for all per-drive maps: " acme  dvd-rw " and "ACME DVD-RW" both become "ACME DVD-RW"
// and share one entry. Changing this rule would orphan entries already stored.
QString CDImportPreferences::entryKey(const std::string& driveName)
{
    // simplified() splits at every Unicode white space; toUpper() does not depend on the locale.
    return QString::fromStdString(driveName).simplified().toUpper();
}

QVariantMap CDImportPreferences::dictionary(const QString& key) const
{
    const std::optional<QVariant> stored = defaults_->value(key);
    if (!stored || stored->typeId() != QMetaType::QVariantMap)
        return {};
    return stored->toMap();
}

// An invalid value means removal. Other drives' entries survive because the full map is written
// back, but if the key held something other than a map, that value is replaced.
void CDImportPreferences::setEntry(const QString& key, const QString& entry, const QVariant& value)
{
    QVariantMap map = dictionary(key);
    if (value.isValid())
        map.insert(entry, value);
    else
        map.remove(entry);
    defaults_->setValue(key, map);
}

// Input that is out of range or has no drive name is dropped silently and leaves any earlier
// correction in place.
void CDImportPreferences::setManualCorrection(std::int64_t frames, const std::string& driveName)
{
    if (!offsetInRange(frames) || driveName.empty())
        return;
    setEntry(offsetsKey_, entryKey(driveName), QVariant::fromValue(qlonglong(frames)));
}

std::optional<std::int64_t> CDImportPreferences::manualCorrection(const std::string& driveName) const
{
    const QVariantMap map = dictionary(offsetsKey_);
    const auto entry = map.constFind(entryKey(driveName));
    if (entry == map.constEnd())
        return std::nullopt;
    const std::optional<std::int64_t> frames = storedInteger(*entry);
    if (!frames || !offsetInRange(*frames))
        return std::nullopt;
    return frames;
}

void CDImportPreferences::removeManualCorrection(const std::string& driveName)
{
    setEntry(offsetsKey_, entryKey(driveName), QVariant());
}

std::optional<CDDriveOffset> CDImportPreferences::automaticProfile(const std::string& driveName) const
{
    const QVariantMap map = dictionary(profilesKey_);
    const auto entry = map.constFind(entryKey(driveName));
    if (entry == map.constEnd())
        return std::nullopt;
    const std::optional<QJsonObject> json = jsonObject(*entry);
    if (!json)
        return std::nullopt;
    std::optional<CDDriveOffset> profile = CDDriveOffset::fromJson(*json);
    // The profile carries its own drive name, which must normalise to the same key as the
    // requested one; otherwise an entry filed under the wrong drive would be applied here.
    if (!profile || entryKey(profile->driveName) != entryKey(driveName) || !offsetInRange(profile->correctionFrames)
        || !isAutomatic(*profile))
        return std::nullopt;
    return profile;
}

// Applies the same range and method conditions as the read, so a manual profile is never stored as
// an automatic one.
void CDImportPreferences::saveAutomaticProfile(const CDDriveOffset& profile)
{
    if (profile.driveName.empty() || !offsetInRange(profile.correctionFrames) || !isAutomatic(profile))
        return;
    setEntry(profilesKey_, entryKey(profile.driveName), compact(profile.toJson()));
}

// Evidence is replayed disc by disc through add() with the requested drive name instead of
// returning the decoded object directly. A missing or unreadable entry gives an empty calibration.
CDOffsetCalibration CDImportPreferences::calibration(const std::string& driveName) const
{
    const QVariantMap map = dictionary(calibrationKey_);
    const auto entry = map.constFind(entryKey(driveName));
    if (entry == map.constEnd())
        return {};
    const std::optional<QJsonObject> json = jsonObject(*entry);
    const std::optional<CDOffsetCalibration> stored = json ? CDOffsetCalibration::fromJson(*json) : std::nullopt;
    CDOffsetCalibration calibration;
    if (stored) {
        for (const CDOffsetCalibrationEvidence& disc : stored->discs)
            calibration.add(disc, driveName);
    }
    return calibration;
}

void CDImportPreferences::saveCalibration(const CDOffsetCalibration& calibration, const std::string& driveName)
{
    setEntry(calibrationKey_, entryKey(driveName), compact(calibration.toJson()));
}

// The table is one JSON value directly under its key, not a map entry per drive.
std::optional<CDDriveOffsetTable> CDImportPreferences::driveOffsetTable() const
{
    const std::optional<QVariant> stored = defaults_->value(tableKey_);
    if (!stored)
        return std::nullopt;
    const std::optional<QJsonObject> json = jsonObject(*stored);
    return json ? CDDriveOffsetTable::fromJson(*json) : std::nullopt;
}

// Passing no table removes the key instead of storing an empty value.
void CDImportPreferences::saveDriveOffsetTable(const std::optional<CDDriveOffsetTable>& table)
{
    if (!table) {
        defaults_->remove(tableKey_);
        return;
    }
    defaults_->setValue(tableKey_, compact(table->toJson()));
}

// A blank folder throws, unlike the silent refusals above. A relative path is resolved against the
// current directory, then tidied, so "/music/../rips/" is stored as "/rips" in UTF-8 bytes. The
// folder need not exist.
void CDImportPreferences::saveExportDestination(const QString& folder)
{
    if (folder.trimmed().isEmpty())
        throw OpticalProbeError("The export folder could not be remembered.");
    defaults_->setValue(destinationKey_, QDir::cleanPath(QFileInfo(folder).absoluteFilePath()).toUtf8());
}

} // namespace quorvel
