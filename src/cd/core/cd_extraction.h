#pragma once

#include "cd/core/accurate_rip.h"
#include "cd/core/cd_album_metadata.h"
#include "cd/core/cd_encoder.h"
#include "cd/core/cd_extraction_report.h"
#include "cd/core/cd_pcm_confirmation.h"
#include "cd/core/cd_secure_rip.h"
#include "cd/core/cd_secure_rip_progress.h"
#include "cd/core/native_cd_source.h"
#include "platform/cancellation.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>

namespace quorvel {

namespace CDExtraction {

// The FLAC file name of a track: its 1-based place among the disc's audio tracks as "%02d"
// ("%02d-%02d" after the disc number when the release has more than one disc), " - ", the
// title made safe, ".flac".
QString trackFileName(const CDAlbumMetadata& metadata, int position, const QString& title);

// The published folder's name: artist and title made safe and the first 8 characters of
// `uniqueText`, joined by " - "; a leading dot becomes "-" so the folder is never hidden.
QString albumFolderName(const CDAlbumMetadata& metadata, const QString& uniqueText);

// The hidden work folder's name: ".cd-extract-" and `uniqueText`.
QString workFolderName(const QString& uniqueText);

// Rips the selected physical tracks of the source's disc into a new album folder inside
// `destination`: every selected track is read securely, encoded to FLAC and proved by a full
// decode; then "rip-report.json", "disc-toc.bin" and, with artwork, "cover.png" are written
// and the hidden work folder is moved into place in one rename that never replaces a name.
// A track that fails verification is skipped and listed; any other error, and
// cancellation, removes the work folder and is thrown (OpticalProbeError, FileError or
// CancellationError). Runs on the calling thread;
// `progress` (may be empty) gets every report there.
CDExtractionResult extract(CDSectorSource& source, const CDPCMConfirmation& confirmation,
                           const CDAlbumMetadata& metadata, const std::set<int>& selectedTracks,
                           const QString& destination, const CDSecureRipOptions& options,
                           const CDAccurateRipLookup& lookup, const CDExtractionProgressSink& progress,
                           const CancellationToken& cancellation = {});

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// The decode check's progress for one track: cancellation on every block, `verifying`
// reports at most every 0.15 s (measured from when this is made) and always for the last
// block, with completed = `base` + decoded frames.
VerifyProgress verifyProgress(const OpticalTrack& track, const QString& title, std::int64_t frames,
                              std::int64_t totalFrames, std::int64_t base, const CDExtractionProgressSink& sink,
                              const CancellationToken& cancellation,
                              const MonotonicClock& now = std::chrono::steady_clock::now);

} // namespace CDExtraction

} // namespace quorvel
