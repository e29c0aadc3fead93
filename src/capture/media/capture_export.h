#pragma once

// Album export: turns a capture project into a folder of tagged, verified
// FLAC files, one per expected track, cut from the side masters along the
// track regions. Everything is written into a hidden work folder inside the
// destination and published under its final name by one rename that never
// replaces an existing name; on any failure or cancellation the work folder
// is removed and nothing is published.

#include "capture/media/capture_export_progress.h"
#include "capture/model/capture_document.h"
#include "platform/cancellation.h"

#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace quorvel {

struct CaptureExportResult {
    QString directory; // the published album folder
    int trackCount = 0;

    bool operator==(const CaptureExportResult&) const = default;
};

inline constexpr const char* kExportReadinessMessage
    = "Every selected side needs a completed master and exactly one region per expected track.";
inline constexpr const char* kExportCoverMessage = "The stored cover image couldn't be read.";
inline constexpr qint64 kExportMaxCoverBytes = 15'999'999;
// The hidden work folder of an export is this prefix and an upper-case UUID.
inline constexpr const char* kExportWorkFolderPrefix = ".capture-export-";

namespace CaptureExport {

// Makes the UUIDs behind the work and album folder names.
using UuidSource = std::function<QUuid()>;

// Exports every side, or only the side with `sideID`, into `destination`.
// First removes the work folders of exports killed there before they
// published (StagedFolder::removeAbandoned). Blocks until the export has ended. Throws CancellationError once `token`
// is cancelled, CaptureError, CoreAudioFailure from reading a master, or
// FileError from the file system. `progress` is called one call at a time
// from this thread and the workers (see CaptureExportProgressCallback).
CaptureExportResult exportProject(const CaptureDocument& document, const QString& destination,
                                  const std::optional<QUuid>& sideID,
                                  const CaptureExportProgressCallback& progress, const CancellationToken& token,
                                  const UuidSource& uuids = &QUuid::createUuid);

} // namespace CaptureExport

} // namespace quorvel
