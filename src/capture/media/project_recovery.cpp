#include "capture/media/project_recovery.h"

#include "capture/media/caf_file.h"
#include "capture/media/recording_versions.h"
#include "capture/media/side_master.h"
#include "platform/file_ops.h"
#include "platform/fs_kit.h"

#include <QDir>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

namespace {

bool isPlainEntry(const QString& path, bool folder)
{
    struct stat info {};
    return ::lstat(nativePath(path).constData(), &info) == 0 && (folder ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode));
}

const QString kUuidPattern = QStringLiteral("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");

bool matchesExactly(const QString& pattern, const QString& name)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(name).hasMatch();
}

// The leftovers of work cut off in the folder `relative` of the project: every plain file whose
// name matches `pattern` exactly and that no record names.
void removeUnnamed(const CaptureDocument& document, const QString& relative, const QString& pattern,
    const std::set<QString>& named, CaptureProjectRecovery& result)
{
    const QString prefix = relative.isEmpty() ? QString() : relative + QLatin1Char('/');
    const QString folder = document.directory + QLatin1Char('/') + relative;
    if (!isPlainEntry(folder, true))
        return; // a link in a folder's place is followed by nothing here
    const QStringList entries = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : entries) {
        const QString path = folder + QLatin1Char('/') + name;
        if (!matchesExactly(pattern, name) || !isPlainEntry(path, false))
            continue;
        try {
            if (named.count(document.resolve(prefix + name)) != 0)
                continue;
        } catch (const CaptureError&) {
            continue;
        }
        if (::unlink(nativePath(path).constData()) == 0)
            ++result.removedLeftovers;
    }
}

// What a killed save, replace or cover change leaves in the project: temporary files of atomic
// writes, corrected copies whose replace never reached the manifest (with their caches) and covers
// the manifest no longer names. Only these exact names of our own are looked at.
void removeLeftovers(const CaptureDocument& document, CaptureProjectRecovery& result)
{
    std::set<QString> named;
    try {
        named = referencedFileURLs(document);
        if (document.project.artworkPath)
            named.insert(document.resolve(*document.project.artworkPath));
    } catch (const CaptureError&) {
        return; // a project whose paths are refused gets nothing removed
    }
    const QString temporary = QStringLiteral("\\.[A-Za-z0-9]{6}");
    const QString corrected = QStringLiteral("Record [0-9]+ - Side .* - Corrected - ") + kUuidPattern;
    const std::pair<const char*, QString> leftovers[] = {
        {"", QStringLiteral("\\.") + QRegularExpression::escape(QString::fromLatin1(kCaptureManifestName)) + temporary},
        {"Masters", corrected + QStringLiteral("\\.caf")},
        {"Waveforms", corrected + QStringLiteral("\\.json")},
        {"Waveforms", QStringLiteral("\\..+\\.json") + temporary},
        {"Artwork", kUuidPattern + QStringLiteral("\\.png")},
        {"Artwork", QStringLiteral("\\.") + kUuidPattern + QStringLiteral("\\.png") + temporary},
    };
    for (const auto& [folder, pattern] : leftovers)
        removeUnnamed(document, QString::fromLatin1(folder), pattern, named, result);
}

// The places a staged file came from: the clean-up names each "<index>-<file name>" and moves only
// masters (from "Masters") and their caches (from "Waveforms").
std::vector<QString> formerPlaces(const CaptureDocument& document, const QString& stagedName)
{
    const qsizetype dash = stagedName.indexOf(QLatin1Char('-'));
    bool numbered = false;
    if (dash > 0)
        stagedName.left(dash).toULongLong(&numbered);
    if (!numbered)
        return {};
    const QString name = stagedName.mid(dash + 1);
    std::vector<QString> places;
    for (const char* folder : {"Masters/", "Waveforms/"}) {
        try {
            places.push_back(document.resolve(QString::fromLatin1(folder) + name));
        } catch (const CaptureError&) {
        }
    }
    return places;
}

void recoverStagingFolders(const CaptureDocument& document, const SideMasterFileOperations& files,
    CaptureProjectRecovery& result)
{
    const QDir folder(document.directory);
    const QStringList stagings = folder.entryList(
        {QString::fromLatin1(kCleanupStagingPrefix) + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden | QDir::System);
    if (stagings.isEmpty())
        return;
    std::set<QString> named;
    try {
        named = referencedFileURLs(document);
    } catch (const CaptureError&) {
        return; // a project whose paths are refused gets nothing moved into it
    }
    for (const QString& staging : stagings) {
        const QString stagingPath = folder.filePath(staging);
        if (!isPlainEntry(stagingPath, true))
            continue; // a link or anything else by that name is not ours
        const bool ownStaging = matchesExactly(
            QRegularExpression::escape(QString::fromLatin1(kCleanupStagingPrefix)) + kUuidPattern, staging);
        const QStringList staged
            = QDir(stagingPath).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& name : staged) {
            const QString from = stagingPath + QLatin1Char('/') + name;
            if (!isPlainEntry(from, false))
                continue;
            const std::vector<QString> places = formerPlaces(document, name);
            bool isNamed = false;
            for (const QString& to : places) {
                if (named.count(to) == 0)
                    continue;
                isNamed = true;
                try {
                    files.moveFile(from, to); // never replaces what took the name meanwhile
                    ++result.restoredFiles;
                } catch (const FileError&) {
                }
                break;
            }
            // A staged file no record names any more was asked to go: the manifest without it was
            // saved before the clean-up was cut off. unlink(2) never follows a link.
            if (!isNamed && !places.empty() && ownStaging && ::unlink(nativePath(from).constData()) == 0)
                ++result.removedLeftovers;
        }
        // rmdir(2) removes only an empty folder: whatever is still inside stays.
        if (::rmdir(nativePath(stagingPath).constData()) != 0)
            result.remainingStagingFolders.push_back(stagingPath);
    }
}

