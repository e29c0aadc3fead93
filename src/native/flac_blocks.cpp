/*
 * Turns tag strings and PNG bytes into the libFLAC metadata objects that an encoder takes as an
 * array. The build function fills the caller's struct in steps, comments first and then the
 * optional picture, and every failure after the first allocation goes through the free function.
 * The struct's two named pointers own the objects, while its list only repeats them in the order
 * the encoder gets them.
 */
#include "native/flac_blocks.h"

#include <FLAC/metadata.h>

#include <cstring>
#include <limits>

namespace quorvel {

namespace {

// A false return can leave the block with the earlier strings already appended, so the caller must
// discard it.
bool appendComments(FLAC__StreamMetadata* block, const char* const* comments, std::uint32_t count)
{
    if (count > 0 && comments == nullptr)
        return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        const char* text = comments[i];
        if (text == nullptr)
            return false;
        const std::size_t length = std::strlen(text);
        // Without this check the cast below would cut a longer length down: 2^32 + 5 would be
        // stored as 5.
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

FLAC__StreamMetadata* makePicture(const unsigned char* png, std::uint32_t length, std::uint32_t width,
                                  std::uint32_t height, FlacPictureSize sizeRule)
{
    // Tested before anything is allocated, so this exit has nothing to delete.
    if (sizeRule == FlacPictureSize::mustBeNonZero && (width == 0 || height == 0))
        return nullptr;
    FLAC__StreamMetadata* picture = FLAC__metadata_object_new(FLAC__METADATA_TYPE_PICTURE);
    if (picture == nullptr)
        return nullptr;
    picture->data.picture.type = FLAC__STREAM_METADATA_PICTURE_TYPE_FRONT_COVER;
    picture->data.picture.width = width;
    picture->data.picture.height = height;
    // The picture block wants bits per pixel, and a colour count of 0 marks an image without a
    // palette. Both are fixed here; the PNG bytes are not inspected.
    picture->data.picture.depth = 32;
    picture->data.picture.colors = 0;
    char mime[] = "image/png";
    // Both setters copy; the data pointer is only read.
    if (!FLAC__metadata_object_picture_set_mime_type(picture, mime, true)
        || !FLAC__metadata_object_picture_set_data(picture, const_cast<FLAC__byte*>(png), length, true)) {
        FLAC__metadata_object_delete(picture);
        return nullptr;
    }
    return picture;
}

} // namespace

bool flac_blocks_build(FlacBlocks& blocks, const char* const* comments, std::uint32_t count,
                       const unsigned char* png, std::uint32_t pngLength, std::uint32_t width,
                       std::uint32_t height, FlacPictureSize sizeRule)
{
    // Old pointers are overwritten, not freed, so pass a struct that is new or already released.
    blocks = FlacBlocks{};
    blocks.comments = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
    if (blocks.comments == nullptr || !appendComments(blocks.comments, comments, count)) {
        flac_blocks_free(blocks);
        return false;
    }
    blocks.list[0] = blocks.comments;
    blocks.count = 1;
    if (png != nullptr && pngLength != 0) {
        blocks.picture = makePicture(png, pngLength, width, height, sizeRule);
        if (blocks.picture == nullptr) {
            flac_blocks_free(blocks);
            return false;
        }
        // Index 0 always holds the comments, so count is also the length of the filled part of
        // list.
        blocks.list[1] = blocks.picture;
        blocks.count = 2;
    }
    return true;
}

void flac_blocks_free(FlacBlocks& blocks)
{
    if (blocks.comments != nullptr)
        FLAC__metadata_object_delete(blocks.comments);
    if (blocks.picture != nullptr)
        FLAC__metadata_object_delete(blocks.picture);
    // Clearing the pointers makes a second call on the same struct do nothing.
    blocks = FlacBlocks{};
}

} // namespace quorvel
