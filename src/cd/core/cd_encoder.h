#pragma once

#include "cd/core/cd_album_metadata.h"
#include "platform/cancellation.h"
#include "platform/flac_track_file.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace quorvel {

// Owns the FLAC encoder of one ripped track; feed it with flac_track_encoder_write
// and flac_track_encoder_finish on handle(). Frees the encoder when it goes.
class CDEncoder {
public:
    // Throws OpticalProbeError; never overwrites an existing file.
    CDEncoder(const QString& outputPath, std::int64_t frames, const QStringList& comments,
              const std::optional<CDArtwork>& artwork);

    flac_track_encoder* handle() const { return encoder_.get(); }

private:
    FlacTrackEncoder encoder_;
};

namespace CDExtraction {

// Called with the running count of decoded frames; may throw to stop the check.
using VerifyProgress = std::function<void(std::int64_t framesDecoded)>;

// Decodes the file completely with MD5 checking and compares frame count and
// the SHA-256 of its 16-bit little-endian PCM. Returns that digest text;
// throws OpticalProbeError, or the progress or cancellation error unchanged.
// Cancellation is noticed once per decoded block.
QString verifyFLAC(const QString& filePath, std::int64_t expectedFrames, const QString& expectedSHA256,
                   const VerifyProgress& progress, const CancellationToken& cancellation);

} // namespace CDExtraction

} // namespace quorvel
