/*
 * Decodes a whole FLAC file in one call and gathers what the decoder reports into one plain
 * struct. libFLAC drives the work through callbacks without captures, which reach the result
 * through the client data pointer: the stream's metadata blocks come first, then its audio frames.
 * Whether the data can be relied on is settled last, in `ok`, so a caller looks at that before the
 * other fields.
 */
#pragma once

// Reads a FLAC file back with libFLAC's own decoder: stream info, interleaved samples,
// comments and pictures. No Qt, so the low-level module's tests can use it too.

#include <FLAC/stream_decoder.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::test {

struct DecodedPicture {
    std::uint32_t type = 0;
    std::string mime;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> data;
};

struct DecodedFlac {
    // Stays false where the file can't be opened; the other fields may hold partial data while it
    // is false.
    bool ok = false;
    std::uint32_t channels = 0;
    std::uint32_t bits = 0;
    std::uint32_t rate = 0;
    // Counted per channel, as the stream info states it (0 means unknown): 100 here in a stereo
    // file goes with 200 entries in `samples`.
    std::uint64_t totalSamples = 0;
    std::vector<std::int32_t> samples; // interleaved
    std::vector<std::string> comments;
    std::vector<DecodedPicture> pictures;
};

// libFLAC's own decoder with MD5 checking: independent of the encoders under test.
inline DecodedFlac decodeFlac(const std::filesystem::path& file)
{
    DecodedFlac d;
    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    FLAC__stream_decoder_set_md5_checking(decoder, true);
    // Without this libFLAC passes on just the stream info, and `comments` and `pictures` would
    // stay empty.
    FLAC__stream_decoder_set_metadata_respond_all(decoder);
    auto write = [](const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const buffer[],
                    void* data) {
        auto* out = static_cast<DecodedFlac*>(data);
        // The decoder hands over one array per channel: left {1, 2} and right {3, 4} are stored as
        // 1, 3, 2, 4.
        for (std::uint32_t i = 0; i < frame->header.blocksize; ++i)
            for (std::uint32_t c = 0; c < frame->header.channels; ++c)
                out->samples.push_back(buffer[c][i]);
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    auto metadata = [](const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* data) {
        auto* out = static_cast<DecodedFlac*>(data);
        if (block->type == FLAC__METADATA_TYPE_STREAMINFO) {
            out->channels = block->data.stream_info.channels;
            out->bits = block->data.stream_info.bits_per_sample;
            out->rate = block->data.stream_info.sample_rate;
            out->totalSamples = block->data.stream_info.total_samples;
        } else if (block->type == FLAC__METADATA_TYPE_VORBIS_COMMENT) {
            const auto& vc = block->data.vorbis_comment;
            for (std::uint32_t i = 0; i < vc.num_comments; ++i)
                out->comments.emplace_back(reinterpret_cast<const char*>(vc.comments[i].entry),
                                           vc.comments[i].length);
        } else if (block->type == FLAC__METADATA_TYPE_PICTURE) {
            const auto& p = block->data.picture;
            DecodedPicture picture;
            picture.type = static_cast<std::uint32_t>(p.type);
            picture.mime = p.mime_type;
            picture.width = p.width;
            picture.height = p.height;
            // Copied because the block belongs to the decoder and is gone after the callback.
            picture.data.assign(p.data, p.data + p.data_length);
            out->pictures.push_back(std::move(picture));
        }
    };
    auto error = [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* data) {
        static_cast<DecodedFlac*>(data)->ok = false;
    };
    if (FLAC__stream_decoder_init_file(decoder, file.c_str(), write, metadata, error, &d)
        == FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        d.ok = FLAC__stream_decoder_process_until_end_of_stream(decoder);
        // Finishing is what compares the MD5 sum. It stands left of && so that it also runs after
        // a failed decode.
        d.ok = FLAC__stream_decoder_finish(decoder) && d.ok;
    }
    FLAC__stream_decoder_delete(decoder);
    return d;
}

} // namespace quorvel::test
