/*
 * Identifies a CD for the AccurateRip database, sums the ripped samples and compares the sums with
 * the database's records. fromLayout derives the ids that name the record file and that
 * parseRecords later demands in every chunk of the reply. Separately, an accumulator is fed one
 * track's frames in order, and its finished checksums go to match, which searches the parsed
 * records. The JSON functions store these values and reject a whole object if one field is missing
 * or out of range.
 */
#include "cd/core/accurate_rip.h"

#include "platform/json_integer.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QTimeZone>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>

namespace quorvel {

namespace {

constexpr std::int64_t kMaxSector = 450000; // 100 minutes

// Builds the value byte by byte, so neither the host's byte order nor the alignment of p matters.
// Each byte is widened first, since shifting a promoted int by 24 could reach its sign bit.
std::uint32_t readLE32(const unsigned char* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16)
        | (std::uint32_t(p[3]) << 24);
}

// Adds the decimal digits, so 202 gives 4; zero gives 0.
std::uint32_t digitSum(std::int64_t value)
{
    std::uint32_t sum = 0;
    for (; value > 0; value /= 10)
        sum += std::uint32_t(value % 10);
    return sum;
}

std::optional<std::int64_t> readInteger(const QJsonObject& json, const char* key,
                                        std::int64_t minimum, std::int64_t maximum)
{
    return jsonInteger(json.value(QLatin1String(key)), minimum, maximum);
}

constexpr std::int64_t kUInt32Max = std::numeric_limits<std::uint32_t>::max();

const QDateTime& referenceDate()
{
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return date;
}

} // namespace

// id1 and id2 are built from the audio tracks' starts plus the lead-out, while cddb counts every
// physical track, data tracks included. On a disc with a data track the two therefore cover
// different sets.
CDAccurateRipDiscID CDAccurateRipDiscID::fromLayout(const OpticalDisc& disc)
{
    const std::vector<OpticalTrack>& tracks = disc.tracks;
    std::vector<std::int64_t> audioStarts;
    for (const OpticalTrack& track : tracks) {
        if (isAudioTrack(track))
            audioStarts.push_back(track.startSector);
    }
    if (tracks.empty() || tracks.size() > 99 || audioStarts.empty())
        throw OpticalProbeError("AccurateRip requires a CD layout with at least one audio track "
                                "and no more than 99 physical tracks.");
    // These limits also keep the arithmetic below in range: with at most 100 points below or at
    // 450000, id2 cannot exceed 5050 * 450000, which fits 32 bits.
    for (const OpticalTrack& track : tracks) {
        if (track.startSector < 0 || track.startSector >= track.endSector
            || track.endSector > kMaxSector)
            throw OpticalProbeError("Unsupported CD sector range.");
    }

    // The end of the last physical track, even if that is a data track.
    const std::int64_t leadOut = tracks.back().endSector;
    std::vector<std::int64_t> points = audioStarts;
    points.push_back(leadOut);

    CDAccurateRipDiscID id;
    id.trackCount = std::int64_t(audioStarts.size());
    for (std::size_t k = 0; k < points.size(); ++k) {
        id.id1 += std::uint32_t(points[k]);
        // Weights are 1-based, and a start at sector 0 counts as 1. Audio starts 0 and 15000 with
        // lead-out 30000 give id1 45000 and id2 1 + 30000 + 90000 = 120001.
        id.id2 += std::uint32_t(k + 1) * std::uint32_t(std::max<std::int64_t>(points[k], 1));
    }

    std::uint32_t digits = 0;
    // The 150 sectors are the two-second lead-in, at 75 sectors a second. Starts 0 and 15000
    // become 2 and 202 seconds, whose digits add up to 6.
    for (const OpticalTrack& track : tracks)
        digits += digitSum((track.startSector + 150) / 75);
    // Both ends are cut to whole seconds before subtracting. For the same two-track disc this is
    // 402 - 2 = 400, and cddb becomes 0x06019002.
    const std::uint32_t seconds =
        std::uint32_t((leadOut + 150) / 75 - (tracks.front().startSector + 150) / 75);
    id.cddb = ((digits % 255) << 24) + (seconds << 8) + std::uint32_t(tracks.size());
    return id;
}

