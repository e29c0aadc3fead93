/*
 * Keeps the user's confirmation that a CD matches a Discogs edition, and decides whether it still
 * holds. The confirmation is written to and read from JSON in one of two date styles, which must
 * be the same on both sides. It carries digests of the disc's table of contents and of the album
 * details. Validation computes both again and compares them, so an edit to the fingerprinted
 * details or another disc calls for a new confirmation.
 */
#include "cd/core/cd_discogs_verification.h"

#include "cd/core/cd_album_metadata.h"
#include "cd/core/digest.h"
#include "discogs/discogs_error.h"
#include "platform/json_integer.h"
#include "platform/json_writer.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

namespace quorvel {

namespace {

const char* const kConfirmAgain = "Review and confirm this CD's Discogs edition, track mapping, metadata, and "
                                  "artwork before extracting. Changes require confirmation again.";

// Seconds between 1970-01-01 and 2001-01-01, both UTC.
constexpr qint64 kReferenceDateOffsetSeconds = 978'307'200;

// The cover's digest, hashed again only when the bytes change: the details are fingerprinted on
// every edit and a cover can hold 16 MB. The memo keeps a reference to the bytes it hashed, and
// implicitly shared bytes are never changed in place, so the same buffer means the same bytes.
QString coverDigest(const QByteArray& png)
{
    // One lock guards both values, so a digest is never paired with another cover's bytes. Just
    // one cover is remembered: switching between two hashes each time, and the last one stays in
    // memory.
    static std::mutex lock;
    static QByteArray hashed;
    static QString digest;
    const std::lock_guard guard(lock);
    if (hashed.isNull() || !png.isSharedWith(hashed)) {
        digest = sha256DigestText(png);
        hashed = png;
    }
    return digest;
}

// JSON integers are exact up to 2^63 - 1; a larger identity can only go out as a number.
QJsonValue mediaIDValue(std::uint64_t id)
{
    if (id <= std::uint64_t(std::numeric_limits<qint64>::max()))
        return QJsonValue(qint64(id));
    return QJsonValue(double(id));
}

bool readMediaID(const QJsonObject& object, std::uint64_t& out)
{
    const QJsonValue value = object.value(QLatin1String("mediaID"));
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    // The bound is 2^64: converting a double that large to a 64-bit integer is undefined in C++.
    // Fractions and negative numbers are refused as well.
    if (number < 0 || number != std::floor(number) || number >= 18446744073709551616.0)
        return false;
    // From 2^63 on the value doesn't fit the signed toInteger, so the double is converted
    // directly. For smaller values toInteger keeps digits a double loses, such as those of
    // 9007199254740993 (2^53 + 1).
    if (number >= 9223372036854775808.0)
        out = std::uint64_t(number);
    else
        out = std::uint64_t(value.toInteger());
    return true;
}

// The default range is that of int, which is what lets fromJson narrow the disc and track numbers
// without loss. A number out of range is still stored in out, so callers must not use it after a
// false return.
bool readInt(const QJsonObject& object, const char* key, qint64& out, qint64 low = std::numeric_limits<int>::min(),
             qint64 high = std::numeric_limits<int>::max())
{
    // Exact: the writer's 2^63 - 1 reads back, where a double would round it out of range.
    const auto number = jsonInteger64(object.value(QLatin1String(key)));
    if (!number)
        return false;
    out = *number;
    return out >= low && out <= high;
}

bool readString(const QJsonObject& object, const char* key, QString& out)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString())
        return false;
    out = value.toString();
    return true;
}

} // namespace

QJsonObject CDDiscogsVerification::toJson(DateStyle style) const
{
    QJsonArray list;
    for (const CDDiscogsAssignment& a : assignments) {
        QJsonObject item{{"physicalTrack", a.physicalTrack},
                         {"discogsPosition", a.discogsPosition},
                         {"discogsTitle", a.discogsTitle}};
        // An unknown duration is left out rather than written as 0, so that it stays apart from a
        // reported 0.
        if (a.reportedSeconds)
            item.insert("reportedSeconds", qint64(*a.reportedSeconds));
        list.append(item);
    }
    // Either ISO text or seconds since 2001-01-01 UTC with milliseconds as the fraction: half a
    // second past that moment is 0.5, and earlier dates are negative.
    QJsonValue date;
    if (style == DateStyle::iso8601)
        date = isoDateUtc(confirmedAt);
    else
        date = double(confirmedAt.toMSecsSinceEpoch()) / 1000.0 - double(kReferenceDateOffsetSeconds);
    return QJsonObject{{"releaseID", qint64(releaseID)},
                       {"discNumber", discNumber},
                       {"discTotal", discTotal},
                       {"edition", edition},
                       {"mediaID", mediaIDValue(mediaID)},
                       {"tocSHA256", tocSHA256},
                       {"metadataSHA256", metadataSHA256},
                       {"confirmedAt", date},
                       {"assignments", list}};
}

