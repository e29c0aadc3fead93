// Cover images from outside, on the capture side and the CD side (the first byte picks). A cover
// either is refused with its sentence or comes out as PNG within the side's bounds.

#include "capture/model/capture_error.h"
#include "capture/model/capture_storage.h"
#include "cd/core/cd_album_metadata.h"
#include "fuzz_support.h"
#include "platform/cover_image.h"

#include <QImage>

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    fuzz::ensureApplication();
    const QByteArray bytes = fuzz::bytesOf(data + 1, size - 1);
    jpegReachesEnd(bytes);
    if (data[0] & 1) {
        try {
            const CDArtwork artwork = CDArtwork::normalize(bytes);
            FUZZ_CHECK(artwork.width >= 1 && artwork.width <= 2000 && artwork.height >= 1 && artwork.height <= 2000);
            FUZZ_CHECK(QImage::fromData(artwork.png, "PNG").size() == QSize(int(artwork.width), int(artwork.height)));
        } catch (const OpticalProbeError&) {
        }
    } else {
        try {
            // Read back through the same bounded path: Qt's own limit would refuse the largest covers.
            const QByteArray png = CaptureStorage::normalizedCoverData(bytes);
            FUZZ_CHECK(png.startsWith("\x89PNG"));
            const DecodedCover image = decodeCoverImage(png, {.maxPixels = 8192LL * 8192, .maxSide = 8192});
            FUZZ_CHECK(image.failure == CoverDecodeFailure::none);
        } catch (const CaptureError&) {
        }
    }
    return 0;
}