std::string CDAccurateRipDiscID::fileName() const
{
    // Even the widest 64-bit track count needs only 56 characters plus the terminator.
    char name[64];
    std::snprintf(name, sizeof name, "dBAR-%03lld-%08x-%08x-%08x.bin",
                  static_cast<long long>(trackCount), unsigned(id1), unsigned(id2), unsigned(cddb));
    return name;
}

QUrl CDAccurateRipDiscID::url() const
{
    const char* hex = "0123456789abcdef";
    QString path = QStringLiteral("/accuraterip/");
    // The three directories are the lowest hex digits of id1, lowest first: 0x0000afc8 gives
    // 8/c/f/.
    for (int shift : {0, 4, 8}) {
        path += QLatin1Char(hex[(id1 >> shift) & 0xF]);
        path += QLatin1Char('/');
    }
    path += QString::fromStdString(fileName());
    return accurateRipServer().url(path);
}

QJsonObject CDAccurateRipDiscID::toJson() const
{
    // Widened to 64 bits so that ids of 2^31 and above are written as positive numbers, the only
    // form fromJson accepts.
    return {{"trackCount", qint64(trackCount)},
            {"id1", qint64(id1)},
            {"id2", qint64(id2)},
            {"cddb", qint64(cddb)}};
}

std::optional<CDAccurateRipDiscID> CDAccurateRipDiscID::fromJson(const QJsonObject& json)
{
    // The range here is only what JSON can carry exactly; parseRecords is where a count outside 1
    // to 99 is refused.
    const auto trackCount = readInteger(json, "trackCount", -kJsonSafeInteger, kJsonSafeInteger);
    const auto id1 = readInteger(json, "id1", 0, kUInt32Max);
    const auto id2 = readInteger(json, "id2", 0, kUInt32Max);
    const auto cddb = readInteger(json, "cddb", 0, kUInt32Max);
    if (!trackCount || !id1 || !id2 || !cddb)
        return std::nullopt;
    return CDAccurateRipDiscID{*trackCount, std::uint32_t(*id1), std::uint32_t(*id2),
                               std::uint32_t(*cddb)};
}

QJsonObject CDAccurateRipChecksums::toJson() const
{
    return {{"v1", qint64(v1)}, {"v2", qint64(v2)}};
}

std::optional<CDAccurateRipChecksums> CDAccurateRipChecksums::fromJson(const QJsonObject& json)
{
    const auto v1 = readInteger(json, "v1", 0, kUInt32Max);
    const auto v2 = readInteger(json, "v2", 0, kUInt32Max);
    if (!v1 || !v2)
        return std::nullopt;
    return CDAccurateRipChecksums{std::uint32_t(*v1), std::uint32_t(*v2)};
}

QJsonObject CDAccurateRipRecord::toJson() const
{
    return {{"track", qint64(track)},
            {"confidence", qint64(confidence)},
            {"checksum", qint64(checksum)},
            {"offsetChecksum", qint64(offsetChecksum)}};
}

std::optional<CDAccurateRipRecord> CDAccurateRipRecord::fromJson(const QJsonObject& json)
{
    const auto track = readInteger(json, "track", -kJsonSafeInteger, kJsonSafeInteger);
    const auto confidence = readInteger(json, "confidence", -kJsonSafeInteger, kJsonSafeInteger);
    const auto checksum = readInteger(json, "checksum", 0, kUInt32Max);
    const auto offsetChecksum = readInteger(json, "offsetChecksum", 0, kUInt32Max);
    if (!track || !confidence || !checksum || !offsetChecksum)
        return std::nullopt;
    return CDAccurateRipRecord{*track, *confidence, std::uint32_t(*checksum),
                               std::uint32_t(*offsetChecksum)};
}

