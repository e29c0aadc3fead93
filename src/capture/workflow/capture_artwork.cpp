// The project's cover and the draft's. A stored cover is decoded on a worker, since a large file
// would stall the window's repaint; every new cover gets a new file name, so the path tells whether
// the decoded one still holds. A chosen cover is saved in the manifest at once.

#include "capture/workflow/capture_artwork.h"

#include "capture/model/capture_storage.h"
#include "platform/background_task.h"
#include "platform/cover_image.h"
#include "platform/file_ops.h"
#include "platform/fs_kit.h"

#include <exception>
#include <unistd.h>

namespace quorvel {

namespace {

// Read as a bounded regular file: a FIFO or device in a project folder must not block the worker.
std::optional<QImage> decodeStoredCover(const QString& file, const std::function<void()>& hook)
{
    QByteArray bytes;
    try {
        bytes = readFile(file, std::size_t(CaptureStorage::kMaxCoverPngBytes));
    } catch (const std::exception&) {
    }
    if (hook)
        hook();
    constexpr qint64 side = CaptureStorage::kMaxCoverPixels;
    DecodedCover decoded = decodeCoverImage(bytes, {.maxPixels = side * side, .maxSide = CaptureStorage::kMaxCoverPixels});
    if (decoded.image.isNull())
        return std::nullopt;
    return std::move(decoded.image);
}

} // namespace

CaptureArtwork::CaptureArtwork(CaptureArtworkHost& host, std::function<void()> decodeHook, QObject* parent)
    : QObject(parent), host_(host), decodeHook_(std::move(decodeHook))
{
}

CaptureArtwork::~CaptureArtwork() = default;

std::optional<QString> CaptureArtwork::artworkFile() const
{
    const std::optional<CaptureDocument>& document = host_.document();
    if (!document || !document->project.artworkPath)
        return std::nullopt;
    try {
        return document->resolve(*document->project.artworkPath);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void CaptureArtwork::forget()
{
    cache_.reset();
    pending_.reset();
    ++request_;
}

std::optional<QImage> CaptureArtwork::artworkImage() const
{
    const std::optional<QString> file = artworkFile();
    if (!file || !cache_ || cache_->first != *file)
        return std::nullopt;
    return cache_->second;
}

void CaptureArtwork::decodeCover()
{
    const std::optional<QString> file = artworkFile();
    if (!file || (cache_ && cache_->first == *file) || pending_ == file)
        return;
    pending_ = file;
    const quint64 request = ++request_;
    if (!decodes_)
        decodes_ = std::make_unique<BackgroundTasks>("com.marlowick.quorvel.cover");
    decodes_->run(
        [file = *file, hook = decodeHook_](const CancellationToken&) { return decodeStoredCover(file, hook); },
        [this, request, file = *file](TaskResult<std::optional<QImage>> result) {
            // A later request, or another project opened meanwhile, makes this result stale.
            if (request != request_)
                return;
            pending_.reset();
            if (artworkFile() != file)
                return;
            std::optional<QImage> image = result.error ? std::nullopt : std::move(*result.value);
            const bool shown = image.has_value();
            cache_ = std::pair {file, std::move(image)};
            // Until now the cover read as none: only a decoded one is a change.
            if (shown)
                emit artworkImageChanged();
        });
}

void CaptureArtwork::chooseArtwork()
{
    if (host_.isBusy() || !host_.document())
        return;
    const CaptureDocument remembered = *host_.document();
    host_.publishingError([this, &remembered] {
        // Before the panel: a project open read-only takes no cover.
        remembered.checkWritable();
        const std::optional<QByteArray> image = host_.storage().chooseArtwork();
        // The panel ran the event loop: a file operation that started meanwhile would save its older
        // copy over the new cover, and another project may be open now.
        const std::optional<CaptureDocument>& document = host_.document();
        if (!image || host_.isBusy() || !document || document->project.id != remembered.project.id
            || document->directory != remembered.directory)
            return;
        const QString path = CaptureStorage::importArtwork(*image, *document);
        CaptureDocument copy = *document;
        copy.project.artworkPath = path;
        try {
            host_.sideMasterFiles().save(copy);
        } catch (...) {
            // The cover no manifest names goes with the change that failed, so nothing was changed.
            ::unlink(nativePath(copy.resolve(path)).constData());
            throw;
        }
        host_.publishSavedDocument(std::move(copy));
    });
}

void CaptureArtwork::chooseDraftArtwork()
{
    const QUuid draftID = host_.draft().id;
    std::optional<QByteArray> image;
    if (!host_.publishingError([&] { image = host_.storage().chooseArtwork(); }))
        return;
    // The panel ran the event loop: the cover belongs to the draft it was chosen for.
    if (image && host_.showsNewProject() && host_.draft().id == draftID)
        host_.setDraftArtwork(std::move(image));
}

} // namespace quorvel
