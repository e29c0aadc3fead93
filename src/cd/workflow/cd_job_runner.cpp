/*
 * Carries out the CD import's background jobs: finding a disc, proving the byte order of its
 * audio, reading a cover, calibrating the drive and extracting tracks. runJob picks the step by
 * the job's variant alternative, and Prepare, once a reading exists, goes back through runJob as a
 * Confirm. Steps that carry an earlier table of contents compare its tracks with the drive's
 * before they work on the audio, since discs can be swapped between jobs. Failure and cancellation
 * leave as exceptions, and isAccessDenied tells a refusal of access from other failures.
 */
#include "cd/workflow/cd_job_runner.h"

#include "cd/core/cd_byte_order_proof.h"
#include "cd/core/cd_extraction.h"
#include "cd/core/native_cd_source.h"
#include "cd/core/optical_discovery.h"
#include "platform/cd_reference_folder.h"
#include "platform/file_ops.h"

#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

namespace quorvel {

QString CDTrackVolume::name() const
{
    return isDiscReading() ? QString() : QFileInfo(folder).fileName();
}

CDJobEnvironment CDJobEnvironment::system()
{
    CDJobEnvironment environment;
    environment.drives = &systemOpticalDrives();
    environment.references = &systemCDReferenceTracks();
    environment.lookUpDisc = [](const OpticalDisc& disc, const CancellationToken& token) {
        return CDAccurateRipLookup::fetch(disc, token);
    };
    environment.sleep = CDJobRunner::sleepFor;
    return environment;
}

namespace CDJobRunner {

namespace {

using Result = CDJobResult;

void send(const CDJobEventSink& sink, std::string text)
{
    if (sink)
        sink(CDJobEvent::message(std::move(text)));
}

std::unique_ptr<NativeCDSource> openSource(const OpticalMedia& media, const CDJobEnvironment& environment,
                                           const CancellationToken& token)
{
    return std::make_unique<NativeCDSource>(media, *environment.drives, token);
}

// Compares just the track lists, as read now and as stored in the job. The caller supplies the
// message because calibration words the refusal differently.
void requireSameTracks(const NativeCDSource& source, const OpticalDisc& disc, const char* message)
{
    if (source.disc().tracks != disc.tracks)
        throw OpticalProbeError(message);
}

Result scan(const CDJob::Scan& job, const CDJobEventSink& sink, const CancellationToken& token,
            const CDJobEnvironment& environment)
{
    send(sink, "Discovering optical drives and reading the selected CD layout");
    OpticalDiscovery discovery = opticalDiscovery::discover(*environment.drives);
    if (discovery.media.empty())
        return {Result::Scanned{std::move(discovery), std::nullopt, std::nullopt}};
    // The first medium is the default. A preferred drive replaces it on an exact name match: with
    // drives A and B, a preference for B picks B, while a preference for an unplugged C falls back
    // to A.
    auto picked = discovery.media.begin();
    if (job.preferredDrive) {
        const auto preferred = std::find_if(discovery.media.begin(), discovery.media.end(),
                                            [&](const OpticalMedia& media) { return media.name == *job.preferredDrive; });
        if (preferred != discovery.media.end())
            picked = preferred;
    }
    // Copied because the iterator points into discovery, which is moved into the result below.
    const OpticalMedia media = *picked;
    OpticalDisc disc = openSource(media, environment, token)->disc();
    return {Result::Scanned{std::move(discovery), media, std::move(disc)}};
}

// Proves the byte order against one file: that of the first supported audio track, in disc order,
// with a file of the same number. With audio tracks 1, 2 and 3 and files numbered 2 and 3, track 1
// is passed over and track 2 is compared. The two pointers refer into job.disc.tracks and files,
// so neither may change before confirm returns.
Result confirmAgainstFolder(const CDJob::Confirm& job, NativeCDSource& source, const CDJobEventSink& sink,
                            const CancellationToken& token)
{
    CDReferenceFolder folder(job.volume.folder);
    const std::vector<CDReferenceTrack> files = folder.tracks();
    const OpticalTrack* chosen = nullptr;
    const CDReferenceTrack* file = nullptr;
    for (const OpticalTrack& track : job.disc.tracks) {
        if (!track.isSupportedAudio())
            continue;
        const auto match = std::find_if(files.begin(), files.end(),
                                        [&](const CDReferenceTrack& entry) { return entry.number == track.number; });
        if (match != files.end()) {
            chosen = &track;
            file = &*match;
            break;
        }
    }
    if (!chosen)
        throw OpticalProbeError(kNoNumberedTrack);

    send(sink, "Comparing native CDDA with the AIFF file of track " + std::to_string(chosen->number));
    CDPCMConfirmation confirmation = CDPCMConfirmation::confirm(source, *chosen, folder, *file, token);

    QList<CDTrackMetadata> titles;
    for (const CDReferenceTrack& entry : files)
        titles.append({entry.number, CDExtraction::titleFromFileName(QString::fromStdString(entry.name)), {}});
    return {Result::Confirmed{std::move(confirmation), std::move(titles), job.volume.name()}};
}

Result confirmAgainstDiscReading(const CDJob::Confirm& job, NativeCDSource& source, const CDJobEventSink& sink,
                                 const CancellationToken& token, const CDJobEnvironment& environment)
{
    // Looks once and does not wait; the waiting is done by prepare, so a reading that is missing
    // here is an error.
    const std::unique_ptr<CDReferenceTracks> reference = mountedVolume(job.media, environment);
    if (!reference)
        throw OpticalProbeError(kVolumeUnavailable);

    // An independent reading settles the order by direct comparison, and the first track present
    // in both is enough: the loop returns there. Falling out of it means that no supported audio
    // track had an entry.
    if (reference->provesByteOrder()) {
        const std::vector<CDReferenceTrack> entries = reference->tracks();
        for (const OpticalTrack& track : job.disc.tracks) {
            if (!track.isSupportedAudio())
                continue;
            const auto match = std::find_if(entries.begin(), entries.end(), [&](const CDReferenceTrack& entry) {
                return entry.number == track.number;
            });
            if (match == entries.end())
                continue;
            send(sink, "Comparing native CDDA with an independent reading of track " + std::to_string(track.number));
            return {Result::Confirmed{CDPCMConfirmation::confirm(source, track, *reference, *match, token), {}, {}}};
        }
        throw OpticalProbeError(kNoNumberedTrack);
    }

    // A reading in the drive's own byte order proves nothing: AccurateRip's sums can, and the
    // user may accept a statistical decision; the record's method says which it was.
    send(sink, "Proving the byte order of this CD’s reads with AccurateRip…");
    const CDAccurateRipLookup lookup = environment.lookUpDisc(source.disc(), token);
    token.throwIfCancelled();
    CDByteOrderProof::Evidence evidence;
    // The evidence holds a pointer to the local lookup, which therefore has to live until prove
    // returns.
    evidence.lookup = &lookup;
    evidence.offset = job.offset;
    evidence.allowUnverified = job.allowUnverified;
    return {Result::Confirmed{CDByteOrderProof::prove(source, evidence, token), {}, {}}};
}

Result confirm(const CDJob::Confirm& job, const CDJobEventSink& sink, const CancellationToken& token,
               const CDJobEnvironment& environment)
{
    const auto source = openSource(job.media, environment, token);
    requireSameTracks(*source, job.disc, kDiscChanged);
    if (job.volume.isDiscReading())
        return confirmAgainstDiscReading(job, *source, sink, token, environment);
    return confirmAgainstFolder(job, *source, sink, token);
}

Result prepare(const CDJob::Prepare& job, const CDJobEventSink& sink, const CancellationToken& token,
               const CDJobEnvironment& environment)
{
    send(sink, "Preparing audio · Waiting until this CD’s audio tracks can be read…");
    int looks = 0;
    token.throwIfCancelled();
    std::unique_ptr<CDReferenceTracks> volume = mountedVolume(job.media, environment);
    // The first look comes before the loop, and each round sleeps, counts and looks again. The
    // throw comes when looks reaches 19 with still no reading, so there are at most 20 looks and
    // 19 sleeps of 500 ms, about 9.5 s of waiting. A medium that disappears ends the wait sooner,
    // as mountedVolume throws.
    while (!volume) {
        environment.sleep(kVolumeLookInterval, token);
        ++looks;
        token.throwIfCancelled();
        volume = mountedVolume(job.media, environment);
        if (!volume && looks >= kVolumeLooks - 1)
            throw OpticalProbeError(kVolumeUnavailable);
    }
    // Released first because the Confirm step obtains a reading of its own; this one was needed
    // just to show that the disc can be read.
    volume.reset();
    return runJob(CDJob{CDJob::Confirm{job.media, job.disc, CDTrackVolume{}, job.offset, job.allowUnverified}}, sink,
                  token, environment);
}

Result artwork(const CDJob::Artwork& job)
{
    const QFileInfo info(job.file);
    if (!info.exists())
        throw FileError(posixErrorText(QStringLiteral("Read the cover image"), job.file, ENOENT), ENOENT);
    if (!info.isFile() || info.size() < 0 || info.size() > kMaxCoverFileBytes)
        throw OpticalProbeError(kCoverTooLarge);
    QByteArray bytes;
    try {
        bytes = readFile(job.file, std::size_t(kMaxCoverFileBytes));
    } catch (const FileError& error) {
        if (error.errorCode() == EFBIG) // grew since it was measured
            throw OpticalProbeError(kCoverTooLarge);
        // Other read errors keep their type and code, so isAccessDenied can still recognise a
        // refusal.
        throw;
    }
    CDArtwork cover = CDArtwork::normalize(bytes);
    cover.isManuallySelected = true;
    return {Result::Artwork{std::move(cover)}};
}

Result calibrate(const CDJob::Calibrate& job, const CDJobEventSink& sink, const CancellationToken& token,
                 const CDJobEnvironment& environment)
{
    send(sink, "Looking up this CD for drive setup…");
    // The lookup runs before the drive is opened and so relies on the job's disc. The track check
    // further down is what ties the result to the disc now inserted; without it, the drive could
    // be calibrated against another CD's sums.
    const CDAccurateRipLookup lookup = environment.lookUpDisc(job.disc, token);
    token.throwIfCancelled();
    const auto source = openSource(job.media, environment, token);
    requireSameTracks(*source, job.disc, kCalibrationDiscChanged);
    // Holds sink by reference, so it must not be kept beyond this step. An empty sink drops the
    // progress.
    const CDDriveSetupProgressSink progress = [&sink](double fraction, const std::string& message) {
        if (sink)
            sink(CDJobEvent::driveSetupProgress(fraction, message));
    };
    return {Result::Calibration{CDOffsetCalibration::checkDisc(*source, job.confirmation, lookup, progress, token)}};
}

Result extract(const CDJob::Extract& job, const CDJobEventSink& sink, const CancellationToken& token,
               const CDJobEnvironment& environment)
{
    const auto source = openSource(job.media, environment, token);
    requireSameTracks(*source, job.disc, kDiscChanged);
    send(sink, "Looking up independent AccurateRip checksums…");
    const CDAccurateRipLookup lookup = environment.lookUpDisc(source->disc(), token);
    send(sink, std::string("AccurateRip: ") + toString(lookup.status) + ". " + lookup.detail);
    return {Result::Extracted{CDExtraction::extract(*source, job.confirmation, job.metadata, job.tracks,
                                                    job.destination, job.options, lookup, cdJobProgressSink(sink),
                                                    token)}};
}

} // namespace

CDJobResult runJob(const CDJob& job, const CDJobEventSink& sink, const CancellationToken& token,
                   const CDJobEnvironment& environment)
{
    token.throwIfCancelled();
    return std::visit(
        [&](const auto& step) -> CDJobResult {
            using Step = std::decay_t<decltype(step)>;
            // The final else takes Extract. A new alternative without a branch of its own would
            // land there and fail to compile, as extract expects a CDJob::Extract.
            if constexpr (std::is_same_v<Step, CDJob::Scan>) {
                return scan(step, sink, token, environment);
            } else if constexpr (std::is_same_v<Step, CDJob::Inspect>) {
                const auto source = openSource(step.media, environment, token);
                return {Result::Inspected{step.media, source->disc()}};
            } else if constexpr (std::is_same_v<Step, CDJob::Prepare>) {
                return prepare(step, sink, token, environment);
            } else if constexpr (std::is_same_v<Step, CDJob::Confirm>) {
                return confirm(step, sink, token, environment);
            } else if constexpr (std::is_same_v<Step, CDJob::Artwork>) {
                return artwork(step);
            } else if constexpr (std::is_same_v<Step, CDJob::Calibrate>) {
                return calibrate(step, sink, token, environment);
            } else {
                return extract(step, sink, token, environment);
            }
        },
        job.value);
}

std::unique_ptr<CDReferenceTracks> mountedVolume(const OpticalMedia& media, const CDJobEnvironment& environment)
{
    // Discovery runs anew on each call, which is how a disc removed during prepare's wait is
    // noticed.
    const OpticalDiscovery discovery = opticalDiscovery::discover(*environment.drives);
    if (std::find(discovery.media.begin(), discovery.media.end(), media) == discovery.media.end())
        throw OpticalProbeError(kMediumGone);
    // Null passes through to mean not readable yet, and a reading that carries no medium ID is
    // accepted as it is.
    std::unique_ptr<CDReferenceTracks> reference = environment.references->referenceTracks(media);
    // A reading left over from an earlier insertion is not this disc's.
    if (reference && reference->mediaID() && *reference->mediaID() != media.id)
        return nullptr;
    return reference;
}

void sleepFor(std::chrono::milliseconds duration, const CancellationToken& token)
{
    constexpr auto kSlice = std::chrono::milliseconds(10);
    // A fixed deadline keeps late wake-ups from adding up. For 25 ms the slices are about 10, 10
    // and 5 ms, with a cancellation check after each; a duration of zero just checks once.
    const auto until = std::chrono::steady_clock::now() + duration;
    token.throwIfCancelled();
    for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kSlice, until - now));
        token.throwIfCancelled();
    }
}

} // namespace CDJobRunner

// Rethrows the error to learn its type, then follows nested errors by calling itself until it
// finds a refusal or runs out of causes. An outer EIO wrapping an EACCES therefore counts as a
// refusal.
bool isAccessDenied(const std::exception_ptr& error)
{
    if (!error)
        return false;
    const auto denied = [](int code) { return code == EPERM || code == EACCES; };
    try {
        std::rethrow_exception(error);
    } catch (const std::system_error& failure) {
        // The number is an errno value just in these two categories; the same value in another
        // category means something else.
        const std::error_category& category = failure.code().category();
        if ((category == std::generic_category() || category == std::system_category())
            && denied(failure.code().value()))
            return true;
        if (const auto* nested = dynamic_cast<const std::nested_exception*>(&failure))
            return isAccessDenied(nested->nested_ptr());
    } catch (const FileError& failure) {
        if (denied(failure.errorCode()))
            return true;
        if (const auto* nested = dynamic_cast<const std::nested_exception*>(&failure))
            return isAccessDenied(nested->nested_ptr());
    } catch (const std::nested_exception& nested) {
        return isAccessDenied(nested.nested_ptr());
    } catch (...) {
    }
    return false;
}

} // namespace quorvel
