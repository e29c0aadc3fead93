#pragma once

// FLAC encoder for the album export: one stereo file per track at the
// master's own depth and rate, libFLAC verify mode on, Vorbis comments and an
// optional PNG front cover. Callers never see libFLAC.

#include <cstdint>

namespace quorvel {

struct capture_flac_encoder;

// Null when a master at this rate (Hz) can be written as FLAC, else a constant
// sentence for the user. Check before turning the rate into an integer.
// Whether the encoder can store this whole-hertz rate (the streamable subset).
bool capture_flac_rate_is_storable(std::uint32_t rate);
const char* capture_flac_sample_rate_problem(double sampleRate);

// Creates the encoder and the output file (created or truncated). Comment
// strings ("KEY=value") and PNG bytes are copied. Null on any failure,
// including a rate FLAC cannot store (refused before anything is created).
capture_flac_encoder* capture_flac_encoder_create(const char* path, std::uint32_t sampleRate,
                                                  std::uint32_t bitsPerSample, std::uint64_t totalFrames,
                                                  const char* const* comments, std::uint32_t commentCount,
                                                  const unsigned char* png, std::uint32_t pngLength,
                                                  std::uint32_t coverWidth, std::uint32_t coverHeight);

// Interleaved left/right samples, right-aligned at the stream's depth.
bool capture_flac_encoder_write(capture_flac_encoder* encoder, const std::int32_t* samples,
                                std::uint32_t frames);

bool capture_flac_encoder_finish(capture_flac_encoder* encoder);

// Safe on null; closes (possibly short) a file that was never finished.
void capture_flac_encoder_free(capture_flac_encoder* encoder);

} // namespace quorvel
