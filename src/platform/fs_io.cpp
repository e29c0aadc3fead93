/*
 * Moves bytes through raw descriptors and reads whole regular files, reporting failed system calls
 * as errno values. Four thin wrappers share one loop, which advances the buffer, and for the
 * positioned calls the file offset too, by the bytes already moved. A whole-file read opens and
 * checks the file first, then fills a string through that loop. The descriptor's owner closes it
 * on the early returns as well.
 */
#include "platform/fs_io.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

namespace {

// One loop for the four transfers: `step(done)` moves what it can of the rest.
template <typename Step>
std::size_t transfer(std::size_t size, bool zeroIsEnd, int& error, Step step) noexcept
{
    std::size_t done = 0;
    error = 0;
    // With size 10 and a first step that moves 4 bytes, the next step starts at 4 and asks for 6.
    // A size of 0 makes no system call.
    while (done < size) {
        const ssize_t moved = step(done);
        if (moved < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        // For a read, zero is the end of the file: error stays 0 and only the short count tells of
        // it. A write that moves nothing could repeat forever, so it stops with an error.
        if (moved == 0) {
            if (!zeroIsEnd)
                error = ENOSPC;
            break;
        }
        done += std::size_t(moved);
    }
    return done;
}

// GNU strerror_r returns the text (maybe a static one); the XSI flavour fills the buffer.
[[maybe_unused]] std::string pickText(const char* gnu, const char*) { return gnu; }
[[maybe_unused]] std::string pickText(int, const char* buffer) { return buffer; }

} // namespace

void UniqueFd::reset(int fd) noexcept
{
    // Resetting to the descriptor already held must not close it, or the object would keep a
    // closed number.
    if (fd_ >= 0 && fd_ != fd) {
        // Keeps errno for `reset(::open(...))` followed by a look at errno.
        const int saved = errno;
        ::close(fd_);
        errno = saved;
    }
    fd_ = fd;
}

// Empties the object before closing, so the destructor can't close the same number again after
// another open has been given it. A second call returns 0.
int UniqueFd::close() noexcept
{
    if (fd_ < 0)
        return 0;
    // Linux releases the descriptor even when close fails, so it is never retried.
    const int result = ::close(std::exchange(fd_, -1));
    return result == 0 ? 0 : errno;
}

std::size_t readFully(int fd, void* buffer, std::size_t size, int& error) noexcept
{
    auto* bytes = static_cast<char*>(buffer);
    return transfer(size, true, error, [&](std::size_t done) { return ::read(fd, bytes + done, size - done); });
}

// Leaves the descriptor's own file position alone, unlike readFully.
std::size_t preadFully(int fd, void* buffer, std::size_t size, off_t offset, int& error) noexcept
{
    auto* bytes = static_cast<char*>(buffer);
    return transfer(size, true, error, [&](std::size_t done) {
        return ::pread(fd, bytes + done, size - done, offset + off_t(done));
    });
}

std::size_t writeFully(int fd, const void* data, std::size_t size, int& error) noexcept
{
    const auto* bytes = static_cast<const char*>(data);
    return transfer(size, false, error, [&](std::size_t done) { return ::write(fd, bytes + done, size - done); });
}

std::size_t pwriteFully(int fd, const void* data, std::size_t size, off_t offset, int& error) noexcept
{
    const auto* bytes = static_cast<const char*>(data);
    return transfer(size, false, error, [&](std::size_t done) {
        return ::pwrite(fd, bytes + done, size - done, offset + off_t(done));
    });
}

UniqueFd openRegularFile(const char* path, int& error, bool noFollow) noexcept
{
    error = 0;
    UniqueFd fd(retryOnInterrupt(
        [&] { return ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | (noFollow ? O_NOFOLLOW : 0)); }));
    if (!fd.isValid()) {
        error = errno;
        return fd;
    }
    // The type is checked on the open descriptor, not the path, so a name replaced after the open
    // can't change the answer.
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        error = errno;
        return UniqueFd();
    }
    if (!S_ISREG(info.st_mode)) {
        error = S_ISDIR(info.st_mode) ? EISDIR : kNotRegularFileError;
        return UniqueFd();
    }
    return fd;
}

bool readRegularFile(const char* path, std::size_t limit, std::string& out, int& error, bool noFollow)
{
    out.clear();
    const UniqueFd fd = openRegularFile(path, error, noFollow);
    if (!fd.isValid())
        return false;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        error = errno;
        return false;
    }
    if (std::uint64_t(info.st_size) > limit) {
        error = EFBIG;
        return false;
    }
    // st_size is a hint (files in /proc say 0); the loop reads until the end, one byte past the limit
    // at most, so a file that grows meanwhile can't get past it.
    const std::size_t cap = limit < SIZE_MAX ? limit + 1 : limit;
    // The extra byte lets one pass find the end: for a size of 100 and a larger limit, the buffer
    // holds 101 bytes, the read returns 100 and the loop stops.
    out.resize(std::min<std::size_t>(std::size_t(info.st_size) + 1, cap));
    std::size_t total = 0;
    for (;;) {
        // A full buffer means more may follow. A file that reports size 0 starts with 1 byte, then
        // grows to 4096 and 8192, but not past the cap.
        if (total == out.size()) {
            if (total > limit) {
                error = EFBIG;
                out.clear();
                return false;
            }
            out.resize(std::min(cap, std::max<std::size_t>(total * 2, 4096)));
        }
        const std::size_t got = readFully(fd.get(), out.data() + total, out.size() - total, error);
        total += got;
        if (error != 0) {
            out.clear();
            return false;
        }
        // Without an error, readFully stops short only at the end of the file.
        if (total < out.size())
            break;
    }
    if (total > limit) {
        error = EFBIG;
        out.clear();
        return false;
    }
    out.resize(total);
    return true;
}

std::string systemErrorText(int code)
{
    // Zeroed so that it is a valid, empty string even if strerror_r leaves it unfilled. The call's
    // return type picks the pickText overload at compile time.
    char buffer[256] = {};
    return pickText(strerror_r(code, buffer, sizeof buffer), buffer);
}

} // namespace quorvel
