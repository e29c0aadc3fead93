/*
 * Opens the FLAC encoder for one track and, separately, proves a finished file by decoding it
 * again. For the proof, the decoder pushes blocks into a collector that packs them to 16-bit PCM,
 * hashes them and reports progress. The caller then compares the frame count and the digest with
 * those of the extracted PCM. The encoder must be finished before its file is verified.
 */
#include "cd/core/cd_encoder.h"

#include "cd/core/cd_pcm_format.h"
#include "cd/core/digest.h"
#include "native/cd_flac.h"

#include <QFile>
#include <QFileInfo>

#include <exception>
#include <new>
#include <span>
#include <vector>

namespace quorvel {

CDEncoder::CDEncoder(const QString& outputPath, std::int64_t frames, const QStringList& comments,
                     const std::optional<CDArtwork>& artwork)
{
    // exists() follows links and is false for a dangling one, so links are tested on their own.
    // Refusing counts below 1 also keeps the cast to unsigned below from wrapping.
    const QFileInfo output(outputPath);
    if (output.exists() || output.isSymLink() || frames < 1)
        throw OpticalProbeError("The FLAC output exists or the track is empty.");

    FlacTrackCover cover;
    if (artwork)
        cover = FlacTrackCover{artwork->png, artwork->width, artwork->height};
    try {
        encoder_ = openFlacTrack(outputPath, cd_flac_track_format(static_cast<std::uint64_t>(frames)),
                                 std::span<const QString>(comments.constData(), std::size_t(comments.size())),
                                 cover);
    } catch (const std::bad_alloc&) {
        throw OpticalProbeError("Not enough memory to prepare FLAC metadata.");
    }
    if (!encoder_)
        throw OpticalProbeError("Could not create the CD FLAC encoder. Check destination space and permissions.");
}

namespace {

// Hashes every decoded block as 16-bit little-endian PCM; keeps the first error.
class CDPCMCollector {
public:
    CDPCMCollector(const CDExtraction::VerifyProgress& update, const CancellationToken& cancellation)
        : update_(update), cancellation_(cancellation)
    {
    }

    // Returning false tells the decoder to stop. Samples are interleaved stereo, so a block of
    // 4096 frames holds 8192 values.
    bool consume(const std::int32_t* samples, std::uint32_t frames)
    {
        try {
            cancellation_.throwIfCancelled();
            if (samples == nullptr)
                throw OpticalProbeError("The FLAC decoder returned no PCM.");
            CDPCMFormat::packPCM(std::span(samples, 2 * static_cast<std::size_t>(frames)), bytes_);
            hash_.add(std::span<const std::uint8_t>(bytes_));
            frames_ += frames;
            if (update_)
                update_(frames_);
            return true;
        } catch (...) {
            // The exception is stored rather than thrown through the decoder that called the sink;
            // verifyFLAC rethrows it once the decoder has returned.
            if (!error_)
                error_ = std::current_exception();
            return false;
        }
    }

    static bool sink(const std::int32_t* samples, std::uint32_t frames, void* context)
    {
        if (context == nullptr)
            return false;
        return static_cast<CDPCMCollector*>(context)->consume(samples, frames);
    }

    std::exception_ptr error() const { return error_; }
    // Finishes the hash, so call it once, after the last block.
    QString digestText() { return hash_.finishText(); }

private:
    Sha256 hash_;
    std::vector<std::uint8_t> bytes_; // one block's PCM, reused
    std::int64_t frames_ = 0;
    std::exception_ptr error_;
    // References to verifyFLAC's arguments: a collector must not outlive that call.
    const CDExtraction::VerifyProgress& update_;
    const CancellationToken& cancellation_;
};

} // namespace

namespace CDExtraction {

QString verifyFLAC(const QString& filePath, std::int64_t expectedFrames, const QString& expectedSHA256,
                   const VerifyProgress& progress, const CancellationToken& cancellation)
{
    CDPCMCollector collector(progress, cancellation);
    char text[256] = {};
    std::uint64_t decodedFrames = 0;
    const QByteArray path = QFile::encodeName(filePath);
    const bool decoded =
        cd_flac_verify_file(path.constData(), CDPCMCollector::sink, &collector, &decodedFrames, text, sizeof text);

    // Comes before the decode result, because a sink that stopped the decoder also makes the
    // decode fail; a cancellation would otherwise be reported as a bad file.
    if (collector.error())
        std::rethrow_exception(collector.error());
    // The sign is tested before the cast, which would turn -1 into a huge valid-looking count. The
    // digests are compared as text, so both must be written in the same form.
    if (decoded && expectedFrames >= 0 && decodedFrames == static_cast<std::uint64_t>(expectedFrames)) {
        const QString digest = collector.digestText();
        if (digest != expectedSHA256)
            throw OpticalProbeError("Decoded FLAC samples differ from the extracted CD PCM.");
        return digest;
    }
    const QString reason = QString::fromUtf8(text, qsizetype(qstrnlen(text, sizeof text)));
    throw OpticalProbeError(
        ("The saved FLAC failed full decode/MD5 verification or has the wrong duration: " + reason).toStdString());
}

} // namespace CDExtraction

} // namespace quorvel