void CDAccurateRipAccumulator::accumulate(std::span<const std::int32_t> samples)
{
    const std::int64_t count = std::int64_t(samples.size());
    // Checked before anything is changed, so a refused block leaves the accumulator as it was.
    if (count % 2 != 0 || position + count / 2 > trackFrames)
        throw OpticalProbeError("AccurateRip received an invalid PCM range.");
    const std::int64_t frames = count / 2;
    if (frames == 0)
        return;

    // Counted 1-based positions: [firstCounted, lastCounted].
    const std::int64_t firstCounted = isFirstAudioTrack ? kFirstTrackSkippedFrames + 1 : 1;
    const std::int64_t lastCounted = isLastAudioTrack ? trackFrames - kLastTrackSkippedFrames : trackFrames;
    const std::int64_t start = position; // frame i has position start + 1 + i
    // Turns the counted positions into indexes within this block. With 588 frames per sector, the
    // first track starts counting at position 2940, which is index 2939 of a block fed at position
    // 0.
    const std::int64_t begin = std::clamp<std::int64_t>(firstCounted - start - 1, 0, frames);
    // Never below begin, so a block lying wholly in a skipped stretch adds nothing.
    const std::int64_t end = std::clamp<std::int64_t>(lastCounted - start, begin, frames);

    std::uint32_t v1 = checksums.v1;
    std::uint32_t v2 = checksums.v2;
    const std::int32_t* data = samples.data();
    for (std::int64_t i = begin; i < end; ++i) {
        const std::int32_t left = data[2 * i];
        const std::int32_t right = data[2 * i + 1];
        if (left < -32768 || left > 32767 || right < -32768 || right > 32767) {
            // The position moves past the rejected frame, while the sums end just before it.
            position = start + 1 + i;
            checksums = {v1, v2};
            throw OpticalProbeError("AccurateRip requires signed 16-bit stereo PCM.");
        }
        // Right fills the high half and left the low half. Going through uint16_t stops a negative
        // left sample from spreading its sign bits over the right one: left -1 and right 1 give
        // 0x0001ffff.
        const std::uint64_t word = (std::uint64_t(std::uint16_t(right)) << 16)
            | std::uint64_t(std::uint16_t(left));
        // Needs 64 bits: v1 takes the low half alone and v2 adds the high half too. Word
        // 0x80000000 at position 3 gives 0x180000000, so v1 grows by 0x80000000 and v2 by
        // 0x80000001. Both sums wrap modulo 2^32.
        const std::uint64_t product = word * std::uint64_t(start + 1 + i);
        const std::uint32_t low = std::uint32_t(product);
        v1 += low;
        v2 += low + std::uint32_t(product >> 32);
    }
    // Skipped frames advance the position as well, because each later frame's multiplier depends
    // on it.
    position = start + frames;
    checksums = {v1, v2};
}

