#pragma once

// A small tmpfs mounted on a folder for the life of the object (root only; `mounted()` is false
// elsewhere, and a test skips with a reason), detached on the way out even where files on it are
// still open. `takeAllInodesButOne` fills it so that exactly one more
// file can be made: the next file a change makes takes it, the one after fails with ENOSPC.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <sys/mount.h>
#include <unistd.h>

namespace quorvel::test {

class SmallDiskAt {
public:
    explicit SmallDiskAt(const QString& folder) : folder_(folder), point_(QFile::encodeName(folder))
    {
        mounted_ = ::geteuid() == 0 && QDir().mkpath(folder)
            && ::mount("tmpfs", point_.constData(), "tmpfs", 0, "size=4m,nr_inodes=64") == 0;
    }
    ~SmallDiskAt()
    {
        if (mounted_)
            ::umount2(point_.constData(), MNT_DETACH);
    }
    SmallDiskAt(const SmallDiskAt&) = delete;
    SmallDiskAt& operator=(const SmallDiskAt&) = delete;

    bool mounted() const { return mounted_; }

    // Empty files until no inode is left, then one of them removed again. False when none fitted.
    bool takeAllInodesButOne() const
    {
        int fillers = 0;
        while (QFile(filler(fillers)).open(QIODevice::WriteOnly))
            ++fillers;
        return fillers > 0 && QFile::remove(filler(0));
    }

private:
    QString filler(int index) const { return folder_ + QStringLiteral("/.filler-") + QString::number(index); }

    QString folder_;
    QByteArray point_;
    bool mounted_ = false;
};

} // namespace quorvel::test
