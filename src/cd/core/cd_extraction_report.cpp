/*
 * Turns the finished record of a CD rip into two outputs: the JSON report and the short text shown
 * to the user. Data flows upward through nested toJson calls, with the records building their own
 * objects, until jsonData writes the whole tree with options that keep large medium ids exact. The
 * text side starts at summary, which picks its wording from the failed tracks, isFullyVerified and
 * the byte order confirmation, and adds lines about zero-filled edges. Nothing here changes the
 * report, so both outputs can be built in either order and repeatedly.
 */
#include "cd/core/cd_extraction_report.h"

#include "platform/json_writer.h"

#include <QJsonArray>

#include <algorithm>

namespace quorvel {

namespace {

QString text(const std::string& value)
{
    return QString::fromStdString(value);
}

QJsonArray attemptsJson(const std::vector<CDReadAttempt>& attempts)
{
    QJsonArray list;
    for (const CDReadAttempt& attempt : attempts)
        list.append(attempt.toJson());
    return list;
}

// Nested records write a medium id beyond 2^63 − 1 as a double; the report keeps it exact.
QJsonObject withExactMediaID(QJsonObject json, std::uint64_t mediaID)
{
    // Inserting under an existing key replaces its value, so the nested number is overwritten. The
    // key must stay the one listed in unsignedIntegerKeys in jsonData. Held as a double, 2^63 + 1
    // would come out as 2^63.
    json.insert(QStringLiteral("mediaID"), jsonUnsignedInteger(mediaID));
    return json;
}

} // namespace

QJsonObject CDExtractedTrack::toJson() const
{
    // The qint64 casts select one QJsonValue constructor; on platforms where std::int64_t is a
    // different 64-bit type, the call would be ambiguous without them.
    return {{"physicalTrack", physicalTrack},
            {"filename", text(filename)},
            {"startSector", qint64(startSector)},
            {"endSector", qint64(endSector)},
            {"sampleFrames", qint64(sampleFrames)},
            {"pcmSHA256", text(pcmSHA256)},
            {"decodedFLACSHA256", text(decodedFLACSHA256)},
            {"secureRip", secureRip.toJson()}};
}

QJsonObject CDFailedTrack::toJson() const
{
    return {{"physicalTrack", physicalTrack},
            {"title", text(title)},
            {"reason", QLatin1String(toString(reason))},
            {"detail", text(detail)},
            {"attempts", attemptsJson(attempts)}};
}

const std::array<std::string, 6>& CDExtractionReport::limitationSentences()
{
    // Built once on the first call and kept until the program ends, so the returned reference
    // stays valid. The array size is fixed: dropping a sentence without lowering the 6 would leave
    // an empty string at the end.
    static const std::array<std::string, 6> sentences{
        "AccurateRip excludes the first 2939 frames of the first audio track and the last 2940 frames of the "
        "final audio track; it cannot verify these audio edges, including any reported zero padding.",
        "Repeated local reads may use the drive cache and are never treated as independent verification. No "
        "C2-based recovery or cache-defeat calibration is claimed.",
        "Drive correction source and any calibration disc IDs are recorded in secureRipOptions.offset. "
        "Alternate-pressing offset search during extraction is not implemented.",
        "Lead-in/out overreading and hidden-track extraction are not implemented. Unavailable outer frames are "
        "zero-filled and counted per track.",
        "Data tracks and session gaps are excluded from audio reads. Correction across a gap between audio runs "
        "is rejected. Selected pre-emphasis and four-channel tracks are rejected.",
        "Cancellation takes effect between system calls; an in-flight optical read uses the system device "
        "timeout.",
    };
    return sentences;
}

// Lists with no entries are still written, as empty arrays, while an absent Discogs record leaves
// its key out altogether.
QJsonObject CDExtractionReport::toJson() const
{
    QJsonArray trackList;
    for (const CDExtractedTrack& track : tracks)
        trackList.append(track.toJson());
    QJsonArray failedList;
    for (const CDFailedTrack& track : failedTracks)
        failedList.append(track.toJson());
    QJsonArray limitationList;
    for (const std::string& sentence : limitations)
        limitationList.append(text(sentence));

    QJsonObject json{
        {"schemaVersion", schemaVersion},
        {"date", isoDateUtc(date)},
        {"signature", signature.toJson()},
        {"drive", text(drive)},
        {"tocSHA256", text(tocSHA256)},
        {"pcmConfirmation", withExactMediaID(pcmConfirmation.toJson(), pcmConfirmation.mediaID)},
        {"sampleRate", sampleRate},
        {"bitsPerSample", bitsPerSample},
        {"channels", channels},
        {"compressionLevel", compressionLevel},
        {"encoderVerification", encoderVerification},
        {"decodedPCMVerification", decodedPCMVerification},
        {"readRetries", qint64(readRetries)},
        {"secureRipOptions", secureRipOptions.toJson()},
        {"accurateRip", accurateRip.toJson(CDJsonDates::iso8601)},
        {"tracks", trackList},
        {"failedTracks", failedList},
        {"limitations", limitationList},
    };
    // Asks for ISO 8601 dates to match the report's own date, and needs the same medium id rewrite
    // as the confirmation above.
    if (discogsVerification)
        json.insert("discogsVerification",
                    withExactMediaID(discogsVerification->toJson(CDDiscogsVerification::DateStyle::iso8601),
                                     discogsVerification->mediaID));
    return json;
}

QByteArray CDExtractionReport::jsonData() const
{
    JsonWriteOptions options;
    options.pretty = true;
    options.escapeSlashes = false;
    options.unsignedIntegerKeys = {QStringLiteral("mediaID")};
    return writeJson(toJson(), options);
}

// The test for an empty list is needed because std::all_of is true for an empty range, which would
// call a rip with no saved tracks verified.
bool CDExtractionReport::isFullyVerified() const
{
    return !tracks.empty() && failedTracks.empty()
        && std::all_of(tracks.begin(), tracks.end(), [](const CDExtractedTrack& track) {
               return track.secureRip.status == CDSecureTrackVerification::Status::accurateRipVerified;
           });
}

std::string failedTrackLines(const std::vector<CDFailedTrack>& failedTracks)
{
    std::string lines;
    for (const CDFailedTrack& track : failedTracks) {
        // The line feed goes before a line rather than after it, so the text has no trailing break
        // and an empty list gives an empty string.
        if (!lines.empty())
            lines += '\n';
        lines += "Track " + std::to_string(track.physicalTrack) + " \u2014 " + track.title + ": " + track.detail;
    }
    return lines;
}

namespace {

// "The last 6 frames of track 9 lie past … and were zero-filled." in the right number.
std::string zeroFillLine(const char* edge, std::int64_t count, int track, const char* where)
{
    // Only 1 takes the singular. For count 1 the text reads "The last 1 frame of track 9 lies past
    // the audio the drive can read and was zero-filled."
    const bool one = count == 1;
    // The leading line feed lets callers append the result straight after a sentence. Starting
    // from a std::string makes the first + join text; two bare literals cannot be added.
    return std::string("\nThe ") + edge + " " + std::to_string(count) + (one ? " frame" : " frames") + " of track "
        + std::to_string(track) + (one ? " lies " : " lie ") + where + " the audio the drive can read and "
        + (one ? "was" : "were") + " zero-filled.";
}

// Silence the files hold in place of audio the drive could not reach: the user should not have
// to open the report to learn that a track's edge is not what the disc holds.
std::string zeroFillLines(const CDExtractionReport& report)
{
    // Stays empty when no edge was filled, so summary can append it unconditionally. A track
    // filled at both ends gives two lines, the start before the end.
    std::string lines;
    for (const CDExtractedTrack& track : report.tracks) {
        if (track.secureRip.leadingZeroFrames > 0)
            lines += zeroFillLine("first", track.secureRip.leadingZeroFrames, track.physicalTrack, "before");
        if (track.secureRip.trailingZeroFrames > 0)
            lines += zeroFillLine("last", track.secureRip.trailingZeroFrames, track.physicalTrack, "past");
    }
    return lines;
}

} // namespace

// The order of the cases matters: failures come first, so a rip with 9 verified tracks and 1
// failure reports "Saved 9 tracks; skipped 1." and not a full verification. The statistical byte
// order warning is reached only when AccurateRip did not verify the whole rip.
std::string CDExtractionResult::summary() const
{
    const std::size_t count = report.tracks.size();
    const std::string saved = std::to_string(count);
    // "tracks" for any count but one.
    const std::string tracks = count == 1 ? " track" : " tracks";
    const std::string zeroFilled = zeroFillLines(report);
    if (!report.failedTracks.empty())
        return "CD saved but errors encountered\nSaved " + saved + tracks + "; skipped "
            + std::to_string(report.failedTracks.size()) + "." + zeroFilled + "\nFailed tracks:\n"
            + failedTrackLines(report.failedTracks);
    if (report.isFullyVerified())
        return (count == 1 ? "AccurateRip verified the 1 track." : "AccurateRip verified all " + saved + " tracks.")
            + " FLAC decode checks passed." + zeroFilled;
    if (report.pcmConfirmation.isStatistical())
        return "Exported " + saved + " locally consistent" + tracks + ". UNVERIFIED: no independent CD verification; "
            "byte order statistical, not proven." + zeroFilled;
    return "Exported " + saved + " locally consistent" + tracks + ". UNVERIFIED: no independent CD verification."
        + zeroFilled;
}

} // namespace quorvel
