#pragma once

#include "platform/optical_types.h"

#include <QJsonArray>
#include <QJsonObject>

namespace quorvel {

// Keys "number", "session", "control", "startSector", "endSector"; decoding validates nothing.
QJsonObject opticalTrackToJson(const OpticalTrack& track);
OpticalTrack opticalTrackFromJson(const QJsonObject& object);

} // namespace quorvel
