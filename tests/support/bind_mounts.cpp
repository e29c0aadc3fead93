/*
 * Puts a folder at a second place, through the kernel's bind mount or by running bindfs, and
 * records the outcome instead of throwing. Each constructor checks its needs in turn and stops at
 * the first that fails, leaving a reason behind. The mounted flag is set last, so a destructor
 * unmounts only what its constructor really mounted.
 */
#include "support/bind_mounts.h"

#include "support/tool_run.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>

namespace quorvel::test {

namespace {

// Tries a plain unmount first. Where that fails, say because a file there is still open,
// MNT_DETACH takes the mount out of the tree at once and the kernel drops it when its last user is
// gone.
void unmountQuietly(const QString& point)
{
    const QByteArray native = QFile::encodeName(point);
    if (::umount2(native.constData(), 0) != 0)
        ::umount2(native.constData(), MNT_DETACH);
}

} // namespace

BindMount::BindMount(const QString& source, const QString& target) : target_(target)
{
    if (::geteuid() != 0) {
        skipReason_ = "a bind mount needs root";
        return;
    }
    if (::mount(QFile::encodeName(source).constData(), QFile::encodeName(target).constData(), nullptr, MS_BIND,
            nullptr)
        != 0) {
        skipReason_ = std::string("mount --bind failed: ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

BindMount::~BindMount()
{
    if (mounted_)
        unmountQuietly(target_);
}

BindfsMount::BindfsMount(const QString& source)
{
    if (::geteuid() != 0) {
        skipReason_ = "mounting through bindfs needs root";
        return;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        skipReason_ = "no /dev/fuse";
        return;
    }
    const QString bindfs = QStandardPaths::findExecutable(QStringLiteral("bindfs"));
    if (bindfs.isEmpty()) {
        skipReason_ = "no bindfs (package bindfs)";
        return;
    }
    mountPoint_ = folder_.filePath(QStringLiteral("drive"));
    if (!folder_.isValid() || !QDir().mkdir(mountPoint_)) {
        skipReason_ = "no temporary folder for the mount";
        return;
    }
    // Run as root, bindfs lets every account in and leaves permissions to the source's modes.
    const ToolRun mounted = runTool(bindfs, {source, mountPoint_});
    if (mounted.exitCode != 0) {
        skipReason_ = "bindfs failed: " + mounted.errors.toStdString();
        return;
    }
    mounted_ = true;
}

BindfsMount::~BindfsMount()
{
    // This body runs before folder_ is destroyed, and QTemporaryDir deletes its contents
    // recursively: with the drive still mounted, that would reach into the source folder.
    if (mounted_)
        unmountQuietly(mountPoint_);
}

} // namespace quorvel::test
