#include "native/cd_flac.h"

#include "native/flac_blocks.h"

#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>

#include <cstring>
#include <new>

namespace quorvel {

struct cd_flac_encoder {
    FLAC__StreamEncoder* encoder = nullptr;
    FlacBlocks blocks;
    std::uint64_t announcedFrames = 0;
    std::uint64_t writtenFrames = 0;
    bool finished = false;
};

namespace {

constexpr std::uint32_t kCDSampleRate = 44100;
constexpr std::uint32_t kCDBitsPerSample = 16;
constexpr std::uint32_t kCDChannels = 2;

struct DecodeContext {
    cd_flac_sample_sink sink = nullptr;
    void* context = nullptr;
    std::uint64_t delivered = 0;
    bool failed = false;
};

FLAC__StreamDecoderWriteStatus writeBlock(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                          const FLAC__int32* const buffer[], void* clientData)
{
    auto* decode = static_cast<DecodeContext*>(clientData);
    const FLAC__FrameHeader& header = frame->header;
    const std::uint32_t frames = header.blocksize;
    if (header.sample_rate != kCDSampleRate || header.bits_per_sample != kCDBitsPerSample
        || header.channels != kCDChannels || frames == 0) {
        decode->failed = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    auto* interleaved = new (std::nothrow) std::int32_t[2 * static_cast<std::size_t>(frames)];
    if (interleaved == nullptr) {
        decode->failed = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    for (std::uint32_t i = 0; i < frames; ++i) {
        interleaved[2 * i] = buffer[0][i];
        interleaved[2 * i + 1] = buffer[1][i];
    }
    const bool accepted = decode->sink(interleaved, frames, decode->context);
    delete[] interleaved;
    if (!accepted) {
        decode->failed = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    decode->delivered += frames;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void decodeError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* clientData)
{
    // Decoding goes on, but the file has failed.
    static_cast<DecodeContext*>(clientData)->failed = true;
}

void setText(char* text, std::size_t size, const char* message)
{
    if (message == nullptr)
        message = "";
    std::size_t length = std::strlen(message);
    if (length >= size)
        length = size - 1;
    std::memcpy(text, message, length);
    text[length] = '\0';
}

} // namespace

cd_flac_encoder* cd_flac_encoder_create(const char* path, std::uint64_t frames, const char* const* comments,
                                        std::uint32_t commentCount, const unsigned char* picture,
                                        std::uint32_t pictureLength, std::uint32_t pictureWidth,
                                        std::uint32_t pictureHeight)
{
    if (commentCount == 0 || comments == nullptr || frames == 0 || path == nullptr)
        return nullptr;
    auto* handle = new (std::nothrow) cd_flac_encoder{};
    if (handle == nullptr)
        return nullptr;
    handle->announcedFrames = frames;
    handle->encoder = FLAC__stream_encoder_new();
    if (handle->encoder == nullptr
        || !flac_blocks_build(handle->blocks, comments, commentCount, picture, pictureLength, pictureWidth,
                              pictureHeight, FlacPictureSize::mustBeNonZero)) {
        cd_flac_encoder_free(handle);
        return nullptr;
    }
    FLAC__StreamEncoder* e = handle->encoder;
    const bool configured = FLAC__stream_encoder_set_channels(e, kCDChannels)
        && FLAC__stream_encoder_set_sample_rate(e, kCDSampleRate)
        && FLAC__stream_encoder_set_bits_per_sample(e, kCDBitsPerSample)
        && FLAC__stream_encoder_set_compression_level(e, 5)
        && FLAC__stream_encoder_set_verify(e, true)
        && FLAC__stream_encoder_set_total_samples_estimate(e, frames)
        && FLAC__stream_encoder_set_metadata(e, handle->blocks.list, handle->blocks.count);
    if (!configured
        || FLAC__stream_encoder_init_file(e, path, nullptr, nullptr) != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
        cd_flac_encoder_free(handle);
        return nullptr;
    }
    return handle;
}

bool cd_flac_encoder_write(cd_flac_encoder* handle, const std::int32_t* samples, std::uint32_t frames)
{
    if (handle == nullptr || samples == nullptr || frames == 0 || handle->finished)
        return false;
    if (frames > handle->announcedFrames - handle->writtenFrames)
        return false;
    const std::size_t count = 2 * static_cast<std::size_t>(frames);
    for (std::size_t i = 0; i < count; ++i) {
        if (samples[i] < -32768 || samples[i] > 32767)
            return false;
    }
    if (!FLAC__stream_encoder_process_interleaved(handle->encoder, samples, frames))
        return false;
    handle->writtenFrames += frames;
    return true;
}

bool cd_flac_encoder_finish(cd_flac_encoder* handle)
{
    if (handle == nullptr || handle->finished)
        return false;
    handle->finished = true;
    if (!FLAC__stream_encoder_finish(handle->encoder))
        return false;
    return handle->writtenFrames == handle->announcedFrames;
}

const char* cd_flac_encoder_error(const cd_flac_encoder* handle)
{
    if (handle == nullptr || handle->encoder == nullptr)
        return "Encoder unavailable";
    return FLAC__stream_encoder_get_resolved_state_string(handle->encoder);
}

void cd_flac_encoder_free(cd_flac_encoder* handle)
{
    if (handle == nullptr)
        return;
    if (handle->encoder != nullptr) {
        if (!handle->finished)
            FLAC__stream_encoder_finish(handle->encoder);
        FLAC__stream_encoder_delete(handle->encoder);
    }
    flac_blocks_free(handle->blocks);
    delete handle;
}

bool cd_flac_verify_file(const char* path, cd_flac_sample_sink sink, void* context, std::uint64_t* framesOut,
                         char* text, std::size_t textSize)
{
    if (text == nullptr || framesOut == nullptr || sink == nullptr || path == nullptr || textSize == 0)
        return false;
    *framesOut = 0;
    text[0] = '\0';

    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    if (decoder == nullptr)
        return false;

    DecodeContext decode;
    decode.sink = sink;
    decode.context = context;

    bool processed = false;
    if (!FLAC__stream_decoder_set_md5_checking(decoder, true)
        || FLAC__stream_decoder_init_file(decoder, path, writeBlock, nullptr, decodeError, &decode)
            != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        setText(text, textSize, FLAC__stream_decoder_get_resolved_state_string(decoder));
    } else {
        processed = FLAC__stream_decoder_process_until_end_of_stream(decoder);
        if (!processed || decode.failed)
            setText(text, textSize, FLAC__stream_decoder_get_resolved_state_string(decoder));
    }

    const bool md5Matched = FLAC__stream_decoder_finish(decoder);
    if (!md5Matched && text[0] == '\0')
        setText(text, textSize, "FLAC stream MD5 verification failed");

    FLAC__stream_decoder_delete(decoder);
    *framesOut = decode.delivered;
    return processed && md5Matched && !decode.failed;
}

} // namespace quorvel
