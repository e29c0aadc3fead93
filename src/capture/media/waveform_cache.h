#pragma once

// Per-master waveform cache: the minimum and maximum sample of every 2,048 frames, kept as compact JSON
// in "Waveforms/" so that a long master is read once, not on every redraw. These functions keep no
// state; they run on whatever thread calls them and report progress synchronously on it.

#include "capture/model/capture_document.h"
#include "capture/model/capture_project.h"
#include "platform/cancellation.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace quorvel {

// Smallest and largest sample of a bucket over all channels, full scale -1.0 ... 1.0. Both start at
// 0.0, so the zero line always lies inside a peak.
struct WaveformPeak {
    float minimum = 0.0f;
    float maximum = 0.0f;
    bool operator==(const WaveformPeak&) const = default;
};

// Fraction 0.0 ... 1.0, called on the reading thread between reads.
using WaveformProgress = std::function<void(double)>;

struct WaveformCache {
    static constexpr std::int64_t kVersion = 1;
    static constexpr std::int64_t kFramesPerPeak = 2048;
    // Frames per read of a master; one buffer of this size is reused for a whole read.
    static constexpr std::int64_t kReadFrames = 8192;
    // Progress reports between the first and the last are at least this far apart.
    static constexpr double kProgressInterval = 0.15;

    std::int64_t version = kVersion;
    QString masterPath;
    std::int64_t frameCount = 0;
    std::int64_t framesPerPeak = kFramesPerPeak;
    std::vector<WaveformPeak> peaks;

    bool operator==(const WaveformCache&) const = default;

    // Version 1, the master's path and frame count, 2,048 frames per peak and ceil(frameCount / 2,048)
    // peaks.
    bool isValidFor(const CaptureMaster& master) const;

    // The largest cache file that can be valid for `master`; a longer file is not read.
    static std::size_t maxFileBytes(const CaptureMaster& master);

    // Takes the encoded bytes piece by piece, in order; its errors pass through.
    using ByteSink = std::function<void(const char* data, std::size_t size)>;
    // Fills the buffer with up to `capacity` next bytes and returns how many: 0 at the end. Its errors
    // pass through.
    using ByteSource = std::function<std::size_t(char* buffer, std::size_t capacity)>;

    // Compact JSON with the field names as keys, written straight from the peaks in pieces of at most
    // 64 KiB, so encoding needs no more memory for a long master than for a short one.
    void encode(const ByteSink& sink) const;
    QByteArray encode() const;
    // Parsed straight into the peak list, 64 KiB of input at a time, without a document tree. Nothing
    // when the bytes are not a cache record (a damaged file is rebuilt, not reported).
    static std::optional<WaveformCache> decode(const ByteSource& source);
    static std::optional<WaveformCache> decode(const QByteArray& bytes);

    // Peaks of frames [first, end) of the master file at `framesPerPeak` (>= 1) frames each, the last
    // one over whatever remains. Throws CafFileError from the reader, CaptureError when the file is
    // shorter than `end` or a read comes back empty, CancellationError before any read once `cancel`
    // was cancelled.
    static std::vector<WaveformPeak> readMasterPeaks(const QString& masterFile, std::int64_t first,
        std::int64_t end, std::int64_t framesPerPeak, const WaveformProgress& progress = {},
        const CancellationToken& cancel = {});

    // The master's cache from its file when valid, else rebuilt from the master and written atomically
    // where the project may be changed now (CaptureProjectWriter::claimForChange; a project open
    // read-only, without a lock it still can't take, or whose claim is lost has its cache rebuilt
    // each time instead).
    // Throws the resolver's CaptureError, the reader's errors, FileError from the write, and
    // CancellationError (then nothing is written).
    static WaveformCache loadOrBuild(const CaptureDocument& document, const CaptureMaster& master,
        const WaveformProgress& progress = {}, const CancellationToken& cancel = {});

    // About `width` peaks over frames [lower, upper) of the side's master: grouped from the cache when
    // each peak spans at least 2,048 frames, otherwise read from the master. Empty without a master,
    // for an empty range, a width below 1 or an empty master.
    static std::vector<WaveformPeak> sidePeaks(const CaptureDocument& document, const CaptureSide& side,
        std::int64_t lower, std::int64_t upper, std::int64_t width, const WaveformProgress& progress = {},
        const CancellationToken& cancel = {});
};

inline constexpr const char* kMasterShorterThanRecording
    = "The master is shorter than the saved recording. Reopen the project to recover its actual duration.";
inline constexpr const char* kMasterWaveformUnreadable = "The master waveform couldn't be read.";

} // namespace quorvel
