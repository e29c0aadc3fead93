#pragma once

// JSON form of the capture records. Objects use the field names as keys;
// absent optionals are left out. Decoding is strict: integers must be JSON
// integers that fit in 64 bits, required keys must be present and non-null,
// unknown keys are ignored. Write the result with writeJson
// (platform/json_writer.h).

#include "capture/model/capture_project.h"
#include "platform/user_facing_error.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>

#include <stdexcept>

namespace quorvel {

// A decoding failure other than the schema-version rule; the message names
// the key path and what was wrong.
class CaptureDecodingError : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
};

QJsonObject encodeCaptureTrack(const CaptureTrack& track);
QJsonObject encodeCaptureMaster(const CaptureMaster& master);
QJsonObject encodeCaptureBoundary(const CaptureBoundary& boundary);
QJsonObject encodeCaptureRecordingBackup(const CaptureRecordingBackup& backup);
QJsonObject encodeCaptureSide(const CaptureSide& side);
QJsonObject encodeCaptureProject(const CaptureProject& project);
// writeJson(encodeCaptureProject(project), {pretty, escaped slashes}) byte for byte, in a fraction
// of the time: the manifest's form.
QByteArray writeCaptureProjectJson(const CaptureProject& project);

// Each throws CaptureDecodingError; decodeCaptureProject also throws
// CaptureError for a schema version other than 1 or 2, before reading any
// other key.
CaptureTrack decodeCaptureTrack(const QJsonValue& value);
CaptureMaster decodeCaptureMaster(const QJsonValue& value);
CaptureBoundary decodeCaptureBoundary(const QJsonValue& value);
CaptureRecordingBackup decodeCaptureRecordingBackup(const QJsonValue& value);
CaptureSide decodeCaptureSide(const QJsonValue& value);
CaptureProject decodeCaptureProject(const QJsonValue& value);

// Parses bytes with Qt's JSON reader, then decodes the project. Qt's reader
// rounds whole numbers it cannot hold exactly (beyond 64 bits, or written
// with a fraction or exponent beyond 2^53); such a number anywhere in the
// text is refused here, after the schema-version rule.
CaptureProject decodeCaptureProjectJson(const QByteArray& bytes);

} // namespace quorvel
