/*
 * Works out by how many sample frames a CD drive's reads are shifted, using AccurateRip checksums
 * as the reference. For one disc, checkDisc picks reference tracks, reads a short stretch of a
 * track twice and has candidateOffsets find the shifts whose checksum matches, until two tracks
 * name the same shift. The resulting evidence is gathered by add in the shared list of discs, and
 * result turns that list into a drive profile once at least three discs agree. The JSON functions
 * save and restore the list, so discs can be checked at different times.
 */
#include "cd/core/cd_offset_calibration.h"

#include "cd/core/cd_pcm_format.h"
#include "cd/core/digest.h"
#include "platform/json_integer.h"

#include <QJsonArray>
#include <QString>

#include <algorithm>
#include <array>
#include <cmath>

namespace quorvel {

namespace {

constexpr char kChangedBeforeCheck[] = "The CD changed. Prepare Audio again before checking this CD.";
constexpr char kNotFound[] = "This CD is not in AccurateRip. Insert another commercial audio CD to continue drive setup.";
constexpr char kUnavailable[] = "AccurateRip is unavailable. Check your internet connection and try this CD again.";
constexpr char kTooFew[] =
    "This CD has too few unambiguous reference tracks for setup. Insert another commercial audio CD.";
constexpr char kInconsistent[] = "The CD could not be read consistently. Clean it or use another CD for drive setup.";
constexpr char kDisagree[] = "The reference tracks disagree. Insert another commercial audio CD for drive setup.";
constexpr char kNoUnique[] = "This CD could not establish a unique drive correction. Insert another commercial audio CD.";
constexpr char kInvalidAudio[] = "Invalid calibration audio or reference checksum.";

constexpr std::int64_t kMaxCorrection = CDDriveOffset::kMaxCorrectionFrames;
constexpr std::int64_t kWindowFrames = 588;
// Equal to 11 windows of 588 frames. With corrections from -2939 to 2939, the search uses words 1
// to 6466: the last window starts at 2939 + 2940 = 5879. Changing the correction limit means
// checking this length and the first window again.
constexpr std::int64_t kReadFrames = 6468;

struct ReferenceTrack {
    OpticalTrack track;
    std::uint32_t reference = 0; // the first usable record's offset checksum
};

// Picks tracks in disc order whose usable AccurateRip records share one offset checksum, and stops
// at the limit. The list may be empty; checkDisc decides whether it is long enough.
std::vector<ReferenceTrack> referenceTracks(const OpticalDisc& disc, const CDAccurateRipLookup& lookup)
{
    std::vector<ReferenceTrack> chosen;
    for (const OpticalTrack& track : disc.tracks) {
        // Bits 0, 2 and 3 of the control field mark pre-emphasis, data and four-channel tracks.
        // Bit 1, the copy permission, is ignored, so a control of 2 passes and 4 is skipped.
        if ((track.control & 0x0D) != 0 || track.endSector - track.startSector < CDOffsetCalibration::kMinimumTrackSectors)
            continue;
        std::optional<std::uint32_t> first;
        bool ambiguous = false;
        // Records with the same offset checksum support each other, but two different ones leave
        // no way to tell which pressing is in the drive, so the track is dropped. Records with low
        // confidence or a zero checksum are passed over and cannot cause ambiguity.
        for (const CDAccurateRipRecord& record : lookup.records) {
            if (record.track != track.number || record.confidence < 2 || record.checksum == 0
                || record.offsetChecksum == 0)
                continue;
            if (!first)
                first = record.offsetChecksum;
            else if (*first != record.offsetChecksum)
                ambiguous = true;
        }
        if (first && !ambiguous)
            chosen.push_back({track, *first});
        if (chosen.size() == std::size_t(CDOffsetCalibration::kMaxReferenceTracks))
            break;
    }
    return chosen;
}

} // namespace

// Checks first that the confirmation and the lookup both belong to the disc in the source, since a
// checksum from another disc would give a meaningless shift. Problems with the disc, the lookup or
// the reads are thrown as OpticalProbeError with a message telling the user what to do next;
// cancellation is thrown separately.
CDOffsetCalibrationEvidence CDOffsetCalibration::checkDisc(CDSectorSource& source, const CDPCMConfirmation& confirmation,
                                                           const CDAccurateRipLookup& lookup,
                                                           const CDDriveSetupProgressSink& progress,
                                                           const CancellationToken& cancellation)
{
    const OpticalDisc& disc = source.disc();
    if (confirmation.mediaID != source.media().id || confirmation.tocSHA256 != sha256DigestString(disc.rawTOC))
        throw OpticalProbeError(kChangedBeforeCheck);
    if (!(CDAccurateRipDiscID::fromLayout(disc) == lookup.discID))
        throw OpticalProbeError(kChangedBeforeCheck);
    if (lookup.status == CDAccurateRipLookup::Status::notFound)
        throw OpticalProbeError(kNotFound);
    if (lookup.status == CDAccurateRipLookup::Status::unavailable)
        throw OpticalProbeError(kUnavailable);

    const std::vector<ReferenceTrack> references = referenceTracks(disc, lookup);
    // One track has nothing to agree with, so the check fails here, before any audio is read.
    if (references.size() < 2)
        throw OpticalProbeError(kTooFew);
    source.ensureSameDisc();

    const auto report = [&](double fraction, const std::string& message) {
        if (progress)
            progress(fraction, message);
    };
    std::optional<std::set<std::int64_t>> kept;
    std::vector<std::int64_t> agreeing;
    const std::size_t n = references.size();
    // Ends as soon as two tracks agree, so later references serve as spares for tracks that give
    // no clear answer. With 5 references the reported fractions are 0, 0.2, 0.4 and so on, then
    // 1.0 at the end.
    for (std::size_t i = 0; i < n && agreeing.size() < 2; ++i) {
        const ReferenceTrack& reference = references[i];
        cancellation.throwIfCancelled();
        report(double(i) / double(n),
               "Checking a short audio sample from track " + std::to_string(reference.track.number) + "\u2026");

        const std::int64_t start = reference.track.startSector + kReadStartSector;
        const std::vector<std::uint8_t> first = source.readSectors(start, kReadSectors);
        const std::vector<std::uint8_t> second = source.readSectors(start, kReadSectors);
        // A short read or a single differing byte ends the whole check instead of moving on to the
        // next track.
        if (first.size() != std::size_t(kReadSectors) * 2352 || first != second)
            throw OpticalProbeError(kInconsistent);

        const std::vector<std::int32_t> samples = CDPCMFormat::samples(first, cdByteOrderSwaps(confirmation.byteOrder));
        const std::set<std::int64_t> candidates = candidateOffsets(samples, reference.reference, cancellation);
        // No match or several matches say nothing definite about the drive, so the track is passed
        // over without counting against the disc.
        if (candidates.size() != 1)
            continue;
        // Both sets hold one value here, so the intersection is either that value or empty. Tracks
        // giving 6 and 6 keep 6, while 6 and 30 end the check as a disagreement.
        if (kept) {
            std::set<std::int64_t> both;
            std::set_intersection(kept->begin(), kept->end(), candidates.begin(), candidates.end(),
                                  std::inserter(both, both.begin()));
            if (both.empty())
                throw OpticalProbeError(kDisagree);
            kept = std::move(both);
        } else {
            kept = candidates;
        }
        agreeing.push_back(reference.track.number);
    }

    // The disc is checked again after the last read, before evidence is returned under its id.
    source.ensureSameDisc();
    cancellation.throwIfCancelled();
    if (agreeing.size() < 2 || !kept || kept->size() != 1)
        throw OpticalProbeError(kNoUnique);
    report(1.0, "CD checked.");
    return {source.media().name, lookup.discID.fileName(), *kept->begin(), agreeing};
}

// Tries each shift in the correction range and returns those whose window checksum equals the
// reference; the set may be empty or hold several. A rolling sum avoids adding up 588 products
// again for every shift.
std::set<std::int64_t> CDOffsetCalibration::candidateOffsets(std::span<const std::int32_t> samples,
                                                             std::uint32_t reference,
                                                             const CancellationToken& cancellation)
{
    // A reference of 0 is refused because a silent window also sums to 0 and would match at any
    // shift. The range check keeps the narrowing to 16 bits below from losing data.
    if (samples.size() != kSampleCount || reference == 0
        || std::any_of(samples.begin(), samples.end(), [](std::int32_t s) { return s < -32768 || s > 32767; }))
        throw OpticalProbeError(kInvalidAudio);

    // The AccurateRip sample word: right channel high, left low.
    std::array<std::uint32_t, kReadFrames> w{};
    // For example, left 1 and right -1 give 0xFFFF0001. Going through uint16_t stops a negative
    // left sample from spreading its sign into the right channel's half.
    for (std::int64_t j = 0; j < kReadFrames; ++j)
        w[j] = (std::uint32_t(std::uint16_t(samples[2 * j + 1])) << 16) | std::uint16_t(samples[2 * j]);

    // Window of offset C: frames C + 2940 … C + 3527, weighted 1 … 588. Start at C = −2939.
    std::uint32_t weighted = 0;
    // The unweighted sum of the same window, needed to lower every weight by one when the window
    // moves. Both sums wrap modulo 2^32 by design of the unsigned type, as the 32-bit reference
    // requires.
    std::uint32_t plain = 0;
    for (std::int64_t k = 1; k <= kWindowFrames; ++k) {
        weighted += std::uint32_t(k) * w[k];
        plain += w[k];
    }
    std::set<std::int64_t> result;
    for (std::int64_t c = -kMaxCorrection;; ++c) {
        // Polls for cancellation once every 256 shifts, which keeps the inner loop cheap.
        if ((c & 0xFF) == 0)
            cancellation.throwIfCancelled();
        if (weighted == reference)
            result.insert(c);
        if (c == kMaxCorrection)
            break;
        const std::uint32_t entering = w[c + 2940 + kWindowFrames];
        const std::uint32_t leaving = w[c + 2940];
        // Must run before plain is updated, as it subtracts the old window's sum. With a window of
        // 3 over 5, 7, 9 and then 2, weighted is 46 and plain 21; the next value is 46 - 21 + 3 *
        // 2 = 31, which equals 7 + 2 * 9 + 3 * 2.
        weighted = weighted - plain + std::uint32_t(kWindowFrames) * entering;
        plain = plain + entering - leaving;
    }
    return result;
}

// Makes names comparable by trimming, collapsing runs of white space and upper-casing, so " drive
// x1" and "DRIVE X1" give the same key.
std::string CDOffsetCalibration::driveKey(const std::string& driveName)
{
    return QString::fromStdString(driveName).simplified().toUpper().toStdString();
}

// Evidence that breaks a rule is ignored without an error, so a caller must look at discs to see
// whether it was taken. A differing correction is not a reason for refusal: it is stored and shows
// up in hasConflict.
void CDOffsetCalibration::add(const CDOffsetCalibrationEvidence& evidence, const std::string& driveName)
{
    if (driveKey(evidence.driveName) != driveKey(driveName))
        return;
    if (evidence.correctionFrames < -kMaxCorrection || evidence.correctionFrames > kMaxCorrection)
        return;
    // The set removes repeats, so the same track listed twice counts once.
    if (std::set<std::int64_t>(evidence.tracks.begin(), evidence.tracks.end()).size() < 2)
        return;
    // A disc counts once, and its first evidence stays; otherwise one disc checked three times
    // could satisfy result.
    if (std::any_of(discs.begin(), discs.end(),
                    [&](const CDOffsetCalibrationEvidence& d) { return d.discID == evidence.discID; }))
        return;
    if (discs.size() >= kMaxDiscs)
        return;
    discs.push_back(evidence);
}

bool CDOffsetCalibration::hasConflict() const
{
    // Comparing with the first disc is enough to find any difference. On an empty list the lambda
    // is not run, so front is not touched and the answer is false.
    return std::any_of(discs.begin(), discs.end(), [&](const CDOffsetCalibrationEvidence& d) {
        return d.correctionFrames != discs.front().correctionFrames;
    });
}

// Gives a profile only for at least three discs of this drive with one shared correction: 6, 6, 6
// yields 6, while 6, 6, 30 yields nothing.
std::optional<CDDriveOffset> CDOffsetCalibration::result(const std::string& driveName) const
{
    const std::string key = driveKey(driveName);
    if (discs.size() < 3 || hasConflict()
        || std::any_of(discs.begin(), discs.end(),
                       [&](const CDOffsetCalibrationEvidence& d) { return driveKey(d.driveName) != key; }))
        return std::nullopt;
    CDDriveOffset profile;
    profile.driveName = driveName;
    profile.correctionFrames = discs.front().correctionFrames;
    profile.provenance = "Automatically calibrated using " + std::to_string(discs.size())
        + " different AccurateRip CDs; at least two matching audio windows per CD";
    profile.sourceURL = accurateRipServer().url(QStringLiteral("/")).toString().toStdString();
    profile.method = CDDriveOffset::Method::calibrated;
    std::vector<std::string> ids;
    for (const CDOffsetCalibrationEvidence& d : discs)
        ids.push_back(d.discID);
    profile.calibrationDiscIDs = std::move(ids);
    return profile;
}

QJsonObject CDOffsetCalibrationEvidence::toJson() const
{
    QJsonArray list;
    for (std::int64_t track : tracks)
        list.append(qint64(track));
    return {{"driveName", QString::fromStdString(driveName)},
            {"discID", QString::fromStdString(discID)},
            {"correctionFrames", qint64(correctionFrames)},
            {"tracks", list}};
}

// Checks types and number limits, not the calibration rules that add applies. A missing key reads
// as an undefined value and fails its type test, and one bad track number rejects the whole
// record.
std::optional<CDOffsetCalibrationEvidence> CDOffsetCalibrationEvidence::fromJson(const QJsonObject& json)
{
    const QJsonValue name = json.value(QLatin1String("driveName"));
    const QJsonValue disc = json.value(QLatin1String("discID"));
    const auto correction =
        jsonInteger(json.value(QLatin1String("correctionFrames")), -kJsonSafeInteger, kJsonSafeInteger);
    const QJsonValue tracks = json.value(QLatin1String("tracks"));
    if (!name.isString() || !disc.isString() || !correction || !tracks.isArray())
        return std::nullopt;
    CDOffsetCalibrationEvidence evidence{name.toString().toStdString(), disc.toString().toStdString(), *correction, {}};
    for (const QJsonValue& value : tracks.toArray()) {
        const auto track = jsonInteger(value, -kJsonSafeInteger, kJsonSafeInteger);
        if (!track)
            return std::nullopt;
        evidence.tracks.push_back(*track);
    }
    return evidence;
}

QJsonObject CDOffsetCalibration::toJson() const
{
    QJsonArray list;
    for (const CDOffsetCalibrationEvidence& disc : discs)
        list.append(disc.toJson());
    return {{"discs", list}};
}

// All or nothing: one unreadable disc rejects the list, so a calibration is not restored with part
// of its evidence missing. An empty array is valid and gives a calibration with no discs.
std::optional<CDOffsetCalibration> CDOffsetCalibration::fromJson(const QJsonObject& json)
{
    const QJsonValue list = json.value(QLatin1String("discs"));
    if (!list.isArray())
        return std::nullopt;
    CDOffsetCalibration calibration;
    for (const QJsonValue& value : list.toArray()) {
        const auto disc = value.isObject() ? CDOffsetCalibrationEvidence::fromJson(value.toObject()) : std::nullopt;
        if (!disc)
            return std::nullopt;
        calibration.discs.push_back(*disc);
    }
    return calibration;
}

} // namespace quorvel
