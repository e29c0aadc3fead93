#pragma once

// One background job of the CD import, the events it sends (cd/core/cd_job_event.h) and the
// result it returns. The job runner (cd_job_runner.h) performs them away from the main thread.

#include "cd/core/cd_album_metadata.h"
#include "cd/core/cd_drive_offset.h"
#include "cd/core/cd_extraction_report.h"
#include "cd/core/cd_offset_calibration.h"
#include "cd/core/cd_pcm_confirmation.h"
#include "cd/core/cd_secure_rip.h"
#include "platform/optical_types.h"

#include <QList>
#include <QString>

#include <optional>
#include <set>
#include <string>
#include <variant>

namespace quorvel {

// Where a disc's audio is read as tracks for proving its byte order: the disc's own reading
// in the drive (the stand-in for an audio-CD volume, which Linux does not mount), or a folder
// of the disc's numbered AIFF tracks the user chose.
struct CDTrackVolume {
    QString folder; // empty: the disc's own reading

    bool isDiscReading() const { return folder.isEmpty(); }
    // The folder's last path component; empty for the disc's own reading.
    QString name() const;
    bool operator==(const CDTrackVolume&) const = default;
};

struct CDJob {
    struct Scan {
        std::optional<std::string> preferredDrive;
    };
    struct Inspect {
        OpticalMedia media;
    };
    // The drive's offset and the unverified-files choice let the proof use AccurateRip, or
    // decide statistically, when the disc's own reading cannot prove the byte order.
    struct Prepare {
        OpticalMedia media;
        OpticalDisc disc;
        std::optional<CDDriveOffset> offset;
        bool allowUnverified = false;
    };
    struct Confirm {
        OpticalMedia media;
        OpticalDisc disc;
        CDTrackVolume volume;
        std::optional<CDDriveOffset> offset;
        bool allowUnverified = false;
    };
    struct Artwork {
        QString file;
    };
    struct Calibrate {
        OpticalMedia media;
        OpticalDisc disc;
        CDPCMConfirmation confirmation;
    };
    struct Extract {
        OpticalMedia media;
        OpticalDisc disc;
        CDPCMConfirmation confirmation;
        CDAlbumMetadata metadata;
        std::set<int> tracks;
        QString destination;
        CDSecureRipOptions options;
    };

    std::variant<Scan, Inspect, Prepare, Confirm, Artwork, Calibrate, Extract> value;
};

struct CDJobResult {
    // The medium and its TOC are both present or both absent.
    struct Scanned {
        OpticalDiscovery discovery;
        std::optional<OpticalMedia> media;
        std::optional<OpticalDisc> disc;
    };
    struct Inspected {
        OpticalMedia media;
        OpticalDisc disc;
    };
    // The proof, one title per numbered track file (empty artists) and the volume's name.
    struct Confirmed {
        CDPCMConfirmation confirmation;
        QList<CDTrackMetadata> titles;
        QString volumeName;
    };
    struct Artwork {
        CDArtwork artwork;
    };
    struct Calibration {
        CDOffsetCalibrationEvidence evidence;
    };
    struct Extracted {
        CDExtractionResult result;
    };

    std::variant<Scanned, Inspected, Confirmed, Artwork, Calibration, Extracted> value;
};

} // namespace quorvel
