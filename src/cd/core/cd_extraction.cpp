/*
 * Rips the selected tracks of one CD into a new album folder, or leaves no album behind. extract
 * first checks the confirmation, metadata, selection, drive offset and AccurateRip lookup against
 * the disc, then works in a hidden folder. There extractTrack takes the tracks one by one: secure
 * read to scratch PCM, encoding, then a decode check against the PCM's hash. A Job carries the
 * shared inputs, the progress count and the lists of saved and failed tracks. When the report and
 * TOC files are written, a single commit publishes the folder.
 */
#include "cd/core/cd_extraction.h"

#include "cd/core/cd_pcm_format.h"
#include "cd/core/digest.h"
#include "native/cd_flac.h"
#include "platform/file_ops.h"
#include "platform/fs_kit.h"
#include "platform/portable_file_name.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <span>
#include <unistd.h>
#include <vector>

namespace quorvel {

namespace CDExtraction {

namespace {

using Phase = CDExtractionProgress::Phase;

// Upper bound for one read and one encoder call, so memory use does not grow with the length of a
// track.
constexpr std::int64_t kEncodeChunkFrames = 9408;
constexpr auto kVerifyReportInterval = std::chrono::milliseconds(150);

const char* const kUnsupportedSelection = "Select supported stereo audio tracks. Data, four-channel, and "
                                          "pre-emphasis tracks cannot be exported in this milestone.";

// endSector is exclusive: sectors 100 to 350 are 250 sectors, which at 588 frames each make 147000
// frames.
std::int64_t framesOf(const OpticalTrack& track)
{
    return (track.endSector - track.startSector) * kCDFramesPerSector;
}

QString newUUIDText()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QByteArray bytesOf(const std::vector<std::uint8_t>& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

// An empty sink is allowed. An exception from the sink is not caught here, so before the commit it
// ends the rip.
void report(const CDExtractionProgressSink& sink, Phase phase, int track, const std::string& title,
            std::int64_t completed, std::int64_t total)
{
    if (sink)
        sink(CDExtractionProgress{phase, track, title, completed, total});
}

// Removes a scratch file; one that is already gone is fine.
void removeScratch(const QString& path)
{
    if (::unlink(nativePath(path).constData()) != 0 && errno != ENOENT)
        throwPosixError(QStringLiteral("Remove"), path, errno);
}

// The secure reader's scratch PCM, read front to back. Closing is explicit so that its error
// counts; after a failure the destructor closes it quietly.
class ScratchReader {
public:
    // O_NOFOLLOW makes the open fail if the scratch name has become a symbolic link, so PCM is not
    // read from some other file.
    explicit ScratchReader(const QString& path)
        : path_(path), descriptor_(::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW))
    {
        if (!descriptor_.isValid())
            throwPosixError(QStringLiteral("Open"), path_, errno);
    }

    // Up to `count` bytes; fewer only at the end of the file.
    std::size_t read(std::uint8_t* buffer, std::size_t count)
    {
        // A short count with no error means end of file; the caller decides whether that is a
        // failure.
        int error = 0;
        const std::size_t done = readFully(descriptor_.get(), buffer, count, error);
        if (error != 0)
            throwPosixError(QStringLiteral("Read"), path_, error);
        return done;
    }

    void close()
    {
        if (const int error = descriptor_.close(); error != 0)
            throwPosixError(QStringLiteral("Close"), path_, error);
    }

private:
    QString path_;
    UniqueFd descriptor_;
};

// Everything the per-track loop needs that stays the same for every track.
struct Job {
    // The references point at extract's own arguments, so a Job must stay inside that call.
    // extract fills this struct by position: a field added or moved here has to be matched there.
    CDSectorSource& source;
    const CDPCMConfirmation& confirmation;
    const CDAlbumMetadata& metadata;
    const CDSecureRipOptions& options;
    const CDAccurateRipLookup& lookup;
    const CDExtractionProgressSink& progress;
    const CancellationToken& cancellation;
    QString workFolder;
    std::vector<OpticalTrack> audioTracks;
    // Both counts are in progress units, five per sample frame. completed covers the tracks
    // already dealt with, and a track in progress reports its steps on top of it.
    std::int64_t totalFrames = 0;
    std::int64_t completed = 0;
    std::vector<CDExtractedTrack> saved;
    std::vector<CDFailedTrack> failed;
};

// The result refers into metadata, and the first entry wins if a number occurs twice. extract has
// already checked the selected tracks, so the throw guards against a caller that did not.
const CDTrackMetadata& detailsOf(const CDAlbumMetadata& metadata, int physicalNumber)
{
    for (const CDTrackMetadata& entry : metadata.tracks) {
        if (entry.physicalNumber == physicalNumber)
            return entry;
    }
    throw OpticalProbeError("Every selected physical track needs matching track metadata.");
}

// Encodes the scratch PCM into the track's FLAC file in bounded chunks.
void encodeScratch(Job& job, const CDSecurePCM& pcm, CDEncoder& encoder, std::int64_t frames)
{
    ScratchReader reader(pcm.file);
    std::vector<std::uint8_t> buffer(std::size_t(kEncodeChunkFrames) * CDPCMFormat::kBytesPerFrame);
    // A track of 20000 frames goes through as 9408, 9408 and 1184.
    for (std::int64_t encoded = 0; encoded < frames;) {
        job.cancellation.throwIfCancelled();
        const std::int64_t n = std::min(frames - encoded, kEncodeChunkFrames);
        const std::size_t wanted = std::size_t(n) * CDPCMFormat::kBytesPerFrame;
        // The size was fixed by the track's sectors, so a short read means the scratch file is
        // incomplete; encoding on would pad the track with stale buffer contents.
        if (reader.read(buffer.data(), wanted) != wanted)
            throw OpticalProbeError("Secure-rip scratch PCM ended unexpectedly.");
        const std::vector<std::int32_t> samples =
            CDPCMFormat::samples(std::span<const std::uint8_t>(buffer.data(), wanted), false);
        if (!flac_track_encoder_write(encoder.handle(), samples.data(), std::uint32_t(n)))
            throw OpticalProbeError(std::string("FLAC encoding failed: ")
                                    + flac_track_encoder_error(encoder.handle()));
        encoded += n;
    }
    reader.close();
}

void extractTrack(Job& job, const OpticalTrack& track)
{
    job.cancellation.throwIfCancelled();
    // Repeated for each track, because a disc swapped between two tracks would otherwise mix two
    // albums in one folder.
    job.source.ensureSameDisc();

    const CDTrackMetadata& details = detailsOf(job.metadata, track.number);
    const std::string title = details.title.toStdString();
    const auto place = std::find(job.audioTracks.begin(), job.audioTracks.end(), track);
    // The position counts audio tracks on the disc, not selected ones and not physical numbers. On
    // a disc whose track 1 is data, physical track 3 gets position 2, even when it is the only
    // track selected.
    const int position = int(place - job.audioTracks.begin()) + 1;
    const int audioTrackCount = int(job.audioTracks.size());
    const std::int64_t frames = framesOf(track);

    const QString fileName = trackFileName(job.metadata, position, details.title);
    const QDir work(job.workFolder);
    const QString flacPath = work.filePath(fileName);
    // Named by physical number with a leading dot, so it stays hidden and cannot collide with a
    // FLAC name, which starts with a digit.
    const QString scratchPath = work.filePath(QStringLiteral(".track-%1.pcm").arg(track.number));

    CDSecurePCM pcm;
    try {
        // The context gives the reader this track's starting point in the overall progress.
        // Reading and encoding share the first four of the track's five units per frame, and
        // verification takes the last.
        pcm = CDSecureRip::readTrack(job.source, track, job.confirmation.byteOrder, job.options, job.lookup,
                                     scratchPath,
                                     CDSecureRip::ProgressContext{job.progress, title, job.completed, frames,
                                                                  job.totalFrames},
                                     job.cancellation);
    } catch (const CDUnreadableSectorError& error) {
        // Unlike reads that disagree, a sector the drive cannot deliver at all ends the rip: say
        // which track it was and what the user can do.
        job.cancellation.throwIfCancelled();
        throw OpticalProbeError("Track " + std::to_string(track.number) + " \u2014 " + title
                                + " could not be read: " + error.message()
                                + " The import stopped and nothing was published. Clean the disc and import "
                                  "again, or leave this track out.");
    } catch (const CDTrackVerificationError& error) {
        // The reader has removed its own scratch file: removing the name again could only fail (a
        // read-only destination says EROFS even for a name that is gone) or hit a file not ours.
        job.cancellation.throwIfCancelled();
        // A track whose reads disagree does not end the rip: it is recorded with its reason and
        // the loop goes on. Its full five units per frame are still counted, so the progress total
        // is reached even with failed tracks.
        job.failed.push_back(CDFailedTrack{track.number, title, error.reason(), error.description(), error.attempts()});
        job.completed += 5 * frames;
        report(job.progress, Phase::skipping, track.number, title, job.completed, job.totalFrames);
        return;
    }

    const QStringList comments = job.metadata.vorbisComments(details, position, audioTrackCount);
    // Created only after the read succeeded, so a failed track leaves no FLAC file in the work
    // folder.
    auto encoder = std::make_unique<CDEncoder>(flacPath, frames, comments, job.metadata.artwork);
    encodeScratch(job, pcm, *encoder, frames);
    report(job.progress, Phase::encoding, track.number, title, job.completed + 4 * frames, job.totalFrames);
    // Finishing must come before verifyFLAC, which opens the file by name and needs it complete.
    if (!flac_track_encoder_finish(encoder->handle()))
        throw OpticalProbeError("FLAC completion or encoder verification failed.");
    job.cancellation.throwIfCancelled();

    // Compares what the saved file decodes to with the hash of the PCM the reader delivered. For a
    // track of 1000 frames the progress runs from completed + 4000 to completed + 5000.
    const QString decoded = verifyFLAC(
        flacPath, frames, QString::fromStdString(pcm.sha256),
        verifyProgress(track, details.title, frames, job.totalFrames, job.completed + 4 * frames, job.progress,
                       job.cancellation),
        job.cancellation);

    // A track enters the list only after its file has passed the decode check, so the report
    // cannot name an unverified file.
    job.saved.push_back(CDExtractedTrack{track.number, fileName.toStdString(), track.startSector, track.endSector,
                                         frames, pcm.sha256, decoded.toStdString(), pcm.verification});
    // The scratch file lies in the folder that is going to be published, so it has to be gone
    // before the commit.
    removeScratch(pcm.file);
    encoder.reset();
    job.completed += 5 * frames;
}

} // namespace

// Position 3 titled "Intro" becomes "03 - Intro.flac" on a single disc and "02-03 - Intro.flac" on
// disc 2 of a set. A disc total of 0 is treated as a single disc.
QString trackFileName(const CDAlbumMetadata& metadata, int position, const QString& title)
{
    const QString number = metadata.discTotal <= 1 ? QString::asprintf("%02d", position)
                                                   : QString::asprintf("%02d-%02d", metadata.discNumber, position);
    return number + QStringLiteral(" - ") + safeFileComponent(title) + QStringLiteral(".flac");
}

// The first eight characters of the unique text keep two rips of the same album apart in one
// destination.
QString albumFolderName(const CDAlbumMetadata& metadata, const QString& uniqueText)
{
    // The artist starts the name: a leading dot would hide the whole album.
    return withoutLeadingDot(safeFileComponent(metadata.artist) + QStringLiteral(" - ")
                             + safeFileComponent(metadata.title) + QStringLiteral(" - ") + uniqueText.left(8));
}

// With an empty text this is the bare prefix, which extract uses to find abandoned folders.
// Changing the prefix would leave older work folders unrecognised.
QString workFolderName(const QString& uniqueText)
{
    return QStringLiteral(".cd-extract-") + uniqueText;
}

// The closure copies what it needs, so it may outlive the arguments. Its timer starts at creation:
// a block at 100 ms is not reported, one at 160 ms is, and the next report is due 150 ms after
// that.
VerifyProgress verifyProgress(const OpticalTrack& track, const QString& title, std::int64_t frames,
                              std::int64_t totalFrames, std::int64_t base, const CDExtractionProgressSink& sink,
                              const CancellationToken& cancellation, const MonotonicClock& now)
{
    return [number = track.number, title = title.toStdString(), frames, totalFrames, base, sink, cancellation, now,
            lastReport = now()](std::int64_t decoded) mutable {
        // Stands before the time check so that cancellation is noticed on every block, not just on
        // reported ones.
        cancellation.throwIfCancelled();
        const auto current = now();
        // The last block is reported whatever the time, so a track's progress ends exactly on its
        // full share.
        if (decoded != frames && current - lastReport < kVerifyReportInterval)
            return;
        report(sink, Phase::verifying, number, title, base + decoded, totalFrames);
        lastReport = current;
    };
}

CDExtractionResult extract(CDSectorSource& source, const CDPCMConfirmation& confirmation,
                           const CDAlbumMetadata& metadata, const std::set<int>& selectedTracks,
                           const QString& destination, const CDSecureRipOptions& options,
                           const CDAccurateRipLookup& lookup, const CDExtractionProgressSink& progress,
                           const CancellationToken& cancellation)
{
    // Checks before anything is written; each leaves the destination untouched.
    metadata.validate();
    const OpticalDisc& disc = source.disc();
    const OpticalMedia& media = source.media();
    const QByteArray rawTOC = bytesOf(disc.rawTOC);
    CDDiscogsVerification::validate(metadata, rawTOC, disc.tracks, media.id);
    cancellation.throwIfCancelled();

    // A confirmation holds for one insertion of one disc, so both the medium's id and the hash of
    // its TOC must match.
    if (confirmation.mediaID != media.id || confirmation.tocSHA256 != sha256DigestText(rawTOC).toStdString())
        throw OpticalProbeError("PCM confirmation belongs to a different disc. Confirm the byte order again.");
    if (confirmation.isStatistical() && !options.allowUnverified)
        throw OpticalProbeError("The byte order of this CD was decided statistically, not proven. Confirm it "
                                "against AccurateRip or a reference folder, or explicitly allow unverified files.");

    std::vector<OpticalTrack> audioTracks;
    std::vector<OpticalTrack> selected;
    // All audio tracks are collected besides the selected ones, because file numbers and tags
    // count positions over the whole disc.
    for (const OpticalTrack& track : disc.tracks) {
        if (isAudioTrack(track))
            audioTracks.push_back(track);
        if (selectedTracks.count(track.number) != 0)
            selected.push_back(track);
    }
    // Fewer matches than requested numbers means that a requested track is not on the disc. The
    // mask 0x0D covers pre-emphasis (0x01), data (0x04) and four-channel (0x08). It leaves out the
    // copy-permitted bit, so control 0x02 passes and 0x04 is refused.
    if (selected.empty() || selected.size() < selectedTracks.size()
        || std::any_of(selected.begin(), selected.end(),
                       [](const OpticalTrack& track) { return (track.control & 0x0D) != 0; }))
        throw OpticalProbeError(kUnsupportedSelection);

    // extractTrack would find a missing entry too, but only after earlier tracks had been ripped.
    for (const OpticalTrack& track : selected) {
        if (std::none_of(metadata.tracks.begin(), metadata.tracks.end(),
                         [&](const CDTrackMetadata& entry) { return entry.physicalNumber == track.number; }))
            throw OpticalProbeError("Every selected physical track needs matching track metadata.");
    }

    if (options.offset.driveName != media.name)
        throw OpticalProbeError("The offset profile belongs to another drive. Set this drive's correction again.");
    if (options.offset.correctionFrames < -CDDriveOffset::kMaxCorrectionFrames
        || options.offset.correctionFrames > CDDriveOffset::kMaxCorrectionFrames)
        throw OpticalProbeError("Read offset correction must be between -2939 and +2939 stereo sample frames.");
    // The disc ID is computed again from this disc's layout, so that results looked up for another
    // CD cannot vouch for these tracks.
    if (!(CDAccurateRipDiscID::fromLayout(disc) == lookup.discID))
        throw OpticalProbeError("AccurateRip results belong to another CD layout.");
    // Without a match in AccurateRip there is nothing to verify against, so the rip is refused
    // before the long read unless unverified files are allowed.
    if (lookup.status != CDAccurateRipLookup::Status::found && !options.allowUnverified)
        throw CDUnverifiableRipError(lookup);
    // The checks above used data held in memory; this one asks the source again just before the
    // destination is touched.
    source.ensureSameDisc();

    // Names and folders.
    std::int64_t totalFrames = 0;
    // Five units per frame, as extractTrack counts them: a track of 147000 frames adds 735000.
    for (const OpticalTrack& track : selected)
        totalFrames += 5 * framesOf(track);
    const QDir destinationFolder(destination);
    // A rip killed before it published left its work folder here; one still running keeps its lock.
    StagedFolder::removeAbandoned(destination, workFolderName(QString()));
    // The work folder is created beside the album folder, within the same destination, and takes a
    // unique text of its own.
    const QString workFolder = destinationFolder.filePath(workFolderName(newUUIDText()));
    const QString albumFolder = destinationFolder.filePath(albumFolderName(metadata, newUUIDText()));
    StagedFolder work(workFolder, albumFolder); // removed again on any failure before the commit
    {
        Job job{source,  confirmation, metadata, options,     lookup,      progress, cancellation,
                workFolder, std::move(audioTracks), totalFrames, 0, {}, {}};
        try {
            for (const OpticalTrack& track : selected)
                extractTrack(job, track);
        } catch (const CancellationError&) {
            // Passed on before the folder check below, so a cancelled rip is not reported as a
            // missing destination.
            throw;
        } catch (const UserFacingError&) {
            // Whatever step failed (a decode check, a scratch file), a destination taken away
            // meanwhile is the cause the user can act on.
            if (!QFileInfo(workFolder).isDir())
                throw OpticalProbeError("The destination folder " + destination.toStdString()
                                        + " was removed or moved during the import. Nothing was published; "
                                          "choose a folder and import again.");
            throw;
        }

        cancellation.throwIfCancelled();
        // Covers the time since the last track's own check, in which that track was read.
        source.ensureSameDisc();
        // Failed tracks alone do not stop publication, but an album without a single saved track
        // does. Must run before the lists are moved into the report.
        if (job.saved.empty())
            throw OpticalProbeError("No CD tracks were saved.\nFailed tracks:\n" + failedTrackLines(job.failed));

        CDExtractionReport ripReport;
        ripReport.schemaVersion = 3;
        ripReport.date = QDateTime::currentDateTimeUtc();
        ripReport.signature = ProbeSignature::current();
        ripReport.drive = media.name;
        ripReport.tocSHA256 = confirmation.tocSHA256;
        ripReport.pcmConfirmation = confirmation;
        ripReport.discogsVerification = metadata.discogsVerification;
        ripReport.readRetries = source.retryCount();
        ripReport.secureRipOptions = options;
        ripReport.accurateRip = lookup;
        ripReport.tracks = std::move(job.saved);
        ripReport.failedTracks = std::move(job.failed);
        const auto& sentences = CDExtractionReport::limitationSentences();
        ripReport.limitations.assign(sentences.begin(), sentences.end());
        // A byte order decided by statistics weakens every result that rests on local agreement
        // alone, so those tracks get the weaker status. Tracks with another status keep it.
        if (confirmation.isStatistical()) {
            ripReport.limitations.push_back(CDExtractionReport::kStatisticalByteOrderSentence);
            for (CDExtractedTrack& track : ripReport.tracks)
                if (track.secureRip.status == CDSecureTrackVerification::Status::unverifiedLocallyConsistent)
                    track.secureRip.status = CDSecureTrackVerification::Status::unverifiedStatisticalByteOrder;
        }

        const QDir workDir(workFolder);
        // Written into the work folder before the commit, so the album never appears without its
        // report and TOC.
        writeFileAtomically(workDir.filePath(QStringLiteral("rip-report.json")), ripReport.jsonData());
        writeFileAtomically(workDir.filePath(QStringLiteral("disc-toc.bin")), rawTOC);
        if (metadata.artwork)
            writeFileAtomically(workDir.filePath(QStringLiteral("cover.png")), metadata.artwork->png);

        report(progress, Phase::publishing, 0, {}, job.completed, totalFrames);
        // The last point at which cancelling has an effect; after the commit the album stays.
        cancellation.throwIfCancelled();
        work.commit();

        // Published: from here on nothing may turn the rip into a failure.
        try {
            // A throwing sink is ignored here, since an error would tell the caller that an album
            // already in place had failed.
            report(progress, Phase::complete, 0, {}, totalFrames, totalFrames);
        } catch (...) {
        }
        // Success can be partial: the returned report lists the failed tracks beside the saved
        // ones.
        return CDExtractionResult{albumFolder, std::move(ripReport)};
    }
}

} // namespace CDExtraction

} // namespace quorvel
