/*
 * Describes the CD track format for encoding and checks a finished file by decoding it to the end.
 * libFLAC calls back with each decoded block, which is checked, interleaved and passed to the
 * caller's sink. A context struct on the verifier's stack carries the sink, the running frame
 * count and a failure flag between the callbacks and the final verdict.
 */
#include "native/cd_flac.h"

#include <FLAC/stream_decoder.h>

#include <cstring>
#include <new>

namespace quorvel {

namespace {

constexpr std::uint32_t kCDSampleRate = 44100;
constexpr std::uint32_t kCDBitsPerSample = 16;
constexpr std::uint32_t kCDChannels = 2;

// Reaches both callbacks as their client data. Once set, the failure flag is never cleared, so a
// later good block can't hide an earlier error.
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
    // The format is checked on each block, since a frame carries its own header and could differ
    // from the ones before it.
    if (header.sample_rate != kCDSampleRate || header.bits_per_sample != kCDBitsPerSample
        || header.channels != kCDChannels || frames == 0) {
        decode->failed = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    // libFLAC delivers one array per channel, while the sink wants pairs: 4096 frames become 8192
    // values, L0 R0 L1 R1 and so on.
    auto* interleaved = new (std::nothrow) std::int32_t[2 * static_cast<std::size_t>(frames)];
    if (interleaved == nullptr) {
        decode->failed = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    for (std::uint32_t i = 0; i < frames; ++i) {
        interleaved[2 * i] = buffer[0][i];
        interleaved[2 * i + 1] = buffer[1][i];
    }
    // The buffer is deleted right after this call, so a sink must copy what it wants to keep.
    const bool accepted = decode->sink(interleaved, frames, decode->context);
    delete[] interleaved;
    if (!accepted) {
        decode->failed = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    // Counted only after acceptance, so a refused block is left out of the total.
    decode->delivered += frames;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void decodeError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* clientData)
{
    // Decoding goes on, but the file has failed.
    static_cast<DecodeContext*>(clientData)->failed = true;
}

// Cuts the message to fit, terminator included: size 8 keeps 7 characters. A size of 0 would wrap
// in the subtraction, so callers must rule it out.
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

flac_track_format cd_flac_track_format(std::uint64_t frames)
{
    flac_track_format format;
    format.sampleRate = kCDSampleRate;
    format.bitsPerSample = kCDBitsPerSample;
    format.frames = frames;
    format.minimumComments = 1;
    return format;
}

bool cd_flac_verify_file(const char* path, cd_flac_sample_sink sink, void* context, std::uint64_t* framesOut,
                         char* text, std::size_t textSize)
{
    // On this return the outputs are left untouched, as some of them may be null.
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
    // MD5 checking can only be switched on before init.
    if (!FLAC__stream_decoder_set_md5_checking(decoder, true)
        || FLAC__stream_decoder_init_file(decoder, path, writeBlock, nullptr, decodeError, &decode)
            != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        setText(text, textSize, FLAC__stream_decoder_get_resolved_state_string(decoder));
    } else {
        // The state text is read before finish, which resets the decoder's state.
        processed = FLAC__stream_decoder_process_until_end_of_stream(decoder);
        if (!processed || decode.failed)
            setText(text, textSize, FLAC__stream_decoder_get_resolved_state_string(decoder));
    }

    // Finish compares the MD5 sums. Its message is used only if no earlier one was stored, so the
    // first cause is kept.
    const bool md5Matched = FLAC__stream_decoder_finish(decoder);
    if (!md5Matched && text[0] == '\0')
        setText(text, textSize, "FLAC stream MD5 verification failed");

    FLAC__stream_decoder_delete(decoder);
    *framesOut = decode.delivered;
    // Decoding can reach the end despite a reported stream error, so the flag is needed beside the
    // other two results.
    return processed && md5Matched && !decode.failed;
}

} // namespace quorvel
