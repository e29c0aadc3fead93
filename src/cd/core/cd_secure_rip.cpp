/*
 * Reads one audio track up to three times into a scratch file and accepts it only on evidence: a
 * match with the AccurateRip results or, if the lookup found none and the caller allows it, two
 * consecutive passes with the same digest. readTrack checks drive, correction, disc layout and
 * scratch path first, then feeds each offset-corrected chunk to the file, the hash and the
 * checksum accumulator, so that all three describe the same samples. An accepted pass leaves its
 * file to the caller, and a failure during the passes discards it. The options, attempts and
 * verdicts also convert to and from JSON.
 */
#include "cd/core/cd_secure_rip.h"

#include "cd/core/accurate_rip.h"
#include "cd/core/cd_pcm_format.h"
#include "cd/core/digest.h"
#include "platform/fs_kit.h"
#include "platform/json_integer.h"

#include <QJsonArray>
#include <QJsonValue>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

namespace {

// The progress title in readTrack spells out "/3" by itself, so the two have to change together.
constexpr int kMaxPasses = 3;
// Limits the reports between chunks. The start and the end of a pass are reported regardless.
constexpr auto kProgressInterval = std::chrono::milliseconds(150);

std::string countedReads(const char* lead, std::size_t attempts)
{
    return std::string(lead) + std::to_string(attempts) + " reads.";
}

// The scratch file of one read. It removes only what it created itself, so a file that
// appears at the path from elsewhere is never deleted.
class ScratchFile {
public:
    explicit ScratchFile(const QString& path) : path_(nativePath(path)) {}
    // After keep() this leaves the file in place, so an accepted read outlives the object.
    ~ScratchFile() { discard(); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    void create()
    {
        // From the second pass on, the file of the pass before is still there and would make the
        // exclusive open fail. Ownership is given up right after the unlink, so if the open then
        // fails because another file took the path, discard() leaves that file alone.
        if (owned_) {
            if (::unlink(path_.constData()) != 0)
                throw OpticalProbeError(OpticalProbeError::posixMessage("Remove secure-rip scratch PCM", errno));
            owned_ = false;
        }
        // Exclusive creation: never write through a file or link that appeared meanwhile.
        descriptor_.reset(::open(path_.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!descriptor_.isValid())
            throw OpticalProbeError("Could not create secure-rip scratch PCM.");
        // Set only once the open has succeeded, since ownership is what permits the later unlink.
        owned_ = true;
    }

    void write(const std::vector<std::uint8_t>& bytes)
    {
        int error = 0;
        writeFully(descriptor_.get(), bytes.data(), bytes.size(), error);
        if (error != 0)
            throw OpticalProbeError(OpticalProbeError::posixMessage("Write secure-rip scratch PCM", error));
    }

    void close()
    {
        // Some file systems report a failed write only at close, so this error counts as a failed
        // read of the track too.
        if (const int error = descriptor_.close(); error != 0)
            throw OpticalProbeError(OpticalProbeError::posixMessage("Close secure-rip scratch PCM", error));
    }

    // Kept for the caller after a successful read.
    void keep() { owned_ = false; }

    // After a failure: close and remove, dropping their errors.
    void discard() noexcept
    {
        descriptor_.reset();
        if (owned_) {
            ::unlink(path_.constData());
            owned_ = false;
        }
    }

private:
    QByteArray path_;
    UniqueFd descriptor_;
    bool owned_ = false;
};

} // namespace

// ---- Records ---------------------------------------------------------------------------

QJsonObject CDSecureRipOptions::toJson() const
{
    return {{"offset", offset.toJson()}, {"allowUnverified", allowUnverified}};
}

std::optional<CDSecureRipOptions> CDSecureRipOptions::fromJson(const QJsonObject& json)
{
    const QJsonValue offsetValue = json.value(QLatin1String("offset"));
    const QJsonValue allow = json.value(QLatin1String("allowUnverified"));
    if (!offsetValue.isObject() || !allow.isBool())
        return std::nullopt;
    const auto offset = CDDriveOffset::fromJson(offsetValue.toObject());
    if (!offset)
        return std::nullopt;
    return CDSecureRipOptions{*offset, allow.toBool()};
}

QJsonObject CDReadAttempt::toJson() const
{
    return {{"pass", pass}, {"pcmSHA256", QString::fromStdString(pcmSHA256)}, {"checksums", checksums.toJson()}};
}

std::optional<CDReadAttempt> CDReadAttempt::fromJson(const QJsonObject& json)
{
    // The bounds make the later cast to int exact. A value outside them refuses the attempt.
    const auto pass = jsonInteger(json.value(QLatin1String("pass")), INT32_MIN, INT32_MAX);
    const QJsonValue digest = json.value(QLatin1String("pcmSHA256"));
    const QJsonValue sums = json.value(QLatin1String("checksums"));
    if (!pass || !digest.isString() || !sums.isObject())
        return std::nullopt;
    const auto checksums = CDAccurateRipChecksums::fromJson(sums.toObject());
    if (!checksums)
        return std::nullopt;
    return CDReadAttempt{int(*pass), digest.toString().toStdString(), *checksums};
}

const char* toString(CDSecureTrackVerification::Status status)
{
    switch (status) {
    case CDSecureTrackVerification::Status::accurateRipVerified: return "accurateRipVerified";
    case CDSecureTrackVerification::Status::unverifiedLocallyConsistent: return "unverifiedLocallyConsistent";
    // Unlike the other two, this text is not the enumerator's name. It is also the stored form,
    // which secureTrackStatusFromString compares literally, so new wording would make existing
    // records unreadable. readTrack itself assigns only the other two statuses.
    case CDSecureTrackVerification::Status::unverifiedStatisticalByteOrder:
        return "unverified: byte order statistical, not proven";
    }
    // Reached only by a value outside the enumeration, which is then reported as unverified.
    return "unverifiedLocallyConsistent";
}

std::optional<CDSecureTrackVerification::Status> secureTrackStatusFromString(const QString& text)
{
    // Parsing goes through toString, so the texts exist in one place. A new status must be added
    // to this list, or its records cannot be read back.
    for (auto status : {CDSecureTrackVerification::Status::accurateRipVerified,
                        CDSecureTrackVerification::Status::unverifiedLocallyConsistent,
                        CDSecureTrackVerification::Status::unverifiedStatisticalByteOrder}) {
        if (text == QLatin1String(toString(status)))
            return status;
    }
    return std::nullopt;
}

QJsonObject CDSecureTrackVerification::toJson() const
{
    QJsonArray attemptArray;
    for (const CDReadAttempt& attempt : attempts)
        attemptArray.append(attempt.toJson());
    QJsonObject json{{"status", QLatin1String(toString(status))},
                     {"attempts", attemptArray},
                     {"leadingZeroFrames", qint64(leadingZeroFrames)},
                     {"trailingZeroFrames", qint64(trailingZeroFrames)},
                     {"cacheIndependenceEstablished", cacheIndependenceEstablished}};
    // Unset optionals are left out of the object rather than written as null, and fromJson leaves
    // them unset when the key is missing.
    if (accurateRipVersion)
        json.insert("accurateRipVersion", *accurateRipVersion);
    if (confidence)
        json.insert("confidence", qint64(*confidence));
    return json;
}

std::optional<CDSecureTrackVerification> CDSecureTrackVerification::fromJson(const QJsonObject& json)
{
    const QJsonValue statusValue = json.value(QLatin1String("status"));
    const QJsonValue attemptsValue = json.value(QLatin1String("attempts"));
    const auto leading = jsonInteger(json.value(QLatin1String("leadingZeroFrames")), -kJsonSafeInteger,
                                     kJsonSafeInteger);
    const auto trailing = jsonInteger(json.value(QLatin1String("trailingZeroFrames")), -kJsonSafeInteger,
                                      kJsonSafeInteger);
    if (!statusValue.isString() || !attemptsValue.isArray() || !leading || !trailing)
        return std::nullopt;
    const auto status = secureTrackStatusFromString(statusValue.toString());
    if (!status)
        return std::nullopt;

    CDSecureTrackVerification verification;
    verification.status = *status;
    verification.leadingZeroFrames = *leading;
    verification.trailingZeroFrames = *trailing;
    const QJsonValue version = json.value(QLatin1String("accurateRipVersion"));
    // A missing version is fine, but one that is present and not an integer in range refuses the
    // whole record. The confidence below follows the same rule.
    if (!jsonIsMissing(version)) {
        const auto value = jsonInteger(version, INT32_MIN, INT32_MAX);
        if (!value)
            return std::nullopt;
        verification.accurateRipVersion = int(*value);
    }
    const QJsonValue confidence = json.value(QLatin1String("confidence"));
    if (!jsonIsMissing(confidence)) {
        const auto value = jsonInteger(confidence, -kJsonSafeInteger, kJsonSafeInteger);
        if (!value)
            return std::nullopt;
        verification.confidence = *value;
    }
    for (const QJsonValue& value : attemptsValue.toArray()) {
        const auto attempt = value.isObject() ? CDReadAttempt::fromJson(value.toObject()) : std::nullopt;
        // One unreadable attempt refuses the record, so the list never comes back shorter than it
        // was stored.
        if (!attempt)
            return std::nullopt;
        verification.attempts.push_back(*attempt);
    }
    // Never read back: a stored claim of cache independence is not trusted.
    verification.cacheIndependenceEstablished = false;
    return verification;
}

const char* toString(CDTrackVerificationError::Reason reason)
{
    return reason == CDTrackVerificationError::Reason::accurateRipMismatch ? "accurateRipMismatch"
                                                                           : "inconsistentReads";
}

std::optional<CDTrackVerificationError::Reason> trackVerificationReasonFromString(const QString& text)
{
    for (auto reason :
         {CDTrackVerificationError::Reason::accurateRipMismatch, CDTrackVerificationError::Reason::inconsistentReads}) {
        if (text == QLatin1String(toString(reason)))
            return reason;
    }
    return std::nullopt;
}

// The base class is initialised before the members, so attempts.size() is read before the vector
// is moved into attempts_, and what() already has its message when description_ copies it.
CDTrackVerificationError::CDTrackVerificationError(Reason reason, std::vector<CDReadAttempt> attempts)
    : UserFacingError(reason == Reason::inconsistentReads
                             ? countedReads("Remained inconsistent after ", attempts.size())
                             : countedReads("Did not match AccurateRip at confidence 2 after ", attempts.size())),
      reason_(reason),
      attempts_(std::move(attempts)),
      description_(what())
{
}

// ---- The reader ------------------------------------------------------------------------

namespace CDSecureRip {

CDSecurePCM readTrack(CDSectorSource& source, const OpticalTrack& track, CDByteOrder byteOrder,
                      const CDSecureRipOptions& options, const CDAccurateRipLookup& lookup,
                      const QString& scratchPath, const ProgressContext& progress,
                      const CancellationToken& cancellation)
{
    // Checks that precede any read or file.
    if (options.offset.driveName != source.media().name)
        throw OpticalProbeError("The offset profile belongs to another drive. Set this drive's correction again.");
    const std::int64_t correction = options.offset.correctionFrames;
    if (correction < -CDDriveOffset::kMaxCorrectionFrames || correction > CDDriveOffset::kMaxCorrectionFrames)
        throw OpticalProbeError(
            "Read offset correction must be between -2939 and +2939 stereo sample frames.");
    // Matching later goes by track number, so results for another layout would be compared with
    // the wrong track.
    if (!(CDAccurateRipDiscID::fromLayout(source.disc()) == lookup.discID))
        throw OpticalProbeError("AccurateRip results belong to another CD layout.");

    // Only audio tracks are collected, so the first and last ones found further down are the first
    // and last audio tracks even on a disc that also holds data.
    std::vector<OpticalTrack> audioTracks;
    for (const OpticalTrack& t : source.disc().tracks) {
        if (isAudioTrack(t))
            audioTracks.push_back(t);
    }
    const bool listed = std::find(audioTracks.begin(), audioTracks.end(), track) != audioTracks.end();
    // In the TOC control field, bit 3 marks four-channel audio, and bit 0 with bit 2 clear marks
    // pre-emphasis. Both are refused: control 0x01 stops here, while 0x02, plain stereo with
    // copying permitted, passes.
    if (!listed || (track.control & 0x08) != 0 || (track.control & 0x05) == 0x01)
        throw OpticalProbeError("Secure extraction requires a supported physical stereo audio track.");

    const bool found = lookup.status == CDAccurateRipLookup::Status::found;
    // Without AccurateRip results only agreement between passes is left as evidence, and the
    // caller has to accept that before the drive is read.
    if (!found && !options.allowUnverified)
        throw CDUnverifiableRipError(lookup);

    const QByteArray encodedPath = nativePath(scratchPath);
    struct stat existing {};
    // lstat does not follow links, so a dangling link at the path counts as existing too. A file
    // that appears after this test is caught by the exclusive open in create().
    if (::lstat(encodedPath.constData(), &existing) == 0)
        throw OpticalProbeError("Secure-rip scratch file already exists.");

    const std::int64_t frames = (track.endSector - track.startSector) * kCDFramesPerSector;
    cancellation.throwIfCancelled();

    const bool isFirstAudioTrack = audioTracks.front() == track;
    const bool isLastAudioTrack = audioTracks.back() == track;
    // A disc's only audio track is both first and last and gets both exclusions.
    const std::int64_t edgeFrames = (isFirstAudioTrack ? kFirstTrackSkippedFrames : 0)
        + (isLastAudioTrack ? kLastTrackSkippedFrames : 0);

    using Clock = std::chrono::steady_clock;
    Clock::time_point lastReport;
    auto report = [&](int pass, std::int64_t position) {
        lastReport = Clock::now();
        if (!progress.sink)
            return;
        CDExtractionProgress event;
        event.phase = pass == 1 ? CDExtractionProgress::Phase::reading : CDExtractionProgress::Phase::checking;
        event.track = track.number;
        event.title = progress.title + " \u00B7 read " + std::to_string(pass) + "/3";
        // Each pass adds its own share: with 50000 frames completed before, 10000 a pass and
        // position 1000 in pass 2, the count is 50000 + 10000 + 1000 = 61000.
        event.completedFrames = progress.completedBefore + (pass - 1) * progress.passFrames + position;
        event.totalFrames = progress.totalFrames;
        progress.sink(event);
    };

    // Declared outside the try block so that the handler can still discard it.
    ScratchFile scratch(scratchPath);
    std::vector<CDReadAttempt> attempts;
    std::vector<std::uint8_t> bytes; // one chunk's PCM, reused for every chunk
    try {
        for (int pass = 1; pass <= kMaxPasses; ++pass) {
            source.ensureSameDisc();
            // Each pass starts an empty file, so the one kept holds the accepted pass alone. The
            // hash, the accumulator and the zero counts start afresh for the same reason.
            scratch.create();

            Sha256 hash;
            CDAccurateRipAccumulator accumulator =
                CDAccurateRipAccumulator::forTrack(frames, isFirstAudioTrack, isLastAudioTrack);
            std::int64_t leading = 0;
            std::int64_t trailing = 0;
            report(pass, 0);

            for (std::int64_t position = 0; position < frames;) {
                cancellation.throwIfCancelled();
                // The last chunk is cut to what remains of the track.
                const std::int64_t count = std::min(frames - position, CDDriveOffset::kMaxReadFrames);
                const CDDriveOffset::Samples chunk = CDDriveOffset::correctedRead(
                    source, byteOrder, options.offset, track, position, count, cancellation);
                // Packing comes first because it refuses samples beyond 16 bits, so a bad chunk
                // reaches neither the file nor the hash.
                CDPCMFormat::packPCM(chunk.samples, bytes);
                scratch.write(bytes);
                hash.add(std::span<const std::uint8_t>(bytes));
                accumulator.accumulate(chunk.samples);
                leading += chunk.leadingZeroFrames;
                trailing += chunk.trailingZeroFrames;
                position += count;
                // The final chunk is reported whatever the time, so a pass ends at its full count.
                if (position >= frames || Clock::now() - lastReport >= kProgressInterval)
                    report(pass, position);
            }

            // Closed before the verdict, so that a late write error prevents acceptance.
            scratch.close();
            cancellation.throwIfCancelled();
            // The pass counts as an attempt only if the disc is still the same after its last
            // read.
            source.ensureSameDisc();

            const std::string digest = hash.finishText().toStdString();
            // The checksums mean something only if the accumulator saw every frame and the skipped
            // edges leave part of the track. A track of 0 frames fails even without edges, since 0
            // >= 0.
            if (accumulator.position != accumulator.trackFrames || edgeFrames >= frames)
                throw OpticalProbeError("The track is incomplete or too short for AccurateRip's edge exclusions.");
            attempts.push_back(CDReadAttempt{pass, digest, accumulator.checksums});

            std::optional<CDSecureTrackVerification> accepted;
            if (found) {
                // A match is accepted on any pass, so a good first read needs no second. Passes
                // that agree with each other but match no entry are still refused after the third.
                // The match supplies the version and the confidence.
                if (const auto match = lookup.match(track.number, accumulator.checksums)) {
                    accepted = CDSecureTrackVerification{CDSecureTrackVerification::Status::accurateRipVerified,
                                                         match->first, match->second, {}, 0, 0, false};
                } else if (pass == kMaxPasses) {
                    throw CDTrackVerificationError(CDTrackVerificationError::Reason::accurateRipMismatch, attempts);
                }
            } else if (pass > 1) {
                // Only consecutive passes are compared: 1 = 3 with 2 different is no agreement.
                if (attempts[attempts.size() - 2].pcmSHA256 == digest) {
                    accepted = CDSecureTrackVerification{
                        CDSecureTrackVerification::Status::unverifiedLocallyConsistent, {}, {}, {}, 0, 0, false};
                } else if (pass == kMaxPasses) {
                    throw CDTrackVerificationError(CDTrackVerificationError::Reason::inconsistentReads, attempts);
                }
            }
            if (accepted) {
                // All passes so far are listed, but the zero counts are those of the accepted
                // pass.
                accepted->attempts = attempts;
                accepted->leadingZeroFrames = leading;
                accepted->trailingZeroFrames = trailing;
                // Without this the destructor would delete the file whose path is being returned.
                scratch.keep();
                return CDSecurePCM{scratchPath, frames, digest, *accepted};
            }
            cancellation.throwIfCancelled();
        }
    } catch (...) {
        scratch.discard();
        throw;
    }
    // Not reached as the loop stands: on the third pass both branches either accept and return or
    // throw.
    throw std::logic_error("The third read pass neither accepted nor refused the track.");
}

} // namespace CDSecureRip

} // namespace quorvel
