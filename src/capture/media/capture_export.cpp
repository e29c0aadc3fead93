/*
 * Turns a capture project into an album folder of numbered, tagged FLAC files. exportProject first
 * checks the project and the selected sides, then opens a staged work folder, reads the cover and
 * builds one job per track region. Each job carries its frame range, comments and output path, so
 * the workers need only the shared reporter and cover besides. The work folder is committed under
 * the album name after the jobs have run and the project claim has been checked again. Failures
 * travel as exceptions, and unwinding past the StagedFolder discards the unfinished output.
 */
#include "capture/media/capture_export.h"

#include "capture/media/replacement_caf.h"
#include "capture/media/export_reporter.h"
#include "capture/media/export_workers.h"
#include "capture/model/capture_error.h"
#include "capture/model/capture_project_writer.h"
#include "platform/file_ops.h"
#include "platform/fs_kit.h"
#include "platform/portable_file_name.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <limits>
#include <set>
#include <vector>

namespace quorvel {

namespace {

// The pointers refer into project.sides, so the project must outlive the result and its sides must
// not be added to or removed meanwhile. An ID that matches no side gives an empty list, which
// exportProject refuses as not ready.
std::vector<const CaptureSide*> selectSides(const CaptureProject& project, const std::optional<QUuid>& sideID)
{
    std::vector<const CaptureSide*> selected;
    for (const CaptureSide& side : project.sides) {
        if (!sideID || side.id == *sideID)
            selected.push_back(&side);
    }
    return selected;
}

// The master is tested before it is dereferenced, so a side without one is simply not ready. The
// track count must equal capturedRegionCount(), because the export later pairs regions and tracks
// by index.
bool isReady(const CaptureSide& side)
{
    return side.master && side.master->isComplete && side.master->frameCount >= 1 && !side.tracks.empty()
        && static_cast<std::int64_t>(side.tracks.size()) == side.capturedRegionCount() && side.hasValidTrim()
        && side.hasValidBoundaries();
}

// A project without artwork gives a default cover, not an error. Otherwise the file's bytes are
// kept exactly as stored, and the image is examined just to prove it readable and to get its
// dimensions.
CaptureExportCover readCover(const CaptureDocument& document)
{
    CaptureExportCover cover;
    if (!document.project.artworkPath)
        return cover;
    const QString path = document.resolve(*document.project.artworkPath);
    QByteArray bytes;
    try {
        // An oversized file is refused by its size, before it is read.
        bytes = readFile(path, std::size_t(kExportMaxCoverBytes));
    } catch (const FileError& error) {
        // Only the size refusal becomes the cover message; other file errors, such as a missing
        // file, pass on unchanged as FileError.
        if (error.errorCode() == EFBIG)
            throw CaptureError(kExportCoverMessage);
        throw;
    }

    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The reader can often tell the size from the image header. When it can't, the size is invalid
    // and the whole image is decoded to get it.
    QSize size = reader.size();
    if (!size.isValid()) {
        const QImage image = reader.read();
        if (image.isNull())
            throw CaptureError(kExportCoverMessage);
        size = image.size();
    }
    if (size.width() <= 0 || size.height() <= 0)
        throw CaptureError(kExportCoverMessage);
    // The buffer works on `bytes` by pointer, so it is closed before the bytes are moved out
    // below.
    buffer.close();

    cover.width = static_cast<std::uint32_t>(size.width());
    cover.height = static_cast<std::uint32_t>(size.height());
    cover.png = std::move(bytes);
    return cover;
}

// Positions as written to the tags, counted from 1; 0 means not yet set.
struct Numbering {
    std::int64_t trackNumber = 0;
    std::int64_t trackTotal = 0;
    std::int64_t discNumber = 0;
};

// Tracks are numbered through all sides of the same record, in project order, even when a single
// side is exported, so a partial export gets the same numbers as a full one. With 3 tracks on the
// first side and 4 on the second, trackIndex 1 of the second side becomes 3 + 1 + 1 = 5 of 7. The
// disc number is the record's rank in `records`, which must be sorted and contain it: with records
// 2 and 5, record 5 is disc 2.
Numbering numberTrack(const CaptureProject& project, const std::vector<std::int64_t>& records,
                      std::size_t sideIndex, std::size_t trackIndex)
{
    const CaptureSide& side = project.sides[sideIndex];
    Numbering n;
    std::int64_t earlier = 0;
    for (std::size_t i = 0; i < project.sides.size(); ++i) {
        const CaptureSide& other = project.sides[i];
        if (other.record != side.record)
            continue;
        const auto count = static_cast<std::int64_t>(other.tracks.size());
        if (i < sideIndex)
            earlier += count;
        n.trackTotal += count;
    }
    n.trackNumber = earlier + static_cast<std::int64_t>(trackIndex) + 1;
    n.discNumber = std::find(records.begin(), records.end(), side.record) - records.begin() + 1;
    return n;
}

// Track 5 gives "05" on a single record and "02-05" on disc 2 of several. Numbers are padded to
// two digits but never cut, so 100 stays "100".
QString numberText(std::int64_t recordCount, const Numbering& n)
{
    if (recordCount < 2)
        return QString::asprintf("%02lld", static_cast<long long>(n.trackNumber));
    return QString::asprintf("%02lld-%02lld", static_cast<long long>(n.discNumber),
                             static_cast<long long>(n.trackNumber));
}

// Builds NAME=value entries. An empty track artist or album artist falls back to the project
// artist; an empty date, empty genres and a missing release ID are left out. Each genre gets its
// own GENRE entry.
std::vector<QString> trackComments(const CaptureProject& project, const CaptureTrack& track, const Numbering& n,
                                   std::int64_t recordCount)
{
    std::vector<QString> c;
    c.push_back(QStringLiteral("TITLE=") + track.title);
    c.push_back(QStringLiteral("ARTIST=") + (track.artist.isEmpty() ? project.artist : track.artist));
    c.push_back(QStringLiteral("ALBUM=") + project.title);
    c.push_back(QStringLiteral("ALBUMARTIST=") + (project.albumArtist.isEmpty() ? project.artist : project.albumArtist));
    c.push_back(QStringLiteral("TRACKNUMBER=") + QString::number(n.trackNumber));
    c.push_back(QStringLiteral("TRACKTOTAL=") + QString::number(n.trackTotal));
    c.push_back(QStringLiteral("DISCNUMBER=") + QString::number(n.discNumber));
    c.push_back(QStringLiteral("DISCTOTAL=") + QString::number(recordCount));
    c.push_back(QStringLiteral("TAGS=") + captureSourceRawValue(project.source));
    if (!project.date.isEmpty())
        c.push_back(QStringLiteral("DATE=") + project.date);
    for (const QString& genre : project.genres) {
        if (!genre.isEmpty())
            c.push_back(QStringLiteral("GENRE=") + genre);
    }
    if (project.discogsReleaseID)
        c.push_back(QStringLiteral("DISCOGS_RELEASE_ID=") + QString::number(*project.discogsReleaseID));
    return c;
}

} // namespace

namespace CaptureExport {

CaptureExportResult exportProject(const CaptureDocument& document, const QString& destination,
                                  const std::optional<QUuid>& sideID,
                                  const CaptureExportProgressCallback& progress, const CancellationToken& token,
                                  const UuidSource& uuids)
{
    token.throwIfCancelled();
    const CaptureProject& project = document.project;
    project.validate();

    const std::vector<const CaptureSide*> selected = selectSides(project, sideID);
    if (selected.empty() || !std::all_of(selected.begin(), selected.end(), [](const CaptureSide* s) { return isReady(*s); }))
        throw CaptureError(kExportReadinessMessage);
    // A CAF may carry any positive rate; refuse one FLAC can't store before anything is created.
    for (const CaptureSide* side : selected) {
        if (!flacExportSampleRate(side->master->sampleRate))
            throw CaptureError(("FLAC can't store the sample rate of the master of " + side->title()
                                + ". Export stopped.")
                                   .toStdString());
    }

    // The totals are fixed before any work starts and cover just the selected sides. The sum
    // saturates, so extreme regions can't overflow it.
    CaptureExportProgress initial;
    for (const CaptureSide* side : selected) {
        for (const FrameRegion& r : side->trackRegions())
            initial.totalFrames = saturatingAdd(initial.totalFrames, r.upper - r.lower);
        initial.totalTracks += static_cast<int>(side->tracks.size());
    }
    if (progress)
        progress(initial);
    CaptureExportReporter reporter(initial, progress);

    // `uuids` is called twice, first for the album name's suffix and then for the work folder,
    // which matters to a source that returns a fixed sequence.
    const QDir destinationFolder(destination);
    // The artist starts the name: a leading dot would hide the album.
    const QString albumName = withoutLeadingDot(CaptureDocument::albumFileName(
        project.artist, project.title, QStringLiteral(" - ") + uuidText(uuids()).left(8)));
    // An export killed before it published left its work folder here; one still running keeps its lock.
    StagedFolder::removeAbandoned(destination, QString::fromLatin1(kExportWorkFolderPrefix));
    // The work folder lies inside the destination because a rename can't cross file systems.
    const QString workFolder
        = destinationFolder.filePath(QString::fromLatin1(kExportWorkFolderPrefix) + uuidText(uuids()));
    const QString albumFolder = destinationFolder.filePath(albumName);
    StagedFolder work(workFolder, albumFolder); // removed again on any failure before the commit
    {
        const CaptureExportCover cover = readCover(document);

        // The set removes duplicates and sorts: sides on records 1, 1 and 3 give {1, 3}. It takes
        // in unselected sides too, so disc numbers don't depend on the selection.
        std::set<std::int64_t> recordSet;
        for (const CaptureSide& side : project.sides)
            recordSet.insert(side.record);
        const std::vector<std::int64_t> records(recordSet.begin(), recordSet.end());
        const std::int64_t recordCount = project.recordCount();

        std::vector<CaptureExportJob> jobs;
        // Walks project.sides instead of `selected` because numberTrack needs the index in the
        // full list. The filter must stay the same as in selectSides, or sides that were never
        // checked would be exported.
        for (std::size_t s = 0; s < project.sides.size(); ++s) {
            const CaptureSide& side = project.sides[s];
            if (sideID && side.id != *sideID)
                continue;
            const std::vector<FrameRegion> regions = side.trackRegions();
            for (std::size_t i = 0; i < regions.size(); ++i) {
                token.throwIfCancelled();
                // This access is unchecked, so a side must not have more regions than tracks.
                const CaptureTrack& track = side.tracks[i];
                const Numbering n = numberTrack(project, records, s, i);
                const QString number = numberText(recordCount, n) + QStringLiteral(" - ");
                // The 5 is the length of ".flac". A prefix such as "02-05 - " takes 8 bytes,
                // leaving the title kMaxFileNameBytes - 13.
                const int room = CaptureDocument::kMaxFileNameBytes - int(number.toUtf8().size()) - 5;
                const QString fileName
                    = number + CaptureDocument::sanitizedFileName(track.title, room) + QStringLiteral(".flac");

                CaptureExportJob job;
                // The ID is the job's position in `jobs`, starting at 0, so it must be taken
                // before the push.
                job.track.id = static_cast<int>(jobs.size());
                job.track.sideTitle = side.title();
                job.track.trackTitle = track.title;
                job.track.totalFrames = regions[i].upper - regions[i].lower;
                job.masterURL = document.resolve(side.master->path);
                job.master = *side.master;
                job.region = regions[i];
                job.output = QDir(workFolder).filePath(fileName);
                job.comments = trackComments(project, track, n, recordCount);
                jobs.push_back(std::move(job));
            }
        }

        // The jobs share the reporter and the cover by reference, so both have to live until the
        // last worker is done.
        CaptureExportWorkers::run(
            jobs,
            [&reporter, &cover](const CaptureExportJob& job, const CaptureExportStopCheck& stop) {
                job.run(stop, reporter, cover);
            },
            token);

        reporter.setStage(CaptureExportProgress::Stage::publishing);
        // The last point at which cancelling stops the export; after the commit the token is no
        // longer consulted, so a published album is not reported as cancelled.
        token.throwIfCancelled();
        // A project another process took over meanwhile may no longer hold what was exported.
        if (document.writer)
            document.writer->checkClaim(document.directory);
        work.commit();
        // Reported after the commit, so a failed rename never shows as complete.
        reporter.setStage(CaptureExportProgress::Stage::complete);
        return CaptureExportResult{albumFolder, static_cast<int>(jobs.size())};
    }
}

} // namespace CaptureExport

} // namespace quorvel
