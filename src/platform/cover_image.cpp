/*
 * Turns untrusted cover bytes into a bounded QImage, doing the cheap header checks before any
 * pixels are decoded. The size read from the header is widened to the canvas the decoder will
 * allocate, compared with the caller's limits, and a JPEG is also walked to its end marker. Only
 * then is Qt's process-wide allocation limit raised for one locked read. The result must match the
 * expected size, and it is scaled down at the end if the reader could not do that itself.
 */
#include "platform/cover_image.h"

#include <QBuffer>
#include <QImageReader>

#include <algorithm>
#include <mutex>

namespace quorvel {

namespace {

// Qt decodes covers into at most 8 bytes per pixel (16-bit RGBA).
constexpr qint64 kMaxBytesPerPixel = 8;

// QByteArray holds plain char, which may be signed; the cast makes 0xFF compare as 255 and keeps
// shifts free of sign extension. Callers check the index first.
std::uint8_t byteAt(const QByteArray& bytes, qsizetype i)
{
    return static_cast<std::uint8_t>(bytes[i]);
}

// Qt's allocation limit is process-wide: it is raised to exactly what an already-checked canvas
// needs for the length of one decode, one decode at a time, and put back afterwards.
class ScopedAllocationLimit {
public:
    explicit ScopedAllocationLimit(qint64 bytes) : lock_(mutex())
    {
        previous_ = QImageReader::allocationLimit();
        // Rounds up to whole mebibytes: 4000 x 4000 pixels at 8 bytes are 128,000,000 bytes, which
        // gives 122 + 1 = 123.
        const qint64 megabytes = (bytes >> 20) + 1;
        // Zero means no limit in Qt, so it must not be replaced by a finite one; a limit that is
        // already high enough stays too.
        if (previous_ != 0 && previous_ < megabytes)
            QImageReader::setAllocationLimit(int(std::min<qint64>(megabytes, 1 << 30)));
    }
    // The body runs before the members are destroyed, so the old limit is back before the mutex is
    // released.
    ~ScopedAllocationLimit() { QImageReader::setAllocationLimit(previous_); }
    ScopedAllocationLimit(const ScopedAllocationLimit&) = delete;
    ScopedAllocationLimit& operator=(const ScopedAllocationLimit&) = delete;

private:
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    std::lock_guard<std::mutex> lock_;
    int previous_ = 0;
};

// 3000 x 2000 fitted to 1000 gives 1000 x 667. A very thin image keeps at least one pixel: 5000 x
// 2 fitted to 100 would otherwise round to a height of 0.
QSize fittedSize(QSize size, int longestSide)
{
    const int longest = std::max(size.width(), size.height());
    if (longestSide <= 0 || longest <= longestSide)
        return size;
    const double scale = double(longestSide) / double(longest);
    int width = std::max(1, qRound(size.width() * scale));
    int height = std::max(1, qRound(size.height() * scale));
    // Sets the longer side exactly, so that fitting the result again changes nothing.
    if (size.width() >= size.height())
        width = longestSide;
    else
        height = longestSide;
    return {width, height};
}

// Auto-transform may turn the picture by 90 degrees, so a declared 600 x 400 may rightly arrive as
// 400 x 600.
bool sameSizeInEitherOrientation(QSize a, QSize b)
{
    return a == b || a == b.transposed();
}

} // namespace

QSize coverCanvasSize(const QByteArray& bytes, QSize declared)
{
    if (!declared.isValid() || declared.isEmpty())
        return {};
    QSize canvas = declared;
    if (bytes.size() >= 10 && (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a"))) {
        // The logical screen's sides are little-endian: bytes 0x20 0x03 mean 800.
        const int screenWidth = byteAt(bytes, 6) | (byteAt(bytes, 7) << 8);
        const int screenHeight = byteAt(bytes, 8) | (byteAt(bytes, 9) << 8);
        // Takes the larger value per side: 100 x 900 with an 800 x 600 screen becomes 800 x 900.
        canvas = canvas.expandedTo(QSize(screenWidth, screenHeight));
    }
    return canvas;
}

bool jpegReachesEnd(const QByteArray& bytes)
{
    const qsizetype n = bytes.size();
    // What Qt's reader takes for a JPEG: the start-of-image marker.
    if (n < 2 || byteAt(bytes, 0) != 0xFF || byteAt(bytes, 1) != 0xD8)
        return true;
    qsizetype i = 2;
    while (i < n) {
        if (byteAt(bytes, i) != 0xFF)
            return false; // segments follow one another directly: stray bytes mean a damaged file
        while (i < n && byteAt(bytes, i) == 0xFF)
            ++i; // fill bytes
        if (i >= n)
            return false;
        const std::uint8_t marker = byteAt(bytes, i++);
        if (marker == 0xD9)
            return true;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue; // markers without a length
        if (n - i < 2)
            return false;
        // The length counts its own two bytes, so less than 2 is malformed, and adding it to i
        // lands on the next marker.
        const qsizetype length = (qsizetype(byteAt(bytes, i)) << 8) | byteAt(bytes, i + 1);
        if (length < 2 || n - i < length)
            return false;
        i += length;
        if (marker != 0xDA)
            continue;
        // Entropy-coded data runs to the next marker other than a stuffed zero or a restart.
        for (;; ++i) {
            if (n - i < 2)
                return false;
            if (byteAt(bytes, i) != 0xFF)
                continue;
            const std::uint8_t next = byteAt(bytes, i + 1);
            // A run of 0xFF is stepped through one byte at a time until its last one is paired
            // with the marker code. The break leaves i on that 0xFF for the outer loop, which also
            // handles files with several scans.
            if (next != 0x00 && next != 0xFF && !(next >= 0xD0 && next <= 0xD7))
                break;
        }
    }
    return false;
}

DecodedCover decodeCoverImage(const QByteArray& bytes, const CoverDecodeLimits& limits)
{
    DecodedCover result;
    const auto fail = [&result](CoverDecodeFailure failure) {
        result.image = QImage();
        result.failure = failure;
        return result;
    };
    if (bytes.isEmpty())
        return fail(CoverDecodeFailure::undecodable);

    QBuffer input;
    input.setData(bytes);
    input.open(QIODevice::ReadOnly);
    QImageReader reader(&input);
    reader.setAutoTransform(true);

    const QSize declared = reader.size();
    const QSize canvas = coverCanvasSize(bytes, declared);
    if (!canvas.isValid())
        return fail(CoverDecodeFailure::undecodable);
    // Widened before multiplying, since 50000 x 50000 does not fit in 32 bits. A maxPixels of 0
    // refuses every image.
    const qint64 pixels = qint64(canvas.width()) * qint64(canvas.height());
    if (pixels > limits.maxPixels
        || (limits.maxSide > 0 && std::max(canvas.width(), canvas.height()) > limits.maxSide))
        return fail(CoverDecodeFailure::tooLarge);
    if (!jpegReachesEnd(bytes))
        return fail(CoverDecodeFailure::undecodable);

    // Tracks the size the reader should deliver: the declared one, or the target when the format
    // can scale while decoding.
    QSize expected = declared;
    const QSize target = fittedSize(declared, limits.fitLongestSide);
    if (target != declared && reader.supportsOption(QImageIOHandler::ScaledSize)) {
        reader.setScaledSize(target);
        expected = target;
    }

    QImage image;
    {
        const ScopedAllocationLimit limit(pixels * kMaxBytesPerPixel);
        if (!reader.read(&image))
            return fail(CoverDecodeFailure::undecodable);
    }
    // A decoder that produced another size than its header declared was not describing this image.
    if (image.isNull() || !sameSizeInEitherOrientation(image.size(), expected))
        return fail(CoverDecodeFailure::undecodable);

    // Does the scaling for formats whose reader could not; after a scaled read the size already
    // fits and nothing happens.
    const QSize fitted = fittedSize(image.size(), limits.fitLongestSide);
    if (fitted != image.size())
        image = image.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    result.image = std::move(image);
    return result;
}

} // namespace quorvel
