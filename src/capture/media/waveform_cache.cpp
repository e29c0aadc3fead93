#include "capture/media/waveform_cache.h"

#include "capture/media/caf_file.h"
#include "capture/model/capture_error.h"
#include "platform/file_ops.h"
#include "platform/fs_kit.h"
#include "platform/json_integer.h"
#include "platform/json_writer.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>

namespace quorvel {

namespace {

std::int64_t ceilDiv(std::int64_t a, std::int64_t b)
{
    // b > 0; a >= 0 in every use.
    return a / b + (a % b != 0 ? 1 : 0);
}

// The double whose shortest text is the float's shortest text, so a cache of one-hour masters stays
// small ("0.5", not "0.500000001...") and still decodes to the same float.
double compactNumber(float value)
{
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, value);
    double parsed = 0.0;
    const auto read = std::from_chars(text, written.ptr, parsed);
    if (written.ec != std::errc() || read.ec != std::errc() || static_cast<float>(parsed) != value)
        return static_cast<double>(value);
    return parsed;
}

std::optional<float> sampleValue(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    if (!std::isfinite(d))
        return std::nullopt;
    return static_cast<float>(d);
}

// Folds the samples into mn and mx, eight at a time in vector lanes so that even at -O2 (where the
// compiler won't vectorise a plain reduction) the loop runs on vector compares. Plain x86-64 has no
// 32-bit vector min/max (each takes a compare and three logic operations), so the loop is also built
// for SSE4.1 and AVX2 and the best one for the processor is picked when the program loads.
using SampleLanes = std::int32_t __attribute__((vector_size(32)));

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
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

} // namespace

bool WaveformCache::isValidFor(const CaptureMaster& master) const
{
    return version == kVersion && masterPath == master.path && frameCount == master.frameCount
        && framesPerPeak == kFramesPerPeak && frameCount >= 0
        && static_cast<std::int64_t>(peaks.size()) == ceilDiv(frameCount, kFramesPerPeak);
}

QByteArray WaveformCache::encode() const
{
    // Built from initialiser lists: inserting key by key costs about three times as much for the
    // hundred thousand or more peaks of a long side.
    const QString minimumKey = QStringLiteral("minimum");
    const QString maximumKey = QStringLiteral("maximum");
    QJsonArray peakArray;
    for (const WaveformPeak& peak : peaks)
        peakArray.append(QJsonObject{{minimumKey, compactNumber(peak.minimum)}, {maximumKey, compactNumber(peak.maximum)}});
    QJsonObject root;
    root.insert(QStringLiteral("version"), static_cast<qint64>(version));
    root.insert(QStringLiteral("masterPath"), masterPath);
    root.insert(QStringLiteral("frameCount"), static_cast<qint64>(frameCount));
    root.insert(QStringLiteral("framesPerPeak"), static_cast<qint64>(framesPerPeak));
    root.insert(QStringLiteral("peaks"), peakArray);
    return writeJson(root, JsonWriteOptions{.pretty = false, .escapeSlashes = true});
}

std::optional<WaveformCache> WaveformCache::decode(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();
    const auto version = jsonInteger(root.value(QStringLiteral("version")));
    const auto frameCount = jsonInteger(root.value(QStringLiteral("frameCount")));
    const auto framesPerPeak = jsonInteger(root.value(QStringLiteral("framesPerPeak")));
    const QJsonValue masterPath = root.value(QStringLiteral("masterPath"));
    const QJsonValue peakValues = root.value(QStringLiteral("peaks"));
    if (!version || !frameCount || !framesPerPeak || !masterPath.isString() || !peakValues.isArray())
        return std::nullopt;

    WaveformCache cache;
    cache.version = *version;
    cache.masterPath = masterPath.toString();
    cache.frameCount = *frameCount;
    cache.framesPerPeak = *framesPerPeak;
    const QJsonArray peakArray = peakValues.toArray();
    cache.peaks.reserve(static_cast<std::size_t>(peakArray.size()));
    for (const QJsonValue& item : peakArray) {
        if (!item.isObject())
            return std::nullopt;
        const QJsonObject object = item.toObject();
        const auto minimum = sampleValue(object.value(QStringLiteral("minimum")));
        const auto maximum = sampleValue(object.value(QStringLiteral("maximum")));
        if (!minimum || !maximum)
            return std::nullopt;
        cache.peaks.push_back({*minimum, *maximum});
    }
    return cache;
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
    const QString cacheFile = document.resolve(master.waveformPath());

    // A missing, unreadable or damaged file is simply rebuilt.
    try {
        if (auto stored = decode(readFile(cacheFile)); stored && stored->isValidFor(master)) {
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
    writeFileAtomically(cacheFile, cache.encode());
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
