#include "platform/flac_track_file.h"

#include "platform/file_ops.h"
#include "platform/fs_kit.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <unistd.h>
#include <vector>

namespace quorvel {

namespace {

// libFLAC refuses a tag holding a Unicode non-character (U+FFFE, U+FFFF, U+FDD0 …): each becomes
// U+FFFD and the rest of the text is kept, so one stray character can't stop a whole album.
QByteArray tagBytes(const QString& comment)
{
    QString text = comment;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        const bool pair = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        if (pair)
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
        if (QChar::isNonCharacter(c))
            text.replace(i, pair ? 2 : 1, QChar(QChar::ReplacementCharacter));
        else if (pair)
            ++i;
    }
    return text.toUtf8();
}

} // namespace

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
        texts.push_back(tagBytes(comment));
        pointers.push_back(texts.back().constData());
    }

    flac_track_cover picture;
    if (!cover.png.isEmpty()) {
        picture.png = reinterpret_cast<const unsigned char*>(cover.png.constData());
        picture.length = static_cast<std::uint32_t>(cover.png.size());
        picture.width = cover.width;
        picture.height = cover.height;
    }
    // The file is created here, exclusively, so that a name the destination refuses is reported
    // with the system's reason; libFLAC's own open only says that it failed.
    const QByteArray native = nativePath(path);
    const UniqueFd created(::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!created.isValid())
        throwPosixError(QStringLiteral("Creating"), path, errno);
    // The encoder copies the tags and the picture before it returns.
    FlacTrackEncoder encoder(flac_track_encoder_create(native.constData(), format, pointers.data(),
                                                       static_cast<std::uint32_t>(pointers.size()), picture));
    if (!encoder)
        ::unlink(native.constData());
    return encoder;
}

} // namespace quorvel
