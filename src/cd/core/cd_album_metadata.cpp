/*
 * Checks the album details of a CD rip and converts them into what the rip writes: Vorbis
 * comments, a bounded PNG cover and pieces of file names. The steps don't call one another: the
 * comment builder takes the details as they are, so validate has to run first where bad input must
 * be refused. Problems with details or covers are thrown as OpticalProbeError. The file name
 * helpers never throw such errors and work on whole code points, so surrogate pairs stay together.
 */
#include "cd/core/cd_album_metadata.h"

#include "platform/cover_image.h"
#include "platform/portable_file_name.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QSet>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace quorvel {

namespace {

constexpr qsizetype kMaxFieldBytes = 100'000;
constexpr qsizetype kMaxCoverInputBytes = 16'000'000;
constexpr qsizetype kMaxCoverPNGBytes = 15'999'999;
constexpr int kMaxCoverSide = 2000;
// A cover whose decoder would allocate more pixels than this is refused before decoding.
constexpr qint64 kMaxDeclaredCoverPixels = 64'000'000;
// Counted in UTF-8 bytes, not characters: a name made of two-byte letters such as "é" is cut after
// 45 of them.
constexpr qsizetype kMaxFileComponentBytes = 90;

const char* const kMissingArtistOrTitle = "Enter the Artist and Album before exporting.";
const char* const kBadNumbersOrTitles = "Check the disc numbers, release ID, and track titles.";
const char* const kUnsupportedText =
    "Metadata contains an unsupported NUL character or an excessively long field.";

bool isBlank(const QString& text)
{
    return text.trimmed().isEmpty();
}

bool isUnsupportedText(const QString& text)
{
    if (text.contains(QChar(u'\0')))
        return true;
    // Each UTF-16 unit is at most 3 UTF-8 bytes: short texts need no conversion.
    if (text.size() * 3 <= kMaxFieldBytes)
        return false;
    // Reached from 33,334 UTF-16 units on. 100,000 ASCII letters still pass here, while 50,000
    // two-byte letters plus one more do not.
    return text.toUtf8().size() > kMaxFieldBytes;
}

// Characters that would split a path, break a name (here or on a USB stick) or hide in it.
bool isUnsafeInFileName(char32_t codePoint)
{
    if (isRefusedInPortableFileName(codePoint))
        return true;
    // Format characters include the zero-width joiner and the direction marks, which can't be seen
    // in a name. The surrogate category matches unpaired halves here, because safeFileComponent
    // joins valid pairs before asking.
    const QChar::Category category = QChar::category(codePoint);
    return category == QChar::Other_Control || category == QChar::Other_Format
        || category == QChar::Other_Surrogate;
}

} // namespace

// The checks run from required fields through numbers to text limits, and the first failure is the
// one reported. An empty track list, date, album artist or genre passes.
void CDAlbumMetadata::validate() const
{
    if (isBlank(artist) || isBlank(title))
        throw OpticalProbeError(kMissingArtistOrTitle);
    // Together these also keep discNumber at 99 or less: disc 2 of 1 fails, disc 2 of 2 passes.
    if (discNumber < 1 || discTotal < discNumber || discTotal > 99)
        throw OpticalProbeError(kBadNumbersOrTitles);

    // The set drops repeats, so physical numbers 1, 2, 2 leave two entries for three tracks and
    // are refused. Gaps are allowed, since a track may be left out.
    QSet<int> numbers;
    for (const CDTrackMetadata& track : tracks)
        numbers.insert(track.physicalNumber);
    if (numbers.size() != tracks.size())
        throw OpticalProbeError(kBadNumbersOrTitles);
    for (const CDTrackMetadata& track : tracks) {
        if (track.physicalNumber < 1 || track.physicalNumber > 99 || isBlank(track.title))
            throw OpticalProbeError(kBadNumbersOrTitles);
    }
    if (discogsReleaseID && *discogsReleaseID <= 0)
        throw OpticalProbeError(kBadNumbersOrTitles);

    auto check = [](const QString& text) {
        if (isUnsupportedText(text))
            throw OpticalProbeError(kUnsupportedText);
    };
    check(artist);
    check(albumArtist);
    check(title);
    check(date);
    for (const QString& genre : genres)
        check(genre);
    for (const CDTrackMetadata& track : tracks) {
        check(track.title);
        check(track.artist);
    }
}

// The number and total come from the caller; track.physicalNumber is not consulted. The artist
// fallbacks test for empty, not blank, so an artist made of spaces is written as it stands.
QStringList CDAlbumMetadata::vorbisComments(const CDTrackMetadata& track, int trackNumber, int trackTotal) const
{
    QStringList comments;
    comments << QStringLiteral("TITLE=") + track.title
             << QStringLiteral("ARTIST=") + (track.artist.isEmpty() ? artist : track.artist)
             << QStringLiteral("ALBUM=") + title
             << QStringLiteral("ALBUMARTIST=") + (albumArtist.isEmpty() ? artist : albumArtist)
             << QStringLiteral("TRACKNUMBER=") + QString::number(trackNumber)
             << QStringLiteral("TRACKTOTAL=") + QString::number(trackTotal)
             << QStringLiteral("DISCNUMBER=") + QString::number(discNumber)
             << QStringLiteral("DISCTOTAL=") + QString::number(discTotal)
             << QStringLiteral("TAGS=cd-rip");
    // Optional details are left out entirely when absent, rather than written as a key with no
    // value.
    if (!date.isEmpty())
        comments << QStringLiteral("DATE=") + date;
    for (const QString& genre : genres) {
        if (!genre.isEmpty())
            comments << QStringLiteral("GENRE=") + genre;
    }
    if (discogsReleaseID)
        comments << QStringLiteral("DISCOGS_RELEASE_ID=") + QString::number(*discogsReleaseID);
    return comments;
}

