#include "platform/fs_io.h"

#include <cstring>
#include <unistd.h>

namespace quorvel {

namespace {

// One loop for the four transfers: `step(done)` moves what it can of the rest.
template <typename Step>
std::size_t transfer(std::size_t size, bool zeroIsEnd, int& error, Step step) noexcept
{
    std::size_t done = 0;
    error = 0;
    while (done < size) {
        const ssize_t moved = step(done);
        if (moved < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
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
    if (fd_ >= 0 && fd_ != fd) {
        // Keeps errno for `reset(::open(...))` followed by a look at errno.
        const int saved = errno;
        ::close(fd_);
        errno = saved;
    }
    fd_ = fd;
}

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

std::string systemErrorText(int code)
{
    char buffer[256] = {};
    return pickText(strerror_r(code, buffer, sizeof buffer), buffer);
}

} // namespace quorvel
