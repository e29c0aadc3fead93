#include "capture/media/side_master.h"

#include "capture/media/replacement_caf.h"
#include "capture/media/waveform_cache.h"
#include "capture/model/capture_layout_editing.h"
#include "capture/model/capture_project_writer.h"
#include "platform/file_ops.h"
#include "platform/fs_kit.h"

#include <QFileInfo>

#include <cerrno>
#include <exception>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace quorvel {

namespace {

void report(const CaptureRecordingProgressHandler& progress, const CaptureRecordingProgress& value)
{
    if (progress)
        progress(value);
}

// stat(2) of a resolved path; a failure is the file system's error.
struct stat statOf(const QString& path)
{
    struct stat info {};
    if (::stat(nativePath(path).constData(), &info) != 0)
        throwPosixError(QStringLiteral("Reading"), path, errno);
    return info;
}

bool existsAt(const QString& path)
{
    struct stat info {};
    return ::lstat(nativePath(path).constData(), &info) == 0;
}

bool isFolder(const QString& path)
{
    struct stat info {};
    return ::stat(nativePath(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Builds the side's whole-side overview, which loads or rebuilds the master's waveform cache file.
void buildOverview(const CaptureDocument& working, const CaptureSide& side,
    const CaptureRecordingProgressHandler& progress)
{
    const std::int64_t frames = side.master ? side.master->frameCount : 0;
    WaveformCache::sidePeaks(working, side, 0, frames, 1, [&progress](double fraction) {
        report(progress, CaptureRecordingProgress::waveform(fraction));
    });
}

void removeQuietly(const SideMasterFileOperations& files, const QString& path)
{
    try {
        files.removeFile(path);
    } catch (...) {
    }
}

} // namespace

bool replaceSideCAF(CaptureDocument& document, const QUuid& sideID, const QString& chosenFile,
    const CaptureRecordingProgressHandler& progress, const SideMasterFileOperations& files)
{
    const CaptureSide* side = findSide(document.project, sideID);
    if (side == nullptr || !side->master)
        throw CaptureError(kSelectRecordedSideMessage);
    return copyReplacementCAF(document, sideID, chosenFile, progress, files);
}

namespace {

bool copyReplacement(CaptureDocument& document, const QUuid& sideID, const QString& chosenFile,
    const CaptureRecordingProgressHandler& progress, const SideMasterFileOperations& files)
{
    report(progress, CaptureRecordingProgress::checking());
    const CaptureSide* side = findSide(document.project, sideID);
    if (side == nullptr)
        throw CaptureError(kSideGoneMessage);
    // Before the project's files are read: a folder that moved says so, not that a master is missing.
    checkProjectClaim(document);

    if (side->master) {
        const QString current = document.masterURL(*side->master);
        if (!S_ISREG(statOf(current).st_mode))
            throw CaptureError(kCurrentCAFUnavailableMessage);
    }

    // Linux has no sandbox grant to start for a chosen file; the process's own permissions apply.
    if (!S_ISREG(statOf(chosenFile).st_mode))
        throw CaptureError(kChooseCAFNotFolderMessage);
    inspectCAF(filesystemPath(chosenFile), QString());

    const QString relativePath = QStringLiteral("Masters/")
        + CaptureDocument::sideMasterFileName(
            side->record, side->label, QStringLiteral("Corrected - ") + uuidText(QUuid::createUuid()));
    const QString destination = document.resolve(relativePath);
    const QString fileName = QFileInfo(destination).fileName();
    const QString cache = document.resolve(
        QStringLiteral("Waveforms/") + fileName.left(fileName.size() - 4) + QStringLiteral(".json"));
    if (existsAt(destination))
        throw CaptureError(kReplacementDestinationExistsMessage);

    report(progress, CaptureRecordingProgress::copying());
    try {
        files.copyFile(chosenFile, destination);
    } catch (const FileError& error) {
        // Someone else took the name between the check and the copy: the file is theirs, not ours.
        if (error.errorCode() == EEXIST)
            throw;
        removeQuietly(files, cache);
        removeQuietly(files, destination);
        throw;
    } catch (...) {
        removeQuietly(files, cache);
        removeQuietly(files, destination);
        throw;
    }

    try {
        CaptureMaster master = inspectCAF(filesystemPath(destination), relativePath);
        master.clientFormat = QStringLiteral("Imported CAF · ") + QFileInfo(chosenFile).fileName();

        // NaN never compares equal, so an unordered rate counts as changed.
        const bool timingChanged = !(side->master && side->master->sampleRate == master.sampleRate
                                       && side->master->frameCount == master.frameCount);

        CaptureDocument working = document;
        CaptureSide& target = *findSide(working.project, sideID);
        target.archiveCurrentRecording();
        if (timingChanged) {
            target.markers.clear();
            target.trimStartFrame.reset();
            target.trimEndFrame.reset();
        }
        target.master = std::move(master);

        buildOverview(working, target, progress);

        report(progress, CaptureRecordingProgress::saving());
        files.save(working);
        document = std::move(working);
        return timingChanged;
    } catch (...) {
        removeQuietly(files, cache);
        removeQuietly(files, destination);
        throw;
    }
}

} // namespace

bool copyReplacementCAF(CaptureDocument& document, const QUuid& sideID, const QString& chosenFile,
    const CaptureRecordingProgressHandler& progress, const SideMasterFileOperations& files)
{
    document.checkWritable();
    return inProjectWords([&] { return copyReplacement(document, sideID, chosenFile, progress, files); });
}

void restoreRecordingVersion(CaptureDocument& document, const QUuid& sideID, const QString& path,
    const CaptureRecordingProgressHandler& progress, const SideMasterFileOperations& files)
{
    document.checkWritable();
    const CaptureSide* side = findSide(document.project, sideID);
    const CaptureRecordingBackup* found = nullptr;
    if (side != nullptr && side->recordingBackups) {
        for (const CaptureRecordingBackup& backup : *side->recordingBackups) {
            if (backup.master.path == path) {
                found = &backup;
                break;
            }
        }
    }
    if (found == nullptr)
        throw CaptureError(kVersionUnavailableMessage);
    if (side->master && side->master->path == path)
        return;

    report(progress, CaptureRecordingProgress::checking());
    // Before the backup is read; its cache may be built and written after: the first file it makes.
    checkProjectClaim(document);
    const CaptureRecordingBackup backup = *found;
    const CaptureMaster inspected = inspectCAF(filesystemPath(document.masterURL(backup.master)), backup.master.path);
    if (!(inspected.sampleRate == backup.master.sampleRate) || inspected.bitDepth != backup.master.bitDepth
        || inspected.frameCount != backup.master.frameCount)
        throw CaptureError(kVersionChangedMessage);

    CaptureDocument working = document;
    CaptureSide& target = *findSide(working.project, sideID);
    target.archiveCurrentRecording();
    target.master = backup.master;
    target.markers = backup.markers;
    target.trimStartFrame = backup.trimStartFrame;
    target.trimEndFrame = backup.trimEndFrame;

    const QString cache = document.waveformURL(backup.master);
    const bool hadCache = existsAt(cache);
    try {
        inProjectWords([&] {
            buildOverview(working, target, progress);
            report(progress, CaptureRecordingProgress::saving());
            files.save(working);
        });
    } catch (...) {
        // A cache built for a restore that failed goes with it (a full disk may hold the cache but
        // not the manifest after it): the failure says that nothing was changed.
        if (!hadCache)
            removeQuietly(files, cache);
        throw;
    }
    document = std::move(working);
}

void deleteRecording(CaptureDocument& document, const QUuid& sideID, const SideMasterFileOperations& files)
{
    const CaptureSide* side = findSide(document.project, sideID);
    if (side == nullptr || !side->master)
        return;
    document.checkWritable();
    checkProjectClaim(document);

    const QString caf = document.masterURL(*side->master);
    const QString cache = document.waveformURL(*side->master);
    if (isFolder(cache) || isFolder(caf))
        throw CaptureError(kRecordingIsFolderMessage);

    CaptureDocument working = document;
    CaptureSide& target = *findSide(working.project, sideID);
    target.master.reset();
    target.markers.clear();
    target.trimStartFrame.reset();
    target.trimEndFrame.reset();

    // The cache first, so that a failure to delete leaves the CAF rather than only the cache.
    const std::set<QString> inUse = referencedFileURLs(working);
    std::vector<QString> doomed;
    for (const QString& file : {cache, caf}) {
        if (inUse.count(file) == 0 && existsAt(file))
            doomed.push_back(file);
    }
    if (doomed.empty()) {
        inProjectWords([&] { files.save(working); });
        document = std::move(working);
        return;
    }

    // The files wait in a staging folder of their own while the manifest stops naming them, as an
    // earlier version's do when it is removed: a kill at any point leaves them where the saved
    // manifest names them (the next opening puts them back) or unnamed in that folder (the next
    // opening removes them), never an unnamed master in "Masters".
    const QString staging
        = document.resolve(QString::fromLatin1(kCleanupStagingPrefix) + uuidText(QUuid::createUuid()));
    inProjectWords([&] { files.createFolder(staging); });
    std::vector<std::pair<QString, QString>> staged;
    const auto remainingFiles = [&](const std::exception_ptr& cause) {
        return CaptureError((QStringLiteral("The recording was not deleted. Its files remain in ") + staging
                             + QStringLiteral("; opening the project again puts them back. ")
                             + causeInProjectWords(cause))
                                .toStdString());
    };
    try {
        for (std::size_t i = 0; i < doomed.size(); ++i) {
            const QString to = staging + QLatin1Char('/') + QString::number(i) + QLatin1Char('-')
                + QFileInfo(doomed[i]).fileName();
            inProjectWords([&] { files.moveIntoOwnFolder(doomed[i], to); });
            staged.emplace_back(doomed[i], to);
        }
        inProjectWords([&] { files.save(working); });
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (putBackStaged(files, staged, staging))
            std::rethrow_exception(error);
        throw remainingFiles(error);
    }

    try {
        while (!staged.empty()) {
            try {
                files.removeFile(staged.front().second);
            } catch (const FileError& error) {
                if (error.errorCode() != ENOENT)
                    throw;
            }
            staged.erase(staged.begin());
        }
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // The manifest already lost the master: it names it again first, while what is left of its
        // files still waits in the staging folder (from where the next opening would put them back),
        // and only then do they go back.
        try {
            files.save(document);
        } catch (...) {
            // The saved project no longer has the recording; what is left of its files stays staged,
            // and the next opening removes it.
            document = std::move(working);
            throw CaptureError((QStringLiteral("The recording was deleted, but some of its files remain in ") + staging
                                + QStringLiteral("; opening the project again removes them. ")
                                + causeInProjectWords(std::current_exception()))
                                   .toStdString());
        }
        if (putBackStaged(files, staged, staging))
            rethrowInProjectWords(error);
        throw remainingFiles(error);
    }
    try {
        files.removeTree(staging);
    } catch (...) {
        // An empty folder of ours: the next opening removes it.
    }
    document = std::move(working);
}

std::set<QString> referencedFileURLs(const CaptureDocument& document)
{
    std::set<QString> urls;
    const auto add = [&](const CaptureMaster& master) {
        urls.insert(document.resolve(master.path));
        urls.insert(document.resolve(master.waveformPath()));
    };
    for (const CaptureSide& side : document.project.sides) {
        if (side.master)
            add(*side.master);
        if (side.recordingBackups) {
            for (const CaptureRecordingBackup& backup : *side.recordingBackups)
                add(backup.master);
        }
    }
    return urls;
}

} // namespace quorvel
