/*
 * Encodes one stereo track to a FLAC file behind an opaque handle and checks that exactly the
 * promised number of frames arrives. Creation validates the arguments, builds the metadata,
 * configures libFLAC and opens the file, in that order. Writes are checked against the sample
 * range and the frame budget kept in the handle, finish compares the two frame counts, and free
 * releases everything at any stage. The calls must run create, write, finish, free.
 */
#include "native/flac_track_encoder.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace quorvel {

// Owns the encoder and both metadata objects. The blocks array repeats the metadata pointers for
// libFLAC, which keeps using them, so it has to live as long as the encoder does.
struct flac_track_encoder {
    FLAC__StreamEncoder* encoder = nullptr;
    FLAC__StreamMetadata* comments = nullptr;
    FLAC__StreamMetadata* picture = nullptr;
    FLAC__StreamMetadata* blocks[2] = {nullptr, nullptr};
    std::int32_t minimumSample = 0;
    std::int32_t maximumSample = 0;
    // writtenFrames never passes announcedFrames, which keeps the subtraction in the write
    // function from wrapping.
    std::uint64_t announcedFrames = 0;
    std::uint64_t writtenFrames = 0;
    bool finished = false;
};

namespace {

// Stops at the first bad string and may leave earlier ones in the block; the creator then frees
// the whole handle.
bool appendComments(FLAC__StreamMetadata* block, const char* const* comments, std::uint32_t count)
{
    if (count > 0 && comments == nullptr)
        return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        const char* text = comments[i];
        if (text == nullptr)
            return false;
        const std::size_t length = std::strlen(text);
        // The length field has 32 bits, so a longer string would otherwise be stored with a
        // truncated length.
        if (length > std::numeric_limits<FLAC__uint32>::max())
            return false;
        FLAC__StreamMetadata_VorbisComment_Entry entry;
        entry.length = static_cast<FLAC__uint32>(length);
        // libFLAC copies the bytes (copy = true); it never writes through the pointer.
        entry.entry = reinterpret_cast<FLAC__byte*>(const_cast<char*>(text));
        if (!FLAC__metadata_object_vorbiscomment_append_comment(block, entry, true))
            return false;
    }
    return true;
}

FLAC__StreamMetadata* makePicture(const flac_track_cover& cover)
{
    FLAC__StreamMetadata* picture = FLAC__metadata_object_new(FLAC__METADATA_TYPE_PICTURE);
    if (picture == nullptr)
        return nullptr;
    picture->data.picture.type = FLAC__STREAM_METADATA_PICTURE_TYPE_FRONT_COVER;
    picture->data.picture.width = cover.width;
    picture->data.picture.height = cover.height;
    // 32 bits per pixel and no palette, set without looking into the PNG data.
    picture->data.picture.depth = 32;
    picture->data.picture.colors = 0;
    char mime[] = "image/png";
    // Both setters copy; the data pointer is only read.
    if (!FLAC__metadata_object_picture_set_mime_type(picture, mime, true)
        || !FLAC__metadata_object_picture_set_data(picture, const_cast<FLAC__byte*>(cover.png), cover.length,
                                                   true)) {
        FLAC__metadata_object_delete(picture);
        return nullptr;
    }
    return picture;
}

// Runs before any allocation and before the output file is touched, so a refusal here leaves an
// existing file as it was.
bool argumentsAreUsable(const char* path, const flac_track_format& format, const char* const* comments,
                        std::uint32_t commentCount, const flac_track_cover& cover)
{
    // Without image bytes the width and height are ignored, so a default cover passes.
    const bool hasPicture = cover.png != nullptr && cover.length != 0;
    // The depth limits also keep the shift that works out the sample range valid.
    return path != nullptr && format.frames > 0 && flac_track_rate_is_storable(format.sampleRate)
        && format.bitsPerSample >= FLAC__MIN_BITS_PER_SAMPLE && format.bitsPerSample <= FLAC__MAX_BITS_PER_SAMPLE
        && commentCount >= format.minimumComments && (commentCount == 0 || comments != nullptr)
        && (!hasPicture || (cover.width != 0 && cover.height != 0));
}

} // namespace

bool flac_track_rate_is_storable(std::uint32_t rate)
{
    // The encoder keeps to the streamable subset, which stores rates above 65535 Hz
    // only in tens of hertz; anything else fails at init without saying why.
    if (rate < 1 || rate > FLAC__MAX_SAMPLE_RATE)
        return false;
    // 65535 is the most a 16-bit field holds, and 655350 is the same field counted in tens. So
    // 88200 and 96000 pass, while 70001 is refused because it is not a multiple of ten.
    return rate <= 65535 || (rate <= 655350 && rate % 10 == 0);
}

const char* flac_track_sample_rate_problem(double sampleRate)
{
    // The range tests must come before the cast, since converting a NaN or an out-of-range double
    // to an integer is undefined. The fraction is dropped for the check: 44100.5 is judged as
    // 44100.
    if (std::isfinite(sampleRate) && sampleRate >= 1.0 && sampleRate < 655351.0
        && flac_track_rate_is_storable(static_cast<std::uint32_t>(sampleRate)))
        return nullptr;
    return "FLAC can't store this master's sample rate. Export stopped.";
}

