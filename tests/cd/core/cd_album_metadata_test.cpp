/*
 * Checks the plain side of CD album metadata: the validation rules and their order, the Vorbis
 * comments written for a track, the conversion of cover images to bounded PNG, and the file names
 * built from titles. The helpers turn a thrown OpticalProbeError into its message, with the empty
 * string for success, so tables can compare texts. Image tests build their input in memory,
 * including headers that declare far more pixels than the file holds.
 */
#include "cd/core/cd_album_metadata.h"
#include "support/cover_fixtures.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QtEndian>
#include <gtest/gtest.h>

#include <functional>

using namespace quorvel;

namespace {

// The three texts stand for three groups of rules, checked in this order; an album that breaks
// several gets the message of the earliest group.
const std::string kFirst = "Enter the Artist and Album before exporting.";
const std::string kSecond = "Check the disc numbers, release ID, and track titles.";
const std::string kThird = "Metadata contains an unsupported NUL character or an excessively long field.";

// Passes validate as it is, so each case can break a single rule. Only the second track has an
// artist of its own, which the comment test needs for its fallback.
CDAlbumMetadata validAlbum()
{
    CDAlbumMetadata m;
    m.artist = "Artist";
    m.title = "Album";
    m.discNumber = 1;
    m.discTotal = 1;
    m.tracks = {{1, "One", ""}, {2, "Two", "Guest"}};
    return m;
}

std::string validationMessage(const CDAlbumMetadata& m)
{
    try {
        m.validate();
        return "";
    } catch (const OpticalProbeError& e) {
        return e.message();
    }
}

// Discards the artwork and keeps only the outcome; an empty result means that the bytes were
// accepted.
std::string normalizeMessage(const QByteArray& bytes)
{
    try {
        CDArtwork::normalize(bytes);
        return "";
    } catch (const OpticalProbeError& e) {
        return e.message();
    }
}

QByteArray encodedImage(const QImage& image, const char* format)
{
    return test::encodedImage(image, format);
}

using test::withExifOrientation;

QImage decodePNG(const QByteArray& png)
{
    QImage image;
    EXPECT_TRUE(image.loadFromData(png, "PNG"));
    return image;
}

// The CRC that PNG uses, computed bit by bit from the low end. Subtracting the low bit from zero
// gives a mask of all ones or all zeros, so the polynomial is applied only when that bit was set.
// The register starts as all ones and is inverted at the end.
quint32 crc32(const QByteArray& data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : data) {
        crc ^= static_cast<unsigned char>(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The length counts the data alone, while the CRC covers type and data: for a 13-byte IHDR the
// length says 13 and the CRC runs over 17 bytes.
QByteArray pngChunk(const QByteArray& type, const QByteArray& data)
{
    QByteArray chunk(4, '\0');
    qToBigEndian<quint32>(quint32(data.size()), chunk.data());
    const QByteArray body = type + data;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(crc32(body), crc.data());
    return chunk + body + crc;
}

// A tiny file whose header declares a huge image.
QByteArray pngDeclaring(quint32 width, quint32 height)
{
    // Width and height take the first eight bytes, big-endian. The three bytes after the colour
    // type stay zero, which selects the standard compression and filter and no interlacing.
    QByteArray ihdr(13, '\0');
    qToBigEndian<quint32>(width, ihdr.data());
    qToBigEndian<quint32>(height, ihdr.data() + 4);
    ihdr[8] = 8; // bit depth
    ihdr[9] = 6; // RGBA
    // The chunks carry correct CRCs, so a reader gets as far as the declared size instead of
    // stopping at a damaged header.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IDAT", QByteArray::fromHex("789c030000000001"))
        + pngChunk("IEND", {});
}

} // namespace

// Pairs each limit with a value just past it where it can: a total of 99 passes and 100 does not,
// and 100,000 bytes pass where 100,001 fail. The length limit counts UTF-8 bytes, so 50,001
// two-byte letters make 100,002 bytes and are refused although the character count is far lower.
TEST(CDAlbumMetadataValidation, EachRuleWithItsMessage)
{
    struct Case {
        const char* name;
        std::function<void(CDAlbumMetadata&)> change;
        std::string message;
    };
    const QString exactly100k(100'000, u'a');
    const Case cases[] = {
        {"valid", [](CDAlbumMetadata&) {}, ""},
        {"artist of spaces", [](CDAlbumMetadata& m) { m.artist = "   "; }, kFirst},
        {"title only a newline", [](CDAlbumMetadata& m) { m.title = "\n"; }, kFirst},
        {"disc 2 of 1", [](CDAlbumMetadata& m) { m.discNumber = 2; }, kSecond},
        {"disc 0", [](CDAlbumMetadata& m) { m.discNumber = 0; }, kSecond},
        {"disc 1 of 99", [](CDAlbumMetadata& m) { m.discTotal = 99; }, ""},
        {"disc 1 of 100", [](CDAlbumMetadata& m) { m.discTotal = 100; }, kSecond},
        {"two tracks numbered 1", [](CDAlbumMetadata& m) { m.tracks[1].physicalNumber = 1; }, kSecond},
        {"track 0", [](CDAlbumMetadata& m) { m.tracks[0].physicalNumber = 0; }, kSecond},
        {"track 100", [](CDAlbumMetadata& m) { m.tracks[1].physicalNumber = 100; }, kSecond},
        {"track title of spaces", [](CDAlbumMetadata& m) { m.tracks[1].title = "  "; }, kSecond},
        {"no tracks", [](CDAlbumMetadata& m) { m.tracks.clear(); }, ""},
        {"release 0", [](CDAlbumMetadata& m) { m.discogsReleaseID = 0; }, kSecond},
        {"release -5", [](CDAlbumMetadata& m) { m.discogsReleaseID = -5; }, kSecond},
        {"release 123", [](CDAlbumMetadata& m) { m.discogsReleaseID = 123; }, ""},
        {"NUL in a genre", [](CDAlbumMetadata& m) { m.genres = {"Rock", QString("Ja") + QChar(0) + "zz"}; }, kThird},
        {"NUL in a track artist", [](CDAlbumMetadata& m) { m.tracks[1].artist = QString(QChar(0)); }, kThird},
        {"date of 100,001 bytes", [](CDAlbumMetadata& m) { m.date = QString(100'001, u'1'); }, kThird},
        {"date of exactly 100,000 bytes", [=](CDAlbumMetadata& m) { m.date = exactly100k; }, ""},
        {"50,001 two-byte letters", [](CDAlbumMetadata& m) { m.albumArtist = QString(50'001, u'é'); }, kThird},
        {"empty optional texts", [](CDAlbumMetadata& m) { m.albumArtist = m.date = ""; m.genres = {""}; }, ""},
    };
    // A new valid album each time keeps one case's change from leaking into the next.
    for (const Case& c : cases) {
        CDAlbumMetadata m = validAlbum();
        c.change(m);
        EXPECT_EQ(validationMessage(m), c.message) << c.name;
    }
}

TEST(CDAlbumMetadataValidation, ChecksRunInOrder)
{
    CDAlbumMetadata m = validAlbum();
    // Breaks all three groups at once. Repairing them one by one, first the title and then the
    // disc number, brings up the next message each time.
    m.genres = {QString(QChar(0))};
    m.discNumber = 5;
    m.title = " ";
    EXPECT_EQ(validationMessage(m), kFirst);
    m.title = "Album";
    EXPECT_EQ(validationMessage(m), kSecond);
    m.discNumber = 1;
    EXPECT_EQ(validationMessage(m), kThird);
}

TEST(CDAlbumMetadataComments, FixedOrderAndFallbacks)
{
    CDAlbumMetadata m = validAlbum();
    m.date = "1979";
    m.genres = {"Rock", "", "Jazz"};
    m.discogsReleaseID = 4242;
    m.discNumber = 2;
    m.discTotal = 3;
    // The number and total come from the arguments, not from the track: physical track 1 is
    // written as 3 of 12. An empty track artist falls back to the album's artist, as does an empty
    // album artist, and the empty genre is skipped.
    EXPECT_EQ(m.vorbisComments(m.tracks[0], 3, 12),
              QStringList({"TITLE=One", "ARTIST=Artist", "ALBUM=Album", "ALBUMARTIST=Artist", "TRACKNUMBER=3",
                           "TRACKTOTAL=12", "DISCNUMBER=2", "DISCTOTAL=3", "TAGS=cd-rip", "DATE=1979", "GENRE=Rock",
                           "GENRE=Jazz", "DISCOGS_RELEASE_ID=4242"}));

    m.albumArtist = "Various";
    m.date = "";
    m.genres = {};
    m.discogsReleaseID.reset();
    // Now the track's own artist and the album artist win, and the empty date, the genres and the
    // missing release ID leave no entry behind.
    const QStringList guest = m.vorbisComments(m.tracks[1], 1, 2);
    EXPECT_EQ(guest, QStringList({"TITLE=Two", "ARTIST=Guest", "ALBUM=Album", "ALBUMARTIST=Various",
                                  "TRACKNUMBER=1", "TRACKTOTAL=2", "DISCNUMBER=2", "DISCTOTAL=3", "TAGS=cd-rip"}));

    // Values are taken as they are: a date of spaces is present.
    m.date = "  ";
    EXPECT_EQ(m.vorbisComments(m.tracks[1], 1, 2).last(), "DATE=  ");
}

TEST(CDArtworkNormalize, LargeImageScalesToTheBoundAsPNG)
{
    QImage large(4000, 3000, QImage::Format_RGB32);
    large.fill(Qt::darkCyan);
    // The longer side is brought down to 2000 and the other follows in proportion: 4000 × 3000 is
    // halved to 2000 × 1500.
    const CDArtwork art = CDArtwork::normalize(encodedImage(large, "png"));
    EXPECT_EQ(art.width, 2000u);
    EXPECT_EQ(art.height, 1500u);
    EXPECT_FALSE(art.isManuallySelected);
    EXPECT_TRUE(art.png.startsWith("\x89PNG"));
    EXPECT_EQ(decodePNG(art.png).size(), QSize(2000, 1500));

    QImage small(300, 200, QImage::Format_RGB32);
    small.fill(Qt::red);
    // An image within the bound keeps its size, but is still written again as PNG whatever its
    // format was.
    const CDArtwork kept = CDArtwork::normalize(encodedImage(small, "jpeg"));
    EXPECT_EQ(kept.width, 300u);
    EXPECT_EQ(kept.height, 200u);
    EXPECT_EQ(decodePNG(kept.png).size(), QSize(300, 200));
}

TEST(CDArtworkNormalize, AppliesTheImagesOrientation)
{
    // Left half red, right half blue, stored with "rotate 90° clockwise".
    QImage stored(400, 200, QImage::Format_RGB32);
    stored.fill(Qt::red);
    for (int y = 0; y < 200; ++y)
        for (int x = 200; x < 400; ++x)
            stored.setPixel(x, y, qRgb(0, 0, 255));
    const QByteArray jpeg = withExifOrientation(encodedImage(stored, "jpeg"), 6);
    {
        // Checks the test image itself: the reader must report the turn separately from the stored
        // 400 × 200 size. Otherwise the expectations below would not test the turn.
        QBuffer buffer;
        buffer.setData(jpeg);
        QImageReader reader(&buffer);
        ASSERT_EQ(reader.transformation(), QImageIOHandler::TransformationRotate90)
            << "the test image carries no orientation";
        ASSERT_EQ(reader.size(), QSize(400, 200));
    }
    const CDArtwork art = CDArtwork::normalize(jpeg);
    EXPECT_EQ(art.width, 200u);
    EXPECT_EQ(art.height, 400u);
    const QImage shown = decodePNG(art.png);
    // A clockwise quarter turn moves the left edge to the top. The samples lie well inside each
    // half and are compared with a threshold, because JPEG does not keep colours exactly.
    EXPECT_GT(qRed(shown.pixel(100, 50)), 200); // red is on top after the turn
    EXPECT_GT(qBlue(shown.pixel(100, 350)), 200);
}

TEST(CDArtworkNormalize, RefusesEmptyOversizedAndUndecodableInput)
{
    const std::string tooLarge = "The cover image is empty or too large.";
    const std::string undecodable = "The cover image couldn't be decoded.";
    EXPECT_EQ(normalizeMessage({}), tooLarge);
    // These bytes are no image either, so getting the size message shows that the length is
    // checked before decoding.
    EXPECT_EQ(normalizeMessage(QByteArray(16'000'001, 'x')), tooLarge);
    QImage small(64, 48, QImage::Format_RGB32);
    small.fill(Qt::green);
    QByteArray padded = encodedImage(small, "png");
    // Zeros after the end of the PNG do not disturb decoding, which makes it possible to reach the
    // limit exactly with a small picture.
    padded.append(QByteArray(16'000'000 - padded.size(), '\0'));
    EXPECT_EQ(normalizeMessage(padded), "") << "exactly 16,000,000 bytes may be decoded";
    EXPECT_EQ(normalizeMessage(QByteArray("not an image at all")), undecodable);
    // Declared far beyond what may be decoded: refused from the header alone.
    EXPECT_EQ(normalizeMessage(pngDeclaring(30000, 30000)), tooLarge);
    {
        // Confirms that the header can be read and gives the huge size, so the refusal above is
        // not due to a broken file.
        QBuffer buffer;
        buffer.setData(pngDeclaring(30000, 30000));
        EXPECT_EQ(QImageReader(&buffer).size(), QSize(30000, 30000));
    }
}

TEST(CDArtworkNormalize, BoundsWhatTheDecoderAllocatesNotWhatTheFrameDeclares)
{
    // 29 bytes of GIF whose first frame is 23809 × 7 but whose screen would take 0.4 GB.
    EXPECT_EQ(normalizeMessage(test::gifDeclaring({23809, 4096}, {23809, 7})), "The cover image is empty or too large.");
    // A screen of 300 × 2100 is small enough to pass the bound, so this file reaches the decoder
    // and fails there with the other message.
    EXPECT_EQ(normalizeMessage(test::gifDeclaring({300, 2100}, {300, 7})), "The cover image couldn't be decoded.");
    QImage photo(300, 200, QImage::Format_RGB32);
    photo.fill(Qt::red);
    const QByteArray jpeg = encodedImage(photo, "jpeg");
    // A JPEG cut in half still has a valid header; it must be refused rather than kept as a partly
    // filled picture.
    EXPECT_EQ(normalizeMessage(jpeg.left(jpeg.size() / 2)), "The cover image couldn't be decoded.");
}

// Each refused character becomes one dash and neighbours are not merged, so two slashes give two
// dashes. The limit is 90 UTF-8 bytes: 46 two-byte letters are 92 bytes and lose one. Replacement
// comes before trimming, or the leading tab would vanish instead of becoming a dash. Ends are
// trimmed after the cut as well: 89 letters, a space and "b" are cut to 90 bytes, and the space
// left at the end then goes too.
TEST(CDExtractionFileNames, SafeFileComponent)
{
    const QString letters100(100, u'a');
    const QString twoByte46(46, u'é');
    const struct {
        QString input;
        QString expected;
    } cases[] = {
        {"AC/DC: Live", "AC-DC- Live"},
        {" .. ", "Untitled"},
        {".", "Untitled"},
        {"", "Untitled"},
        {"  ", "Untitled"},
        {QString("a") + QChar(0) + "b", "a-b"},
        {"a\\b", "a-b"},
        {"a//b", "a--b"},
        {QString("zero") + QChar(0x200B) + "width", "zero-width"},
        {"\tTabbed ", "-Tabbed"},
        // A leading dot is kept: the name's first piece decides (see the extraction's names).
        {".38 Special", ".38 Special"},
        {"  .hidden", ".hidden"},
        {"...And Justice", "...And Justice"},
        {letters100, letters100.left(90)},
        {twoByte46, twoByte46.left(45)},
        // What FAT, exFAT and NTFS refuse, and the dots and spaces they drop from a name's end.
        {QString(89, u'a') + " b", QString(89, u'a')},
        {"What? *Yes* <No> | \"Live\"", "What- -Yes- -No- - -Live-"},
        {QString("Bell") + QChar(7) + QChar(0x7F) + QChar(0x9F), "Bell---"},
        {"Fin. . .", "Fin"},
        {"...", "Untitled"},
        {QString(89, u'a') + ".b", QString(89, u'a')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CDExtraction::safeFileComponent(c.input), c.expected) << c.input.toStdString();

    // A grapheme is never split: "e" + combining acute is three bytes that stay together.
    const QString accented = QString(88, u'a') + QString("e\u0301");
    // 88 letters and the three bytes make 91, so the whole accented letter goes; keeping a bare
    // "e" would have fitted but changed the letter.
    EXPECT_EQ(CDExtraction::safeFileComponent(accented), QString(88, u'a'));
    // A single character over 90 bytes leaves nothing to take.
    const QString stacked = QString("a") + QString(45, QChar(0x0301));
    // One byte for the letter and two for each of the 45 accents.
    ASSERT_EQ(stacked.toUtf8().size(), 91);
    EXPECT_EQ(CDExtraction::safeFileComponent(stacked), "Untitled");
}

// Drops the folder, the extension, a leading number and the separators after it. A number further
// on belongs to the title, as in "Track 5", and a name that is only a number gives an empty title.
// Digits of other scripts count, and so does a fraction sign such as ½.
TEST(CDExtractionFileNames, TitleFromFileName)
{
    const struct {
        const char* path;
        const char* title;
    } cases[] = {
        {"/media/cd/01 - Intro.aiff", "Intro"},
        {"/media/cd/7.Song.aif", "Song"},
        {"/media/cd/12.aiff", ""},
        {"/media/cd/Track 5.aiff", "Track 5"},
        {"/media/cd/\u0663\u0664 - Arabic digits.aiff", "Arabic digits"},
        {"/media/cd/\u00bd-Half.wav", "Half"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CDExtraction::titleFromFileName(QString::fromUtf8(c.path)), QString::fromUtf8(c.title)) << c.path;
}
