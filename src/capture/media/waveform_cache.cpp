#include "capture/media/waveform_cache.h"

#include "capture/media/caf_file.h"
#include "capture/model/capture_error.h"
#include "capture/model/capture_project_writer.h"
#include "native/simd.h"
#include "platform/file_ops.h"
#include "platform/fs_kit.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>

namespace quorvel {

namespace {

// Folds the samples into mn and mx, eight at a time in vector lanes so that even at -O2 (where the
// compiler won't vectorise a plain reduction) the loop runs on vector compares. Plain x86-64 has no
// 32-bit vector min/max (each takes a compare and three logic operations), so the loop is also built
// for SSE4.1 and AVX2 and the best one for the processor is picked when the program loads.
using SampleLanes = std::int32_t __attribute__((vector_size(32)));

#if QUORVEL_X86_CLONES
__attribute__((target_clones("avx2", "sse4.1", "default")))
#endif
void extremes(const std::int32_t* sample, std::size_t count, std::int32_t& mn, std::int32_t& mx)
{
    constexpr std::size_t kLanes = sizeof(SampleLanes) / sizeof(std::int32_t);
    SampleLanes lo = SampleLanes {} + mn;
    SampleLanes hi = SampleLanes {} + mx;
    std::size_t i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        SampleLanes v;
        std::memcpy(&v, sample + i, sizeof v);
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
    }
    for (std::size_t k = 0; k < kLanes; ++k) {
        mn = std::min(mn, lo[k]);
        mx = std::max(mx, hi[k]);
    }
    for (; i < count; ++i) {
        mn = std::min(mn, sample[i]);
        mx = std::max(mx, sample[i]);
    }
}

// The cache in the file, read in pieces; FileError when it cannot be opened or read. The open never
// blocks and takes only a regular file, never a link; a file longer than `limit` can't be a valid
// cache and is refused by its size and again while it is read.
std::optional<WaveformCache> readCacheFile(const QString& path, std::size_t limit)
{
    int error = 0;
    const UniqueFd fd = openRegularFile(nativePath(path).constData(), error, true);
    if (!fd.isValid())
        throwPosixError(QStringLiteral("Opening"), path, error);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        throwPosixError(QStringLiteral("Reading"), path, errno);
    if (std::uint64_t(info.st_size) > limit)
        throwPosixError(QStringLiteral("Reading"), path, EFBIG);
    std::size_t total = 0;
    return WaveformCache::decode([&](char* buffer, std::size_t capacity) {
        const std::size_t got = readFully(fd.get(), buffer, capacity, error);
        if (error != 0)
            throwPosixError(QStringLiteral("Reading"), path, error);
        total += got;
        if (total > limit)
            throwPosixError(QStringLiteral("Reading"), path, EFBIG);
        return got;
    });
}

// Written as it is encoded into a file beside the cache, which replaces it once complete.
void writeCacheFile(const QString& path, const WaveformCache& cache)
{
    // Only a cache: a folder someone deleted is made again (a failure here is the write's to report).
    ::mkdir(nativePath(path.left(path.lastIndexOf(QLatin1Char('/')))).constData(), 0755);
    StagedFile file(path);
    file.open(0644);
    cache.encode([&](const char* data, std::size_t size) { file.write(data, size); });
    file.commit();
}

// A cache is a change like any other: a project this process may not change now (open read-only,
// opened without a lock that it still can't take, its claim lost or its folder moved) is only read,
// and its overview is built afresh each time.
bool mayWriteCache(const CaptureDocument& document)
{
    if (!document.writer)
        return true;
    try {
        document.writer->claimForChange(document.directory);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

} // namespace

std::size_t WaveformCache::maxFileBytes(const CaptureMaster& master)
{
    // A peak takes at most about 50 bytes of compact JSON; the path may be escaped to six bytes a
    // character. Anything longer can't be a valid cache and is rebuilt instead of read.
    constexpr std::int64_t kBytesPerPeak = 64;
    const std::int64_t peaks = ceilDiv(std::max<std::int64_t>(master.frameCount, 0), kFramesPerPeak);
    const std::int64_t cap = std::int64_t(1) << 40;
    return std::size_t(std::min(cap, 65536 + 6 * std::int64_t(master.path.size()) + kBytesPerPeak * peaks));
}

bool WaveformCache::isValidFor(const CaptureMaster& master) const
{
    return version == kVersion && masterPath == master.path && frameCount == master.frameCount
        && framesPerPeak == kFramesPerPeak && frameCount >= 0
        && static_cast<std::int64_t>(peaks.size()) == ceilDiv(frameCount, kFramesPerPeak);
}

std::vector<WaveformPeak> WaveformCache::readMasterPeaks(const QString& masterFile, std::int64_t first,
    std::int64_t end, std::int64_t framesPerPeak, const WaveformProgress& progress, const CancellationToken& cancel)
{
    if (framesPerPeak < 1)
        throw std::invalid_argument("frames per peak must be at least 1");

    CafReader reader = CafReader::open(filesystemPath(masterFile));
    if (first < 0 || reader.frameCount() < end)
        throw CaptureError(kMasterShorterThanRecording);

    const std::size_t channels = reader.format().channelsPerFrame;
    const std::int64_t total = end - first;
    std::vector<WaveformPeak> peaks;
    if (total > 0)
        peaks.reserve(static_cast<std::size_t>(ceilDiv(total, framesPerPeak)));

    using Clock = std::chrono::steady_clock;
    auto lastReport = Clock::now();
    if (progress)
        progress(0.0);
    if (total < 1)
        return peaks;

    reader.seek(first);
    // Extremes are taken on the reader's left-justified integers and turned into floats per peak: the
    // reader's float is that integer times 2^-31, which keeps order, so the result is the same as taking
    // them on floats, and the integer loop vectorises.
    const auto buffer = std::make_unique<std::int32_t[]>(static_cast<std::size_t>(kReadFrames) * channels);
    std::int32_t bucketMin = 0;
    std::int32_t bucketMax = 0;
    std::int64_t bucketFrames = 0;
    std::int64_t remaining = total;
    const auto toPeak = [](std::int32_t mn, std::int32_t mx) {
        constexpr float kScale = 1.0f / 2147483648.0f;
        return WaveformPeak{float(mn) * kScale, float(mx) * kScale};
    };

    while (remaining > 0) {
        cancel.throwIfCancelled();
        const auto wanted = static_cast<std::size_t>(std::min(remaining, kReadFrames));
        const std::size_t delivered = reader.readLeftJustified(buffer.get(), wanted);
        if (delivered == 0)
            throw CaptureError(kMasterWaveformUnreadable);

        // Walk the block one bucket span at a time so the inner loop runs over contiguous samples.
        std::size_t frame = 0;
        while (frame < delivered) {
            const auto span = static_cast<std::size_t>(
                std::min<std::int64_t>(framesPerPeak - bucketFrames, std::int64_t(delivered - frame)));
            const std::int32_t* sample = buffer.get() + frame * channels;
            const std::size_t count = span * channels;
            extremes(sample, count, bucketMin, bucketMax);
            bucketFrames += std::int64_t(span);
            frame += span;
            if (bucketFrames == framesPerPeak) {
                peaks.push_back(toPeak(bucketMin, bucketMax));
                bucketMin = 0;
                bucketMax = 0;
                bucketFrames = 0;
            }
        }

        remaining -= std::int64_t(delivered);
        if (progress) {
            const auto now = Clock::now();
            if (remaining == 0
                || std::chrono::duration<double>(now - lastReport).count() >= kProgressInterval) {
                progress(double(total - remaining) / double(total));
                lastReport = now;
            }
        }
    }
    if (bucketFrames > 0)
        peaks.push_back(toPeak(bucketMin, bucketMax));
    return peaks;
}

WaveformCache WaveformCache::loadOrBuild(const CaptureDocument& document, const CaptureMaster& master,
    const WaveformProgress& progress, const CancellationToken& cancel)
{
    cancel.throwIfCancelled();
    const QString cacheFile = document.waveformURL(master);

    // A missing, unreadable or damaged file is simply rebuilt, and so is one too large to be this
    // master's cache (a FIFO or a device in its place is refused by the read without blocking).
    try {
        if (auto stored = readCacheFile(cacheFile, maxFileBytes(master)); stored && stored->isValidFor(master)) {
            if (progress)
                progress(1.0);
            return std::move(*stored);
        }
    } catch (const FileError&) {
    }

    const QString masterFile = document.resolve(master.path);
    WaveformCache cache;
    cache.masterPath = master.path;
    cache.frameCount = master.frameCount;
    cache.peaks = readMasterPeaks(masterFile, 0, master.frameCount, kFramesPerPeak, progress, cancel);
    cancel.throwIfCancelled();
    if (mayWriteCache(document))
        writeCacheFile(cacheFile, cache);
    return cache;
}

std::vector<WaveformPeak> WaveformCache::sidePeaks(const CaptureDocument& document, const CaptureSide& side,
    std::int64_t lower, std::int64_t upper, std::int64_t width, const WaveformProgress& progress,
    const CancellationToken& cancel)
{
    if (!side.master || width <= 0 || lower == upper || side.master->frameCount <= 0)
        return {};
    const CaptureMaster& master = *side.master;

    if ((upper - lower) / width > kFramesPerPeak - 1) {
        const WaveformCache cache = loadOrBuild(document, master, progress, cancel);
        const auto count = static_cast<std::int64_t>(cache.peaks.size());
        // Clamped so a range reaching before frame 0 or past the cache can't index outside it.
        const std::int64_t start = std::clamp<std::int64_t>(lower / kFramesPerPeak, 0, count);
        const std::int64_t end = std::clamp<std::int64_t>(ceilDiv(upper, kFramesPerPeak), start, count);
        const auto group = std::max<std::int64_t>(
            static_cast<std::int64_t>(std::ceil(double(end - start) / double(width))), 1);
        std::vector<WaveformPeak> peaks;
        peaks.reserve(static_cast<std::size_t>(ceilDiv(end - start, group)));
        for (std::int64_t i = start; i < end; i += group) {
            WaveformPeak peak = cache.peaks[static_cast<std::size_t>(i)];
            for (std::int64_t j = i + 1; j < std::min(i + group, end); ++j) {
                const WaveformPeak& next = cache.peaks[static_cast<std::size_t>(j)];
                peak.minimum = std::min(peak.minimum, next.minimum);
                peak.maximum = std::max(peak.maximum, next.maximum);
            }
            peaks.push_back(peak);
        }
        return peaks;
    }

    const QString masterFile = document.resolve(master.path);
    const std::int64_t framesPerPeak = std::max<std::int64_t>(ceilDiv(std::max<std::int64_t>(upper - lower, 0), width), 1);
    return readMasterPeaks(masterFile, lower, upper, framesPerPeak, progress, cancel);
}

} // namespace quorvel