std::vector<CDAccurateRipRecord> CDAccurateRipLookup::parseRecords(
    const QByteArray& body, const CDAccurateRipDiscID& discID,
    const std::optional<std::vector<std::int64_t>>& audioTrackNumbers)
{
    const std::int64_t count = discID.trackCount;
    // The count sets the chunk size and the loops below, and an id read from JSON may hold a
    // different value, so it is checked first.
    if (count < 1 || count > 99)
        throw OpticalProbeError("Invalid AccurateRip audio-track count.");

    std::vector<std::int64_t> numbers;
    if (audioTrackNumbers) {
        numbers = *audioTrackNumbers;
    } else {
        for (std::int64_t n = 1; n <= count; ++n)
            numbers.push_back(n);
    }
    // Numbers must be strictly ascending, which also rules out duplicates. They need not start at
    // 1: a disc whose first track is data may map its entries to 2, 3 and so on.
    bool mappingValid = std::int64_t(numbers.size()) == count;
    for (std::size_t k = 0; mappingValid && k < numbers.size(); ++k) {
        if (numbers[k] < 1 || numbers[k] > 99 || (k > 0 && numbers[k] <= numbers[k - 1]))
            mappingValid = false;
    }
    if (!mappingValid)
        throw OpticalProbeError(
            "AccurateRip audio-track mapping does not match the physical CD layout.");

    // A chunk is a 13-byte header (count byte and three ids) followed by 9 bytes per audio track.
    // Ten tracks make 103 bytes, so a 206-byte body holds two chunks.
    const qsizetype chunkSize = 13 + 9 * qsizetype(count);
    if (body.isEmpty() || body.size() > kAccurateRipMaxRecordBytes || body.size() % chunkSize != 0)
        throw OpticalProbeError("AccurateRip returned an empty, oversized or truncated record.");

    const auto* bytes = reinterpret_cast<const unsigned char*>(body.constData());
    const qsizetype chunks = body.size() / chunkSize;
    // Every header is checked before any record is built, so one foreign chunk rejects the whole
    // body.
    for (qsizetype c = 0; c < chunks; ++c) {
        const unsigned char* chunk = bytes + c * chunkSize;
        if (std::int64_t(chunk[0]) != count || readLE32(chunk + 1) != discID.id1
            || readLE32(chunk + 5) != discID.id2 || readLE32(chunk + 9) != discID.cddb)
            throw OpticalProbeError("AccurateRip returned records for a different disc layout.");
    }

    std::vector<CDAccurateRipRecord> records;
    records.reserve(std::size_t(chunks * count));
    for (qsizetype c = 0; c < chunks; ++c) {
        const unsigned char* entry = bytes + c * chunkSize + 13;
        // An entry is one confidence byte, then the checksum and the offset checksum. Entries
        // carry no track number; their order in the chunk picks it from numbers.
        for (std::int64_t k = 0; k < count; ++k, entry += 9)
            records.push_back({numbers[std::size_t(k)], std::int64_t(entry[0]),
                               readLE32(entry + 1), readLE32(entry + 5)});
    }
    return records;
}

std::optional<std::pair<int, std::int64_t>> CDAccurateRipLookup::match(
    std::int64_t track, const CDAccurateRipChecksums& pass) const
{
    // The version outranks the confidence: a version 2 match of confidence 3 is returned even if
    // version 1 would match with 50.
    for (const auto& [version, checksum] : {std::pair{2, pass.v2}, std::pair{1, pass.v1}}) {
        // Digital silence sums to 0, so a zero checksum is not accepted as evidence of a match.
        if (checksum == 0)
            continue;
        std::optional<std::int64_t> best;
        for (const CDAccurateRipRecord& record : records) {
            if (record.track == track && record.checksum == checksum && record.confidence >= 2)
                best = std::max(best.value_or(record.confidence), record.confidence);
        }
        if (best)
            return std::pair{version, *best};
    }
    return std::nullopt;
}

std::string unverifiableRipMessage(const CDAccurateRipLookup& lookup)
{
    // A network failure's text is often a bare phrase ("Host not found"): it needs its own full stop
    // before the advice that follows.
    std::string detail = lookup.detail;
    // isspace is undefined for negative values, which bytes of non-ASCII text can be where char is
    // signed.
    while (!detail.empty() && std::isspace(static_cast<unsigned char>(detail.back())))
        detail.pop_back();
    // The ellipsis takes several bytes in UTF-8, so it is compared as a suffix and not as one
    // character.
    const bool ended = !detail.empty()
        && (detail.back() == '.' || detail.back() == '!' || detail.back() == '?' || detail.ends_with("\u2026"));
    if (!ended)
        detail += detail.empty() ? "The AccurateRip database did not answer." : ".";
    return "Independent CD verification is unavailable: " + detail + " Retry later, or explicitly allow unverified files.";
}

