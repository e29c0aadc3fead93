#include "capture/media/project_recovery.h"

#include "capture/media/caf_file.h"
#include "capture/media/recording_versions.h"
#include "capture/media/side_master.h"
#include "capture/model/capture_project_writer.h"
#include "platform/file_ops.h"
#include "platform/fs_io.h"
#include "platform/fs_kit.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace quorvel {

namespace {

// ---- our own names, parsed by hand: a project may hold tens of thousands of other files ----

bool isUpperHex(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F');
}

bool isAsciiAlnum(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

// A UUID as uuidText writes it: upper-case hex digits, 8-4-4-4-12.
bool isUuidText(QStringView text)
{
    if (text.size() != 36)
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != u'-' : !isUpperHex(text[i]))
            return false;
    }
    return true;
}

// `name` less a temporary file's ".XXXXXX" (six letters or digits), or nothing without one.
std::optional<QStringView> withoutTemporarySuffix(QStringView name)
{
    constexpr qsizetype kSuffix = 7;
    if (name.size() <= kSuffix || name[name.size() - kSuffix] != u'.')
        return std::nullopt;
    for (QChar c : name.last(kSuffix - 1)) {
        if (!isAsciiAlnum(c))
            return std::nullopt;
    }
    return name.chopped(kSuffix);
}

// "Record <digits> - Side <label> - Corrected - <UUID><extension>", the copy a replace makes.
bool isCorrectedCopy(QStringView name, QLatin1StringView extension)
{
    static constexpr QLatin1StringView record("Record ");
    static constexpr QLatin1StringView side(" - Side ");
    static constexpr QLatin1StringView corrected(" - Corrected - ");
    if (!name.startsWith(record) || !name.endsWith(extension))
        return false;
    const qsizetype uuidStart = name.size() - extension.size() - 36;
    const qsizetype correctedStart = uuidStart - corrected.size();
    qsizetype digits = record.size();
    while (digits < name.size() && name[digits] >= u'0' && name[digits] <= u'9')
        ++digits;
    return digits > record.size() && correctedStart >= digits + side.size()
        && name.sliced(digits, side.size()) == side && name.sliced(correctedStart, corrected.size()) == corrected
        && isUuidText(name.sliced(uuidStart, 36));
}

// "." + `target` + ".XXXXXX": the temporary file of an atomic write of `target`.
bool isTemporaryOf(QStringView name, const auto& isTarget)
{
    const std::optional<QStringView> staged = withoutTemporarySuffix(name);
    return staged && staged->startsWith(u'.') && isTarget(staged->sliced(1));
}

bool isManifestLeftover(QStringView name)
{
    return isTemporaryOf(name, [](QStringView target) { return target == QLatin1StringView(kCaptureManifestName); });
}

bool isMastersLeftover(QStringView name)
{
    return isCorrectedCopy(name, QLatin1StringView(".caf"));
}

bool isWaveformsLeftover(QStringView name)
{
    return isCorrectedCopy(name, QLatin1StringView(".json")) || isTemporaryOf(name, [](QStringView target) {
        return target.size() > 5 && target.endsWith(QLatin1StringView(".json"));
    });
}

bool isCoverFile(QStringView name)
{
    return name.size() == 40 && name.endsWith(QLatin1StringView(".png")) && isUuidText(name.first(36));
}

bool isArtworkLeftover(QStringView name)
{
    return isCoverFile(name) || isTemporaryOf(name, isCoverFile);
}

bool isOwnStagingFolder(QStringView name)
{
    const QLatin1StringView prefix(kCleanupStagingPrefix);
    return name.startsWith(prefix) && isUuidText(name.sliced(prefix.size()));
}

// ---- deciding what the manifest names ----

// The form two spellings of one name share on a file system that normalises or folds case.
QString looseName(const QString& path)
{
    return path.normalized(QString::NormalizationForm_C).toCaseFolded();
}

