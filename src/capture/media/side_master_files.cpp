#include "capture/media/side_master_files.h"

#include "platform/file_ops.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Plain read/write loop for file systems where copy_file_range does not apply.
void copyByReading(int in, int out, const QString& from, const QString& to)
{
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throwPosixError(QStringLiteral("Reading"), from, errno);
        }
        if (got == 0)
            return;
        ssize_t done = 0;
        while (done < got) {
            const ssize_t put = ::write(out, buffer + done, static_cast<size_t>(got - done));
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                throwPosixError(QStringLiteral("Writing"), to, errno);
            }
            done += put;
        }
    }
}

void copyContents(int in, int out, const QString& from, const QString& to)
{
    bool copiedAny = false;
    for (;;) {
        const ssize_t moved = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
        if (moved > 0) {
            copiedAny = true;
            continue;
        }
        if (moved == 0)
            return;
        if (errno == EINTR)
            continue;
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
    Descriptor in(::open(from.toUtf8().constData(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        throwPosixError(QStringLiteral("Opening"), from, errno);
    struct stat info {};
    if (::fstat(in.get(), &info) != 0)
        throwPosixError(QStringLiteral("Reading"), from, errno);
    if (!S_ISREG(info.st_mode))
        throwPosixError(QStringLiteral("Copying"), from, S_ISDIR(info.st_mode) ? EISDIR : EINVAL);

    const QByteArray target = to.toUtf8();
    Descriptor out(::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (out.get() < 0)
        throwPosixError(QStringLiteral("Creating"), to, errno);
    try {
        copyContents(in.get(), out.get(), from, to);
        if (::fsync(out.get()) != 0)
            throwPosixError(QStringLiteral("Writing"), to, errno);
        if (::close(out.release()) != 0)
            throwPosixError(QStringLiteral("Writing"), to, errno);
    } catch (...) {
        ::unlink(target.constData());
        throw;
    }
}

void removeFile(const QString& path)
{
    if (::unlink(path.toUtf8().constData()) != 0)
        throwPosixError(QStringLiteral("Deleting"), path, errno);
}

const SideMasterFileOperations& SideMasterFileOperations::system()
{
    static const SideMasterFileOperations operations{
        [](const CaptureDocument& document) { document.save(); },
        &copyFileExclusively,
        &renameNoReplace,
        &quorvel::removeFile,
        &quorvel::createFolder,
        &quorvel::removeTree,
    };
    return operations;
}

} // namespace quorvel
