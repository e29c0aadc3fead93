#pragma once

// FLAC for ripped CD tracks: a 44.1 kHz / 16-bit / stereo encoder that counts
// what it is fed, and a full decode with MD5 checking that hands every block
// to a caller's sink. Plain functions; callers never see libFLAC.

#include <cstddef>
#include <cstdint>

namespace quorvel {

struct cd_flac_encoder;

// Receives `frames` interleaved left/right samples; false stops the decode.
using cd_flac_sample_sink = bool (*)(const std::int32_t* samples, std::uint32_t frames, void* context);

// Null on any failure: no comments, 0 frames, a picture with a zero side, a
// refused libFLAC call or a file that cannot be created.
cd_flac_encoder* cd_flac_encoder_create(const char* path, std::uint64_t frames, const char* const* comments,
                                        std::uint32_t commentCount, const unsigned char* picture,
                                        std::uint32_t pictureLength, std::uint32_t pictureWidth,
                                        std::uint32_t pictureHeight);

// Refuses (writing nothing) more frames than remain announced, a write after
// finish, and any sample outside the signed 16-bit range.
bool cd_flac_encoder_write(cd_flac_encoder* handle, const std::int32_t* samples, std::uint32_t frames);

// True only when libFLAC finished and exactly the announced frames were written.
bool cd_flac_encoder_finish(cd_flac_encoder* handle);

// libFLAC's state text, or "Encoder unavailable".
const char* cd_flac_encoder_error(const cd_flac_encoder* handle);

void cd_flac_encoder_free(cd_flac_encoder* handle);

// Decodes the whole file with MD5 checking. `framesOut` gets the frames the
// sink accepted; `text` a NUL-terminated explanation (empty on success).
bool cd_flac_verify_file(const char* path, cd_flac_sample_sink sink, void* context, std::uint64_t* framesOut,
                         char* text, std::size_t textSize);

} // namespace quorvel