QString looseFileName(const QString& path)
{
    return looseName(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
}

using Identity = std::pair<std::uint64_t, std::uint64_t>;

// The files the manifest names: by identity where a name looks up to a file, and always by loose
// spelling too, since a drive that folds case may give each spelling of one file its own inode
// (exFAT through FUSE). Only the file name is compared, in whichever folder: keeping a file whose
// name matches one the manifest gives elsewhere loses nothing.
struct NamedFiles {
    std::set<Identity> identities;
    std::set<QString> looseFileNames;

    bool names(const struct stat& info, const QString& name) const
    {
        return identities.count({std::uint64_t(info.st_dev), std::uint64_t(info.st_ino)}) != 0
            || looseFileNames.count(looseName(name)) != 0;
    }
};

// Nothing when a name can't be resolved or looked up for certain: then no file may go.
std::optional<NamedFiles> namedFiles(const CaptureDocument& document, const ProjectFileLookup& lookup)
{
    std::set<QString> paths;
    try {
        paths = referencedFileURLs(document);
        if (document.project.artworkPath)
            paths.insert(document.resolve(*document.project.artworkPath));
    } catch (const CaptureError&) {
        return std::nullopt; // a project whose paths are refused gets nothing removed
    }
    NamedFiles named;
    for (const QString& path : paths) {
        const ProjectFileIdentity identity = lookup(path);
        switch (identity.state) {
        case ProjectFileIdentity::State::found:
            named.identities.insert({identity.device, identity.inode});
            break;
        case ProjectFileIdentity::State::missing:
            break;
        case ProjectFileIdentity::State::unknown:
            return std::nullopt;
        }
        named.looseFileNames.insert(looseFileName(path));
    }
    return named;
}

// ---- removing leftovers ----

// Whether this process may still change the project's files: asked before each one it moves or
// deletes, and false for good once it was.
using ClaimCheck = std::function<bool()>;

// Calls `visit(folder fd, entry, name, lstat of it)` for every entry of `folder` of the file type
// `type` (S_IFREG, S_IFDIR) whose name `isOurs` takes; links are never followed, neither in the
// folder's place nor in an entry's.
template <typename IsOurs, typename Visit>
void forEachOwnEntry(const QString& folder, mode_t type, const IsOurs& isOurs, const Visit& visit)
{
    const int fd = ::open(nativePath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return;
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) {
        ::close(fd);
        return;
    }
    const unsigned char listedType = type == S_IFDIR ? DT_DIR : DT_REG;
    while (const dirent* entry = ::readdir(listing)) {
        if (entry->d_type != listedType && entry->d_type != DT_UNKNOWN)
            continue;
        const QString name = pathFromNative(QByteArray(entry->d_name));
        if (!isOurs(QStringView(name)))
            continue;
        struct stat info {};
        if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && (info.st_mode & S_IFMT) == type)
            visit(fd, entry->d_name, name, info);
    }
    ::closedir(listing);
}

