#pragma once

// The one decoding path for cover images from outside (a chosen file, a downloaded cover). Pure
// function of its input, safe on any thread: a window that waits on a cover runs it on a worker.

#include <QByteArray>
#include <QImage>
#include <QSize>

namespace quorvel {

struct CoverDecodeLimits {
    qint64 maxPixels = 0;   // of the canvas the decoder allocates; required
    int maxSide = 0;        // longest side of that canvas; 0 for no bound
    int fitLongestSide = 0; // scale the result down to at most this side; 0 to keep its size
};

enum class CoverDecodeFailure { none, undecodable, tooLarge };

struct DecodedCover {
    QImage image; // orientation applied; null on failure
    CoverDecodeFailure failure = CoverDecodeFailure::none;
};

// The size the decoder will allocate is read from the header and checked before any pixel memory
// is taken (for a GIF the logical screen, which may exceed its first frame); the decoded image must
// have the declared size; a truncated or corrupt file is refused.
DecodedCover decodeCoverImage(const QByteArray& bytes, const CoverDecodeLimits& limits);

// The pixels a decoder allocates for these bytes, from the header alone: the declared size, grown
// to a GIF's logical screen. Invalid when the header gives no size.
QSize coverCanvasSize(const QByteArray& bytes, QSize declared);

// Whether a JPEG's segments follow one another and its entropy-coded data runs to an end-of-image
// marker (libjpeg only warns about stray bytes or a missing end, and fills in grey). Bytes that do
// not start with a JPEG's start-of-image marker pass: their own decoder judges them.
bool jpegReachesEnd(const QByteArray& bytes);

} // namespace quorvel
