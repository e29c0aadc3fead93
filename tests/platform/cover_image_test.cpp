/*
 * Feeds encoded images, whole, cut short, rotated and misdeclared, to a cover decoder with size
 * limits, and checks the resulting size or the kind of failure. Limits are judged on what the
 * decoder would have to allocate, not just on the size reported. Decoding also has to work on
 * several threads at once while it leaves Qt's process-wide allocation limit unchanged. A separate
 * check walks the JPEG structure to its end marker.
 */
#include "platform/cover_image.h"
#include "support/cover_fixtures.h"

#include <QImageReader>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quorvel {
namespace {

// Zero turns a rule off: with maxSide 0 no side is too long, and with fitLongestSide 0 the image
// keeps its size.
constexpr CoverDecodeLimits kCaptureLimits {.maxPixels = 8192LL * 8192, .maxSide = 8192, .fitLongestSide = 0};
constexpr CoverDecodeLimits kCDLimits {.maxPixels = 64'000'000, .maxSide = 0, .fitLongestSide = 2000};

// One flat colour is enough, as the tests compare sizes and failures but no pixels.
QImage filled(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkYellow);
    return image;
}

TEST(CoverImage, RefusesWhatTheDecoderWouldGetWrongOrAllocateBeyondTheBound)
{
    const QByteArray jpeg = test::encodedImage(filled(600, 400), "JPEG");
    const QByteArray png = test::encodedImage(filled(600, 400), "PNG");
    struct Case {
        const char* name;
        QByteArray bytes;
        CoverDecodeLimits limits;
        CoverDecodeFailure failure;
        QSize size;
    };
    // 600 × 400 is 240,000 pixels, so a bound one lower must refuse it, as must a side limit of
    // 599. Fitting 600 to 300 halves both sides. The first GIF's screen is 97,521,664 pixels,
    // above the 64,000,000 bound, though its frame has just 166,663; the second's 630,000 are
    // within it, so that one fails as undecodable.
    const Case cases[] = {
        {"JPEG", jpeg, kCaptureLimits, CoverDecodeFailure::none, {600, 400}},
        {"PNG scaled to fit", png, {.maxPixels = 1'000'000, .maxSide = 0, .fitLongestSide = 300},
         CoverDecodeFailure::none, {300, 200}},
        {"JPEG cut short", jpeg.left(jpeg.size() / 2), kCaptureLimits, CoverDecodeFailure::undecodable, {}},
        {"JPEG without its end marker", jpeg.chopped(2), kCaptureLimits, CoverDecodeFailure::undecodable, {}},
        {"PNG cut short", png.left(png.size() / 2), kCaptureLimits, CoverDecodeFailure::undecodable, {}},
        {"more pixels than allowed", png, {.maxPixels = 600 * 400 - 1}, CoverDecodeFailure::tooLarge, {}},
        {"a side longer than allowed", png, {.maxPixels = 1'000'000, .maxSide = 599}, CoverDecodeFailure::tooLarge, {}},
        // For a logical screen over ten times its first frame Qt reports the frame's size, but
        // its decoder still allocates the screen (up to ten times 16384).
        {"GIF screen beyond the bound", test::gifDeclaring({23809, 4096}, {23809, 7}), kCDLimits,
         CoverDecodeFailure::tooLarge, {}},
        {"GIF decoded larger than declared", test::gifDeclaring({300, 2100}, {300, 7}), kCDLimits,
         CoverDecodeFailure::undecodable, {}},
        {"not an image", QByteArray("GIF89a but not really"), kCaptureLimits, CoverDecodeFailure::undecodable, {}},
        {"nothing", QByteArray(), kCaptureLimits, CoverDecodeFailure::undecodable, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DecodedCover decoded = decodeCoverImage(c.bytes, c.limits);
        EXPECT_EQ(decoded.failure, c.failure);
        // An image is present exactly when there is no failure, so callers may test either.
        EXPECT_EQ(decoded.image.isNull(), c.failure != CoverDecodeFailure::none);
        if (!decoded.image.isNull()) {
            EXPECT_EQ(decoded.image.size(), c.size);
        }
    }
}

TEST(CoverImage, TurnsTheImageUpright)
{
    // EXIF orientation 6 means a quarter turn, so 40 × 10 becomes 10 × 40. In the scaled case 400
    // pixels exactly meet the bound, which is inclusive, and 20 × 5 is then turned to 5 × 20.
    const QByteArray rotated = test::withExifOrientation(test::encodedImage(filled(40, 10), "JPEG"), 6);
    EXPECT_EQ(decodeCoverImage(rotated, kCaptureLimits).image.size(), QSize(10, 40));
    // Scaled while read, then turned.
    EXPECT_EQ(decodeCoverImage(rotated, {.maxPixels = 400, .maxSide = 0, .fitLongestSide = 20}).image.size(),
              QSize(5, 20));
}

TEST(CoverImage, DecodesOnWorkersAndLeavesQtsAllocationLimitAsItWas)
{
    const int before = QImageReader::allocationLimit();
    // 4 bytes a pixel for 6000 × 6000 is above Qt's default limit: each decode needs it raised.
    const QByteArray large = test::encodedImage(filled(6000, 6000), "JPEG");
    const QByteArray small = test::encodedImage(filled(60, 40), "PNG");
    // Sized before the threads start, so each worker writes its own element and the vector never
    // reallocates under them.
    std::vector<DecodedCover> results(4);
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < results.size(); ++i)
        workers.emplace_back([&, i] { results[i] = decodeCoverImage(i % 2 ? small : large, kCaptureLimits); });
    for (std::thread& worker : workers)
        worker.join();
    for (std::size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ(results[i].image.size(), i % 2 ? QSize(60, 40) : QSize(6000, 6000)) << i;
    // With overlapping decodes, one that restored the limit it found could put back another's
    // raised value; the original must return after the last one ends.
    EXPECT_EQ(QImageReader::allocationLimit(), before);
}

TEST(CoverImage, JpegStructure)
{
    const QByteArray jpeg = test::encodedImage(filled(64, 64), "JPEG");
    EXPECT_TRUE(jpegReachesEnd(jpeg));
    // Data that does not start as a JPEG passes, because this check judges nothing but JPEGs.
    EXPECT_TRUE(jpegReachesEnd(QByteArray("\x89PNG not a JPEG")));
    for (qsizetype cut : {qsizetype(3), qsizetype(20), jpeg.size() / 2, jpeg.size() - 1})
        EXPECT_FALSE(jpegReachesEnd(jpeg.left(cut))) << cut;
    // Stray bytes where a marker belongs, right after the start or after a segment.
    EXPECT_FALSE(jpegReachesEnd(QByteArray("\xFF\xD8\x01" "\xFF\xD9", 5)));
    // A segment length counts its own two bytes, so 4 covers "ab" and leaves "zz" where a marker
    // belongs. The literal is split so that the hex escape does not swallow the letters after it.
    EXPECT_FALSE(jpegReachesEnd(QByteArray("\xFF\xD8\xFF\xE0\x00\x04" "abzz" "\xFF\xD9", 12)));
    EXPECT_TRUE(jpegReachesEnd(QByteArray("\xFF\xD8\xFF\xE0\x00\x04" "ab" "\xFF\xD9", 10)));
}

} // namespace
} // namespace quorvel
