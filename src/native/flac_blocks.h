#pragma once

// Metadata blocks shared by the two FLAC encoder bridges. Internal to the
// low-level module: only the bridges include libFLAC.

#include <FLAC/format.h>

#include <cstdint>

namespace quorvel {

struct FlacBlocks {
    FLAC__StreamMetadata* comments = nullptr;
    FLAC__StreamMetadata* picture = nullptr;
    FLAC__StreamMetadata* list[2] = {nullptr, nullptr};
    std::uint32_t count = 0;
};

enum class FlacPictureSize { anyAllowed, mustBeNonZero };

// Builds the VORBIS_COMMENT block from `count` NUL-terminated "KEY=value"
// strings (copied, in order) and, when png is non-null and pngLength is not 0,
// a PNG front-cover PICTURE block. A null entry, an entry longer than 2^32 - 1
// bytes or a refused libFLAC call fails; on failure everything built is freed.
bool flac_blocks_build(FlacBlocks& blocks, const char* const* comments, std::uint32_t count,
                       const unsigned char* png, std::uint32_t pngLength, std::uint32_t width,
                       std::uint32_t height, FlacPictureSize sizeRule);

// Frees both blocks. Call only once the encoder that referred to them is gone.
void flac_blocks_free(FlacBlocks& blocks);

} // namespace quorvel
