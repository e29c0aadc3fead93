#include "platform/flac_track_file.h"

#include "platform/fs_kit.h"

#include <QFile>

#include <limits>
#include <vector>

namespace quorvel {

FlacTrackEncoder openFlacTrack(const QString& path, const flac_track_format& format,
                               std::span<const QString> comments, const FlacTrackCover& cover)
{
    if (comments.size() > std::numeric_limits<std::uint32_t>::max()
        || cover.png.size() > qsizetype(std::numeric_limits<std::uint32_t>::max()))
        return nullptr;
    std::vector<QByteArray> texts;
    texts.reserve(comments.size());
    std::vector<const char*> pointers;
    pointers.reserve(comments.size());
    for (const QString& comment : comments) {
        texts.push_back(comment.toUtf8());
        pointers.push_back(texts.back().constData());
    }

    flac_track_cover picture;
    if (!cover.png.isEmpty()) {
        picture.png = reinterpret_cast<const unsigned char*>(cover.png.constData());
        picture.length = static_cast<std::uint32_t>(cover.png.size());
        picture.width = cover.width;
        picture.height = cover.height;
    }
    // The encoder copies the tags and the picture before it returns.
    return FlacTrackEncoder(flac_track_encoder_create(nativePath(path).constData(), format,
                                                      pointers.data(), static_cast<std::uint32_t>(pointers.size()),
                                                      picture));
}

} // namespace quorvel
