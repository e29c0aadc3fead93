#pragma once

// Opens the low-level FLAC track encoder from Qt strings: the one place that
// turns tags and a cover into the encoder's arguments, for ripped and exported
// tracks alike.

#include "native/flac_track_encoder.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <span>

namespace quorvel {

struct FlacTrackEncoderFree {
    void operator()(flac_track_encoder* encoder) const noexcept { flac_track_encoder_free(encoder); }
};
using FlacTrackEncoder = std::unique_ptr<flac_track_encoder, FlacTrackEncoderFree>;

// A track's PNG front cover; no bytes means no picture.
struct FlacTrackCover {
    QByteArray png;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// `comments` ("FIELD=value") are written as UTF-8, in order; a Unicode non-character in them
// becomes U+FFFD. The file is created new: FileError (file_ops.h) with the system's reason and
// the path when it can't be (EEXIST when the name is taken). Null when the encoder refused (the
// caller words the failure; nothing is left at `path`); throws std::bad_alloc.
FlacTrackEncoder openFlacTrack(const QString& path, const flac_track_format& format,
                               std::span<const QString> comments, const FlacTrackCover& cover);

} // namespace quorvel
