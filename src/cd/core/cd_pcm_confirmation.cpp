/*
 * Settles the byte order of a disc's raw reads by comparing up to one second of a track, read
 * through the sector source, with the same stretch of a reference that delivers the true samples.
 * confirm first checks that track, reference and disc belong together, then walks the candidate
 * stretches: raw read, reference read, comparison and a second disc check. The first stretch to
 * pass all of these ends the walk and is recorded with digests of both sides. A failed comparison
 * is remembered and surfaces only when no later stretch succeeds. The JSON functions store such a
 * record and refuse one with a missing or mistyped field.
 */
#include "cd/core/cd_pcm_confirmation.h"

#include "cd/core/cd_pcm_format.h"
#include "cd/core/digest.h"

#include <QJsonValue>

#include <algorithm>
#include <exception>
#include <limits>

namespace quorvel {

namespace {

// 588 stereo frames of 4 bytes each.
constexpr std::int64_t kSectorBytes = 2352;

// Tracks are compared with ==, not by address, so the caller may pass a copy of one of the disc's
// tracks.
bool hasTrack(const OpticalDisc& disc, const OpticalTrack& track)
{
    return std::find(disc.tracks.begin(), disc.tracks.end(), track) != disc.tracks.end();
}

} // namespace

std::vector<std::uint8_t> CDPCMConfirmation::readRaw(CDSectorSource& source, std::int64_t first, std::int64_t sectors,
                                                     const CancellationToken& token)
{
    std::vector<std::uint8_t> raw;
    raw.reserve(std::size_t(sectors * kSectorBytes));
    // With 16 sectors a read, 75 sectors take four reads of 16 and a last one of 11.
    for (std::int64_t done = 0; done < sectors; done += NativeCDSource::kMaxSectorsPerRead) {
        token.throwIfCancelled();
        const int count = int(std::min<std::int64_t>(NativeCDSource::kMaxSectorsPerRead, sectors - done));
        const auto chunk = source.readSectors(first + done, count);
        // A short chunk would shift all the bytes after it against the reference, so nothing but
        // the exact size is accepted.
        if (std::int64_t(chunk.size()) != count * kSectorBytes)
            throw OpticalProbeError("The CD reader returned a short sector range.");
        raw.insert(raw.end(), chunk.begin(), chunk.end());
    }
    return raw;
}

std::vector<std::int64_t> CDPCMConfirmation::candidateStartSectors(std::int64_t trackSectors)
{
    const std::int64_t n = std::min(trackSectors, kComparedSectors);
    // A track of 10000 sectors gives 750, 4925 and 0, tried as 4925, 750, 0. One of 100 sectors
    // gives 25 and twice 0, tried as 25, 0. The clamps to 0 keep short tracks from producing a
    // negative start, and each start leaves room for n sectors before the track's end.
    std::vector<std::int64_t> candidates{std::min(std::max<std::int64_t>(trackSectors - n, 0), kEarlyCandidateLimit),
                                         std::max<std::int64_t>(trackSectors / 2 - n, 0), 0};
    std::sort(candidates.begin(), candidates.end(), std::greater<>());
    // unique drops only adjacent duplicates, so the sort has to come first.
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    return candidates;
}

CDByteOrder CDPCMConfirmation::compareByteOrder(std::span<const std::uint8_t> raw,
                                                std::span<const std::uint8_t> reference)
{
    if (raw.empty() || raw.size() != reference.size())
        throw OpticalProbeError("Byte-order comparison requires equal nonempty PCM ranges.");
    const auto expected = CDPCMFormat::samples(reference, false);
    // Both readings are tried, because one match alone does not show that the other fails. A raw
    // word 12 34 against a reference word 34 12 (hex) matches only when swapped, which makes the
    // raw data big-endian.
    const bool asRead = CDPCMFormat::samples(raw, false) == expected;
    const bool swapped = CDPCMFormat::samples(raw, true) == expected;
    // Both match when each word has two equal bytes, as in digital silence. confirm takes this as
    // a reason to try the next stretch.
    if (asRead && swapped)
        throw OpticalProbeError("This PCM range is byte-symmetric or silent; it cannot establish byte order.");
    if (asRead)
        return CDByteOrder::littleEndian;
    if (swapped)
        return CDByteOrder::bigEndian;
    throw OpticalProbeError(
        "Neither byte order matches the reference CD track. Check track mapping and disc condition.");
}

std::vector<std::uint8_t> CDPCMConfirmation::readReference(CDReferenceTrackReader& reader, std::uint32_t count,
                                                           const CancellationToken& token)
{
    std::vector<std::uint8_t> bytes(std::size_t(count) * 4, 0);
    std::size_t done = 0;
    // The reader may deliver fewer frames than asked for, so each call gets the part of the buffer
    // still unfilled. A count of 0 returns an empty buffer without a read.
    while (done < count) {
        token.throwIfCancelled();
        const std::size_t frames = reader.read(std::span(bytes).subspan(done * 4));
        // Zero frames would keep the loop running for ever, and more than requested would make
        // count - done wrap around.
        if (frames == 0 || frames > count - done)
            throw OpticalProbeError("The CD reference ended after " + std::to_string(done) + " of "
                                    + std::to_string(count) + " requested frames.");
        done += frames;
    }
    return bytes;
}

CDPCMConfirmation CDPCMConfirmation::confirm(CDSectorSource& source, const OpticalTrack& track,
                                             CDReferenceTracks& reference, const CDReferenceTrack& entry,
                                             const CancellationToken& token)
{
    if (!hasTrack(source.disc(), track) || !track.isSupportedAudio())
        throw OpticalProbeError("Choose a stereo audio track for PCM verification.");
    if (!reference.provesByteOrder())
        throw OpticalProbeError("This reference reads the disc in the drive's own byte order, so it cannot prove "
                                "the byte order. Choose a folder of this CD's numbered AIFF tracks.");
    // A reading of the disc must come from this insertion in this drive; track files the user
    // chose are tied to the disc by the exact comparison alone.
    if (reference.readsDiscAudio()
        && (reference.deviceName() != source.media().bsdName || reference.mediaID() != source.media().id))
        throw OpticalProbeError(
            "Choose a reference track read from this CD in this drive, rather than a copied audio file.");
    if (entry.number != track.number)
        throw OpticalProbeError("Choose reference track " + std::to_string(track.number)
                                + " to match the selected physical track.");

    const auto reader = reference.open(entry);
    if (!reader)
        throw OpticalProbeError("The reference CD track could not be opened.");
    const CDReferenceFormat format = reader->format();
    if (!format.isCDAudio())
        throw OpticalProbeError("The CD reference is not 44.1 kHz, 16-bit stereo integer PCM.");
    const std::int64_t length = track.endSector - track.startSector;
    // The lengths must agree to the frame, because one candidate sector addresses both sides:
    // sector 750 of the track is frame 441000 of the reference.
    if (reader->frameCount() != length * kCDFramesPerSector)
        throw OpticalProbeError("The reference duration does not match the physical CD track.");

    token.throwIfCancelled();
    source.ensureSameDisc();

    const std::int64_t n = std::min(length, kComparedSectors);
    // The most recent failure, thrown only if no candidate gives a result.
    std::exception_ptr remembered;
    for (const std::int64_t candidate : candidateStartSectors(length)) {
        token.throwIfCancelled();

        const std::vector<std::uint8_t> raw = readRaw(source, track.startSector + candidate, n, token);

        // The position is set for each candidate, since the previous read moved it and the
        // candidates run from late to early.
        reader->seek(candidate * kCDFramesPerSector);
        const auto decoded = readReference(*reader, std::uint32_t(n * kCDFramesPerSector), token);

        CDByteOrder order;
        // Only the comparison may fail without ending the walk. Errors from reading either side
        // leave confirm at once.
        try {
            order = compareByteOrder(raw, decoded);
        } catch (const OpticalProbeError&) {
            remembered = std::current_exception();
            continue;
        }

        // The disc is checked again after the reads, so an order is returned only if the disc
        // still passes. A failure here replaces the remembered one, and after the last candidate
        // it is what the caller receives.
        try {
            token.throwIfCancelled();
            source.ensureSameDisc();
        } catch (...) {
            remembered = std::current_exception();
            continue;
        }

        const auto& rawTOC = source.disc().rawTOC;
        // The values follow the declaration order of the fields. The raw digest covers the bytes
        // as read, before any swap, so for a big-endian source it differs from the digest of the
        // reference even though the samples agree.
        return {order,
                source.media().id,
                sha256DigestString(rawTOC),
                track.number,
                candidate,
                n * kCDFramesPerSector,
                sha256DigestString(raw),
                sha256DigestString(decoded),
                entry.name,
                format.encodingText(),
                reference.method()};
    }
    if (remembered)
        std::rethrow_exception(remembered);
    throw OpticalProbeError("Byte order could not be confirmed.");
}

QJsonObject CDPCMConfirmation::toJson() const
{
    QJsonObject json;
    json["byteOrder"] = QString::fromLatin1(cdByteOrderText(byteOrder));
    // The ID is unsigned while the JSON integer is a signed 64-bit one, so the integer cast is
    // made only for values that fit.
    json["mediaID"] = mediaID <= std::uint64_t(std::numeric_limits<qint64>::max()) ? QJsonValue(qint64(mediaID))
                                                                                    : QJsonValue(double(mediaID));
    json["tocSHA256"] = QString::fromStdString(tocSHA256);
    json["trackNumber"] = trackNumber;
    json["relativeStartSector"] = qint64(relativeStartSector);
    json["comparedFrames"] = qint64(comparedFrames);
    json["rawSHA256"] = QString::fromStdString(rawSHA256);
    json["decodedReferenceSHA256"] = QString::fromStdString(decodedReferenceSHA256);
    json["referenceFile"] = QString::fromStdString(referenceFile);
    json["referenceEncoding"] = QString::fromStdString(referenceEncoding);
    json["method"] = QString::fromStdString(method);
    return json;
}

std::optional<CDPCMConfirmation> CDPCMConfirmation::fromJson(const QJsonObject& json)
{
    const auto text = [&](const char* key) -> std::optional<std::string> {
        const QJsonValue value = json.value(QLatin1String(key));
        if (!value.isString())
            return std::nullopt;
        return value.toString().toStdString();
    };
    // Whole numbers only: a fraction or a value past 2^53 has no exact integer.
    const auto integer = [&](const char* key) -> std::optional<qint64> {
        const QJsonValue value = json.value(QLatin1String(key));
        if (!value.isDouble())
            return std::nullopt;
        const qint64 whole = value.toInteger(std::numeric_limits<qint64>::min());
        // The smallest qint64 doubles as the marker for "no exact integer". For 1.5 the marker
        // comes back and differs from the value, so the field is refused, while a stored value
        // that really is the smallest one compares equal and is kept.
        if (whole == std::numeric_limits<qint64>::min() && value.toDouble() != double(whole))
            return std::nullopt;
        return whole;
    };

    const auto order = text("byteOrder");
    const auto byteOrder = order ? cdByteOrderFromText(*order) : std::nullopt;
    const auto mediaID = integer("mediaID");
    const auto trackNumber = integer("trackNumber");
    const auto start = integer("relativeStartSector");
    const auto frames = integer("comparedFrames");
    const auto toc = text("tocSHA256");
    const auto raw = text("rawSHA256");
    const auto decoded = text("decodedReferenceSHA256");
    const auto file = text("referenceFile");
    const auto encoding = text("referenceEncoding");
    const auto method = text("method");
    // The ranges are tested before the casts below: a negative media ID would turn into a huge
    // unsigned one, and a track number beyond int would be cut.
    if (!byteOrder || !mediaID || *mediaID < 0 || !trackNumber || *trackNumber < std::numeric_limits<int>::min()
        || *trackNumber > std::numeric_limits<int>::max() || !start || !frames || !toc || !raw || !decoded || !file
        || !encoding || !method)
        return std::nullopt;
    return CDPCMConfirmation{*byteOrder, std::uint64_t(*mediaID), *toc, int(*trackNumber), *start, *frames, *raw,
                             *decoded, *file, *encoding, *method};
}

} // namespace quorvel
