#include "support/exfat_mount.h"

#include "support/tool_run.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::test {

namespace {

// A system tool: in PATH, or in the folders root's PATH has (a test's environment may lack them).
QString systemTool(const char* name)
{
    const QString tool = QString::fromLatin1(name);
    const QString found = QStandardPaths::findExecutable(tool);
    return found.isEmpty() ? QStandardPaths::findExecutable(tool, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")})
                           : found;
}

} // namespace

ExfatMount::ExfatMount(int megabytes, const QString& options)
{
    if (::geteuid() != 0) {
        skipReason_ = "mounting an exFAT drive needs root";
        return;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        skipReason_ = "no /dev/fuse";
        return;
    }
    const QString losetup = systemTool("losetup");
    const QString mkfs = systemTool("mkfs.exfat");
    const QString mount = systemTool("mount.exfat-fuse");
    for (const auto& [tool, name] : {std::pair{losetup, "losetup"}, {mkfs, "mkfs.exfat"}, {mount, "mount.exfat-fuse"}}) {
        if (tool.isEmpty()) {
            skipReason_ = std::string("no ") + name + " (packages util-linux, exfatprogs, exfat-fuse)";
            return;
        }
    }
    if (!folder_.isValid()) {
        skipReason_ = "no temporary folder for the drive's image";
        return;
    }
    image_ = folder_.filePath(QStringLiteral("drive.img"));
    mountPoint_ = folder_.filePath(QStringLiteral("drive"));
    {
        QFile image(image_);
        if (!image.open(QIODevice::WriteOnly) || !image.resize(qint64(megabytes) * 1024 * 1024)
            || !QDir().mkdir(mountPoint_)) {
            skipReason_ = "no room for the drive's image";
            return;
        }
    }
    const ToolRun made = runTool(mkfs, {image_});
    if (made.exitCode != 0) {
        skipReason_ = "mkfs.exfat failed: " + made.errors.toStdString();
        return;
    }
    const ToolRun attached = runTool(losetup, {QStringLiteral("-f"), QStringLiteral("--show"), image_});
    device_ = attached.output.trimmed();
    if (attached.exitCode != 0 || !device_.startsWith(QLatin1String("/dev/loop"))) {
        device_.clear();
        skipReason_ = "no loop device: " + attached.errors.toStdString();
        return;
    }
    QStringList arguments{device_, mountPoint_};
    if (!options.isEmpty())
        arguments << QStringLiteral("-o") << options;
    const ToolRun mounted = runTool(mount, arguments);
    if (mounted.exitCode != 0) {
        skipReason_ = "mount.exfat-fuse failed: " + mounted.errors.toStdString();
        unmount();
        return;
    }
    mounted_ = true;
}

ExfatMount::~ExfatMount()
{
    unmount();
}

bool ExfatMount::answers() const
{
    struct stat info {};
    if (!mounted_ || ::stat(QFile::encodeName(mountPoint_).constData(), &info) != 0)
        return false;
    DIR* listing = ::opendir(QFile::encodeName(mountPoint_).constData());
    if (!listing)
        return false;
    errno = 0;
    while (::readdir(listing)) {
    }
    const bool listed = errno == 0;
    ::closedir(listing);
    return listed;
}

void ExfatMount::unmount() noexcept
{
    if (mounted_) {
        const QByteArray point = QFile::encodeName(mountPoint_);
        // A daemon that died leaves a mount nobody can use: it is detached all the same.
        if (::umount2(point.constData(), 0) != 0)
            ::umount2(point.constData(), MNT_DETACH);
        mounted_ = false;
    }
    if (!device_.isEmpty()) {
        // A device still open (the daemon on its way out) is freed by the kernel once it is closed.
        runTool(systemTool("losetup"), {QStringLiteral("-d"), device_});
        device_.clear();
    }
}

} // namespace quorvel::test
