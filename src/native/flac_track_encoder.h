#pragma once

// The one FLAC track encoder, for ripped CD tracks and exported album tracks
// alike: stereo at a given rate and depth, libFLAC verify mode on, a Vorbis
// comment block and an optional PNG front cover. It counts what it is fed so a
// track is complete only with exactly the announced frames. Callers never see
// libFLAC.

#include <cstdint>

namespace quorvel {

struct flac_track_encoder;

struct flac_track_format {
    std::uint32_t sampleRate = 0;
    std::uint32_t bitsPerSample = 0;
    std::uint64_t frames = 0;          // announced; the track is complete with exactly these
    std::uint32_t minimumComments = 0; // refuse a track with fewer tags
};

// PNG bytes (copied) and the picture's size. No bytes means no picture; a
// picture without a width or height is refused.
struct flac_track_cover {
    const unsigned char* png = nullptr;
    std::uint32_t length = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Whether the encoder can store this whole-hertz rate (the streamable subset).
bool flac_track_rate_is_storable(std::uint32_t rate);
// Null when a master at this rate (Hz) can be written as FLAC, else a constant
// sentence for the user. Check before turning the rate into an integer.
const char* flac_track_sample_rate_problem(double sampleRate);

// Creates the encoder and the output file (created or truncated). Comment
// strings ("KEY=value") are copied in order. Null on any failure, before the
// file is created where the arguments alone decide it: 0 frames, a rate or
// depth FLAC cannot store, too few or absent comments, a bad cover, a refused
// libFLAC call or a file that cannot be created.
flac_track_encoder* flac_track_encoder_create(const char* path, const flac_track_format& format,
                                              const char* const* comments, std::uint32_t commentCount,
                                              const flac_track_cover& cover);

// Interleaved left/right samples, right-aligned at the stream's depth. Refuses
// (writing nothing) more frames than remain announced, a write after finish
// and any sample outside the stream's depth.
bool flac_track_encoder_write(flac_track_encoder* encoder, const std::int32_t* samples, std::uint32_t frames);

// True only when libFLAC finished and verified, and exactly the announced
// frames were written.
bool flac_track_encoder_finish(flac_track_encoder* encoder);

// libFLAC's state text, or "Encoder unavailable".
const char* flac_track_encoder_error(const flac_track_encoder* encoder);

// Safe on null; finishes and closes (possibly short) a file that was never finished.
void flac_track_encoder_free(flac_track_encoder* encoder);

} // namespace quorvel