// All or nothing: a missing field, a wrong type or a number out of range gives no value instead of
// a partly filled one. Whether the contents make sense for a disc is left to validate.
std::optional<CDDiscogsVerification> CDDiscogsVerification::fromJson(const QJsonObject& object, DateStyle style)
{
    CDDiscogsVerification v;
    constexpr qint64 kAny64Low = std::numeric_limits<qint64>::min();
    constexpr qint64 kAny64High = std::numeric_limits<qint64>::max();
    qint64 releaseID = 0, discNumber = 0, discTotal = 0;
    if (!readInt(object, "releaseID", releaseID, kAny64Low, kAny64High) || !readInt(object, "discNumber", discNumber)
        || !readInt(object, "discTotal", discTotal) || !readMediaID(object, v.mediaID)
        || !readString(object, "edition", v.edition) || !readString(object, "tocSHA256", v.tocSHA256)
        || !readString(object, "metadataSHA256", v.metadataSHA256))
        return std::nullopt;
    v.releaseID = releaseID;
    v.discNumber = int(discNumber);
    v.discTotal = int(discTotal);

    const QJsonValue date = object.value("confirmedAt");
    if (style == DateStyle::iso8601) {
        const std::optional<QDateTime> parsed = date.isString() ? parseIsoDate(date.toString()) : std::nullopt;
        if (!parsed)
            return std::nullopt;
        v.confirmedAt = *parsed;
    } else {
        if (!date.isDouble() || !std::isfinite(date.toDouble()))
            return std::nullopt;
        const double seconds = date.toDouble() + double(kReferenceDateOffsetSeconds);
        // The limit also protects the next step: 1e14 seconds are 1e17 milliseconds, well inside
        // 64 bits.
        if (std::fabs(seconds) > 1e14) // far beyond any calendar QDateTime keeps
            return std::nullopt;
        // Rounds to the nearest millisecond, because most fractions aren't exact in a double and
        // cutting them off could lose one. 0.5 gives 978,307,200,500 ms.
        v.confirmedAt = QDateTime::fromMSecsSinceEpoch(qint64(std::llround(seconds * 1000.0)), QTimeZone::utc());
    }

    const QJsonValue list = object.value("assignments");
    // The list must be present, but an empty one is accepted here.
    if (!list.isArray())
        return std::nullopt;
    for (const QJsonValue& entry : list.toArray()) {
        if (!entry.isObject())
            return std::nullopt;
        const QJsonObject item = entry.toObject();
        CDDiscogsAssignment a;
        qint64 track = 0;
        if (!readInt(item, "physicalTrack", track) || !readString(item, "discogsPosition", a.discogsPosition)
            || !readString(item, "discogsTitle", a.discogsTitle))
            return std::nullopt;
        a.physicalTrack = int(track);
        // A missing key and an explicit null both mean that no duration was reported; another type
        // is an error.
        if (item.contains("reportedSeconds") && !item.value("reportedSeconds").isNull()) {
            qint64 seconds = 0;
            if (!readInt(item, "reportedSeconds", seconds, kAny64Low, kAny64High))
                return std::nullopt;
            a.reportedSeconds = seconds;
        }
        v.assignments.append(a);
    }
    return v;
}

// The exact bytes matter, since stored digests are compared with new ones: changing the field
// order, the number format or the write options would void saved confirmations. Track order counts
// too. The confirmation itself is not included, as it holds the digest, and of the artwork just
// the PNG bytes count.
QByteArray CDDiscogsVerification::fingerprintDocument(const CDAlbumMetadata& metadata)
{
    // An absent release ID or cover leaves an empty text in its place, so later fields don't
    // shift. The genres follow at the end because their number varies.
    QStringList first{metadata.artist,
                      metadata.albumArtist,
                      metadata.title,
                      metadata.date,
                      QString::number(metadata.discNumber),
                      QString::number(metadata.discTotal),
                      metadata.discogsReleaseID ? QString::number(*metadata.discogsReleaseID) : QString(),
                      metadata.artwork ? coverDigest(metadata.artwork->png) : QString()};
    first += metadata.genres;

    QJsonArray rows{QJsonArray::fromStringList(first)};
    for (const CDTrackMetadata& track : metadata.tracks)
        rows.append(QJsonArray::fromStringList({QString::number(track.physicalNumber), track.title, track.artist}));
    JsonWriteOptions options;
    options.pretty = false;
    options.escapeSlashes = true;
    return writeJson(rows, options);
}

QString CDDiscogsVerification::metadataFingerprint(const CDAlbumMetadata& metadata)
{
    return sha256DigestText(fingerprintDocument(metadata));
}

// Needs the table of contents, tracks and media ID of the disc now in use. Each mismatch throws
// the same request to confirm again, without saying which check failed.
void CDDiscogsVerification::validate(const CDAlbumMetadata& metadata, const QByteArray& rawTOC,
                                     const std::vector<OpticalTrack>& tracks, std::uint64_t mediaID)
{
    // Details without a release ID claim no Discogs edition, so there is nothing to confirm, even
    // if an old verification is still attached.
    if (!metadata.discogsReleaseID)
        return;
    if (!metadata.discogsVerification)
        throw DiscogsError(kConfirmAgain);
    const CDDiscogsVerification& v = *metadata.discogsVerification;
    // The plain comparisons come before the digests, which cost more to compute.
    if (v.releaseID != *metadata.discogsReleaseID || v.discNumber != metadata.discNumber
        || v.discTotal != metadata.discTotal || v.mediaID != mediaID)
        throw DiscogsError(kConfirmAgain);
    if (v.tocSHA256 != sha256DigestText(rawTOC))
        throw DiscogsError(kConfirmAgain);
    if (v.metadataSHA256 != metadataFingerprint(metadata))
        throw DiscogsError(kConfirmAgain);

    std::vector<int> assigned;
    for (const CDDiscogsAssignment& a : v.assignments)
        assigned.push_back(a.physicalTrack);
    std::vector<int> audio;
    for (const OpticalTrack& track : tracks) {
        if ((track.control & 0x04) == 0)
            audio.push_back(track.number);
    }
    // Sorting makes the order of the assignments irrelevant but keeps repeats. With audio tracks 1
    // and 2, assignments 2, 1 pass, while 1, 1, 2 or 1 alone fail, so each audio track must be
    // assigned exactly once and data tracks not at all.
    std::sort(assigned.begin(), assigned.end());
    std::sort(audio.begin(), audio.end());
    if (assigned != audio)
        throw DiscogsError(kConfirmAgain);
}

} // namespace quorvel