CDArtwork CDArtwork::normalize(const QByteArray& imageBytes)
{
    if (imageBytes.isEmpty() || imageBytes.size() > kMaxCoverInputBytes)
        throw OpticalProbeError("The cover image is empty or too large.");

    // Two separate limits: maxPixels bounds what the file declares, and fitLongestSide bounds the
    // picture that comes back.
    const DecodedCover decoded = decodeCoverImage(
        imageBytes, {.maxPixels = kMaxDeclaredCoverPixels, .maxSide = 0, .fitLongestSide = kMaxCoverSide});
    if (decoded.failure == CoverDecodeFailure::tooLarge)
        throw OpticalProbeError("The cover image is empty or too large.");
    if (decoded.failure != CoverDecodeFailure::none)
        throw OpticalProbeError("The cover image couldn't be decoded.");
    const QImage& image = decoded.image;

    QByteArray png;
    QBuffer output(&png);
    output.open(QIODevice::WriteOnly);
    QImageWriter writer(&output, "png");
    if (!writer.canWrite())
        throw OpticalProbeError("The cover image couldn't be converted to PNG.");
    // The size is known only after encoding. PNG is lossless, so a small JPEG within the input
    // limit can still grow past this one.
    if (!writer.write(image) || png.size() > kMaxCoverPNGBytes)
        throw OpticalProbeError("The normalized cover image couldn't be saved.");

    CDArtwork artwork;
    artwork.png = png;
    artwork.width = static_cast<std::uint32_t>(image.width());
    artwork.height = static_cast<std::uint32_t>(image.height());
    artwork.isManuallySelected = false;
    return artwork;
}

namespace CDExtraction {

QString safeFileComponent(const QString& text)
{
    QString cleaned;
    cleaned.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t codePoint = text[i].unicode();
        qsizetype units = 1;
        // Reads a valid pair as one code point. A lone half keeps its own value and is then
        // replaced by "-".
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(text[i], text[i + 1]);
            units = 2;
        }
        if (isUnsafeInFileName(codePoint))
            cleaned += u'-';
        else
            cleaned += QStringView(text).mid(i, units);
        // The loop adds one itself, so a pair moves on by two units in all.
        i += units - 1;
    }

    // Trimmed before the cut, so that spaces at the start don't use up the byte limit.
    cleaned = cleaned.trimmed();

    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, cleaned);
    qsizetype kept = 0;
    qsizetype bytes = 0;
    // Adds whole graphemes, so a letter is never parted from its combining accent. With 89 bytes
    // kept, a two-byte "é" would make 91, so the loop stops at 89; later, shorter characters are
    // not pulled forward to fill the gap. Empty text ends the loop at once.
    for (qsizetype next = graphemes.toNextBoundary(); next != -1; next = graphemes.toNextBoundary()) {
        const qsizetype size = QStringView(cleaned).mid(kept, next - kept).toUtf8().size();
        if (bytes + size > kMaxFileComponentBytes)
            break;
        bytes += size;
        kept = next;
    }
    // A cut may leave a dot or a space at the end.
    cleaned = withoutTrailingDotsAndSpaces(cleaned.left(kept));
    return cleaned.isEmpty() ? QStringLiteral("Untitled") : cleaned;
}

QString titleFromFileName(const QString& filePath)
{
    QString name = QFileInfo(filePath).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    // A dot at the very start or end is not taken for an extension, so ".aiff" and "Intro." keep
    // their full names at this step.
    if (dot > 0 && dot < name.size() - 1)
        name.truncate(dot);

    qsizetype i = 0;
    while (i < name.size()) {
        char32_t codePoint = name[i].unicode();
        qsizetype units = 1;
        if (name[i].isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(name[i], name[i + 1]);
            units = 2;
        }
        // Accepts Unicode numbers of all kinds, not just 0 to 9. Leading numbers that belong to
        // the title go too: "99 Luftballons.aiff" gives "Luftballons".
        if (!QChar::isNumber(codePoint))
            break;
        i += units;
    }
    // For "01 - Intro" the digits end at index 2 and this moves on to 5. A name of digits alone,
    // such as "01.aiff", returns empty text, which the caller must expect.
    while (i < name.size() && (name[i] == u' ' || name[i] == u'.' || name[i] == u'-'))
        ++i;
    return name.mid(i);
}

} // namespace CDExtraction

} // namespace quorvel
