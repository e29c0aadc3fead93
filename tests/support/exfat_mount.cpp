/*
 * Makes a real exFAT drive for a test: an image file is formatted, attached to a loop device and
 * mounted through FUSE. Each stage needs the one before it, and the first failure leaves a reason
 * and no mount. Teardown goes the other way, mount before device, and also serves a constructor
 * that fails at the last stage. The drive's up-case table is read from the image itself, past the
 * mounted file system, while the check that the drive answers goes through the mount.
 */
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
    // All the tools are looked for before anything is made, so a missing mount program can't leave
    // a loop device attached.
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
        // The block around this closes the file before mkfs opens it. The size is computed in 64
        // bits, as 2048 megabytes would already overflow an int; 64 gives 67108864 bytes.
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
    // -f picks a free loop device and --show prints its name with a line break, hence the
    // trimming.
    const ToolRun attached = runTool(losetup, {QStringLiteral("-f"), QStringLiteral("--show"), image_});
    device_ = attached.output.trimmed();
    if (attached.exitCode != 0 || !device_.startsWith(QLatin1String("/dev/loop"))) {
        // unmount() detaches whatever device_ names, so text that isn't a loop device must not
        // stay in it.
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
        // mounted_ is still false, so this skips the unmounting and just frees the loop device.
        // The destructor's later call then finds nothing to do.
        unmount();
        return;
    }
    mounted_ = true;
}

ExfatMount::~ExfatMount()
{
    unmount();
}

// Gives one entry for each of the 65536 UTF-16 units, holding the unit it maps to, or an empty
// vector when the drive isn't mounted or its image can't be read as expected.
std::vector<char16_t> ExfatMount::upcaseTable() const
{
    QFile image(image_);
    if (!mounted_ || !image.open(QIODevice::ReadOnly))
        return {};
    const QByteArray boot = image.read(512);
    // Reads a little-endian number by starting at its last byte: 00 02 becomes 0x0200, or 512.
    const auto number = [](const QByteArray& bytes, qsizetype at, int size) {
        quint64 value = 0;
        for (int i = size - 1; i >= 0; --i)
            value = value << 8 | quint8(bytes[at + i]);
        return value;
    };
    if (boot.size() < 512 || boot.mid(3, 8) != "EXFAT   ")
        return {};
    // The boot sector stores sizes as powers of two: 9 means sectors of 512 bytes, and 3 after it
    // means 8 of them, 4096 bytes, to a cluster. The heap's offset is counted in sectors.
    const quint64 sector = quint64(1) << number(boot, 108, 1);
    const quint64 cluster = sector << number(boot, 109, 1);
    const quint64 heap = number(boot, 88, 4) * sector;
    // Cluster numbers start at 2, so with 4096-byte clusters number 5 lies 12288 bytes into the
    // heap.
    const auto clusterAt = [&](quint64 index) { return heap + (index - 2) * cluster; };
    // The table's entry is among the root folder's first entries (mkfs writes it there).
    if (!image.seek(qint64(clusterAt(number(boot, 96, 4)))))
        return {};
    const QByteArray root = image.read(qint64(cluster));
    for (qsizetype at = 0; at + 32 <= root.size(); at += 32) {
        // Folder entries are 32 bytes long and 0x82 marks the up-case table's, with its first
        // cluster at byte 20 and its length in bytes at 24.
        if (quint8(root[at]) != 0x82)
            continue;
        const quint64 length = number(root, at + 24, 8);
        if (!image.seek(qint64(clusterAt(number(root, at + 20, 4)))))
            return {};
        // Stored contiguously by mkfs; a run of identity mappings is 0xFFFF and its length.
        const QByteArray data = image.read(qint64(length));
        // Every unit maps to itself at first, so skipped runs and anything after the stored data
        // need no writing.
        std::vector<char16_t> table(0x10000);
        for (std::size_t unit = 0; unit < table.size(); ++unit)
            table[unit] = char16_t(unit);
        std::size_t unit = 0;
        for (qsizetype i = 0; i + 1 < data.size() && unit < table.size(); i += 2) {
            const auto value = char16_t(number(data, i, 2));
            // FFFF 0061 moves `unit` on by 97 and leaves those entries as they are; the extra step
            // of i passes over the count. An FFFF with no count after it is stored as a plain
            // value.
            if (value == 0xFFFF && i + 3 < data.size()) {
                unit += std::size_t(number(data, i + 2, 2));
                i += 2;
            } else {
                table[unit++] = value;
            }
        }
        return table;
    }
    return {};
}

bool ExfatMount::answers() const
{
    struct stat info {};
    if (!mounted_ || ::stat(QFile::encodeName(mountPoint_).constData(), &info) != 0)
        return false;
    // Reading the whole folder makes the file system do real work, beyond the single stat above.
    DIR* listing = ::opendir(QFile::encodeName(mountPoint_).constData());
    if (!listing)
        return false;
    // readdir returns null both at the end and on an error; errno tells them apart only if it was
    // 0 beforehand.
    errno = 0;
    while (::readdir(listing)) {
    }
    // Kept before closedir, which may change errno itself.
    const bool listed = errno == 0;
    ::closedir(listing);
    return listed;
}

// Each half clears its own mark, so calling this again does nothing. The mount goes first because
// it is what uses the loop device.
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