// What a killed save, replace or cover change leaves in the project: temporary files of atomic
// writes, corrected copies whose replace never reached the manifest (with their caches) and covers
// the manifest no longer names. Only these exact names of our own are looked at.
void removeLeftovers(const CaptureDocument& document, const ProjectFileLookup& lookup, const ClaimCheck& mayChange,
    CaptureProjectRecovery& result)
{
    const std::optional<NamedFiles> named = namedFiles(document, lookup);
    if (!named)
        return;
    const std::pair<const char*, bool (*)(QStringView)> leftovers[] = {
        {"", isManifestLeftover},
        {"Masters", isMastersLeftover},
        {"Waveforms", isWaveformsLeftover},
        {"Artwork", isArtworkLeftover},
    };
    for (const auto& [relative, isLeftover] : leftovers) {
        const QString folder = *relative == 0 ? document.directory
                                              : document.directory + QLatin1Char('/') + QLatin1StringView(relative);
        forEachOwnEntry(folder, S_IFREG, isLeftover, [&](int fd, const char* entry, const QString& name, const struct stat& info) {
            // unlinkat(2) never follows a link.
            if (!named->names(info, name) && mayChange() && ::unlinkat(fd, entry, 0) == 0)
                ++result.removedLeftovers;
        });
    }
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

// Only ".caf-cleanup-<UUID>" folders are ours: one by another name is the user's and left alone.
void recoverStagingFolders(const CaptureDocument& document, const SideMasterFileOperations& files,
    const ClaimCheck& mayChange, CaptureProjectRecovery& result)
{
    QStringList stagings;
    forEachOwnEntry(document.directory, S_IFDIR, isOwnStagingFolder,
        [&](int, const char*, const QString& name, const struct stat&) { stagings << name; });
    if (stagings.isEmpty())
        return;
    // A staged file's former place is empty, so nothing there has an identity to compare: it goes
    // back when its name matches a manifest name in any spelling, under the manifest's.
    std::map<QString, QString> named;
    try {
        for (const QString& path : referencedFileURLs(document))
            named.emplace(looseName(path), path);
    } catch (const CaptureError&) {
        return; // a project whose paths are refused gets nothing moved into it
    }
    for (const QString& staging : stagings) {
        const QString stagingPath = document.directory + QLatin1Char('/') + staging;
        QStringList staged;
        forEachOwnEntry(stagingPath, S_IFREG, [](QStringView) { return true; },
            [&](int, const char*, const QString& name, const struct stat&) { staged << name; });
        for (const QString& name : staged) {
            const QString from = stagingPath + QLatin1Char('/') + name;
            const std::vector<QString> places = formerPlaces(document, name);
            bool isNamed = false;
            for (const QString& place : places) {
                const auto to = named.find(looseName(place));
                if (to == named.end())
                    continue;
                isNamed = true;
                try {
                    if (mayChange()) {
                        files.moveOutOfOwnFolder(from, to->second); // never replaces what took the name meanwhile
                        ++result.restoredFiles;
                    }
                } catch (const FileError&) {
                }
                break;
            }
            // A staged file no record names any more was asked to go: the manifest without it was
            // saved before the clean-up was cut off. unlink(2) never follows a link.
            if (!isNamed && !places.empty() && mayChange() && ::unlink(nativePath(from).constData()) == 0)
                ++result.removedLeftovers;
        }
        // rmdir(2) removes only an empty folder: whatever is still inside stays.
        if (!mayChange() || ::rmdir(nativePath(stagingPath).constData()) != 0)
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

ProjectFileIdentity lookUpProjectFile(const QString& path)
{
    struct stat info {};
    if (::stat(nativePath(path).constData(), &info) == 0)
        return {ProjectFileIdentity::State::found, std::uint64_t(info.st_dev), std::uint64_t(info.st_ino)};
    if (errno == ENOENT || errno == ENOTDIR)
        return {};
    return {ProjectFileIdentity::State::unknown};
}

CaptureProjectRecovery recoverInterruptedProject(
    CaptureDocument& document, const SideMasterFileOperations& files, const ProjectFileLookup& lookup)
{
    CaptureProjectRecovery result;
    // The clean-up is a change like any other: it goes ahead only while this process holds the
    // project's lock, checked again before each file, so that an opener whose claim was lost (or that
    // holds none: a project open read-only, or opened on a full disk where no lock file could be made)
    // only measures, and touches nothing of another holder's.
    bool held = true;
    const ClaimCheck mayChange = [&] {
        held = held && document.writer && document.writer->holdsClaimForChange(document.directory);
        return held;
    };
    if (mayChange()) {
        recoverStagingFolders(document, files, mayChange, result);
        removeLeftovers(document, lookup, mayChange, result);
    }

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
            if (reader.hasOpenEndedData() && mayChange()) {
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
            if (mayChange()) {
                files.save(working);
                result.manifestSaved = true;
            }
        } catch (const std::exception&) {
        }
        document = std::move(working);
    }
    return result;
}

} // namespace quorvel