// A record shortened to the file's length keeps only the boundaries and trims that still fit.
template <typename Layout>
void fitLayout(Layout& layout, const CaptureMaster& master)
{
    CaptureSide probe;
    probe.master = master;
    probe.markers = layout.markers;
    probe.trimStartFrame = layout.trimStartFrame;
    probe.trimEndFrame = layout.trimEndFrame;
    if (probe.hasValidBoundaries())
        return;
    layout.markers.clear();
    layout.trimStartFrame.reset();
    layout.trimEndFrame.reset();
}

// Every unfinished take found on opening says why it can't be trusted, even one whose recorded
// length (0 for a take cut off right after it started) already matches its file.
bool correctRecord(CaptureMaster& master, std::int64_t frames)
{
    if (master.frameCount == frames && master.interruption)
        return false;
    master.frameCount = frames;
    if (!master.interruption)
        master.interruption = QString::fromUtf8(kTakeNotFinalisedMessage);
    return true;
}

} // namespace

std::int64_t finaliseOpenEndedCaf(const std::filesystem::path& path)
{
    const CafReader reader = CafReader::open(path);
    if (!reader.hasOpenEndedData())
        return reader.frameCount();
    if (reader.bytesPerFrame() == 0)
        throw CafFileError(caf_status::kUnsupportedFormat, path.string() + " holds audio this reader can't measure.");
    const QString name = pathFromNative(QByteArray::fromStdString(path.string()));
    const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    if (!fd.isValid())
        throwPosixError(QStringLiteral("Opening"), name, errno);
    const std::int64_t dataBytes = reader.frameCount() * std::int64_t(reader.bytesPerFrame());
    // As the writer's own close: the frames are on the disk before the size that counts them.
    if (::ftruncate(fd.get(), off_t(reader.audioOffset() + dataBytes)) != 0 || ::fdatasync(fd.get()) != 0)
        throwPosixError(QStringLiteral("Finalising"), name, errno);
    const std::uint64_t size = std::uint64_t(dataBytes) + 4; // the edit count is part of the chunk
    unsigned char field[8];
    for (int i = 0; i < 8; ++i)
        field[i] = static_cast<unsigned char>(size >> (56 - 8 * i));
    int error = 0;
    pwriteFully(fd.get(), field, sizeof field, off_t(reader.audioOffset() - 12), error);
    if (error == 0 && ::fsync(fd.get()) != 0)
        error = errno;
    if (error != 0)
        throwPosixError(QStringLiteral("Finalising"), name, error);
    return reader.frameCount();
}

CaptureProjectRecovery recoverInterruptedProject(CaptureDocument& document, const SideMasterFileOperations& files)
{
    CaptureProjectRecovery result;
    recoverStagingFolders(document, files, result);
    removeLeftovers(document, result);

    // Measured once per file, since one file may be named by several records.
    std::map<QString, std::optional<std::int64_t>> measured;
    const auto framesOf = [&](const CaptureMaster& master) -> std::optional<std::int64_t> {
        if (master.isComplete)
            return std::nullopt;
        QString file;
        try {
            file = document.masterURL(master);
        } catch (const CaptureError&) {
            return std::nullopt;
        }
        const auto known = measured.find(file);
        if (known != measured.end())
            return known->second;
        std::optional<std::int64_t> frames;
        try {
            const std::filesystem::path path = filesystemPath(file);
            const CafReader reader = CafReader::open(path);
            if (!reader.canReadFrames())
                return std::nullopt;
            frames = reader.frameCount();
            if (reader.hasOpenEndedData()) {
                // A folder we may not write to still opens, with the length the reader found.
                try {
                    finaliseOpenEndedCaf(path);
                    ++result.finalisedTakes;
                } catch (const std::exception&) {
                }
            }
        } catch (const std::exception&) {
        }
        measured.emplace(file, frames);
        return frames;
    };

    CaptureDocument working = document;
    bool changed = false;
    for (CaptureSide& side : working.project.sides) {
        if (side.master) {
            if (const auto frames = framesOf(*side.master); frames && correctRecord(*side.master, *frames)) {
                fitLayout(side, *side.master);
                changed = true;
            }
        }
        if (!side.recordingBackups)
            continue;
        for (CaptureRecordingBackup& backup : *side.recordingBackups) {
            if (const auto frames = framesOf(backup.master); frames && correctRecord(backup.master, *frames)) {
                fitLayout(backup, backup.master);
                changed = true;
            }
        }
    }
    if (changed) {
        result.recordsCorrected = true;
        try {
            files.save(working);
            result.manifestSaved = true;
        } catch (const std::exception&) {
        }
        document = std::move(working);
    }
    return result;
}

} // namespace quorvel
