/*
 * Lists a side's current and backed-up masters and deletes the earlier ones a caller picks.
 * Removal runs the listing again and accepts only paths it marks removable, so both follow one
 * protection rule. Backups are dropped from a copy of the document while their files wait in a
 * staging folder. The copy replaces the caller's document once it is saved; a failure before that
 * moves the files back.
 */
#include "capture/media/recording_versions.h"

#include "capture/media/side_master.h"
#include "capture/model/capture_layout_editing.h"
#include "capture/model/capture_project_writer.h"
#include "platform/file_ops.h"
#include "platform/fs_kit.h"

#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <sys/stat.h>
#include <utility>

namespace quorvel {

std::vector<CaptureRecordingVersion> recordingVersions(const CaptureDocument& document, const QUuid& sideID)
{
    const CaptureSide* side = findSide(document.project, sideID);
    if (side == nullptr)
        throw CaptureError(kSideGoneMessage);

    // Holds resolved paths, so two path texts that resolve to one file are both protected. With
    // backups A, B, C and current D, the listed side protects A and D, leaving B and C removable
    // unless another side names them.
    std::set<QString> isProtected;
    for (const CaptureSide& each : document.project.sides) {
        const bool listed = &each == side;
        if (each.master)
            isProtected.insert(document.resolve(each.master->path));
        if (!each.recordingBackups)
            continue;
        for (const CaptureRecordingBackup& backup : *each.recordingBackups) {
            isProtected.insert(document.resolve(backup.master.path));
            if (listed)
                break; // only the very first original of the listed side is protected
        }
    }

    // A vector with a linear search keeps the order and drops a repeated path. A restored backup
    // can be both current and archived, and then gives one row.
    std::vector<CaptureMaster> candidates;
    const auto addCandidate = [&](const CaptureMaster& master) {
        if (std::none_of(candidates.begin(), candidates.end(),
                         [&](const CaptureMaster& m) { return m.path == master.path; }))
            candidates.push_back(master);
    };
    if (side->master)
        addCandidate(*side->master);
    if (side->recordingBackups) {
        for (const CaptureRecordingBackup& backup : *side->recordingBackups)
            addCandidate(backup.master);
    }

    const bool hasBackups = side->recordingBackups && !side->recordingBackups->empty();
    std::vector<CaptureRecordingVersion> rows;
    rows.reserve(candidates.size());
    for (CaptureMaster& master : candidates) {
        const QString caf = document.masterURL(master);
        const QString cache = document.waveformURL(master);
        CaptureRecordingVersion row;
        row.isCurrent = side->master && side->master->path == master.path;
        row.isOriginal = hasBackups && side->recordingBackups->front().master.path == master.path;
        row.canRemove = isProtected.count(caf) == 0;
        row.byteCount = CaptureDocument::fileSize(caf) + CaptureDocument::fileSize(cache);
        // Moved last, since the lines above still read the master's path.
        row.master = std::move(master);
        rows.push_back(std::move(row));
    }
    return rows;
}

namespace {

CaptureRecordingCleanupResult removeVersions(CaptureDocument& document, const QUuid& sideID,
    const std::set<QString>& paths, const SideMasterFileOperations& files)
{
    // Before the versions' files are looked at: a folder that moved says so first.
    checkProjectClaim(document);
    const std::vector<CaptureRecordingVersion> rows = recordingVersions(document, sideID);
    // Every path is checked before anything changes, so one protected or unknown path refuses the
    // whole request.
    for (const QString& path : paths) {
        const bool removable = std::any_of(rows.begin(), rows.end(), [&](const CaptureRecordingVersion& row) {
            return row.master.path == path && row.canRemove;
        });
        if (!removable)
            throw CaptureError(kVersionsProtectedMessage);
    }
    // Counts requested paths, not files: a version whose CAF is already missing still counts.
    const auto removedCount = static_cast<std::int64_t>(paths.size());

    CaptureDocument working = document;
    for (CaptureSide& side : working.project.sides) {
        if (side.id != sideID || !side.recordingBackups)
            continue;
        std::erase_if(*side.recordingBackups,
                      [&](const CaptureRecordingBackup& backup) { return paths.count(backup.master.path) != 0; });
    }

    // Taken after the backups are dropped, so removed versions don't hold on to their own files,
    // while a CAF or cache that a remaining master names stays.
    const std::set<QString> inUse = referencedFileURLs(working);
    std::vector<QString> doomed;
    for (const CaptureRecordingVersion& row : rows) {
        if (paths.count(row.master.path) == 0)
            continue;
        for (const QString& file : {document.masterURL(row.master), document.waveformURL(row.master)}) {
            // Two path texts may name one file; it is moved once.
            if (inUse.count(file) != 0 || std::find(doomed.begin(), doomed.end(), file) != doomed.end())
                continue;
            struct stat info {};
            if (::stat(nativePath(file).constData(), &info) != 0) {
                // A file already gone doesn't stop its version from being dropped; any other stat
                // failure ends the removal before the first move.
                if (errno == ENOENT || errno == ENOTDIR)
                    continue;
                throwPosixError(QStringLiteral("Reading"), file, errno);
            }
            if (!S_ISREG(info.st_mode))
                throw CaptureError(kVersionIsFolderMessage);
            doomed.push_back(file);
        }
    }

    if (doomed.empty()) {
        files.save(working);
        document = std::move(working);
        return {removedCount, std::nullopt};
    }

    const QString staging
        = document.resolve(QString::fromLatin1(kCleanupStagingPrefix) + uuidText(QUuid::createUuid()));
    files.createFolder(staging);

    std::stable_sort(doomed.begin(), doomed.end());
    std::vector<std::pair<QString, QString>> moved;
    try {
        for (std::size_t i = 0; i < doomed.size(); ++i) {
            // The index keeps files with equal names apart in the one folder: Masters/a.caf and
            // Old/a.caf become 0-a.caf and 1-a.caf.
            const QString staged = staging + QLatin1Char('/') + QString::number(i) + QLatin1Char('-')
                + QFileInfo(doomed[i]).fileName();
            files.moveIntoOwnFolder(doomed[i], staged);
            // Noted only after the move succeeds, so the undo is given just the files that were
            // moved.
            moved.emplace_back(doomed[i], staged);
        }
        inProjectWords([&] { files.save(working); });
    } catch (...) {
        // Kept before the undo so that the first failure is what the caller sees, either rethrown
        // or quoted in the message.
        const std::exception_ptr error = std::current_exception();
        if (putBackStaged(files, moved, staging))
            std::rethrow_exception(error);
        throw CaptureError((QStringLiteral("Cleanup stopped. Some earlier versions remain in ") + staging
                            + QStringLiteral(". The original and current CAFs are unchanged. ") + causeInProjectWords(error))
                               .toStdString());
    }

    // The saved manifest no longer names the versions, so from here on a failed deletion is
    // reported in the result, not undone.
    document = std::move(working);
    try {
        files.removeTree(staging);
    } catch (...) {
        return {removedCount, staging};
    }
    return {removedCount, std::nullopt};
}

} // namespace

CaptureRecordingCleanupResult removeRecordingVersions(CaptureDocument& document, const QUuid& sideID,
    const std::set<QString>& paths, const SideMasterFileOperations& files)
{
    // An empty request returns a zero count before the side is looked up, so even an unknown side
    // doesn't throw.
    if (paths.empty())
        return {};
    if (findSide(document.project, sideID) == nullptr)
        throw CaptureError(kSideGoneMessage);
    document.checkWritable();
    return inProjectWords([&] { return removeVersions(document, sideID, paths, files); });
}

} // namespace quorvel
