#pragma once

#include "platform/optical_drive_system.h"
#include "platform/optical_types.h"

#include <QJsonObject>

namespace quorvel {

// Drive and disc discovery: names drives, keeps whole media named "sr<digits>", sorts
// drive names by plain string order and media by device unit number (sr2 before sr10).
namespace opticalDiscovery {

OpticalDiscovery discover(OpticalDriveSystem& system);
inline OpticalDiscovery discover() { return discover(systemOpticalDrives()); }

// Vendor and model, each trimmed with inner white-space runs made one blank and dropped
// when empty, joined by one blank;
// "Optical drive" when nothing remains.
std::string driveName(const std::optional<std::string>& vendor, const std::optional<std::string>& model);

// True for "sr" followed by one or more ASCII digits.
bool isWholeMediumName(const std::string& deviceName);

// Media order: "sr" names by unit number (ties by plain string order), others by plain string order.
bool deviceNameLess(const std::string& a, const std::string& b);

} // namespace opticalDiscovery

// Keys "id", "name", "bsdName", "registryTOC" (base64, left out when absent).
QJsonObject opticalMediaToJson(const OpticalMedia& media);
OpticalMedia opticalMediaFromJson(const QJsonObject& object);
// Keys "driveNames", "media".
QJsonObject opticalDiscoveryToJson(const OpticalDiscovery& discovery);
OpticalDiscovery opticalDiscoveryFromJson(const QJsonObject& object);

} // namespace quorvel
