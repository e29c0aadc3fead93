#pragma once

// A small exFAT drive mounted through FUSE for the life of the object, as Linux mounts a USB stick
// formatted elsewhere: an image file in a temporary folder, a loop device over it (losetup) and
// mount.exfat-fuse. The drive folds letter case, and FUSE gives each spelling of a name its own inode
// number. Needs root, /dev/fuse, losetup, mkfs.exfat and mount.exfat-fuse; where one is missing
// nothing is mounted and skipReason() says what (a test then calls GTEST_SKIP() with it). The
// destructor unmounts and detaches the loop device, also after a failed test.
//
//     test::ExfatMount drive;
//     if (!drive.mounted())
//         GTEST_SKIP() << drive.skipReason();
//     QDir().mkpath(drive.filePath("Records/caseproj"));

#include <QString>
#include <QTemporaryDir>

#include <string>
#include <vector>

namespace quorvel::test {

class ExfatMount {
public:
    // `options` go to mount.exfat-fuse's -o (such as "dmask=0064" for folders other accounts may
    // enter and write in but not list; everything is root's, 0777, by default).
    explicit ExfatMount(int megabytes = 16, const QString& options = {});
    ~ExfatMount();
    ExfatMount(const ExfatMount&) = delete;
    ExfatMount& operator=(const ExfatMount&) = delete;

    bool mounted() const { return mounted_; }
    // Why nothing is mounted; empty when the drive is.
    const std::string& skipReason() const { return skipReason_; }
    // The mount point, and a path below it.
    QString path() const { return mountPoint_; }
    QString filePath(const QString& relative) const { return mountPoint_ + QLatin1Char('/') + relative; }
    // The loop device, as "/dev/loopN".
    const QString& device() const { return device_; }
    // The volume's own letter-case table, as mkfs.exfat wrote it into the image: for each UTF-16
    // unit, the unit the drive compares it as (itself where the table says nothing). Empty where the
    // image holds no table that can be read.
    std::vector<char16_t> upcaseTable() const;
    // The FUSE daemon still answers: the drive's root can be looked at and listed. False once the
    // daemon died ("Transport endpoint is not connected").
    bool answers() const;

private:
    void unmount() noexcept;

    QTemporaryDir folder_;
    QString image_;
    QString mountPoint_;
    QString device_;
    bool mounted_ = false;
    std::string skipReason_;
};

} // namespace quorvel::test