flac_track_encoder* flac_track_encoder_create(const char* path, const flac_track_format& format,
                                              const char* const* comments, std::uint32_t commentCount,
                                              const flac_track_cover& cover)
{
    if (!argumentsAreUsable(path, format, comments, commentCount, cover))
        return nullptr;
    auto* handle = new (std::nothrow) flac_track_encoder{};
    if (handle == nullptr)
        return nullptr;
    // For 16 bits this gives 32768 - 1 = 32767, and the minimum becomes -32768. The 64-bit type is
    // needed at 32 bits, where 1 << 31 does not fit a signed 32-bit integer.
    const std::int64_t largest = (std::int64_t{1} << (format.bitsPerSample - 1)) - 1;
    handle->maximumSample = static_cast<std::int32_t>(largest);
    handle->minimumSample = static_cast<std::int32_t>(-largest - 1);
    handle->announcedFrames = format.frames;

    handle->encoder = FLAC__stream_encoder_new();
    handle->comments = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
    // Both objects are requested before either is tested, because the free function copes with
    // whichever one is null.
    if (handle->encoder == nullptr || handle->comments == nullptr
        || !appendComments(handle->comments, comments, commentCount)) {
        flac_track_encoder_free(handle);
        return nullptr;
    }
    handle->blocks[0] = handle->comments;
    std::uint32_t blockCount = 1;
    if (cover.png != nullptr && cover.length != 0) {
        handle->picture = makePicture(cover);
        if (handle->picture == nullptr) {
            flac_track_encoder_free(handle);
            return nullptr;
        }
        handle->blocks[blockCount++] = handle->picture;
    }

    FLAC__StreamEncoder* e = handle->encoder;
    // libFLAC accepts these settings only before the encoder is initialised. The chain stops at
    // the first refusal.
    const bool configured = FLAC__stream_encoder_set_channels(e, 2)
        && FLAC__stream_encoder_set_sample_rate(e, format.sampleRate)
        && FLAC__stream_encoder_set_bits_per_sample(e, format.bitsPerSample)
        && FLAC__stream_encoder_set_compression_level(e, 5)
        && FLAC__stream_encoder_set_verify(e, true)
        && FLAC__stream_encoder_set_total_samples_estimate(e, format.frames)
        && FLAC__stream_encoder_set_metadata(e, handle->blocks, blockCount);
    // The metadata has to be set by now, because initialising the stream writes it out ahead of
    // the audio. The null arguments mean no progress callback.
    if (!configured
        || FLAC__stream_encoder_init_file(e, path, nullptr, nullptr) != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
        flac_track_encoder_free(handle);
        return nullptr;
    }
    return handle;
}

// Takes a block whole or refuses it. The samples pointer must cover two values per frame.
bool flac_track_encoder_write(flac_track_encoder* handle, const std::int32_t* samples, std::uint32_t frames)
{
    if (handle == nullptr || samples == nullptr || frames == 0 || handle->finished)
        return false;
    // Compared by subtraction so that no sum can overflow. With 1000 frames announced and 900
    // written, a block of 100 is accepted and one of 101 is refused.
    if (frames > handle->announcedFrames - handle->writtenFrames)
        return false;
    // Widened before doubling, because twice a large 32-bit frame count would wrap in 32 bits.
    const std::size_t count = 2 * static_cast<std::size_t>(frames);
    // The whole block is scanned before libFLAC sees any of it, so one bad sample at the end can't
    // leave half a block encoded.
    for (std::size_t i = 0; i < count; ++i) {
        if (samples[i] < handle->minimumSample || samples[i] > handle->maximumSample)
            return false;
    }
    if (!FLAC__stream_encoder_process_interleaved(handle->encoder, samples, frames))
        return false;
    // Counted only after libFLAC accepts the block, so a failed call doesn't bring the track
    // closer to complete.
    handle->writtenFrames += frames;
    return true;
}

bool flac_track_encoder_finish(flac_track_encoder* handle)
{
    if (handle == nullptr || handle->finished)
        return false;
    // Set before the call, so a failed finish can't be retried and the free function won't finish
    // the stream again.
    handle->finished = true;
    if (!FLAC__stream_encoder_finish(handle->encoder))
        return false;
    // A short track still yields a closed file, but the result is false: 999 of 1000 frames is not
    // complete.
    return handle->writtenFrames == handle->announcedFrames;
}

const char* flac_track_encoder_error(const flac_track_encoder* handle)
{
    if (handle == nullptr || handle->encoder == nullptr)
        return "Encoder unavailable";
    // The resolved form reports the verify decoder's own state when that decoder is what failed.
    // The string belongs to libFLAC and must not be freed.
    return FLAC__stream_encoder_get_resolved_state_string(handle->encoder);
}

void flac_track_encoder_free(flac_track_encoder* handle)
{
    if (handle == nullptr)
        return;
    // Null when creation failed early, so each member is tested on its own.
    if (handle->encoder != nullptr) {
        if (!handle->finished)
            FLAC__stream_encoder_finish(handle->encoder);
        FLAC__stream_encoder_delete(handle->encoder);
    }
    // Only now: the encoder referred to the blocks until it was deleted.
    if (handle->comments != nullptr)
        FLAC__metadata_object_delete(handle->comments);
    if (handle->picture != nullptr)
        FLAC__metadata_object_delete(handle->picture);
    delete handle;
}

} // namespace quorvel
