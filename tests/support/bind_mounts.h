#pragma once

// Two more ways a folder reaches a user, for the length of a test (both need root; where one can't
// be made nothing is mounted and skipReason() says why, for GTEST_SKIP()):
//   BindMount    a folder mounted at another place (mount --bind), as an fstab line or a sandbox
//                makes one: the mount shows that folder of its drive, spelled as given;
//   BindfsMount  a folder served through FUSE by bindfs, a drive that keeps letter case (as sshfs
//                and rclone do) and lets every account in.
// The destructors unmount, also after a failed test.

#include <QString>
#include <QTemporaryDir>

#include <string>

namespace quorvel::test {

class BindMount {
public:
    // Mounts `source` on `target`, an existing folder.
    BindMount(const QString& source, const QString& target);
    ~BindMount();
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& skipReason() const { return skipReason_; }

private:
    QString target_;
    bool mounted_ = false;
    std::string skipReason_;
};

class BindfsMount {
public:
    // Serves `source` at a new folder of its own (path()).
    explicit BindfsMount(const QString& source);
    ~BindfsMount();
    BindfsMount(const BindfsMount&) = delete;
    BindfsMount& operator=(const BindfsMount&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& skipReason() const { return skipReason_; }
    QString path() const { return mountPoint_; }
    QString filePath(const QString& relative) const { return mountPoint_ + QLatin1Char('/') + relative; }

private:
    QTemporaryDir folder_;
    QString mountPoint_;
    bool mounted_ = false;
    std::string skipReason_;
};

} // namespace quorvel::test
