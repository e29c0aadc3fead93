/*
 * Builds, stores and applies a drive's read-offset correction. A profile comes from the built-in
 * preset or from JSON, and correctedRead uses its name and frame count to turn a track-relative
 * range into absolute disc frames. That read first refuses ranges it cannot serve, then finds the
 * run of adjoining stereo tracks it may read across, and finally fills a zeroed buffer from
 * whole-sector reads. The caller must pass the profile of the very drive that is being read.
 */
#include "cd/core/cd_drive_offset.h"

#include "cd/core/accurate_rip.h"
#include "cd/core/cd_pcm_format.h"
#include "platform/json_integer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sstream>

namespace quorvel {

namespace {

constexpr std::int64_t kBytesPerSector = kCDFramesPerSector * CDPCMFormat::kBytesPerFrame;

const char* const kPresetDriveName = "PIONEER BD-RW BDR-UD04";

// Splitting into words drops outer white space and rejoins with single spaces, so "  vendor
// bd-rw " becomes "VENDOR BD-RW".
std::string normalizedDriveName(const std::string& name)
{
    std::istringstream words(name);
    std::string word;
    std::string joined;
    while (words >> word) {
        if (!joined.empty())
            joined += ' ';
        joined += word;
    }
    // std::toupper is undefined for negative values, which a signed plain char would give for
    // non-ASCII bytes; hence unsigned char.
    std::transform(joined.begin(), joined.end(), joined.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    return joined;
}

// Rounds towards minus infinity for a positive divisor, where C++ division rounds towards zero.
// Frame -1 with 588 frames per sector has quotient 0 and remainder -1, so the result is sector -1.
std::int64_t floorDiv(std::int64_t value, std::int64_t divisor)
{
    const std::int64_t quotient = value / divisor;
    return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

// Control bit 0x04 marks data and 0x08 marks four-channel audio; both must be clear for
// two-channel samples.
bool isSupportedAudio(const OpticalTrack& track)
{
    return (track.control & 0x0C) == 0;
}


} // namespace

const char* toString(CDDriveOffset::Method method)
{
    switch (method) {
    case CDDriveOffset::Method::database:
        return "database";
    case CDDriveOffset::Method::calibrated:
        return "calibrated";
    case CDDriveOffset::Method::manual:
        return "manual";
    }
    return "manual";
}

std::optional<CDDriveOffset::Method> driveOffsetMethodFromString(const QString& text)
{
    // Comparing with toString's own output keeps the two directions in step; the match is exact,
    // case included. A new enumerator has to join this list, or its name would be written but
    // refused on reading.
    for (CDDriveOffset::Method method :
         {CDDriveOffset::Method::database, CDDriveOffset::Method::calibrated, CDDriveOffset::Method::manual}) {
        if (text == QLatin1String(toString(method)))
            return method;
    }
    return std::nullopt;
}

QString CDDriveOffset::driveOffsetPageURL()
{
    return accurateRipServer().url(QStringLiteral("/driveoffsets.htm")).toString();
}

std::optional<CDDriveOffset> CDDriveOffset::builtInPreset(const std::string& driveName)
{
    if (normalizedDriveName(driveName) != kPresetDriveName)
        return std::nullopt;
    CDDriveOffset preset;
    // Kept as given because correctedRead compares it exactly with the source's media name; a
    // normalised form would fail there for a drive that reports other case or spacing.
    preset.driveName = driveName;
    preset.correctionFrames = 667;
    preset.provenance =
        "AccurateRip drive table, PIONEER - BD-RW BDR-UD04; checked 2026-10-18; not locally calibrated";
    preset.sourceURL = driveOffsetPageURL().toStdString();
    preset.method = Method::database;
    return preset;
}

QJsonObject CDDriveOffset::toJson() const
{
    QJsonObject json{{"driveName", QString::fromStdString(driveName)},
                     {"correctionFrames", qint64(correctionFrames)},
                     {"provenance", QString::fromStdString(provenance)}};
    if (sourceURL)
        json.insert("sourceURL", QString::fromStdString(*sourceURL));
    if (method)
        json.insert("method", QLatin1String(toString(*method)));
    if (calibrationDiscIDs) {
        QJsonArray ids;
        for (const std::string& id : *calibrationDiscIDs)
            ids.append(QString::fromStdString(id));
        json.insert("calibrationDiscIDs", ids);
    }
    return json;
}

std::optional<CDDriveOffset> CDDriveOffset::fromJson(const QJsonObject& json)
{
    const QJsonValue name = json.value(QLatin1String("driveName"));
    const QJsonValue correction = json.value(QLatin1String("correctionFrames"));
    const QJsonValue provenance = json.value(QLatin1String("provenance"));
    const auto frames = jsonInteger(correction, -kJsonSafeInteger, kJsonSafeInteger);
    if (!name.isString() || !frames || !provenance.isString())
        return std::nullopt;

    CDDriveOffset offset;
    offset.driveName = name.toString().toStdString();
    offset.correctionFrames = *frames;
    offset.provenance = provenance.toString().toStdString();

    // From here a missing or null key leaves its optional empty, while a present one of the wrong
    // type, or an unknown method name, rejects the whole profile.
    const QJsonValue source = json.value(QLatin1String("sourceURL"));
    if (!jsonIsMissing(source)) {
        if (!source.isString())
            return std::nullopt;
        offset.sourceURL = source.toString().toStdString();
    }
    const QJsonValue method = json.value(QLatin1String("method"));
    if (!jsonIsMissing(method)) {
        const auto parsed = method.isString() ? driveOffsetMethodFromString(method.toString()) : std::nullopt;
        if (!parsed)
            return std::nullopt;
        offset.method = parsed;
    }
    const QJsonValue ids = json.value(QLatin1String("calibrationDiscIDs"));
    if (!jsonIsMissing(ids)) {
        if (!ids.isArray())
            return std::nullopt;
        std::vector<std::string> list;
        for (const QJsonValue& id : ids.toArray()) {
            if (!id.isString())
                return std::nullopt;
            list.push_back(id.toString().toStdString());
        }
        offset.calibrationDiscIDs = std::move(list);
    }
    return offset;
}

QByteArray CDDriveOffset::toJsonText(const JsonWriteOptions& options) const
{
    return writeJson(toJson(), options);
}

std::optional<CDDriveOffset> CDDriveOffset::fromJsonText(const QByteArray& text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    // A valid top-level array parses without error, so the object test is needed as well.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return fromJson(document.object());
}

CDDriveOffset::Samples CDDriveOffset::correctedRead(CDSectorSource& source, CDByteOrder byteOrder,
                                                    const CDDriveOffset& profile, const OpticalTrack& track,
                                                    std::int64_t firstFrame, std::int64_t frameCount,
                                                    const CancellationToken& cancellation)
{
    if (profile.driveName != source.media().name)
        throw OpticalProbeError("The offset profile belongs to another drive. Set this drive's correction again.");
    const std::int64_t correction = profile.correctionFrames;
    if (correction < -kMaxCorrectionFrames || correction > kMaxCorrectionFrames)
        throw OpticalProbeError(
            "Read offset correction must be between -2939 and +2939 stereo sample frames.");
    // Comparing firstFrame with trackFrames - frameCount avoids a sum that could overflow. For a
    // track shorter than the request the difference is negative, so the range is refused.
    const std::int64_t trackFrames = (track.endSector - track.startSector) * kCDFramesPerSector;
    if (firstFrame < 0 || frameCount < 1 || frameCount > kMaxReadFrames || firstFrame > trackFrames - frameCount)
        throw OpticalProbeError("Invalid corrected CD frame range.");

    const std::vector<OpticalTrack>& tracks = source.disc().tracks;
    // Tracks are compared by value, so the caller must pass one equal to an entry in the source's
    // own disc layout.
    const auto found = std::find(tracks.begin(), tracks.end(), track);
    if (found == tracks.end() || !isSupportedAudio(track))
        throw OpticalProbeError("Offset correction requires a physical stereo audio track.");

    // The run of contiguous stereo audio tracks of one session around the track.
    std::size_t first = std::size_t(found - tracks.begin());
    std::size_t last = first;
    // A neighbour joins when it is stereo audio of the same session with no gap between.
    auto joins = [&](const OpticalTrack& neighbour, const OpticalTrack& earlier, const OpticalTrack& later) {
        return isSupportedAudio(neighbour) && neighbour.session == track.session
            && earlier.endSector == later.startSector;
    };
    while (first > 0 && joins(tracks[first - 1], tracks[first - 1], tracks[first]))
        --first;
    while (last + 1 < tracks.size() && joins(tracks[last + 1], tracks[last], tracks[last + 1]))
        ++last;
    const std::int64_t runStart = tracks[first].startSector * kCDFramesPerSector;
    const std::int64_t runEnd = tracks[last].endSector * kCDFramesPerSector;

    // With a correction of 667, frame 0 of a track starting at sector 0 comes from absolute frame
    // 667. With -30 it lies at frame -30, before the run.
    const std::int64_t begin = track.startSector * kCDFramesPerSector + firstFrame + correction;
    const std::int64_t end = begin + frameCount;

    // Zero-filling is only honest past the disc's audio ends; elsewhere the neighbour is
    // data, a gap or another session, whose bytes are not this track's audio.
    const auto isAudio = [](const OpticalTrack& t) { return (t.control & 0x04) == 0; };
    // isAudio ignores the four-channel bit, so a four-channel track at the disc's edge still
    // counts as audio and prevents zero-filling beside it.
    const auto firstAudio = std::find_if(tracks.begin(), tracks.end(), isAudio);
    const auto lastAudio = std::find_if(tracks.rbegin(), tracks.rend(), isAudio);
    const bool runIsFirstAudio = firstAudio != tracks.end() && std::size_t(firstAudio - tracks.begin()) == first;
    // rend() - lastAudio is a position counted from one, hence the subtraction before comparing it
    // with an index.
    const bool runIsLastAudio =
        lastAudio != tracks.rend() && std::size_t(tracks.rend() - lastAudio) - 1 == last;
    if ((begin < runStart && !runIsFirstAudio) || (end > runEnd && !runIsLastAudio))
        throw OpticalProbeError("Offset correction would cross a data track or session boundary.");

    Samples result;
    // For a run starting at frame 0, begin -30 and 588 frames give 30 leading zeros. The trailing
    // count is limited to what the leading one leaves, so together they cannot exceed frameCount.
    result.leadingZeroFrames = std::clamp<std::int64_t>(runStart - begin, 0, frameCount);
    result.trailingZeroFrames =
        std::clamp<std::int64_t>(end - runEnd, 0, frameCount - result.leadingZeroFrames);
    result.samples.assign(std::size_t(frameCount * 2), 0);

    const std::int64_t readEnd = std::min(end, runEnd);
    // Rounds up to the sector after the last needed one: a range ending at frame 10075 gives 18,
    // so sector 17 is the last read.
    const std::int64_t readEndSector = floorDiv(readEnd + kCDFramesPerSector - 1, kCDFramesPerSector);
    std::int64_t position = std::max(begin, runStart);
    // Reads whole sectors and keeps the wanted frames. For frames 667 to 10075 in one long track
    // starting at sector 0, the first pass reads sectors 1 to 16, skips 79 frames and copies 9329;
    // the second reads sector 17 and copies the last 79. A range wholly outside the run starts
    // with position at or past readEnd, so the device is not read.
    while (position < readEnd) {
        cancellation.throwIfCancelled();
        const std::int64_t sector = floorDiv(position, kCDFramesPerSector);
        const auto container = std::find_if(tracks.begin() + std::ptrdiff_t(first),
                                            tracks.begin() + std::ptrdiff_t(last) + 1,
                                            [&](const OpticalTrack& t) {
                                                return t.startSector <= sector && sector < t.endSector;
                                            });
        if (container == tracks.begin() + std::ptrdiff_t(last) + 1)
            throw OpticalProbeError("Corrected read left the audio area.");
        const std::int64_t count = std::min<std::int64_t>(
            {NativeCDSource::kMaxSectorsPerRead, container->endSector - sector, readEndSector - sector});
        const std::vector<std::uint8_t> bytes = source.readSectors(sector, int(count));
        if (std::int64_t(bytes.size()) != count * kBytesPerSector)
            throw OpticalProbeError("The CD reader returned a short sector range.");

        const std::int64_t blockStart = sector * kCDFramesPerSector;
        const std::int64_t copyEnd = std::min(blockStart + count * kCDFramesPerSector, readEnd);
        const std::size_t byteOffset = std::size_t((position - blockStart) * CDPCMFormat::kBytesPerFrame);
        const std::size_t byteCount = std::size_t((copyEnd - position) * CDPCMFormat::kBytesPerFrame);
        const std::vector<std::int32_t> block =
            CDPCMFormat::samples(std::span<const std::uint8_t>(bytes).subspan(byteOffset, byteCount),
                                 cdByteOrderSwaps(byteOrder));
        // Indexing from begin, not from the first frame read, leaves the leading zeros in place;
        // each frame takes two values.
        std::copy(block.begin(), block.end(), result.samples.begin() + std::ptrdiff_t((position - begin) * 2));
        position = copyEnd;
    }
    return result;
}

} // namespace quorvel
