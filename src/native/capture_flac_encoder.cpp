/*
 * Drives libFLAC's stream encoder through an opaque handle. Creation screens the rate, builds the
 * metadata blocks, configures the encoder and opens the file, so a non-null handle is ready for
 * samples. Writes then follow in playing order, finish completes the stream, and free releases the
 * handle in either case.
 */
#include "native/capture_flac_encoder.h"

#include "native/flac_blocks.h"

#include <FLAC/stream_encoder.h>

#include <cmath>
#include <new>

namespace quorvel {

// Owns both members. libFLAC keeps pointers to the metadata objects rather than copies, so the
// blocks must outlive the encoder.
struct capture_flac_encoder {
    FLAC__StreamEncoder* encoder = nullptr;
    FlacBlocks blocks;
};

bool capture_flac_rate_is_storable(std::uint32_t rate)
{
    // The encoder keeps to the streamable subset, which stores rates above 65535 Hz
    // only in tens of hertz; anything else fails at init without saying why.
    if (rate < 1 || rate > FLAC__MAX_SAMPLE_RATE)
        return false;
    // 65535 and 88200 pass, 88201 fails. 655350 is the largest 16-bit count of tens of hertz.
    return rate <= 65535 || (rate <= 655350 && rate % 10 == 0);
}

const char* capture_flac_sample_rate_problem(double sampleRate)
{
    // The range is tested before the cast because converting NaN or an out-of-range double to an
    // integer is undefined. The cast drops a fraction, so 44100.5 is judged as 44100.
    if (std::isfinite(sampleRate) && sampleRate >= 1.0 && sampleRate < 655351.0
        && capture_flac_rate_is_storable(static_cast<std::uint32_t>(sampleRate)))
        return nullptr;
    return "FLAC can't store this master's sample rate. Export stopped.";
}

capture_flac_encoder* capture_flac_encoder_create(const char* path, std::uint32_t sampleRate,
                                                  std::uint32_t bitsPerSample, std::uint64_t totalFrames,
                                                  const char* const* comments, std::uint32_t commentCount,
                                                  const unsigned char* png, std::uint32_t pngLength,
                                                  std::uint32_t coverWidth, std::uint32_t coverHeight)
{
    if (path == nullptr || !capture_flac_rate_is_storable(sampleRate))
        return nullptr;

    auto* handle = new (std::nothrow) capture_flac_encoder{};
    if (handle == nullptr)
        return nullptr;
    handle->encoder = FLAC__stream_encoder_new();
    if (handle->encoder == nullptr
        || !flac_blocks_build(handle->blocks, comments, commentCount, png, pngLength, coverWidth,
                              coverHeight, FlacPictureSize::anyAllowed)) {
        capture_flac_encoder_free(handle);
        return nullptr;
    }

    FLAC__StreamEncoder* e = handle->encoder;
    // These setters work only before init, and the chain stops at the first refusal.
    const bool configured = FLAC__stream_encoder_set_channels(e, 2)
        && FLAC__stream_encoder_set_bits_per_sample(e, bitsPerSample)
        && FLAC__stream_encoder_set_sample_rate(e, sampleRate)
        && FLAC__stream_encoder_set_total_samples_estimate(e, totalFrames)
        && FLAC__stream_encoder_set_compression_level(e, 5)
        && FLAC__stream_encoder_set_verify(e, true)
        && FLAC__stream_encoder_set_metadata(e, handle->blocks.list, handle->blocks.count);
    // Init opens the file and writes the headers, so it has to come after all the settings.
    if (!configured
        || FLAC__stream_encoder_init_file(e, path, nullptr, nullptr) != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
        capture_flac_encoder_free(handle);
        return nullptr;
    }
    return handle;
}

bool capture_flac_encoder_write(capture_flac_encoder* encoder, const std::int32_t* samples,
                                std::uint32_t frames)
{
    if (encoder == nullptr || encoder->encoder == nullptr || samples == nullptr)
        return false;
    // The count is per channel: 1000 frames read 2000 values. With verify on, a mismatch also
    // returns false.
    return FLAC__stream_encoder_process_interleaved(encoder->encoder, samples, frames);
}

bool capture_flac_encoder_finish(capture_flac_encoder* encoder)
{
    if (encoder == nullptr || encoder->encoder == nullptr)
        return false;
    // Flushes the last partial block and updates the stream header, so false here means the file
    // isn't complete even if each write succeeded.
    return FLAC__stream_encoder_finish(encoder->encoder);
}

void capture_flac_encoder_free(capture_flac_encoder* encoder)
{
    if (encoder == nullptr)
        return;
    // Deleting also finishes an encoder still in progress, which may use the metadata, so the
    // blocks are freed afterwards.
    if (encoder->encoder != nullptr)
        FLAC__stream_encoder_delete(encoder->encoder);
    flac_blocks_free(encoder->blocks);
    delete encoder;
}

} // namespace quorvel
