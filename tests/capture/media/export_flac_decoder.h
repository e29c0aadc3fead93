#pragma once

// Test-side reading of exported FLAC files with libFLAC's own decoder (MD5
// checked), and the master fixtures the export tests share.

#include "capture/media/caf_file.h"
#include "support/caf_fixtures.h"

#include <FLAC/stream_decoder.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::exporttest {

struct DecodedPicture {
    std::uint32_t type = 0;
    std::string mime;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> data;
};

struct DecodedFlac {
    bool ok = false;
    std::uint32_t channels = 0;
    std::uint32_t bits = 0;
    std::uint32_t rate = 0;
    std::uint64_t totalSamples = 0;
    std::vector<std::int32_t> samples; // interleaved
    std::vector<std::string> comments;
    std::vector<DecodedPicture> pictures;
};

inline DecodedFlac decodeFlac(const std::filesystem::path& file)
{
    DecodedFlac d;
    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    FLAC__stream_decoder_set_md5_checking(decoder, true);
    FLAC__stream_decoder_set_metadata_respond_all(decoder);
    auto write = [](const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const buffer[],
                    void* data) {
        auto* out = static_cast<DecodedFlac*>(data);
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
        d.ok = FLAC__stream_decoder_finish(decoder) && d.ok;
    }
    FLAC__stream_decoder_delete(decoder);
    return d;
}

// Writes a stereo master with the program's own writer from right-aligned
// interleaved samples at `bits`.
inline void writeMaster(const std::filesystem::path& path, double rate, std::uint32_t bits,
                        const std::vector<std::int32_t>& samples)
{
    std::vector<std::int32_t> justified(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
        justified[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(samples[i]) << (32 - bits));
    CafWriter writer;
    writer.open(path, rate, bits);
    if (writer.appendInterleaved(justified.data(), samples.size() / 2) != 0 || writer.close() != 0)
        throw std::runtime_error("test master not written");
}

// The interleaved samples of frames [first, end).
inline std::vector<std::int32_t> slice(const std::vector<std::int32_t>& samples, std::int64_t first,
                                       std::int64_t end)
{
    return {samples.begin() + first * 2, samples.begin() + end * 2};
}

} // namespace quorvel::exporttest
