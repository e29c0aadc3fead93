/*
 * Copies, deletes and rolls back files for changes to a project's side masters, and binds these
 * steps to the real file system in one shared table. A copy lets the kernel move the bytes and
 * turns to a buffered loop only if the very first attempt is unsupported. Roll-back goes through
 * the table it is given, so a substituted step takes effect there too.
 */
#include "capture/media/side_master_files.h"

#include "capture/model/capture_project_writer.h"
#include "platform/file_ops.h"
#include "platform/fs_kit.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

namespace {

// Plain read/write loop for file systems where copy_file_range does not apply.
void copyByReading(int in, int out, const QString& from, const QString& to)
{
    char buffer[1 << 16];
    for (;;) {
        int error = 0;
        const std::size_t got = readFully(in, buffer, sizeof buffer, error);
        if (error != 0)
            throwPosixError(QStringLiteral("Reading"), from, error);
        writeFully(out, buffer, got, error);
        if (error != 0)
            throwPosixError(QStringLiteral("Writing"), to, error);
        // A short read ends the copy. A file of exactly 65536 bytes takes a second round that
        // reads and writes nothing.
        if (got < sizeof buffer)
            return;
    }
}

void copyContents(int in, int out, const QString& from, const QString& to)
{
    bool copiedAny = false;
    for (;;) {
        // Null offsets make each call advance both descriptors' positions, so the next round
        // resumes there; 2.5 GiB needs at least three rounds before the 0.
        const ssize_t moved = retryOnInterrupt(
            [&] { return ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0); });
        if (moved > 0) {
            copiedAny = true;
            continue;
        }
        if (moved == 0)
            return;
        // Nothing copied yet and the kernel or file system can't do it: fall back to plain reads.
        if (!copiedAny && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
            copyByReading(in, out, from, to);
            return;
        }
        throwPosixError(QStringLiteral("Copying"), from, errno);
    }
}

} // namespace

void copyFileExclusively(const QString& from, const QString& to)
{
    int error = 0;
    // Opened before the destination, so a bad source throws with nothing created at `to`.
    const UniqueFd in = openRegularFile(nativePath(from).constData(), error);
    if (!in.isValid())
        throwRegularFileError(error == EISDIR || error == kNotRegularFileError ? QStringLiteral("Copying")
                                                                               : QStringLiteral("Opening"),
            from, error);

    StagedFile out(to, StagedFile::Publish::inPlace);
    out.open(0644);
    copyContents(in.get(), out.descriptor(), from, to);
    out.commit();
}

void removeFile(const QString& path)
{
    if (::unlink(nativePath(path).constData()) != 0)
        throwPosixError(QStringLiteral("Deleting"), path, errno);
}

void checkProjectClaim(const CaptureDocument& document)
{
    // Without a writer there is no claim to check, and the call passes.
    if (document.writer)
        document.writer->claimForChange(document.directory);
}

bool putBackStaged(const SideMasterFileOperations& files, const std::vector<std::pair<QString, QString>>& staged,
                   const QString& staging)
{
    bool allBack = true;
    for (auto it = staged.rbegin(); it != staged.rend(); ++it) {
        try {
            files.moveOutOfOwnFolder(it->second, it->first);
        } catch (...) {
            // One failure doesn't stop the remaining files from going back.
            allBack = false;
        }
    }
    // Removing the tree earlier would delete files still staged in it.
    if (allBack) {
        try {
            files.removeTree(staging);
        } catch (...) {
        }
    }
    return allBack;
}

const SideMasterFileOperations& SideMasterFileOperations::system()
{
    // Entries follow the members' declaration order; several share a signature, so a swap would
    // still compile.
    static const SideMasterFileOperations operations{
        [](const CaptureDocument& document) { document.save(); },
        &copyFileExclusively,
        &renameBackFromOwnFolder,
        &quorvel::removeFile,
        &quorvel::createFolder,
        &quorvel::removeTree,
        &renameIntoOwnFolder,
    };
    return operations;
}

} // namespace quorvel