const char* toString(CDAccurateRipLookup::Status status)
{
    switch (status) {
    case CDAccurateRipLookup::Status::found: return "found";
    case CDAccurateRipLookup::Status::notFound: return "notFound";
    case CDAccurateRipLookup::Status::unavailable: return "unavailable";
    }
    return "unavailable";
}

std::optional<CDAccurateRipLookup::Status> accurateRipStatusFromString(const QString& text)
{
    // Searches through toString, so both directions share one spelling; the comparison is
    // case-sensitive.
    for (auto status : {CDAccurateRipLookup::Status::found, CDAccurateRipLookup::Status::notFound,
                        CDAccurateRipLookup::Status::unavailable}) {
        if (text == QLatin1String(toString(status)))
            return status;
    }
    return std::nullopt;
}

QJsonObject CDAccurateRipLookup::toJson(CDJsonDates dates) const
{
    QJsonArray recordArray;
    for (const CDAccurateRipRecord& record : records)
        recordArray.append(record.toJson());
    // The ISO form is in UTC and drops milliseconds, while the seconds form keeps them as a
    // fraction, such as 1.5.
    const QJsonValue date = dates == CDJsonDates::iso8601
        ? QJsonValue(fetchedAt.toUTC().toString(Qt::ISODate))
        : QJsonValue(double(referenceDate().msecsTo(fetchedAt)) / 1000.0);
    return {{"discID", discID.toJson()},
            {"status", QLatin1String(toString(status))},
            {"records", recordArray},
            {"detail", QString::fromStdString(detail)},
            {"fetchedAt", date}};
}

std::optional<CDAccurateRipLookup> CDAccurateRipLookup::fromJson(const QJsonObject& json,
                                                                 CDJsonDates dates)
{
    const QJsonValue discValue = json.value(QLatin1String("discID"));
    const QJsonValue statusValue = json.value(QLatin1String("status"));
    const QJsonValue recordsValue = json.value(QLatin1String("records"));
    const QJsonValue detailValue = json.value(QLatin1String("detail"));
    const QJsonValue dateValue = json.value(QLatin1String("fetchedAt"));
    // fetchedAt is left out here because its expected type depends on dates.
    if (!discValue.isObject() || !statusValue.isString() || !recordsValue.isArray()
        || !detailValue.isString())
        return std::nullopt;

    CDAccurateRipLookup lookup;
    const auto discID = CDAccurateRipDiscID::fromJson(discValue.toObject());
    const auto status = accurateRipStatusFromString(statusValue.toString());
    if (!discID || !status)
        return std::nullopt;
    lookup.discID = *discID;
    lookup.status = *status;
    for (const QJsonValue& value : recordsValue.toArray()) {
        if (!value.isObject())
            return std::nullopt;
        const auto record = CDAccurateRipRecord::fromJson(value.toObject());
        if (!record)
            return std::nullopt;
        lookup.records.push_back(*record);
    }
    lookup.detail = detailValue.toString().toStdString();
    if (dates == CDJsonDates::iso8601) {
        if (!dateValue.isString())
            return std::nullopt;
        lookup.fetchedAt = QDateTime::fromString(dateValue.toString(), Qt::ISODate);
    } else {
        if (!dateValue.isDouble())
            return std::nullopt;
        // Rounded, since the product can fall just short of a whole number: 1.005 * 1000 is
        // slightly under 1005, and truncation would lose a millisecond.
        lookup.fetchedAt = referenceDate().addMSecs(qint64(std::llround(dateValue.toDouble() * 1000.0)));
    }
    // Text that is not an ISO date yields an invalid QDateTime, not an exception, and is caught
    // here.
    if (!lookup.fetchedAt.isValid())
        return std::nullopt;
    return lookup;
}

} // namespace quorvel
